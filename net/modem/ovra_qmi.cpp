// QMI client wrapper: service index table, client open and close, the shared
// NAS client, the client cache and bounded asynchronous sends.
#include "net/modem/ovra_qmi.h"

#include <string.h>

#include <cstdlib>
#include <mutex>
#include <set>
#include <vector>

#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"
#include "platform/qmi/qmi_service.h"
#include "runtime/os/os_named.h"

namespace {

// Service index -> the service and the interface version the firmware is built for.
struct _service_row {
    uint32_t service_id;
    uint32_t major;
    uint32_t minor;
    bool by_init_client;  // may be opened through ovra_qmi_init_client
    bool by_get_client;   // may be opened through ovra_qmi_get_client
};
constexpr _service_row _services[OVRA_QMI_IDX_COUNT] = {
    {QMI_SVC_WDS, 1, 0xB9, false, true},       // 0
    {QMI_SVC_DMS, 1, 0x4B, true, true},        // 1
    {QMI_SVC_LOC, 2, 0x08, true, true},        // 2
    {QMI_SVC_WMS, 1, 0x19, true, true},        // 3
    {QMI_SVC_NAS, 1, 0x13D, true, false},      // 4: shared
    {QMI_SVC_RSIM, 1, 0x05, true, true},       // 5
    {QMI_SVC_VENDOR_AT, 1, 0x00, true, true},  // 6
    {QMI_SVC_UIM, 1, 0x3A, true, true},        // 7
    {QMI_SVC_DMS, 1, 0x4B, true, true},        // 8
    {QMI_SVC_DMS, 1, 0x4B, true, true},        // 9
    {QMI_SVC_PDC, 1, 0x09, true, true},        // 10
};

constexpr uint32_t _scan_period_ms = 100;

struct _module_state {
    qmi_client_type scratch = nullptr;
    ovra_os_mtx mtx = nullptr;
    qmi_client_type shared_nas = nullptr;
    uint32_t shared_count = 0;
    qmi_client_type cache[OVRA_QMI_IDX_COUNT] = {};
};
_module_state _st;
std::mutex _create_mtx;  // creation of the module mutex itself

// One asynchronous request on its way. The framework writes the answer into
// our own buffer, so a caller's buffer is never written after its time-out.
struct _async_req {
    qmi_client_type client;
    unsigned int msg_id;
    void *user_resp;
    unsigned int resp_len;
    qmi_client_recv_msg_async_cb cb;
    void *cb_data;
    uint32_t deadline;  // kernel ticks
    std::vector<uint8_t> answer;
};

// The scan timer and the answers reach this from their own threads, which
// outlive main: it is never destroyed, so exit cannot pull it from under them.
struct _async_state {
    std::mutex mtx;                  // everything below
    std::set<_async_req *> waiting;  // answer or time-out still to come
    // Already completed with the time-out; kept only because the framework
    // may still write a late answer into `answer` until the client goes.
    std::set<_async_req *> expired;
    ovra_os_tmr tmr = nullptr;
    bool running = false;
    bool closing = false;  // process exit: no more scans, sends or callbacks
};
_async_state &_async() {
    static auto *s = new _async_state;
    return *s;
}

qmi_idl_service_object_type _service_object(uint32_t index) {
    const _service_row &r = _services[index];
    return qmi_idl_get_service_object(r.service_id, r.major, r.minor, QMI_IDL_TOOL_VERSION);
}

bool _ensure_mutex(const char *error_text) {
    std::lock_guard lk(_create_mtx);
    if (_st.mtx) return true;
    if (os_mtx_create(&_st.mtx, {{OVRA_OS_ATTR_NAME, "ovra_qmi"}}) != OVRA_OS_SUCCESS) {
        OVRA_TRACE(TC_QMI, TL_ERROR, "%s", error_text);
        return false;
    }
    return true;
}

struct _module_lock {
    bool held;
    _module_lock() : held(_st.mtx && ovra_os_mtx_get(_st.mtx, OVRA_OS_WAIT_FOREVER) == OVRA_OS_SUCCESS) {}
    ~_module_lock() {
        if (held) ovra_os_mtx_put(_st.mtx);
    }
};

bool _tick_passed(uint32_t now, uint32_t deadline) {
    return int32_t(now - deadline) >= 0;
}

void _stop_scan_if_idle_locked(_async_state &a) {
    if (a.waiting.empty() && a.running) {
        ovra_os_tmr_stop(a.tmr);
        a.running = false;
    }
}

void _on_answer(qmi_client_type client, unsigned int msg_id, void *, unsigned int len, void *data,
                qmi_client_error_type err) {
    auto *r = static_cast<_async_req *>(data);
    _async_state &a = _async();
    bool deliver;
    {
        std::lock_guard lk(a.mtx);
        if (a.waiting.erase(r)) {
            deliver = !a.closing;
            _stop_scan_if_idle_locked(a);
        } else if (a.expired.erase(r)) {
            deliver = false;  // late: its caller already had the time-out
        } else {
            return;  // dropped with its client
        }
    }
    if (deliver) {
        unsigned int n = len < r->resp_len ? len : r->resp_len;
        if (r->user_resp && n) memcpy(r->user_resp, r->answer.data(), n);
        if (r->cb) r->cb(client, msg_id, r->user_resp, n, r->cb_data, err);
    }
    delete r;
}

// Periodic: requests past their deadline get their callback with the time-out.
void _scan(ovra_os_tmr, void *) {
    struct _expired {
        qmi_client_type client;
        unsigned int msg_id;
        void *resp;
        unsigned int resp_len;
        qmi_client_recv_msg_async_cb cb;
        void *cb_data;
    };
    std::vector<_expired> expired;
    uint32_t now = ovra_os_ticks_get();
    _async_state &a = _async();
    {
        std::lock_guard lk(a.mtx);
        if (a.closing) return;
        for (auto it = a.waiting.begin(); it != a.waiting.end();) {
            _async_req *r = *it;
            if (!_tick_passed(now, r->deadline)) {
                ++it;
                continue;
            }
            expired.push_back({r->client, r->msg_id, r->user_resp, r->resp_len, r->cb, r->cb_data});
            a.expired.insert(r);
            it = a.waiting.erase(it);
        }
        _stop_scan_if_idle_locked(a);
    }
    for (const _expired &e : expired) {
        OVRA_TRACE(TC_QMI, TL_ERROR, "no answer to message 0x%X", e.msg_id);
        if (e.cb) e.cb(e.client, e.msg_id, e.resp, e.resp_len, e.cb_data, QMI_TIMEOUT_ERR);
    }
}

// At exit: the timer goes (waiting for a scan in progress) before the
// families' objects that its callbacks reach are destroyed.
void _shutdown() {
    _async_state &a = _async();
    ovra_os_tmr tmr;
    {
        std::lock_guard lk(a.mtx);
        a.closing = true;
        a.running = false;
        tmr = a.tmr;
        a.tmr = nullptr;
    }
    if (tmr) ovra_os_tmr_deinit(tmr);
}

// The scan timer runs while requests wait (caller holds the state's mutex).
bool _scan_timer_running_locked(_async_state &a) {
    if (a.closing) return false;
    if (!a.tmr) {
        if (os_tmr_create_named(&a.tmr, "QMI_TMO", _scan, nullptr, _scan_period_ms, true) != OVRA_OS_SUCCESS)
            return false;
        // Registered after the timer's own records exist, so it runs before they go.
        static bool _hooked = std::atexit(_shutdown) == 0;
        (void)_hooked;
    }
    if (!a.running) a.running = ovra_os_tmr_start(a.tmr) == OVRA_OS_SUCCESS;
    return a.running;
}

// After a release no answer reaches the client; its records go with it.
void _drop_requests_of(qmi_client_type client) {
    if (!qmi_in_callback_thread()) qmi_callbacks_drain();
    std::vector<_async_req *> gone;
    _async_state &a = _async();
    {
        std::lock_guard lk(a.mtx);
        for (auto *list : {&a.waiting, &a.expired})
            for (auto it = list->begin(); it != list->end();) {
                if ((*it)->client == client) {
                    gone.push_back(*it);
                    it = list->erase(it);
                } else {
                    ++it;
                }
            }
        _stop_scan_if_idle_locked(a);
    }
    for (_async_req *r : gone) delete r;
}

int _release(qmi_client_type client) {
    qmi_client_error_type rc = qmi_client_release(client);
    if (rc != QMI_NO_ERR) {
        OVRA_TRACE(TC_QMI, TL_ERROR, "error %d in deinit client\n", rc);
        return 0;
    }
    _drop_requests_of(client);
    return 1;
}

}  // namespace

