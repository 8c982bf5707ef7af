// Power-saving mode family: handles on the modem's DMS service, the
// asynchronous configuration requests and the status record that the
// indications keep.
#include "ovra/ovra_psm.h"

#include <string.h>

#include <mutex>

#include "net/modem/ovra_qmi.h"
#include "ovra/ovra_list.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"
#include "platform/qmi/qmi_dms_psm.h"

#define PSM_LOG(...) ovra_trace_emit("ovra_psm", __LINE__, TC_PSM, TL_ERROR, __VA_ARGS__)

struct ovra_psm_handle_s {
    qmi_client_type client;
    ovra_api_callback callback;
    void *user_data;
    uint8_t pending;  // requests in flight
};

namespace {

constexpr uint32_t _init_read_ms = 500;

// What a response callback answers: the value asked for and its texts.
enum class _value { enabled, active, periodic };

void _psm_free_item(void *item) {
    if (ovra_os_free(item) != 0) PSM_LOG("_psm_free_item resp free error");
}

OVRA_LIST_CALLBACKS _list_cbs = {nullptr, _psm_free_item};  // matched by address
OVRA_LIST_HANDLE _handles = nullptr;
std::mutex _list_create;  // the list is made by the first init

// Written on the modem's callback thread, read by the AT parser and the
// report callbacks: one lock so a reader never sees half of an indication.
std::mutex _status_mtx;
OVRA_PSM_STATUS _status{};

bool _known(OVRA_PSM_HANDLE h) {
    if (!h || !_handles || ovra_list_lock(_handles) != 0) return false;
    const bool ok = ovra_FindItemInList(_handles, h) >= 0;
    ovra_list_unlock(_handles);
    return ok;
}

void _lower_pending(OVRA_PSM_HANDLE h) {
    __atomic_sub_fetch(&h->pending, 1, __ATOMIC_ACQ_REL);
}

void _raise(OVRA_PSM_HANDLE h, uint32_t event, uint16_t size, void *data) {
    if (h->callback) h->callback(h, event, size, data, h->user_data);
}

// ---- the configuration at init ----

int _read_config(qmi_client_type client) {
    qmi_dms_empty_req req{};
    qmi_dms_get_psm_config_resp resp{};
    int rc = qmi_client_send_msg_sync(client, QMI_DMS_MSG_GET_PSM_CONFIG, &req, sizeof req, &resp,
                                      sizeof resp, _init_read_ms);
    if (rc != QMI_NO_ERR || resp.hdr.result != QMI_DMS_RESULT_SUCCESS) return rc != QMI_NO_ERR ? rc : -1;
    std::lock_guard lk(_status_mtx);
    if (resp.active_timer_valid && resp.periodic_timer_valid) {
        _status.active_timer_present = 1;
        _status.active_timer = resp.active_timer;
        _status.periodic_timer_present = 1;
        _status.periodic_timer = resp.periodic_timer;
    } else {
        _status.active_timer_present = 0;
        _status.periodic_timer_present = 0;
    }
    return 0;
}

int _register(qmi_client_type client, bool status) {
    qmi_dms_set_event_report_req req{};
    if (status) {
        req.report_psm_status_valid = 1;
        req.report_psm_status = 1;
    } else {
        req.report_psm_cfg_change_valid = 1;
        req.report_psm_cfg_change = 1;
    }
    qmi_dms_resp_hdr resp{};
    int rc = qmi_client_send_msg_sync(client, QMI_DMS_MSG_SET_EVENT_REPORT, &req, sizeof req, &resp,
                                      sizeof resp, OVRA_QMI_SYNC_TIMEOUT_MS);
    if (rc != QMI_NO_ERR) return rc;
    return resp.result == QMI_DMS_RESULT_SUCCESS ? 0 : -1;
}

// ---- indications ----

void ovra_psm_sendInd(OVRA_PSM_HANDLE h, uint32_t event, void *data) {
    if (!h) {
        PSM_LOG("%s got NULL handler", __func__);
        return;
    }
    if (!h->callback) {
        PSM_LOG("%s got NULL callback", __func__);
        return;
    }
    if (event == OVRA_PSM_EV_STATUS) _raise(h, event, sizeof(OVRA_PSM_STATUS), data);
}

void _status_ind(OVRA_PSM_HANDLE h, const void *buf, unsigned len) {
    auto *ind = static_cast<qmi_dms_psm_status_ind *>(ovra_os_calloc(sizeof(qmi_dms_psm_status_ind)));
    if (!ind) {
        PSM_LOG("%s@%d: could not allocate dms_psm_status_ind_msg_v01* ind, returning.", __func__, __LINE__);
        return;
    }
    int rc = qmi_client_message_decode(h->client, QMI_IDL_INDICATION, QMI_DMS_IND_PSM_STATUS, buf, len, ind,
                                       sizeof *ind);
    if (rc != QMI_NO_ERR) {
        PSM_LOG("Decoding of %d failed: %d", QMI_DMS_IND_PSM_STATUS, rc);
    } else if (ind->status == 0) {
        auto *copy = static_cast<OVRA_PSM_STATUS *>(ovra_os_malloc(sizeof(OVRA_PSM_STATUS)));
        {
            std::lock_guard lk(_status_mtx);
            _status.periodic_timer_present = ind->periodic_timer_valid ? 1 : 0;
            _status.periodic_timer = ind->periodic_timer;
            _status.status_reported = 1;
            if (copy) *copy = _status;
        }
        if (copy) {
            ovra_psm_sendInd(h, OVRA_PSM_EV_STATUS, copy);
            ovra_os_free(copy);
        }
    }
    ovra_os_free(ind);
}

void _cfg_change_ind(OVRA_PSM_HANDLE h, const void *buf, unsigned len) {
    auto *ind = static_cast<qmi_dms_psm_cfg_change_ind *>(ovra_os_calloc(sizeof(qmi_dms_psm_cfg_change_ind)));
    if (!ind) {
        PSM_LOG("%s@%d: could not allocate dms_psm_cfg_params_change_ind_msg_v01* ind, returning.", __func__,
                __LINE__);
        return;
    }
    int rc = qmi_client_message_decode(h->client, QMI_IDL_INDICATION, QMI_DMS_IND_PSM_CFG_CHANGE, buf, len,
                                       ind, sizeof *ind);
    if (rc != QMI_NO_ERR) {
        PSM_LOG("Decoding of %d failed: %d", QMI_DMS_IND_PSM_CFG_CHANGE, rc);
    } else {
        // A timer that arrives marks itself present: a module whose first
        // configuration lacked it would otherwise never report it.
        std::lock_guard lk(_status_mtx);
        if (ind->active_timer_valid) {
            _status.active_timer_present = 1;
            _status.active_timer = ind->active_timer;
        }
        if (ind->periodic_timer_valid) {
            _status.periodic_timer_present = 1;
            _status.periodic_timer = ind->periodic_timer;
        }
    }
    ovra_os_free(ind);
}

void ovra_psm_callback(qmi_client_type, unsigned int msg_id, void *ind_buf, unsigned int ind_buf_len,
                       void *ind_cb_data) {
    auto h = static_cast<OVRA_PSM_HANDLE>(ind_cb_data);
    if (!ind_buf || !h) {
        PSM_LOG("ind_cb_data is NULL, returning.");
        return;
    }
    if (msg_id == QMI_DMS_IND_PSM_STATUS)
        _status_ind(h, ind_buf, ind_buf_len);
    else if (msg_id == QMI_DMS_IND_PSM_CFG_CHANGE)
        _cfg_change_ind(h, ind_buf, ind_buf_len);
}

// ---- answers ----

const char *_name(_value v) {
    return v == _value::enabled ? "psm enabled" : v == _value::active ? "active timer" : "periodic timer";
}

uint32_t _event(_value v, bool get) {
    const uint32_t base = v == _value::enabled  ? OVRA_PSM_EV_GET_ENABLED
                          : v == _value::active ? OVRA_PSM_EV_GET_ACTIVE
                                                : OVRA_PSM_EV_GET_PERIODIC;
    return get ? base : base + 1;
}

// Raises the answer of a get: the modem's error when it failed, no value when
// the modem left the field out, else what fill takes from the response.
template <class Answer, class Fill>
void _answer_get(OVRA_PSM_HANDLE h, _value v, bool failed, bool present, Fill fill) {
    auto *a = static_cast<Answer *>(ovra_os_calloc(sizeof(Answer)));
    if (!a) {
        PSM_LOG("%s@%d: data %s get memory allocation error.", __func__, __LINE__, _name(v));
        _raise(h, OVRA_PSM_EV_NONE, 0, nullptr);
        return;
    }
    if (failed) {
        PSM_LOG("%s@%d: error, %s get has failed.", __func__, __LINE__, _name(v));
        a->result = OVRA_PSM_RESULT_MODEM_ERROR;
    } else if (!present) {
        PSM_LOG("%s@%d: error, %s param not valid.", __func__, __LINE__, _name(v));
        a->result = OVRA_PSM_RESULT_NO_VALUE;
    } else {
        fill(a);
    }
    _raise(h, _event(v, true), sizeof *a, a);
    ovra_os_free(a);
}

// One response callback per value; msg 0x60 answers a get, 0x66 a set.
void _answer(_value v, unsigned int msg_id, void *resp, void *cb_data, qmi_client_error_type err) {
    auto h = static_cast<OVRA_PSM_HANDLE>(cb_data);
    if (!h || !_known(h)) {
        PSM_LOG("%s@%d: error, handle is NULL.", __func__, __LINE__);
        ovra_os_free(resp);
        return;
    }
    if (!resp || err != QMI_NO_ERR) {
        PSM_LOG("%s:%d: received resp pointer is NULL!", __func__, __LINE__);
        _raise(h, OVRA_PSM_EV_NONE, 0, nullptr);
    } else if (msg_id == QMI_DMS_MSG_GET_PSM_CONFIG) {
        auto *r = static_cast<const qmi_dms_get_psm_config_resp *>(resp);
        const bool failed = r->hdr.result != QMI_DMS_RESULT_SUCCESS;
        if (v == _value::enabled) {
            _answer_get<OVRA_PSM_ENABLED_ANSWER>(
                h, v, failed, r->psm_enabled_valid,
                [r](OVRA_PSM_ENABLED_ANSWER *a) { a->enabled = r->psm_enabled; });
        } else {
            const bool present = v == _value::active ? r->active_timer_valid : r->periodic_timer_valid;
            _answer_get<OVRA_PSM_TIMER_ANSWER>(h, v, failed, present, [r, v](OVRA_PSM_TIMER_ANSWER *a) {
                a->value = v == _value::active ? r->active_timer : r->periodic_timer;
            });
        }
    } else if (msg_id == QMI_DMS_MSG_SET_PSM_CONFIG) {
        auto *r = static_cast<const qmi_dms_resp_hdr *>(resp);
        auto *a = static_cast<OVRA_PSM_ENABLED_ANSWER *>(ovra_os_calloc(sizeof(OVRA_PSM_ENABLED_ANSWER)));
        if (!a) {
            PSM_LOG("%s@%d: data %s set memory allocation error.", __func__, __LINE__, _name(v));
            _raise(h, OVRA_PSM_EV_NONE, 0, nullptr);
        } else {
            if (r->result != QMI_DMS_RESULT_SUCCESS) {
                PSM_LOG("%s@%d: error, %s set has failed.", __func__, __LINE__, _name(v));
                a->result = OVRA_PSM_RESULT_MODEM_ERROR;
            }
            _raise(h, _event(v, false), sizeof *a, a);
            ovra_os_free(a);
        }
    } else {
        PSM_LOG("%s@%d: Unhandled msg_id = %#06x.", __func__, __LINE__, msg_id);
        _raise(h, OVRA_PSM_EV_NONE, 0, nullptr);
    }
    _lower_pending(h);
    if (resp && ovra_os_free(resp) != 0)
        PSM_LOG("%s@%d: error, %s resp free has failed.", __func__, __LINE__, _name(v));
}

void ovra_psm_async_psm_enabled_resp(qmi_client_type, unsigned int msg_id, void *resp, unsigned int,
                                     void *cb_data, qmi_client_error_type err) {
    _answer(_value::enabled, msg_id, resp, cb_data, err);
}
void ovra_psm_async_active_timer_resp(qmi_client_type, unsigned int msg_id, void *resp, unsigned int,
                                      void *cb_data, qmi_client_error_type err) {
    _answer(_value::active, msg_id, resp, cb_data, err);
}
void ovra_psm_async_periodic_timer_resp(qmi_client_type, unsigned int msg_id, void *resp, unsigned int,
                                        void *cb_data, qmi_client_error_type err) {
    _answer(_value::periodic, msg_id, resp, cb_data, err);
}

qmi_client_recv_msg_async_cb _resp_cb(_value v) {
    return v == _value::enabled  ? ovra_psm_async_psm_enabled_resp
           : v == _value::active ? ovra_psm_async_active_timer_resp
                                 : ovra_psm_async_periodic_timer_resp;
}

int _get(OVRA_PSM_HANDLE h, _value v) {
    if (!h) return -1;
    if (!_known(h)) return 0;
    constexpr size_t size = sizeof(qmi_dms_get_psm_config_resp);
    void *resp = ovra_os_calloc(size);
    if (!resp) return 0;
    qmi_dms_empty_req req{};
    qmi_txn_handle txn = 0;
    if (ovra_qmi_send_msg_async(h->client, QMI_DMS_MSG_GET_PSM_CONFIG, &req, sizeof req, resp, size,
                                _resp_cb(v), h, &txn, &h->pending) != QMI_NO_ERR) {
        if (ovra_os_free(resp) != 0) PSM_LOG("getPSMconfig resp free error");
        return 0;
    }
    return 1;
}

int _set(OVRA_PSM_HANDLE h, _value v, uint32_t value) {
    if (!h) return -1;
    if (!_known(h)) return 0;
    qmi_dms_set_psm_config_req req{};
    switch (v) {
        case _value::enabled:
            req.psm_enabled_valid = 1;
            req.psm_enabled = static_cast<uint8_t>(value);
            break;
        case _value::active:
            req.active_timer_valid = 1;
            req.active_timer = value;
            break;
        case _value::periodic:
            req.periodic_timer_valid = 1;
            req.periodic_timer = value;
            break;
    }
    constexpr size_t size = sizeof(qmi_dms_resp_hdr);
    void *resp = ovra_os_calloc(size);
    if (!resp) return 0;
    qmi_txn_handle txn = 0;
    if (ovra_qmi_send_msg_async(h->client, QMI_DMS_MSG_SET_PSM_CONFIG, &req, sizeof req, resp, size,
                                _resp_cb(v), h, &txn, &h->pending) != QMI_NO_ERR) {
        if (ovra_os_free(resp) != 0) PSM_LOG("setPSMconfig resp free error");
        return 0;
    }
    return 1;
}

int ovra_psm_init_internal(OVRA_PSM_HANDLE h, void *cb_data) {
    if (!cb_data) return -1;
    h->client = ovra_qmi_init_client(OVRA_QMI_IDX_DMS_PSM, ovra_psm_callback, h);
    if (!h->client) {
        PSM_LOG("Error: PSM not initialized.");
        return 0;
    }
    // A status report becomes a URC at once: no hop through the callback thread.
    qmi_client_inline_indication(h->client, QMI_DMS_IND_PSM_STATUS);
    int rc = _read_config(h->client);
    const char *failed = nullptr;
    if (rc != 0)
        failed = "%s: GET_INFO_REQUEST error, deinit %d";
    else if ((rc = _register(h->client, false)) != 0)
        failed = "%s: GET_CHANGE_CFG_REQUEST error, deinit %d";
    else if ((rc = _register(h->client, true)) != 0)
        failed = "%s: GET_STATUS_REQUEST error, deinit %d";
    if (failed) {
        PSM_LOG(failed, __func__, rc);
        ovra_qmi_deinit_client(h->client);
        h->client = nullptr;
        return 0;
    }
    return 1;
}

}  // namespace

