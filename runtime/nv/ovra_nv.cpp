// NV item API: chunked reads and writes of the modem's NV items over its
// vendor AT service (QMI 0xEB, messages 7 and 8).
#include <string.h>

#include <algorithm>

#include "ovra/ovra_list.h"
#include "ovra/ovra_nv.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_power.h"
#include "ovra/ovra_rtc.h"
#include "ovra/ovra_trace.h"
#include "platform/qmi/qmi_vendor_at.h"
#include "runtime/nv/nv_internal.h"
#include "runtime/os/os_named.h"

namespace {

// Items the API addresses: class, size in bytes and, for class 4, the path.
struct _nv_item {
    uint32_t id;
    uint8_t item_class;
    uint16_t size;
    const char *path;
};
constexpr _nv_item _nv_items[] = {
    {0x00B1B, 1, 2, nullptr},  // time zone, quarter hours
    {0x01213, 1, 1, nullptr},
    {0x0133F, 1, 1, nullptr},
    {0x015DC, 1, 1, nullptr},  // GNSS power-optimisation mode
    {0x01A6F, 1, 1, nullptr},
    {0x0C37C, 3, 4, nullptr},
    {0x0C3BB, 3, 32, nullptr},  // module customization text
    {0x0C3BC, 3, 1, nullptr},   // daylight-saving value
    {0x0C3CB, 3, 4, nullptr},
    {0x0C3EB, 3, 195, nullptr},  // three 65-byte identity texts
    {0x0C418, 3, 390, nullptr},  // three sections of two 65-byte texts
    {0x100C5, 4, 4, "/nv/item_files/modem/65733"},
    {0x112B6, 4, 4, "/nv/item_files/modem/70326"},
    {0x1210A, 4, 4, "/nv/item_files/modem/73994"},
    {0x121CC, 4, 2, "/nv/item_files/modem/74188"},
    {0x121D2, 4, 1, "/nv/item_files/modem/74194"},
    {0x121F7, 4, 1, "/nv/item_files/modem/74231"},
    {0x122B0, 4, 4, "/nv/item_files/modem/74416"},
    {0x15F90, 4, 1, "/nv/item_files/modem/90000"},
};

constexpr uint32_t _nv_magic = 0x4E564844;  // "NVHD"
constexpr uint32_t _restore_wait_ms = 5000;
constexpr uint32_t _scan_period_ms = 100;

// Response buffer of one chunk. The framework is given &resp; after a time-out
// it may still write a late answer there, so the record moves to the handle's
// late list until that answer or the handle's close.
struct _nv_chunk {
    qmi_vat_nv_resp resp;  // first member: the buffer's address is the record's
    _nv_chunk *next;
};

// The request in progress on a handle. Each request keeps its own offset.
struct _nv_request {
    uint32_t item_id;
    uint32_t size;
    uint32_t offset;      // bytes done
    uint32_t remaining;   // bytes still to transfer
    uint8_t *buffer;      // read: the caller's buffer; write: our copy
    _nv_chunk *response;  // response buffer of the chunk in flight
    bool write;
    _nv_request *next;     // chain of requests the scan ended
    OVRA_NV_HANDLE owner;  // set when the scan ends the request
    ovra_nv_callback cb;
    void *user;
};

}  // namespace

struct ovra_nv_s {
    uint32_t magic;
    qmi_client_type client;
    ovra_nv_callback callback;
    void *user_data;
    _nv_request *request;
    uint8_t pending;      // chunk responses awaited
    uint8_t outstanding;  // requests in progress
    uint32_t deadline;    // kernel ticks: end of the chunk in flight
    _nv_chunk *late;      // buffers of timed-out chunks
};

