// NTP client API: the query context, its options and the worker that runs
// the queries one after another.
#include "clients/ntp/ovra_ntp.h"

#include <mbedtls/platform_util.h>
#include <string.h>

#include <mutex>
#include <vector>

#include "clients/ntp/sntp_net.h"
#include "ovra/ovra_fs.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"
#include "runtime/os/os_named.h"

#define NTP_TRACE(lvl, ...) ovra_trace_emit(__FILE__, __LINE__, TC_GENERIC, (lvl), __VA_ARGS__)

namespace {

constexpr uint32_t _default_timeout = 10, _default_port = 123;
constexpr uint32_t _stack = 8192, _priority = 216, _queue_depth = 4;
constexpr uint32_t _ntp_unix_offset = 2085978496u;  // -2208988800 modulo 2^32

// The worker and its queue. Messages are job pointers (two words here).
struct _worker {
    ovra_os_task task = nullptr;
    ovra_os_q queue = nullptr;
    void *queue_buffer[_queue_depth] = {};
    int pending = 0;      // jobs posted and not taken yet
    bool busy = false;    // running a job
    bool orphan = false;  // its context is gone: finish the jobs, then end
};

}  // namespace

struct ovra_ntp_handle_s {
    uint32_t initialised;
    uint32_t timeout;
    uint32_t port;
    char server[OVRA_NTP_SERVER_MAX + 1];
    ovra_ntp_cb callback;
    void *user_data;
    ovra_ntp_handle_s *self;
    _worker *worker;
    uint8_t authentication;
    uint32_t key_id;
    char key_file[OVRA_NTP_KEY_FILE_MAX + 1];
    ntp_keyset *keys;
};