extern "C" {

int ovra_qmi_open_service(qmi_idl_service_object_type service_obj, qmi_client_ind_cb ind_cb,
                          void *ind_cb_data) {
    qmi_client_os_params os_params;
    memset(&os_params, 0, sizeof os_params);
    os_params.sig = 1;
    os_params.timer_sig = 2;
    qmi_client_type notifier = nullptr;
    if (qmi_client_notifier_init(service_obj, &os_params, &notifier) != QMI_NO_ERR) {
        if (notifier) qmi_client_release(notifier);
        OVRA_TRACE(TC_QMI, TL_ERROR, "[WDS] Can not get qmi_client_notifier_init \n");
        return -1;
    }
    qmi_client_os_signal_wait(&os_params, OVRA_QMI_SERVICE_WAIT_MS);
    qmi_client_os_signal_clear(&os_params);
    if (qmi_client_os_signal_timed_out(&os_params)) {
        qmi_client_release(notifier);
        return -1;
    }
    qmi_service_info info;
    memset(&info, 0, sizeof info);
    if (qmi_client_get_any_service(service_obj, QMI_ANY_INSTANCE, &info) != QMI_NO_ERR) {
        qmi_client_release(notifier);
        OVRA_TRACE(TC_QMI, TL_ERROR, "[WDS] Can not get qmi_client_get_any_service \n");
        return -1;
    }
    qmi_client_type client = nullptr;
    if (qmi_client_init(&info, service_obj, ind_cb, ind_cb_data, &os_params, &client) != QMI_NO_ERR) {
        qmi_client_release(notifier);
        OVRA_TRACE(TC_QMI, TL_ERROR, "[WDS] Can not get qmi_client_init \n");
        return -1;
    }
    _st.scratch = client;
    qmi_client_release(notifier);
    return 0;
}

qmi_client_type ovra_qmi_init(qmi_idl_service_object_type service_obj, qmi_client_ind_cb ind_cb,
                              void *ind_cb_data, uint32_t) {
    if (!service_obj) {
        OVRA_TRACE(TC_QMI, TL_ERROR, "[WDS] ovra_qmi_init service_obj ERROR \n");
        return nullptr;
    }
    return ovra_qmi_open_service(service_obj, ind_cb, ind_cb_data) == 0 ? _st.scratch : nullptr;
}

qmi_client_type ovra_qmi_init_client(uint32_t index, qmi_client_ind_cb ind_cb, void *ind_cb_data) {
    if (!_ensure_mutex("ovra_qmi_init_client ERROR")) return nullptr;
    _module_lock lock;
    if (!lock.held) return nullptr;
    if (index >= OVRA_QMI_IDX_COUNT || !_services[index].by_init_client) return nullptr;
    qmi_idl_service_object_type obj = _service_object(index);
    if (index == OVRA_QMI_IDX_NAS) {
        if (!_st.shared_nas) _st.shared_nas = ovra_qmi_init(obj, ind_cb, nullptr, index);
        if (_st.shared_nas) ++_st.shared_count;
        return _st.shared_nas;
    }
    return ovra_qmi_init(obj, ind_cb, ind_cb_data, index);
}

int ovra_qmi_deinit_client(qmi_client_type client) {
    if (!_st.mtx || !client) return 0;
    _module_lock lock;
    if (!lock.held) return 0;
    if (client == _st.shared_nas) {
        if (_st.shared_count > 1) {
            --_st.shared_count;
            return 1;
        }
        _st.shared_count = 0;
        _st.shared_nas = nullptr;
    }
    return _release(client);
}

qmi_client_type ovra_qmi_get_client(uint32_t index) {
    if (!_ensure_mutex("ovra_qmi_get_client ERROR")) return nullptr;
    _module_lock lock;
    if (!lock.held) return nullptr;
    if (index >= OVRA_QMI_IDX_COUNT) return nullptr;
    if (_st.cache[index]) return _st.cache[index];
    if (!_services[index].by_get_client) return nullptr;
    _st.cache[index] = ovra_qmi_init(_service_object(index), nullptr, nullptr, index);
    return _st.cache[index];
}

qmi_client_error_type ovra_qmi_send_msg_async(qmi_client_type client, unsigned int msg_id, void *req,
                                              unsigned int req_len, void *resp, unsigned int resp_len,
                                              qmi_client_recv_msg_async_cb resp_cb, void *resp_cb_data,
                                              qmi_txn_handle *txn_handle, uint8_t *pending) {
    // The answer lowers the counter on the callback thread: atomic both ways.
    if (pending) __atomic_add_fetch(pending, 1, __ATOMIC_ACQ_REL);
    _async_req *r = nullptr;
    _async_state &a = _async();
    {
        std::lock_guard lk(a.mtx);
        if (_scan_timer_running_locked(a)) {
            r = new (std::nothrow)
                _async_req{client,
                           msg_id,
                           resp,
                           resp_len,
                           resp_cb,
                           resp_cb_data,
                           ovra_os_ticks_get() + ovra_os_ms2ticks(OVRA_QMI_ASYNC_TIMEOUT_MS),
                           {}};
            if (r) {
                r->answer.resize(resp_len);
                a.waiting.insert(r);
            }
        }
    }
    qmi_client_error_type rc = QMI_CLIENT_ALLOC_FAILURE;
    if (r)
        rc = qmi_client_send_msg_async(client, msg_id, req, req_len, r->answer.data(), resp_len, _on_answer,
                                       r, txn_handle);
    if (rc != QMI_NO_ERR) {
        if (r) {
            std::lock_guard lk(a.mtx);
            a.waiting.erase(r);
            _stop_scan_if_idle_locked(a);
            delete r;
        }
        if (pending) __atomic_sub_fetch(pending, 1, __ATOMIC_ACQ_REL);
    }
    return rc;
}

qmi_client_error_type ovra_net_send_msg_async(qmi_client_type client, unsigned int msg_id, void *req,
                                              unsigned int req_len, void *resp, unsigned int resp_len,
                                              qmi_client_recv_msg_async_cb resp_cb, void *resp_cb_data,
                                              qmi_txn_handle *txn_handle, uint8_t *pending) {
    return ovra_qmi_send_msg_async(client, msg_id, req, req_len, resp, resp_len, resp_cb, resp_cb_data,
                                   txn_handle, pending);
}

int ovra_qmi_open_dms_client(qmi_client_type *out, void *cb_data) {
    qmi_client_type c = ovra_qmi_init_client(OVRA_QMI_IDX_DMS, nullptr, cb_data);
    if (!c) return 0;
    if (out) *out = c;
    return 1;
}

int ovra_qmi_open_uim_client(qmi_client_type *out, void *cb_data) {
    qmi_client_type c = ovra_qmi_init_client(OVRA_QMI_IDX_UIM, nullptr, cb_data);
    if (!c) return 0;
    if (out) *out = c;
    return 1;
}

int ovra_qmi_release_client(qmi_client_type client) {
    return client ? ovra_qmi_deinit_client(client) : 0;
}

}  // extern "C"