namespace {

OVRA_LIST_HANDLE _nv_list = nullptr;
// Periodic scan of the chunk deadlines; runs while a chunk is in flight.
// Both guarded by the list lock; the timer lives as long as the process.
ovra_os_tmr _scan_tmr = nullptr;
bool _scan_running = false;

int _nv_compare(const void *key, const void *item) {
    return key == item ? 0 : 1;
}

void _request_free(_nv_request *r) {
    if (!r) return;
    ovra_os_free(r->response);  // an unanswered chunk of a closed handle
    if (r->write) ovra_os_free(r->buffer);
    ovra_os_free(r);
}

void _nv_release(void *item) {
    auto *h = static_cast<ovra_nv_s *>(item);
    if (!h) return;
    // The client is released first, so the framework writes into none of these.
    while (_nv_chunk *c = h->late) {
        h->late = c->next;
        ovra_os_free(c);
    }
    _request_free(h->request);
    h->magic = 0;
    ovra_os_free(h);
}

OVRA_LIST_CALLBACKS _nv_list_cb = {_nv_compare, _nv_release};

const _nv_item *_find_item(uint32_t id) {
    for (auto &it : _nv_items)
        if (it.id == id) return &it;
    return nullptr;
}

// Caller holds the list lock.
bool _live_locked(const ovra_nv_s *h) {
    return h && _nv_list && ovra_FindItemInList(_nv_list, h) >= 0 && h->magic == _nv_magic;
}

// Opens a client of the vendor AT service: notifier, wait for the service,
// look-up, client.
qmi_client_type _open_client(void *cb_data) {
    qmi_idl_service_object_type obj = qmi_idl_get_service_object(QMI_SVC_VENDOR_AT, QMI_VENDOR_AT_MAJOR,
                                                                 QMI_VENDOR_AT_MINOR, QMI_IDL_TOOL_VERSION);
    if (!obj) return nullptr;
    qmi_client_os_params os{};
    os.sig = 1;
    os.timer_sig = 2;
    qmi_client_type notifier = nullptr, client = nullptr;
    if (qmi_client_notifier_init(obj, &os, &notifier) != QMI_NO_ERR) {
        if (notifier) qmi_client_release(notifier);
        return nullptr;
    }
    qmi_client_os_signal_wait(&os, OVRA_NV_SERVICE_WAIT_MS);
    qmi_client_os_signal_clear(&os);
    qmi_service_info info{};
    if (qmi_client_os_signal_timed_out(&os) ||
        qmi_client_get_any_service(obj, QMI_ANY_INSTANCE, &info) != QMI_NO_ERR ||
        qmi_client_init(&info, obj, nullptr, cb_data, &os, &client) != QMI_NO_ERR) {
        client = nullptr;
    }
    qmi_client_release(notifier);
    return client;
}

bool _tick_passed(uint32_t now, uint32_t deadline) {
    return int32_t(now - deadline) >= 0;
}

void _scan(ovra_os_tmr, void *);

// Caller holds the list lock. Without the scan a chunk would have no bound.
bool _scan_start_locked() {
    if (!_scan_tmr) {
        if (os_tmr_create_named(&_scan_tmr, "NV_TMO", _scan, nullptr, _scan_period_ms, true) !=
            OVRA_OS_SUCCESS)
            return false;
    }
    // Only when stopped: a restart would push the next scan back.
    if (!_scan_running) _scan_running = ovra_os_tmr_start(_scan_tmr) == OVRA_OS_SUCCESS;
    return _scan_running;
}

// Event 0 or 1 of a finished request, then its record goes. List lock not held.
void _report(OVRA_NV_HANDLE h, ovra_nv_callback cb, void *user, _nv_request *r, bool ok) {
    if (r->write) {
        auto *ev = static_cast<OVRA_NV_WRITE_EVENT *>(ovra_os_malloc(sizeof(OVRA_NV_WRITE_EVENT)));
        if (ev) {
            *ev = {r->item_id, ok ? 1u : 0u};
            if (cb) cb(h, OVRA_NV_EVENT_WRITE, sizeof *ev, ev, user);
            ovra_os_free(ev);
        }
    } else {
        auto *ev = static_cast<OVRA_NV_READ_EVENT *>(ovra_os_malloc(sizeof(OVRA_NV_READ_EVENT)));
        if (ev) {
            *ev = {r->item_id, ok ? 1u : 0u, r->offset, r->buffer};
            if (cb) cb(h, OVRA_NV_EVENT_READ, sizeof *ev, ev, user);
            ovra_os_free(ev);
        }
    }
    if (!ok)
        ovra_trace_emit("ovra_nv", __LINE__, TC_NV, TL_ERROR, "ovra_nv: item 0x%X failed after %u bytes",
                        r->item_id, r->offset);
    _request_free(r);
}

// Timer thread: requests whose chunk passed its deadline end as failures.
void _scan(ovra_os_tmr, void *) {
    if (!_nv_list || ovra_list_lock(_nv_list) < 0) return;
    uint32_t now = ovra_os_ticks_get();
    _nv_request *ended = nullptr;
    bool busy = false;
    int n = ovra_list_item_count(_nv_list);
    for (int i = 0; i < n; ++i) {
        auto *h = static_cast<ovra_nv_s *>(ovra_GetItemFromList(_nv_list, i));
        if (!h || h->magic != _nv_magic || !h->request || !h->pending) continue;
        if (!_tick_passed(now, h->deadline)) {
            busy = true;
            continue;
        }
        _nv_request *r = h->request;
        if (r->response) {
            r->response->next = h->late;
            h->late = r->response;
            r->response = nullptr;
        }
        h->request = nullptr;
        h->pending = 0;
        if (h->outstanding) --h->outstanding;
        r->owner = h;
        r->cb = h->callback;
        r->user = h->user_data;
        r->next = ended;
        ended = r;
    }
    if (!busy && _scan_running) {
        ovra_os_tmr_stop(_scan_tmr);
        _scan_running = false;
    }
    ovra_list_unlock(_nv_list);
    while (_nv_request *r = ended) {
        ended = r->next;
        ovra_trace_emit("ovra_nv", __LINE__, TC_NV, TL_ERROR, "ovra_nv: item 0x%X: no answer within %u ms",
                        r->item_id, OVRA_NV_CHUNK_TIMEOUT_MS);
        _report(r->owner, r->cb, r->user, r, false);
    }
}

// Caller holds the list lock: frees a timed-out chunk's buffer when its late
// answer comes; false when the buffer is not one of the handle's.
bool _drop_late_locked(ovra_nv_s *h, const void *response) {
    for (_nv_chunk **p = &h->late; *p; p = &(*p)->next) {
        if (static_cast<const void *>(*p) != response) continue;
        _nv_chunk *c = *p;
        *p = c->next;
        ovra_os_free(c);
        return true;
    }
    return false;
}

// Sends one chunk of the handle's request (caller holds the list lock).
bool _send_chunk(ovra_nv_s *h) {
    _nv_request *r = h->request;
    const _nv_item *item = _find_item(r->item_id);
    if (!item) return false;
    if (!_scan_start_locked()) return false;
    auto *chunk = static_cast<_nv_chunk *>(ovra_os_calloc(sizeof(_nv_chunk)));
    if (!chunk) return false;
    qmi_vat_nv_resp *resp = &chunk->resp;
    qmi_vat_nv_req req{};
    req.item_id = item->id;
    req.item_class = item->item_class;
    if (item->path) strncpy(req.path, item->path, QMI_VAT_NV_PATH_LEN - 1);
    req.offset = r->offset;
    req.length = std::min(r->remaining, QMI_VAT_NV_CHUNK);
    if (r->write) memcpy(req.data, r->buffer + r->offset, req.length);
    unsigned int msg = r->write ? QMI_VAT_MSG_NV_WRITE : QMI_VAT_MSG_NV_READ;
    qmi_txn_handle txn = 0;
    __atomic_add_fetch(&h->pending, 1, __ATOMIC_ACQ_REL);
    r->response = chunk;
    h->deadline = ovra_os_ticks_get() + ovra_os_ms2ticks(OVRA_NV_CHUNK_TIMEOUT_MS);
    if (qmi_client_send_msg_async(h->client, msg, &req, sizeof req, resp, sizeof *resp, ovra_nv_resp_handler,
                                  h, &txn) != QMI_NO_ERR) {
        __atomic_sub_fetch(&h->pending, 1, __ATOMIC_ACQ_REL);
        r->response = nullptr;
        ovra_os_free(chunk);
        return false;
    }
    return true;
}

// Checks shared by read and write; 1 when the request may start.
int _start(OVRA_NV_HANDLE nv, uint32_t item_id, uint32_t size, const void *data, bool write) {
    if (!nv || !_nv_list) return 0;
    if (ovra_list_lock(_nv_list) < 0) return 0;
    int rc = 1;
    const _nv_item *item = _find_item(item_id);
    uint32_t item_size = item ? item->size : 0;
    _nv_request *r = nullptr;
    if (!_live_locked(nv) || nv->pending != 0 || nv->outstanding != 0)
        rc = 0;
    else if (!item || item->item_class == 0)
        rc = -1;
    else if (item_size == 0)
        rc = 0;
    else if (size == 0 || size > item_size || !data)
        rc = -1;
    else if (!(r = static_cast<_nv_request *>(ovra_os_calloc(sizeof(_nv_request)))))
        rc = 0;
    if (rc == 1) {
        r->item_id = item_id;
        r->size = size;
        r->remaining = size;
        r->write = write;
        if (write) {
            r->buffer = static_cast<uint8_t *>(ovra_os_malloc(size));
            if (r->buffer) memcpy(r->buffer, data, size);
        } else {
            r->buffer = static_cast<uint8_t *>(const_cast<void *>(data));
        }
        if (!r->buffer) {
            ovra_os_free(r);
            rc = 0;
        } else {
            nv->request = r;
            ++nv->outstanding;
            if (!_send_chunk(nv)) {
                nv->request = nullptr;
                --nv->outstanding;
                _request_free(r);
                rc = 0;
            }
        }
    }
    ovra_list_unlock(_nv_list);
    if (rc != 1)
        ovra_trace_emit("ovra_nv", __LINE__, TC_NV, TL_ERROR, "%s: item 0x%X size %u refused (%d)",
                        write ? "ovra_nv_write_req" : "ovra_nv_read", item_id, size, rc);
    return rc;
}

}  // namespace