namespace {

// One query as the worker runs it: the options read when it starts.
struct _job {
    OVRA_NTP_HANDLE context;
    ovra_ntp_cb callback;
    void *user_data;
    uint32_t timeout;
    uint32_t port;
    uint8_t authentication;
    uint32_t key_id;
    ntp_keyset *keys;
    char server[OVRA_NTP_SERVER_MAX + 1];
    char key_file[OVRA_NTP_KEY_FILE_MAX + 1];
};

std::mutex _mtx;  // the slot, the context's fields, the workers' states
struct {
    bool in_use;
    OVRA_NTP_HANDLE context;
} _slot;
std::vector<_worker *> *_orphans;

bool _live(OVRA_NTP_HANDLE h) {
    return h && _slot.in_use && _slot.context == h && h->initialised == 1 && h->self == h;
}

// Copies the context's options into the job (keys referenced).
void _snapshot(_job *j, OVRA_NTP_HANDLE h) {
    j->timeout = h->timeout;
    j->port = h->port;
    j->authentication = h->authentication;
    j->key_id = h->key_id;
    memcpy(j->server, h->server, sizeof j->server);
    memcpy(j->key_file, h->key_file, sizeof j->key_file);
    ntp_keys_free(j->keys);
    j->keys = ntp_keys_ref(h->keys);
}

void _job_free(_job *j) {
    ntp_keys_free(j->keys);
    ovra_os_free(j);
}

// Finished orphans are deleted by whoever comes next.
void _reap_locked() {
    if (!_orphans) return;
    for (auto it = _orphans->begin(); it != _orphans->end();) {
        uint32_t state = 0;
        if (ovra_os_taskGetItem((*it)->task, 10, &state, sizeof state) == OVRA_OS_SUCCESS && state == 1 &&
            ovra_os_taskDelete((*it)->task) == OVRA_OS_SUCCESS) {
            delete *it;
            it = _orphans->erase(it);
        } else
            ++it;
    }
}

int32_t _map(sntp_result r) {
    switch (r) {
        case sntp_result::no_memory:
            return OVRA_NTP_ERR_RESOURCES;
        case sntp_result::send_refused:
            return OVRA_NTP_ERR_SEND;
        case sntp_result::no_reply:
            return OVRA_NTP_ERR_TIMEOUT;
        case sntp_result::not_authenticated:
            return OVRA_NTP_ERR_AUTH;
        default:
            return OVRA_NTP_ERR_GENERIC;
    }
}

int32_t _run(const _job *j, uint32_t out[2]) {
    sntp_result r = sntp_net_configure();
    if (r != sntp_result::ok) {
        NTP_TRACE(TL_ERROR, "cannot configure network! %d", int(r));
        return OVRA_NTP_ERR_GENERIC;
    }
    sntp_request req{j->timeout, -1, nullptr};
    if (j->authentication) {
        if (!ntp_keys_has(j->keys, j->key_id)) {
            NTP_TRACE(TL_ERROR,
                      "Authentication with keyID %d requested, but no matching keyID found in <%s>!",
                      int(j->key_id), j->key_file);
            return OVRA_NTP_ERR_NO_KEY;
        }
        req.key_id = int32_t(j->key_id);
        req.keys = j->keys;
    }
    ovra_sockaddr_in6 address;
    uint8_t family = 0;
    r = sntp_net_resolve(j->server, &address, &family);
    if (r != sntp_result::ok) {
        NTP_TRACE(TL_ERROR, "Cannot get host ip! %d", int(r));
        return OVRA_NTP_ERR_RESOLVE;
    }
    uint16_t port = uint16_t(j->port ? j->port : _default_port);
    sntp_stamp t{};
    r = sntp_exchange_run(req, address, family, port, &t);
    if (r != sntp_result::ok) return _map(r);
    out[0] = t.seconds + _ntp_unix_offset;
    out[1] = uint32_t((uint64_t(t.fraction) * 1000000u) >> 32);
    return OVRA_NTP_OK;
}

void _worker_entry(void *argument) {
    auto *w = static_cast<_worker *>(argument);
    // w is touched only under the lock once a job arrived: a stop while idle
    // frees it, and this task never receives again.
    ovra_os_q queue = w->queue;
    for (;;) {
        _job *j = nullptr;
        if (ovra_os_q_rx(queue, &j, OVRA_OS_WAIT_FOREVER) != OVRA_OS_SUCCESS || !j) {
            ovra_os_taskSleep(1);
            continue;
        }
        {
            std::lock_guard lk(_mtx);
            w->pending--;
            w->busy = true;
            if (_live(j->context)) _snapshot(j, j->context);
        }
        uint32_t stamp[2] = {0, 0};
        int32_t result = _run(j, stamp);
        if (result == OVRA_NTP_OK)
            j->callback(j->context, result, sizeof stamp, stamp, j->user_data);
        else
            j->callback(j->context, result, 0, nullptr, j->user_data);
        _job_free(j);
        std::lock_guard lk(_mtx);
        w->busy = false;
        if (w->orphan && w->pending == 0) {
            ovra_os_q_deinit(w->queue);
            w->queue = nullptr;
            return;  // deleted by _reap_locked
        }
    }
}

_worker *_worker_start() {
    auto *w = new (std::nothrow) _worker;
    if (!w) return nullptr;
    if (os_q_create(&w->queue, {{OVRA_OS_ATTR_NAME, "Myqueue1"},
                                {OVRA_OS_Q_ATTR_MSG_WORDS, sizeof(void *) / 4},
                                {OVRA_OS_Q_ATTR_BUFFER, w->queue_buffer},
                                {OVRA_OS_Q_ATTR_SIZE, sizeof w->queue_buffer}}) != OVRA_OS_SUCCESS) {
        NTP_TRACE(TL_ERROR, "Cannot create the queue for the task!");
        delete w;
        return nullptr;
    }
    if (os_task_create(&w->task,
                       {{OVRA_OS_ATTR_NAME, "ovra_ntp"},
                        {OVRA_OS_TASK_ATTR_STACK_SIZE, _stack},
                        {OVRA_OS_TASK_ATTR_PRIORITY, _priority},
                        {OVRA_OS_TASK_ATTR_PREEMPTION, _priority},
                        {OVRA_OS_TASK_ATTR_AUTO_START, 1}},
                       _worker_entry, w) != OVRA_OS_SUCCESS) {
        NTP_TRACE(TL_ERROR, "Cannot create the task!");
        ovra_os_q_deinit(w->queue);
        delete w;
        return nullptr;
    }
    return w;
}

// Idle: stopped now. Holding or running jobs: left to finish them.
int _worker_stop_locked(_worker *w) {
    if (!w->busy && w->pending == 0) {
        if (ovra_os_taskTerminate(w->task) != OVRA_OS_SUCCESS ||
            ovra_os_taskDelete(w->task) != OVRA_OS_SUCCESS)
            return 0;
        ovra_os_q_deinit(w->queue);
        delete w;
        return 1;
    }
    w->orphan = true;
    if (!_orphans) _orphans = new std::vector<_worker *>;
    _orphans->push_back(w);
    return 1;
}

// The key file through the file layer (confined to the file system).
ntp_keyset *_load_keys(const char *path) {
    int fd = ovra_fs_open(path, OVRA_FS_O_RDONLY, 0);
    if (fd < 0) {
        NTP_TRACE(TL_ERROR, "sntp: cannot open the key file <%s>", path);
        return nullptr;
    }
    OVRA_FS_STAT st{};
    size_t size = ovra_fs_fstat(fd, &st) == 0 && st.st_size > 0 ? size_t(st.st_size) : 0;
    if (size > NTP_KEY_FILE_MAX) size = NTP_KEY_FILE_MAX;
    char *text = size ? static_cast<char *>(ovra_os_malloc(size)) : nullptr;
    ntp_keyset *keys = nullptr;
    if (text) {
        int n = ovra_fs_read(fd, text, size);
        if (n > 0) keys = ntp_keys_parse(text, size_t(n));
        mbedtls_platform_zeroize(text, size);
        ovra_os_free(text);
    }
    ovra_fs_close(fd);
    return keys;
}

}  // namespace

