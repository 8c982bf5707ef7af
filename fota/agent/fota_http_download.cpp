// The HTTP(S) update download; see fota_http_download.h.
#include "fota/agent/fota_http_download.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>

#include "fota/agent/fota_agent.h"
#include "fota/agent/fota_events.h"
#include "fota/partition/fota_base.h"
#include "ovra/ovra_dns.h"
#include "ovra/ovra_fs.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_pdp.h"
#include "ovra/ovra_socket.h"
#include "ovra/ovra_ssl.h"
#include "ovra/ovra_trace.h"
#include "platform/http/http_client.h"
#include "platform/net/net.h"

namespace {

constexpr const char *_ca_dir = "/nv/item_files/zavel/ssl_cert/";
constexpr const char *_ca_name = "DigiCertGlobalRootCA.crt";
constexpr const char *_dwnl_dir = "temp_app_dwnl";
constexpr int32_t _connect_request = -1000;
constexpr uint32_t _max_body = 2048;
constexpr uint32_t _max_header = 350;
constexpr uint32_t _queue_length = 50;
constexpr uint32_t _start_delay_ms = 5000;
constexpr uint32_t _default_timeout_s = 60;
constexpr size_t _resolve_buffer = 128;
constexpr uint16_t _no_cid = 0xFFFF;
// TLS_RSA_WITH_AES_256_CBC_SHA256, TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA256,
// TLS_RSA_WITH_AES_128_CBC_SHA256, TLS_RSA_WITH_AES_256_CBC_SHA and
// TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384, as the SSL API numbers them.
constexpr uint8_t _default_ciphers[] = {13, 28, 12, 10, 41};

struct fota_http_session {
    http_client_session platform = nullptr;
    uint32_t counter = 0;
    void *tls_object = nullptr;
    http_client_tls_config *tls_config = nullptr;
    ovra_fota_write_ctx writer{};  // the staging chunk of the package area writer
    uint16_t cid = _no_cid;        // the context whose DNS servers were added
    uint8_t route[4] = {};
    bool routed = false;
    // Set when the download stops: the callback queues nothing more.
    std::atomic<bool> closing{false};
    // A piece that could not be queued: the download cannot end as success.
    std::atomic<bool> lost{false};
};

// The download record: the caller's handle and a copy of its request.
struct fota_http_dl {
    OVRA_FOTA_HANDLE handle = nullptr;
    bool has_request = false;
    fota_http_request request{};
    fota_http_tls_params tls{};
    uint8_t ciphers[255] = {};
    char *file = nullptr;  // the download file name, NULL: the package area
    fota_http_session *session = nullptr;
};

struct fota_http_msg {
    fota_http_dl *record;
    int32_t status;
    uint32_t length;
    uint8_t *data;
};

std::mutex _init_mtx;
bool _queue_created = false;
ovra_os_q _queue = nullptr;
// The download tasks; one runs at a time, a finished one is deleted by the
// next start (one that is still returning keeps its slot a little longer).
std::array<ovra_os_task, 5> _tasks{};

#define HTTP_LOG(level, ...) OVRA_TRACE(TC_FOTA, (level), __VA_ARGS__)

void _free_msg(fota_http_msg *m) {
    if (!m) return;
    ovra_os_free(m->data);
    ovra_os_free(m);
}

// Frees every message waiting in the queue.
void _drain(void) {
    fota_http_msg *m = nullptr;
    while (ovra_os_q_rx(_queue, &m, OVRA_OS_NO_WAIT) == OVRA_OS_SUCCESS) _free_msg(m);
}

bool _valid_file_name(const char *name) {
    // A name, not a path: it stays inside the download directory.
    return name && *name && strcmp(name, ".") != 0 && !strchr(name, '/') && !strstr(name, "..");
}

bool _file_path(const char *name, char *out, size_t size) {
    if (!_valid_file_name(name)) {
        HTTP_LOG(TL_ERROR, "Invalid download file name");
        return false;
    }
    const int n = snprintf(out, size, "%s/%s", _dwnl_dir, name);
    return n > 0 && size_t(n) < size;
}

// ---- the CA file ----

int _file_write_once(const char *path, const uint8_t *data, uint32_t length) {
    OVRA_FS_STAT st{};
    if (ovra_fs_stat(path, &st) == 0) {
        HTTP_LOG(TL_WARNING, "File already exists");
        return 1;
    }
    const int fd = ovra_fs_open(path, OVRA_FS_O_WRONLY | OVRA_FS_O_CREAT | OVRA_FS_O_TRUNC, 0660);
    if (fd < 0) {
        HTTP_LOG(TL_ERROR, "Can't create %s", path);
        return 0;
    }
    const bool ok = ovra_fs_write(fd, data, length) == int(length);
    ovra_fs_close(fd);
    if (!ok) {
        HTTP_LOG(TL_ERROR, "Failed writing buffer into file.");
        ovra_fs_unlink(path);
    }
    return ok ? 1 : 0;
}

// The whole file in a block of ovra_os_malloc, or NULL.
uint8_t *_file_read_all(const char *path, uint32_t *length) {
    OVRA_FS_STAT st{};
    if (ovra_fs_stat(path, &st) != 0 || st.st_size <= 0 || st.st_size > 0x100000) {
        HTTP_LOG(TL_ERROR, "can't retrieve file size");
        return nullptr;
    }
    const int fd = ovra_fs_open(path, OVRA_FS_O_RDONLY, 0);
    if (fd < 0) {
        HTTP_LOG(TL_ERROR, "Cannot open file");
        return nullptr;
    }
    auto *buf = static_cast<uint8_t *>(ovra_os_malloc(size_t(st.st_size)));
    if (!buf) {
        HTTP_LOG(TL_ERROR, "Failed malloc.");
        ovra_fs_close(fd);
        return nullptr;
    }
    const int n = ovra_fs_read(fd, buf, size_t(st.st_size));
    ovra_fs_close(fd);
    if (n != int(st.st_size)) {
        HTTP_LOG(TL_ERROR, "Failed reading buffer into file.");
        ovra_os_free(buf);
        return nullptr;
    }
    *length = uint32_t(n);
    return buf;
}

int ovra_fota_http_ca_load(void *object, const char *dir, const char *name) {
    if (!object || !dir || !name) {
        HTTP_LOG(TL_ERROR, "can't go on in function");
        return -4;
    }
    ovra_fs_mkdir(dir, 0660);
    char path[128];
    snprintf(path, sizeof path, "%s%s", dir, name);
    _file_write_once(path, fota_http_ca_der, fota_http_ca_der_size);
    uint32_t length = 0;
    uint8_t *data = _file_read_all(path, &length);
    if (!data) {
        HTTP_LOG(TL_ERROR, "ERROR: Unable to read %s%s", dir, name);
        return -1;
    }
    const OVRA_SSL_CERT_DESC desc{data, length};
    OVRA_SSL_CERT_DATA cert{};
    cert.u.ca.count = 1;
    cert.u.ca.certs[0] = &desc;
    // The file is what counts: an item of an earlier download gives way.
    ovra_ssl_cert_item_delete(OVRA_SSL_CERT_CA, name);
    const int stored = ovra_ssl_cert_store(OVRA_SSL_CERT_CA, cert, name);
    ovra_os_free(data);
    if (stored != OVRA_SSL_OK) {
        HTTP_LOG(TL_ERROR, "ERROR: Unable to store %s%s", dir, name);
        return -1;
    }
    if (http_tls_ca_load(object, name) != 0) {
        HTTP_LOG(TL_ERROR, "ERROR: Unable to load %s%s", dir, name);
        return -1;
    }
    return 0;
}

http_client_tls_config *ovra_fota_http_set_ssl_config(void *object, const fota_http_tls_params *params) {
    auto *c = static_cast<http_client_tls_config *>(ovra_os_calloc(sizeof(http_client_tls_config)));
    if (!c) {
        HTTP_LOG(TL_ERROR, "ovra_fota_http_set_ssl_config malloc ERROR");
        return nullptr;
    }
    c->protocol = 0x33;
    c->max_fragment = 65000;
    c->flags = 1;
    const uint8_t *ids = _default_ciphers;
    size_t count = sizeof _default_ciphers;
    if (params && params->ciphers && params->cipher_count) {
        ids = params->ciphers;
        count = std::min<size_t>(params->cipher_count, HTTP_TLS_CIPHERS_MAX);
    }
    memcpy(c->ciphers, ids, count);
    c->cipher_count = uint8_t(count);
    if (params && params->verify) {
        c->verify = 1;
        if (ovra_fota_http_ca_load(object, _ca_dir, _ca_name) != 0)
            HTTP_LOG(TL_ERROR, "ERROR: Unable to load %s", _ca_name);
    }
    return c;
}

// ---- session ----

void _dns_clean(fota_http_session *s) {
    if (s->cid == _no_cid) return;
    if (ovra_socket_cid_dns_clean(uint8_t(s->cid)) != 1) HTTP_LOG(TL_ERROR, "http DNS clean failed");
    s->cid = _no_cid;
}

// Releases everything of the record's session.
void ovra_fota_http_connect_helper(fota_http_dl *rec) {
    fota_http_session *s = rec ? rec->session : nullptr;
    if (!s) return;
    // A callback waiting for room gets it; later ones queue nothing.
    s->closing = true;
    _drain();
    if (s->platform) http_client_free_session(s->platform);
    _drain();
    http_tls_object_free(s->tls_object);
    ovra_os_free(s->tls_config);
    ovra_os_free(s->writer.block);
    _dns_clean(s);
    if (s->routed) net_route_del(s->route);
    delete s;
    rec->session = nullptr;
}

int _resolve(uint8_t cid, const char *host, char *dotted, size_t size) {
    const size_t need = std::max(_resolve_buffer, strlen(host) + OVRA_DNS_BUF_EXTRA_V4);
    char *work = static_cast<char *>(ovra_os_malloc(need));
    if (!work) return 7;
    ovra_hostent entry{}, *result = nullptr;
    int32_t err = 0;
    int rc = 2;
    if (ovra_socket_bsd_get_host_by_name_2_r_cid(host, OVRA_AF_INET, &entry, work, need, &result, &err,
                                                 cid) == 0 &&
        result && result->h_addr_list && result->h_addr_list[0]) {
        const auto *a = reinterpret_cast<const uint8_t *>(result->h_addr_list[0]);
        if (a[0] | a[1] | a[2] | a[3]) {
            snprintf(dotted, size, "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
            rc = 0;
        } else {
            HTTP_LOG(TL_ERROR, "IPV4 Address Error");
        }
    }
    ovra_os_free(work);
    return rc;
}

// The route of the server through the context's interface.
int ovra_fota_http_route_set(fota_http_session *s, uint8_t cid, const char *dotted) {
    uint8_t server[4], source[4];
    if (net_inet_pton(NET_AF_INET, dotted, server) != 0) return -1;
    if (ovra_pdp_get_my_ip(nullptr, cid, 0, source) != 1) return -2;
    if (net_route_add(server, source) != 0) return -3;
    memcpy(s->route, server, 4);
    s->routed = true;
    return 0;
}

void ovra_fota_http_client_cb(void *arg, int32_t state, const http_client_response *response);

int ovra_fota_http_connect(fota_http_dl *rec, uint8_t cid, const char *host, uint16_t port, uint32_t timeout,
                           uint8_t secure, const fota_http_tls_params *tls) {
    if (!rec || !host) {
        HTTP_LOG(TL_ERROR, "ovra_fota_http_connect - no data.");
        return 7;
    }
    if (cid == 0) {
        HTTP_LOG(TL_ERROR, "WRONG CID %d", cid);
        return 7;
    }
    char dotted[80] = {};
    if (int rc = _resolve(cid, host, dotted, sizeof dotted); rc != 0) {
        HTTP_LOG(TL_ERROR, "Can't resolve address");
        return rc;
    }
    if (strlen(dotted) >= 64) {
        HTTP_LOG(TL_ERROR, "Maximum 64 bytes supported as Connect URL");
        return 2;
    }
    ovra_fota_http_connect_helper(rec);
    auto *s = new (std::nothrow) fota_http_session;
    if (!s) {
        HTTP_LOG(TL_ERROR, "intCbData is still NULL, exit");
        return 7;
    }
    rec->session = s;
    if (port == 0) port = 80;
    auto fail = [&](const char *text, int value) {
        HTTP_LOG(TL_ERROR, text, value);
        ovra_fota_http_connect_helper(rec);
        return 7;
    };
    if (secure) {
        s->tls_object = http_tls_object_new();
        if (!s->tls_object) return fail("ERROR: Unable to create SSL context%d", 0);
        if (!tls) HTTP_LOG(TL_WARNING, "HTTPS without TLS parameters: the server %s is not verified", host);
        s->tls_config = ovra_fota_http_set_ssl_config(s->tls_object, tls);
        if (!s->tls_config) return fail("http configure SSL failed: %d error", -1);
    }
    s->platform = http_client_new_session(timeout ? timeout : _default_timeout_s, s->tls_object,
                                          ovra_fota_http_client_cb, rec, _max_body, _max_header);
    if (!s->platform) {
        HTTP_LOG(TL_ERROR, "No available http client session");
        ovra_fota_http_connect_helper(rec);
        return 7;
    }
    if (int rc = ovra_fota_http_route_set(s, cid, dotted); rc != 0)
        return fail("http set route failed %d", rc);
    if (secure) {
        if (int rc = http_client_ssl_config(s->platform, s->tls_config); rc != 0)
            return fail("http configure SSL failed: %d error", rc);
    }
    uint8_t dns_cid = 0;
    if (ovra_fota_http_get_default_cid(&dns_cid) != 1) {
        HTTP_LOG(TL_ERROR, "Failed to get cid for default interface");
        dns_cid = cid;
    }
    if (ovra_socket_cid_dns_add(dns_cid) != 1) return fail("http DNS add failed%d", 10);
    s->cid = dns_cid;
    http_client_set_server_name(s->platform, host);
    if (int rc = http_client_connect(s->platform, dotted, port); rc != 0)
        return fail("http client connect failed %d", rc);
    return 0;
}

int ovra_fota_http_request(fota_http_dl *rec, uint32_t method, const char *path) {
    if (!rec || !rec->session) {
        HTTP_LOG(TL_ERROR, "ovra_fota_http_request - no data.");
        return 7;
    }
    if (method == 0) {
        HTTP_LOG(TL_ERROR, "ovra_fota_http_request failed: %d error", 7);
        return 7;
    }
    if (!path || !*path) {
        HTTP_LOG(TL_ERROR, "Missing <url>");
        return 2;
    }
    // A request that did not go out would leave the task waiting for ever.
    if (int rc = http_client_request(rec->session->platform, method, path); rc != 0) {
        HTTP_LOG(TL_ERROR, "ovra_fota_http_request failed: %d error", rc);
        return 7;
    }
    fota_urc_event_send(12, nullptr, 0);
    return 0;
}

int ovra_fota_http_connection(fota_http_dl *rec) {
    if (!rec || !rec->has_request) {
        HTTP_LOG(TL_ERROR, "NULL pointer");
        return 7;
    }
    const fota_http_request &q = rec->request;
    int rc =
        ovra_fota_http_connect(rec, q.cid, q.host, q.port, q.timeout, q.secure, q.tls ? &rec->tls : nullptr);
    if (rc != 0) {
        HTTP_LOG(TL_ERROR, "ovra_fota_http_connection BAD result: %d", rc);
        return rc;
    }
    return ovra_fota_http_request(rec, HTTP_CLIENT_GET, q.path);
}

// ---- receiving ----

// Runs on the client's receive thread: copies and queues, nothing more. A
// piece waits for room in the queue up to the session time-out (the task
// writes more slowly than loopback delivers); the end of the response always
// gets through, as the task drains the queue whenever it stops.
void ovra_fota_http_client_cb(void *arg, int32_t state, const http_client_response *response) {
    auto *rec = static_cast<fota_http_dl *>(arg);
    if (!response) {
        HTTP_LOG(TL_ERROR, "FotaHttpTask : http_resp is NULL");
        return;
    }
    fota_http_session *s = rec ? rec->session : nullptr;
    if (s && s->closing) return;
    const bool body =
        response->resp_code >= 200 && response->resp_code <= 206 && response->length > 0 && response->data;
    if (state > 0 && !body) return;  // a piece the task would drop
    auto *m = static_cast<fota_http_msg *>(ovra_os_calloc(sizeof(fota_http_msg)));
    if (m && body) {
        m->data = static_cast<uint8_t *>(ovra_os_malloc(response->length));
        if (m->data) {
            memcpy(m->data, response->data, response->length);
            m->length = response->length;
        } else {
            ovra_os_free(m);
            m = nullptr;
        }
    }
    if (!m) {
        HTTP_LOG(TL_ERROR, "FotaHttpTask : Error SENDING MESSAGE (http resp %ld, size %ld)", long(state),
                 long(response->length));
        if (s) s->lost = true;
        if (state > 0) return;
        // The end must reach the task: without a message it would wait for ever.
        while (!m) {
            ovra_os_taskSleep(1);
            m = static_cast<fota_http_msg *>(ovra_os_calloc(sizeof(fota_http_msg)));
        }
    }
    m->record = rec;
    m->status = state;
    const uint32_t wait = state > 0 ? ovra_os_ms2ticks(_default_timeout_s * 1000) : OVRA_OS_WAIT_FOREVER;
    const ovra_os_result rc = ovra_os_q_tx(_queue, &m, wait, 0);
    if (rc != OVRA_OS_SUCCESS) {
        HTTP_LOG(TL_ERROR, "Send message to FotaHttpTask queue failed; error %d. MSG Len %d", int(rc),
                 int(m->length));
        _free_msg(m);
        if (s) s->lost = true;
    }
}

int ovra_fota_http_partition_write(fota_http_session *s, const void *data, uint32_t length) {
    const int rc = ovra_fota_ftp_write_partition(&s->writer, data, length);
    return rc == 0 ? 0 : rc;
}

int ovra_fota_http_partition_flush(fota_http_session *s) {
    return ovra_fota_ftp_write_last_block(&s->writer) == 0 ? 1 : -22;
}

// Ends the download: events, trace and partial file, the session (its
// callbacks have returned and the queue is empty after it), then the
// caller's callback, the task's last action on the record.
void ovra_fota_http_finish(uint8_t result, fota_http_dl *rec, const uint32_t *counter) {
    (void)counter;
    if (result == 0) {
        fota_urc_event_send(13, nullptr, 0);
    } else {
        fota_urc_event_send(4, nullptr, 1);
        HTTP_LOG(TL_ERROR, "Download failed: %d error", result);
        if (rec->file && ovra_fota_http_delete_dwnl_file(rec->file) != 1)
            HTTP_LOG(TL_WARNING, "Failed deleting download file");
    }
    ovra_fota_http_connect_helper(rec);
    ovra_fota_download_done(rec->handle, 0, result);
    ovra_os_free(rec->file);
    delete rec;
}

uint8_t _client_error(int32_t status) {
    switch (status) {
        case -8:
        case -4:
        case -2:
        case -1:
            return 4;
        case -3:
            return 8;
        default:
            return 1;
    }
}

constexpr int _go_on = -1;

// One message of the client: _go_on, or the download's result.
int _handle(fota_http_msg *m) {
    fota_http_dl *rec = m->record;
    if (!rec) {
        HTTP_LOG(TL_ERROR, "HTTP Client arg error %d", 0);
        return _go_on;
    }
    fota_http_session *s = rec->session;
    if (!s) {
        HTTP_LOG(TL_ERROR, "HTTP session error %d", 0);
        return _go_on;
    }
    if (m->status < 0) {
        HTTP_LOG(TL_ERROR, "HTTP Client Receive error: %lX,%ld", (unsigned long)(uint32_t)m->status,
                 long(m->status));
        s->counter = 0;
        return _client_error(m->status);
    }
    if (m->length && m->data) {
        const int w = rec->file
                          ? (ovra_fota_http_write_dwnl_file(rec->file, m->data, m->length) == 1 ? 0 : -1)
                          : ovra_fota_http_partition_write(s, m->data, m->length);
        if (w != 0) return 8;
        s->counter += m->length;
    }
    if (s->lost) return 8;
    if (m->status != 0) return _go_on;
    // A response without a stored byte (a non-2xx answer) is no download,
    // into a file as into the package area.
    if (s->counter == 0) return 7;
    if (!rec->file && ovra_fota_http_partition_flush(s) < 0) return 8;
    return 0;
}

void ovra_fota_http_task(void *) {
    ovra_os_taskSleep(ovra_os_ms2ticks(_start_delay_ms));
    int result = _go_on;
    fota_http_dl *rec = nullptr;
    while (result == _go_on) {
        fota_http_msg *m = nullptr;
        if (ovra_os_q_rx(_queue, &m, OVRA_OS_WAIT_FOREVER) != OVRA_OS_SUCCESS || !m) {
            HTTP_LOG(TL_ERROR, "ovra_fota_http_task: Error receiving message.");
            continue;
        }
        if (m->status == _connect_request) {
            if (!m->record) {
                HTTP_LOG(TL_ERROR, "HTTP Connection arg error %d", 0);
            } else if (int r = ovra_fota_http_connection(m->record); r != 0) {
                result = r;
            }
        } else {
            result = _handle(m);
        }
        if (result != _go_on) rec = m->record;
        _free_msg(m);
    }
    ovra_fota_http_finish(uint8_t(result), rec, nullptr);
}

int ovra_fota_http_init(void) {
    if (http_client_start() != 0) HTTP_LOG(TL_LOG, "HTTP Client already started, error %d\r\n", 1);
    std::lock_guard lk(_init_mtx);
    if (!_queue_created) {
        ovra_os_attr attr = nullptr;
        if (ovra_os_q_setAttrItem(&attr, 1, OVRA_OS_ATTR_CREATE, OVRA_V(0)) != OVRA_OS_SUCCESS) {
            HTTP_LOG(TL_ERROR, "FotaHttpTask : Create queue attributes failed; error %d", 1);
            return 0;
        }
        if (ovra_os_q_setAttrItem(&attr, 3, OVRA_OS_ATTR_NAME, OVRA_OS_Q_ATTR_MSG_WORDS, OVRA_OS_Q_ATTR_SIZE,
                                  OVRA_V("FotaHttpTaskQueue"), OVRA_V(sizeof(void *) / 4),
                                  OVRA_V(_queue_length * sizeof(void *))) != OVRA_OS_SUCCESS) {
            HTTP_LOG(TL_ERROR, "FotaHttpTask : Set queue attributes failed; error %d", 1);
            ovra_os_q_setAttrItem(&attr, 1, OVRA_OS_ATTR_REMOVE, OVRA_V(0));
            return 0;
        }
        if (ovra_os_result rc = ovra_os_q_init(&_queue, &attr); rc != OVRA_OS_SUCCESS) {
            HTTP_LOG(TL_ERROR, "FotaHttpTask : Queue init failed; error %d", int(rc));
            return 0;
        }
        _queue_created = true;
    }
    // The writer takes the package area's geometry itself; without one no
    // download can be stored.
    uint32_t block = 0, area = 0, chunk = 0;
    if (!ovra_fota_base_partition_info_get_extended(FOTA_INDEX_PACKAGE, &block, &area, &chunk)) {
        HTTP_LOG(TL_ERROR, "Error %d in ovra_fota_base_partition_info_get_extended", 0);
        return 0;
    }
    return 1;
}

// A free slot, after deleting the tasks that have finished; -1 for none.
int _task_slot(void) {
    int free_slot = -1;
    for (size_t i = 0; i < _tasks.size(); i++) {
        if (_tasks[i]) {
            uint32_t state = 0;
            ovra_os_taskGetItem(_tasks[i], OVRA_OS_TASK_ITEM_STATE, &state, sizeof state);
            if (state != 1 && state != 2) continue;
            ovra_os_taskDelete(_tasks[i]);
            _tasks[i] = nullptr;
        }
        if (free_slot < 0) free_slot = int(i);
    }
    if (free_slot < 0)
        HTTP_LOG(TL_ERROR, "FotaHttpTask handle at position %d is not correctly initialized", 0);
    return free_slot;
}

bool _create_task(int slot) {
    ovra_os_attr attr = nullptr;
    ovra_os_taskSetAttrItem(&attr, 1, OVRA_OS_ATTR_CREATE, OVRA_V(0));
    ovra_os_taskSetAttrItem(&attr, 5, OVRA_OS_ATTR_NAME, OVRA_OS_TASK_ATTR_STACK_SIZE,
                            OVRA_OS_TASK_ATTR_PRIORITY, OVRA_OS_TASK_ATTR_PREEMPTION,
                            OVRA_OS_TASK_ATTR_AUTO_START, OVRA_V("ChFotaHttp_Task"), OVRA_V(11264),
                            OVRA_V(230), OVRA_V(230), OVRA_V(1));
    if (ovra_os_taskCreate(&_tasks[size_t(slot)], &attr, ovra_fota_http_task, nullptr) != OVRA_OS_SUCCESS) {
        HTTP_LOG(TL_ERROR, "Failed to create a FotaHttpTask");
        ovra_os_taskSetAttrItem(&attr, 1, OVRA_OS_ATTR_REMOVE, OVRA_V(0));
        _tasks[size_t(slot)] = nullptr;
        return false;
    }
    return true;
}

}  // namespace

extern "C" int ovra_fota_http_get_default_cid(uint8_t *cid) {
    if (!cid) return 0;
    for (uint8_t c = 1; c <= 6; c++) {
        if (ovra_socket_cid_dns_add(c) != 1) continue;
        char iface[64] = {};
        const bool has = ovra_socket_get_cid_iface(c, iface, sizeof iface) == 0 && iface[0] &&
                         net_dnsc_server_count(iface) > 0;
        ovra_socket_cid_dns_clean(c);
        if (has) {
            *cid = c;
            return 1;
        }
    }
    return 0;
}

int ovra_fota_http_create_dwnl_file(const char *name) {
    char path[300];
    if (!_file_path(name, path, sizeof path)) return -1;
    OVRA_FS_STAT st{};
    if (ovra_fs_stat(_dwnl_dir, &st) != 0 && ovra_fs_mkdir(_dwnl_dir, 0660) != 0) return -1;
    const int fd = ovra_fs_open(path, OVRA_FS_O_WRONLY | OVRA_FS_O_CREAT | OVRA_FS_O_TRUNC, 0660);
    if (fd < 0) {
        HTTP_LOG(TL_ERROR, "Can't open file %s", path);
        return 0;
    }
    ovra_fs_close(fd);
    return 1;
}

int ovra_fota_http_write_dwnl_file(const char *name, const void *data, uint32_t length) {
    char path[300];
    if (!_file_path(name, path, sizeof path)) return 0;
    const int fd = ovra_fs_open(path, OVRA_FS_O_WRONLY | OVRA_FS_O_APPEND, 0660);
    if (fd < 0) {
        HTTP_LOG(TL_ERROR, "Can't open file %s", path);
        return 0;
    }
    int ok = 1;
    if (ovra_fs_write(fd, data, length) != int(length)) {
        HTTP_LOG(TL_ERROR, "Failed writing data to file");
        ok = 0;
    }
    if (ovra_fs_close(fd) != 0) {
        HTTP_LOG(TL_ERROR, "Close file error");
        ok = 0;
    }
    return ok;
}

int ovra_fota_http_delete_dwnl_file(const char *name) {
    char path[300];
    if (!_file_path(name, path, sizeof path)) return 0;
    return ovra_fs_unlink(path) == 0 ? 1 : 0;
}

int ovra_fota_http_start(OVRA_FOTA_HANDLE handle, void *request) {
    auto *rec = new (std::nothrow) fota_http_dl;
    if (!rec) return 0;
    rec->handle = handle;
    if (request) {
        rec->has_request = true;
        rec->request = *static_cast<const fota_http_request *>(request);
        rec->request.host[FOTA_HTTP_HOST_MAX - 1] = '\0';
        rec->request.path[FOTA_HTTP_PATH_MAX - 1] = '\0';
        if (const fota_http_tls_params *t = rec->request.tls) {
            rec->tls = *t;
            if (t->ciphers && t->cipher_count) memcpy(rec->ciphers, t->ciphers, t->cipher_count);
            rec->tls.ciphers = rec->ciphers;
        }
    }
    if (handle->download_path) {
        rec->file = ovra_strdup(handle->download_path);
        if (!rec->file || ovra_fota_http_create_dwnl_file(rec->file) != 1) {
            HTTP_LOG(TL_ERROR, "Failed to create download path");
            ovra_os_free(rec->file);
            delete rec;
            return 0;
        }
    }
    auto fail = [&] {
        if (rec->file && ovra_fota_http_delete_dwnl_file(rec->file) != 1)
            HTTP_LOG(TL_WARNING, "Failed deleting download file");
        ovra_os_free(rec->file);
        delete rec;
        return 0;
    };
    if (ovra_fota_http_init() != 1) return fail();
    const int slot = _task_slot();
    if (slot < 0 || !_create_task(slot)) return fail();
    auto *m = static_cast<fota_http_msg *>(ovra_os_calloc(sizeof(fota_http_msg)));
    if (!m) {
        HTTP_LOG(TL_ERROR, "FotaHttpTask : Error creating first message.");
        return fail();
    }
    m->record = rec;
    m->status = _connect_request;
    if (ovra_os_result rc = ovra_os_q_tx(_queue, &m, OVRA_OS_WAIT_FOREVER, 0); rc != OVRA_OS_SUCCESS) {
        HTTP_LOG(TL_ERROR, "Send connection message to FotaHttpTask queue failed; error %d", int(rc));
        ovra_os_free(m);
        return fail();
    }
    return 1;
}

int fota_http_download_startup(void) {
    if (http_client_start() != 0) HTTP_LOG(TL_LOG, "HTTP Client already started, error %d\r\n", 1);
    ovra_fota_download_register(0, ovra_fota_http_start);
    return 1;
}