void ovra_nv_resp_handler(qmi_client_type, unsigned int msg_id, void *response, unsigned int response_len,
                          void *nv_handle, qmi_client_error_type transport_error) {
    auto *h = static_cast<ovra_nv_s *>(nv_handle);
    if (!h || !response || !_nv_list || ovra_list_lock(_nv_list) < 0) return;
    // Only buffers the live handle owns are touched: a closed handle freed its own.
    if (!_live_locked(h)) {
        ovra_list_unlock(_nv_list);
        return;
    }
    _nv_request *r = h->request;
    if (!r || static_cast<void *>(r->response) != response) {
        bool late = _drop_late_locked(h, response);
        ovra_list_unlock(_nv_list);
        if (late)
            ovra_trace_emit("ovra_nv", __LINE__, TC_NV, TL_WARNING,
                            "ovra_nv_resp_handler: late answer to message %u dropped", msg_id);
        return;
    }
    _nv_chunk *chunk = r->response;
    r->response = nullptr;
    if (__atomic_load_n(&h->pending, __ATOMIC_ACQUIRE)) __atomic_sub_fetch(&h->pending, 1, __ATOMIC_ACQ_REL);
    const qmi_vat_nv_resp *resp = &chunk->resp;
    uint32_t asked = std::min(r->remaining, QMI_VAT_NV_CHUNK);
    bool ok = msg_id == (r->write ? QMI_VAT_MSG_NV_WRITE : QMI_VAT_MSG_NV_READ) &&
              transport_error == QMI_NO_ERR && response_len >= sizeof(qmi_vat_nv_resp) && resp->error == 0 &&
              resp->length > 0 && resp->length <= asked;
    if (ok) {
        if (!r->write) memcpy(r->buffer + r->offset, resp->data, resp->length);
        r->offset += resp->length;
        r->remaining -= resp->length;
    }
    ovra_os_free(chunk);
    bool final = !ok || r->remaining == 0;
    if (!final && !_send_chunk(h)) {
        ok = false;
        final = true;
    }
    if (!final) {
        ovra_list_unlock(_nv_list);
        return;
    }
    // Finished: settle the handle before the callback, which may close it.
    h->request = nullptr;
    if (h->outstanding) --h->outstanding;
    ovra_nv_callback cb = h->callback;
    void *user = h->user_data;
    ovra_list_unlock(_nv_list);
    _report(h, cb, user, r, ok);
}