extern "C" {

int ovra_ntp_init(OVRA_NTP_HANDLE *handle, ovra_ntp_cb callback, void *user_data) {
    if (!handle || !callback) return -1;
    std::lock_guard lk(_mtx);
    _reap_locked();
    if (_slot.in_use) {
        NTP_TRACE(TL_ERROR, "No more resources available.");
        return 0;
    }
    auto *h = static_cast<OVRA_NTP_HANDLE>(ovra_os_calloc(sizeof(ovra_ntp_handle_s)));
    if (!h) return 0;
    if (int rc = ovra_cid_names_init()) {
        NTP_TRACE(TL_ERROR, "cannot init Net! %d", rc);
        ovra_os_free(h);
        *handle = nullptr;
        return 0;
    }
    h->callback = callback;
    h->user_data = user_data;
    h->self = h;
    h->timeout = _default_timeout;
    h->port = _default_port;
    h->initialised = 1;
    _slot.in_use = true;
    _slot.context = h;
    *handle = h;
    return 1;
}

int ovra_ntp_deinit(OVRA_NTP_HANDLE handle) {
    {
        std::lock_guard lk(_mtx);
        if (!_live(handle)) return -1;
        if (handle->worker && !_worker_stop_locked(handle->worker)) {
            NTP_TRACE(TL_ERROR, "Failed destroying task");
            return 0;
        }
        handle->worker = nullptr;
        ntp_keys_free(handle->keys);
        memset(handle, 0, sizeof *handle);
        ovra_os_free(handle);
        _slot.in_use = false;
        _slot.context = nullptr;
        _reap_locked();
    }
    if (sntp_net_off() != 1) {
        NTP_TRACE(TL_ERROR, "Failed setting net state");
        return 0;
    }
    return 1;
}

int ovra_ntp_set_cid(OVRA_NTP_HANDLE handle, uint8_t cid) {
    {
        std::lock_guard lk(_mtx);
        if (!_live(handle)) return -1;
    }
    return sntp_net_set_cid(cid) == 1 ? 1 : 0;
}

int ovra_ntp_setopt(OVRA_NTP_HANDLE handle, int option, const void *value) {
    std::lock_guard lk(_mtx);
    if (!_live(handle) || !value) return -1;
    switch (option) {
        case OVRA_NTP_OPT_TIMEOUT:
            memcpy(&handle->timeout, value, 4);
            return 1;
        case OVRA_NTP_OPT_PORT: {
            uint16_t p;
            memcpy(&p, value, 2);
            handle->port = p;
            return 1;
        }
        case OVRA_NTP_OPT_SERVER:
            memset(handle->server, 0, sizeof handle->server);
            strncpy(handle->server, static_cast<const char *>(value), OVRA_NTP_SERVER_MAX);
            return 1;
        case OVRA_NTP_OPT_AUTH:
            handle->authentication = *static_cast<const uint8_t *>(value);
            return 1;
        case OVRA_NTP_OPT_KEY_ID:
            memcpy(&handle->key_id, value, 4);
            return 1;
        case OVRA_NTP_OPT_KEY_FILE: {
            // A longer name would be cut to another file's name: refused.
            const char *path = static_cast<const char *>(value);
            if (strnlen(path, OVRA_NTP_KEY_FILE_MAX + 1) > OVRA_NTP_KEY_FILE_MAX) {
                NTP_TRACE(TL_ERROR, "sntp: key file name longer than %d characters", OVRA_NTP_KEY_FILE_MAX);
                return 0;
            }
            memset(handle->key_file, 0, sizeof handle->key_file);
            strcpy(handle->key_file, path);
            return 1;
        }
        default:
            return -1;
    }
}

int ovra_ntp_queryServerTime(OVRA_NTP_HANDLE handle) {
    char path[OVRA_NTP_KEY_FILE_MAX + 1];
    bool auth;
    {
        std::lock_guard lk(_mtx);
        if (!_live(handle)) return -1;
        auth = handle->authentication != 0;
        memcpy(path, handle->key_file, sizeof path);
    }
    ntp_keyset *keys = auth ? _load_keys(path) : nullptr;
    std::lock_guard lk(_mtx);
    if (!_live(handle)) {
        ntp_keys_free(keys);
        return -1;
    }
    if (auth) {
        ntp_keys_free(handle->keys);
        handle->keys = keys;
    }
    _reap_locked();
    if (!handle->worker) {
        handle->worker = _worker_start();
        if (!handle->worker) {
            NTP_TRACE(TL_ERROR, "cannot create task");
            return 0;
        }
    }
    auto *j = static_cast<_job *>(ovra_os_calloc(sizeof(_job)));
    if (!j) return 0;
    j->context = handle;
    j->callback = handle->callback;
    j->user_data = handle->user_data;
    _snapshot(j, handle);
    handle->worker->pending++;
    if (ovra_os_q_tx(handle->worker->queue, &j, OVRA_OS_NO_WAIT, 0) != OVRA_OS_SUCCESS) {
        handle->worker->pending--;
        _job_free(j);
        NTP_TRACE(TL_ERROR, "sntp: query queue full");
        return 0;
    }
    return 1;
}

int ovra_ntp_get_version(OVRA_NTP_HANDLE handle, char *buffer, uint32_t size) {
    {
        std::lock_guard lk(_mtx);
        if (!_live(handle)) return -1;
    }
    if (!buffer) return -1;
    // Eight bytes would hold the text without its terminator: refused too.
    if (size < sizeof OVRA_NTP_VERSION) return 0;
    memcpy(buffer, OVRA_NTP_VERSION, sizeof OVRA_NTP_VERSION);
    return 1;
}

}  // extern "C"