extern "C" {

int ovra_psm_init(OVRA_PSM_HANDLE *handle, ovra_api_callback callback, void *user_data) {
    if (!handle || !callback) return -1;
    *handle = nullptr;
    auto h = static_cast<OVRA_PSM_HANDLE>(ovra_os_calloc(sizeof(ovra_psm_handle_s)));
    if (!h) return 0;
    h->callback = callback;
    h->user_data = user_data;
    int rc = ovra_psm_init_internal(h, reinterpret_cast<void *>(callback));
    if (rc != 1) {
        ovra_os_free(h);
        return rc;
    }
    int added;
    {
        std::lock_guard lk(_list_create);
        added = ovra_AddHandleIntoList(&_handles, &_list_cbs, h);
    }
    if (added != 1) {
        ovra_qmi_deinit_client(h->client);
        ovra_os_free(h);
        return 0;
    }
    *handle = h;
    return 1;
}

int ovra_psm_deinit(OVRA_PSM_HANDLE handle) {
    if (!handle) return -1;
    if (!_handles || ovra_list_lock(_handles) != 0) return 1;
    int result = 1;
    int index = ovra_FindItemInList(_handles, handle);
    if (index >= 0) {
        if (__atomic_load_n(&handle->pending, __ATOMIC_ACQUIRE) != 0) {
            result = 0;  // an answer still comes to this handle
        } else if (handle->client && ovra_qmi_deinit_client(handle->client) != 1) {
            result = 0;
        } else {
            handle->client = nullptr;
            if (ovra_DeleteItemFromList(_handles, index) < 0) {
                PSM_LOG("%s@%d: can't delete handle from list", __func__, __LINE__);
                result = 0;
            }
        }
    }
    ovra_list_unlock(_handles);
    return result;
}

int ovra_psm_get_psm_enabled(OVRA_PSM_HANDLE handle) {
    return _get(handle, _value::enabled);
}
int ovra_psm_get_active_timer(OVRA_PSM_HANDLE handle) {
    return _get(handle, _value::active);
}
int ovra_psm_get_periodic_timer(OVRA_PSM_HANDLE handle) {
    return _get(handle, _value::periodic);
}
int ovra_psm_set_psm_enabled(OVRA_PSM_HANDLE handle, uint8_t enabled) {
    if (enabled > 1) return -1;
    return _set(handle, _value::enabled, enabled);
}
int ovra_psm_set_active_timer(OVRA_PSM_HANDLE handle, uint32_t value) {
    return _set(handle, _value::active, value);
}
int ovra_psm_set_periodic_timer(OVRA_PSM_HANDLE handle, uint32_t value) {
    return _set(handle, _value::periodic, value);
}

uint8_t ovra_psm_status_reported(void) {
    std::lock_guard lk(_status_mtx);
    return _status.status_reported;
}

}  // extern "C"