const char *ovra_nv_item_path(uint32_t item_id) {
    const _nv_item *it = _find_item(item_id);
    return it ? it->path : nullptr;
}

extern "C" {

int ovra_nv_item_class(uint32_t item_id) {
    const _nv_item *it = _find_item(item_id);
    return it ? it->item_class : 0;
}

uint32_t ovra_nv_item_lookup(OVRA_NV_HANDLE, uint32_t item_id) {
    const _nv_item *it = _find_item(item_id);
    return it && it->item_class ? it->size : 0;
}

int ovra_nv_init(OVRA_NV_HANDLE *nv, ovra_nv_callback callback, void *user_data) {
    if (!nv || !callback) return 0;
    auto *h = static_cast<ovra_nv_s *>(ovra_os_calloc(sizeof(ovra_nv_s)));
    if (!h) return 0;
    h->client = _open_client(h);
    if (!h->client) {
        ovra_trace_emit("ovra_nv", __LINE__, TC_NV, TL_ERROR, "ovra_nv_init: modem NV service not available");
        ovra_os_free(h);
        return 0;
    }
    h->magic = _nv_magic;
    h->callback = callback;
    h->user_data = user_data;
    if (!ovra_AddHandleIntoList(&_nv_list, &_nv_list_cb, h)) {
        qmi_client_release(h->client);
        _nv_release(h);
        return 0;
    }
    *nv = h;
    return 1;
}

int ovra_nv_deinit(OVRA_NV_HANDLE nv) {
    if (!nv || !_nv_list || ovra_list_lock(_nv_list) < 0) return 0;
    int index = ovra_FindItemInList(_nv_list, nv);
    if (index < 0 || nv->magic != _nv_magic) {
        ovra_list_unlock(_nv_list);
        return 0;
    }
    // No callback of this client runs after the release.
    qmi_client_release(nv->client);
    nv->client = nullptr;
    ovra_DeleteItemFromList(_nv_list, index);
    ovra_list_unlock(_nv_list);
    return 1;
}

int ovra_nv_read(OVRA_NV_HANDLE nv, uint32_t item_id, uint32_t size, void *buffer) {
    return _start(nv, item_id, size, buffer, false);
}

int ovra_nv_write_req(OVRA_NV_HANDLE nv, uint32_t item_id, uint32_t size, const void *data) {
    return _start(nv, item_id, size, data, true);
}

static void _reboot_expired(ovra_os_tmr tmr, void *) {
    ovra_os_tmr_deinit(tmr);  // one-shot: nobody else holds it
    ovra_reboot_module();
}

int ovra_nv_factory_restore_reboot_timer(void) {
    ovra_os_tmr tmr = nullptr;
    return os_tmr_create(&tmr, {{OVRA_OS_TMR_ATTR_CALLBACK, _reboot_expired},
                                {OVRA_OS_TMR_ATTR_TICKS, ovra_os_ms2ticks(1000)},
                                {OVRA_OS_TMR_ATTR_AUTO_START, 1}}) == OVRA_OS_SUCCESS
               ? 1
               : 0;
}

int ovra_nv_factory_restore(void) {
    qmi_client_type client = _open_client(nullptr);
    if (!client) return 0;
    qmi_vat_nv_restore_resp resp{};
    resp.result = QMI_VAT_RESULT_FAILURE;
    qmi_client_error_type rc = qmi_client_send_msg_sync(client, QMI_VAT_MSG_NV_RESTORE, nullptr, 0, &resp,
                                                        sizeof resp, _restore_wait_ms);
    qmi_client_release(client);
    if (rc != QMI_NO_ERR || resp.result != QMI_VAT_RESULT_SUCCESS) {
        ovra_trace_emit("ovra_nv", __LINE__, TC_NV, TL_ERROR,
                        "ovra_nv_factory_restore: modem refused (%d, %u)", rc, resp.result);
        return 0;
    }
    return ovra_nv_factory_restore_reboot_timer();
}

}  // extern "C"

// ---- hooks for the RTC ----
namespace {

struct _rtc_thunk {
    ovra_rtc_nv_cb cb;
    void *user;
};

void _rtc_cb(OVRA_NV_HANDLE nv, uint32_t event, uint16_t size, void *data, void *user) {
    auto *t = static_cast<_rtc_thunk *>(user);
    if (t && t->cb) t->cb(nv, event, size, data, t->user);
}

int _rtc_init(void **nv, ovra_rtc_nv_cb cb, void *user) {
    if (!nv || !cb) return 0;
    auto *t = static_cast<_rtc_thunk *>(ovra_os_malloc(sizeof(_rtc_thunk)));
    if (!t) return 0;
    *t = {cb, user};
    OVRA_NV_HANDLE h = nullptr;
    if (ovra_nv_init(&h, _rtc_cb, t) != 1) {
        ovra_os_free(t);
        return 0;
    }
    *nv = h;
    return 1;
}

int _rtc_deinit(void *nv) {
    auto *h = static_cast<OVRA_NV_HANDLE>(nv);
    void *thunk = nullptr;
    if (h && _nv_list && ovra_list_lock(_nv_list) >= 0) {
        if (_live_locked(h)) thunk = h->user_data;
        ovra_list_unlock(_nv_list);
    }
    int rc = ovra_nv_deinit(h);
    if (rc == 1) ovra_os_free(thunk);
    return rc;
}

uint32_t _rtc_lookup(void *nv, uint32_t item) {
    return ovra_nv_item_lookup(static_cast<OVRA_NV_HANDLE>(nv), item);
}

int _rtc_write(void *nv, uint32_t item, uint32_t size, const void *data) {
    return ovra_nv_write_req(static_cast<OVRA_NV_HANDLE>(nv), item, size, data);
}

const ovra_rtc_nv_ops _rtc_ops = {_rtc_init, _rtc_deinit, _rtc_lookup, _rtc_write};

}  // namespace

extern "C" void ovra_nv_service_init(void) {
    ovra_rtc_set_nv_ops(&_rtc_ops);
}
