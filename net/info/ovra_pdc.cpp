// Modem configuration (MBN) family over the modem's PDC service: requests,
// their answers and indications, and the MBN list shared by all handles.
#include "ovra/ovra_pdc.h"

#include <string.h>

#include <algorithm>
#include <mutex>

#include "net/modem/ovra_qmi.h"
#include "ovra/ovra_list.h"
#include "runtime/list/handle_publish.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"
#include "platform/qmi/qmi_pdc.h"

#define PDC_LOG(...) ovra_trace_emit("ovra_pdc", __LINE__, TC_INFO, TL_ERROR, __VA_ARGS__)
#define PDC_WARN(...) ovra_trace_emit("ovra_pdc", __LINE__, TC_INFO, TL_WARNING, __VA_ARGS__)

struct ovra_pdc_handle_s {
    qmi_client_type client;
    ovra_api_callback callback;
    void *user_context;
    uint8_t pending;
};

namespace {

// Messages: request size, the event of its answer, and the size of the
// indication that carries the answer proper (0: answered by the response).
struct _msg_row {
    uint32_t msg_id;
    uint32_t event;
    uint32_t ind_size;
};
constexpr _msg_row _messages[] = {
    {QMI_PDC_MSG_RESET, OVRA_PDC_EV_RESET, 0},
    {QMI_PDC_MSG_GET_SUPPORTED_MSGS, OVRA_PDC_EV_SUPPORTED_MSGS, 0},
    {QMI_PDC_MSG_INDICATION_REGISTER, OVRA_PDC_EV_IND_REGISTER, 0},
    {QMI_PDC_IND_CONFIG_CHANGE, OVRA_PDC_EV_CONFIG_CHANGED, sizeof(qmi_pdc_config_change_ind)},
    {QMI_PDC_MSG_GET_SELECTED_CONFIG, OVRA_PDC_EV_SELECTED_CONFIG, sizeof(qmi_pdc_get_selected_config_ind)},
    {QMI_PDC_MSG_SET_SELECTED_CONFIG, OVRA_PDC_EV_SELECTION_DONE, sizeof(qmi_pdc_set_selected_config_ind)},
    {QMI_PDC_MSG_LIST_CONFIGS, OVRA_PDC_EV_CONFIG_LIST, sizeof(qmi_pdc_list_configs_ind)},
    {QMI_PDC_MSG_GET_CONFIG_INFO, OVRA_PDC_EV_CONFIG_INFO, sizeof(qmi_pdc_get_config_info_ind)},
    {QMI_PDC_MSG_GET_DEFAULT_CONFIG_INFO, OVRA_PDC_EV_DEFAULT_CONFIG_INFO,
     sizeof(qmi_pdc_get_default_config_info_ind)},
    {QMI_PDC_MSG_DEACTIVATE_CONFIG, OVRA_PDC_EV_DEACTIVATION, sizeof(qmi_pdc_deactivate_config_ind)},
};

const _msg_row *_row(uint32_t msg_id) {
    for (auto &m : _messages)
        if (m.msg_id == msg_id) return &m;
    return nullptr;
}

constexpr size_t _sort_max = 16;

std::mutex _list_create_mtx;
OVRA_LIST_HANDLE _handles = nullptr;

// The MBN list and the index last asked about; shared by every handle and
// replaced from the callback thread, so every access holds _mbn_mtx.
std::recursive_mutex _mbn_mtx;
OVRA_PDC_MBN_LIST *_mbn = nullptr;
int32_t _mbn_asked = -1;

void _free_list_locked() {
    if (!_mbn) return;
    for (uint32_t i = 0; i < _mbn->count; ++i) {
        ovra_os_free(_mbn->entries[i].id);
        ovra_os_free(_mbn->entries[i].desc);
    }
    ovra_os_free(_mbn->entries);
    ovra_os_free(_mbn);
    _mbn = nullptr;
}

bool _live(OVRA_PDC_HANDLE h) {
    std::lock_guard lk(_list_create_mtx);
    return h && _handles && ovra_FindItemInList(_handles, h) >= 0;
}

void _lower_pending(OVRA_PDC_HANDLE h) {
    if (__atomic_load_n(&h->pending, __ATOMIC_ACQUIRE) > 0)
        __atomic_sub_fetch(&h->pending, 1, __ATOMIC_ACQ_REL);
}

void _call(OVRA_PDC_HANDLE h, uint32_t event, uint16_t size, void *data) {
    if (h->callback) h->callback(h, event, size, data, h->user_context);
}

void ovra_pdc_manage_async_resp(qmi_client_type, unsigned int msg_id, void *resp, unsigned int, void *data,
                                qmi_client_error_type transp_err) {
    auto *h = static_cast<OVRA_PDC_HANDLE>(data);
    if (!resp) {
        PDC_LOG("%s@%d: error, resp is NULL!", __func__, __LINE__);
        if (h) _lower_pending(h);
        return;
    }
    if (!h) {
        PDC_LOG("%s@%d: error, ovra_handle is NULL.", __func__, __LINE__);
        ovra_os_free(resp);
        return;
    }
    _lower_pending(h);
    if (!h->callback) {
        PDC_LOG("%s@%d: error, ovra_handle->cb is NULL.", __func__, __LINE__);
        ovra_os_free(resp);
        return;
    }
    const auto *hdr = static_cast<const qmi_pdc_resp_hdr *>(resp);
    // An unanswered request fails like a refused one.
    uint16_t error = transp_err != QMI_NO_ERR ? uint16_t(QMI_PDC_ERR_INTERNAL)
                     : hdr->result != QMI_PDC_RESULT_SUCCESS
                         ? uint16_t(hdr->error ? hdr->error : uint32_t(QMI_PDC_ERR_INTERNAL))
                         : uint16_t(0);
    const _msg_row *row = _row(msg_id);
    if (!row || msg_id == QMI_PDC_IND_CONFIG_CHANGE) {
        PDC_LOG("%s@%d: msg_id %#06x, error %d, handle %lX. - UNEXPECTED msg id", __func__, __LINE__, msg_id,
                error, (unsigned long)(uintptr_t)h);
    } else if (row->ind_size == 0) {
        _call(h, row->event, error, nullptr);
    } else if (error) {
        PDC_LOG("%s@%d: QMI error 0x%04X", __func__, __LINE__, error);
        _call(h, row->event, error, nullptr);
    }
    ovra_os_free(resp);
}

void _sort_locked() {
    if (!_mbn || _mbn->count < 2) return;
    if (_mbn->count > _sort_max) {
        PDC_LOG("%s@%d: too much mbns (%d)", __func__, __LINE__, (int)_mbn->count);
        return;
    }
    for (uint32_t i = 0; i < _mbn->count; ++i)
        if (_mbn->entries[i].version == 0) return;
    std::stable_sort(_mbn->entries, _mbn->entries + _mbn->count,
                     [](const OVRA_PDC_MBN_ENTRY &a, const OVRA_PDC_MBN_ENTRY &b) {
                         return (a.version & 0xFFFF) < (b.version & 0xFFFF);
                     });
}

bool _same_id(const OVRA_PDC_MBN_ENTRY &e, uint32_t len, const uint8_t *id) {
    return e.id && e.id_len == len && memcmp(e.id, id, len) == 0;
}

void _on_selected(OVRA_PDC_HANDLE h, const qmi_pdc_get_selected_config_ind &ind) {
    if (ind.error == QMI_PDC_ERR_NOT_PROVISIONED) {
        if (!_mbn) PDC_WARN("mbnList doesn't exists and every config is already inactive!");
        for (uint32_t i = 0; _mbn && i < _mbn->count; ++i)
            _mbn->entries[i].pending = _mbn->entries[i].active = 0;
        _call(h, OVRA_PDC_EV_SELECTED_CONFIG, _mbn ? sizeof *_mbn : 0, _mbn);
        return;
    }
    if (ind.error) {
        PDC_LOG("Error in QMI_PDC_GET_SELECTED_CONFIG_IND_V01 0x%02X", ind.error);
        _call(h, OVRA_PDC_EV_SELECTED_CONFIG, 0, nullptr);
        return;
    }
    if (!_mbn) PDC_WARN("mbnList doesn't exists, then cannot be updated (but the command didn't failed)");
    for (uint32_t i = 0; _mbn && i < _mbn->count; ++i) {
        OVRA_PDC_MBN_ENTRY &e = _mbn->entries[i];
        if (ind.pending_config_id_valid && ind.pending_config_id_len <= QMI_PDC_ID_MAX)
            e.pending = _same_id(e, ind.pending_config_id_len, ind.pending_config_id) ? 1 : 0;
        if (ind.active_config_id_valid && ind.active_config_id_len <= QMI_PDC_ID_MAX)
            e.active = _same_id(e, ind.active_config_id_len, ind.active_config_id) ? 1 : 0;
    }
    _call(h, OVRA_PDC_EV_SELECTED_CONFIG, _mbn ? sizeof *_mbn : 0, _mbn);
}

void _on_list(OVRA_PDC_HANDLE h, const qmi_pdc_list_configs_ind &ind) {
    _free_list_locked();
    if (ind.error) {
        PDC_LOG("Error in QMI_PDC_LIST_CONFIGS_IND_V01 0x%02X", ind.error);
        _call(h, OVRA_PDC_EV_CONFIG_LIST, 0, nullptr);
        return;
    }
    if (!ind.config_list_valid || ind.config_list_len > QMI_PDC_LIST_MAX) {
        PDC_LOG("PDC list indication doesn't contain a valid list!");
        _call(h, OVRA_PDC_EV_CONFIG_LIST, 0, nullptr);
        return;
    }
    auto *list = static_cast<OVRA_PDC_MBN_LIST *>(ovra_os_calloc(sizeof(OVRA_PDC_MBN_LIST)));
    if (!list) {
        PDC_LOG("Error allocating MBN list struct!");
        _call(h, OVRA_PDC_EV_CONFIG_LIST, 0, nullptr);
        return;
    }
    list->count = ind.config_list_len;
    list->entries =
        list->count
            ? static_cast<OVRA_PDC_MBN_ENTRY *>(ovra_os_calloc(sizeof(OVRA_PDC_MBN_ENTRY) * list->count))
            : nullptr;
    if (list->count && !list->entries) {
        PDC_LOG("Error allocating the array to store MBN details!");
        ovra_os_free(list);
        _call(h, OVRA_PDC_EV_CONFIG_LIST, 0, nullptr);
        return;
    }
    _mbn = list;
    for (uint32_t i = 0; i < list->count; ++i) {
        const qmi_pdc_config_id &c = ind.config_list[i];
        if (c.config_type != QMI_PDC_CONFIG_TYPE_SW) continue;
        uint32_t len = std::min<uint32_t>(c.config_id_len, QMI_PDC_ID_MAX);
        auto *id = static_cast<uint8_t *>(ovra_os_malloc(len ? len : 1));
        if (!id) {
            PDC_LOG("Error allocating the array to store MBN details!");
            _free_list_locked();
            _call(h, OVRA_PDC_EV_CONFIG_LIST, 0, nullptr);
            return;
        }
        memcpy(id, c.config_id, len);
        list->entries[i].id = id;
        list->entries[i].id_len = len;
    }
    _call(h, OVRA_PDC_EV_CONFIG_LIST, sizeof *_mbn, _mbn);
}

void _on_info(OVRA_PDC_HANDLE h, const qmi_pdc_get_config_info_ind &ind) {
    if (ind.error) {
        PDC_LOG("Error in QMI_PDC_GET_CONFIG_INFO_IND_V01 0x%02X", ind.error);
        _call(h, OVRA_PDC_EV_CONFIG_INFO, 0, nullptr);
        return;
    }
    if (!_mbn || _mbn->count == 0 || _mbn_asked < 0 || uint32_t(_mbn_asked) >= _mbn->count) {
        PDC_LOG("mbnList doesn't exists or the requested mbn index is out of ragne!");
        _call(h, OVRA_PDC_EV_CONFIG_INFO, 0, nullptr);
        return;
    }
    OVRA_PDC_MBN_ENTRY &e = _mbn->entries[_mbn_asked];
    _mbn_asked = -1;
    if (!ind.config_desc_valid || !ind.config_version_valid) {
        PDC_LOG("Missing desc or version (or both)");
        _call(h, OVRA_PDC_EV_CONFIG_INFO, 0, nullptr);
        return;
    }
    uint32_t len = std::min<uint32_t>(ind.config_desc_len, QMI_PDC_DESC_MAX);
    ovra_os_free(e.desc);
    e.desc = static_cast<char *>(ovra_os_calloc(len + 1));
    if (!e.desc) {
        PDC_LOG("Error allocating RAM for mbn description!");
        _call(h, OVRA_PDC_EV_CONFIG_INFO, 0, nullptr);
        return;
    }
    memcpy(e.desc, ind.config_desc, len);
    e.version = ind.config_version;
    _sort_locked();
    _call(h, OVRA_PDC_EV_CONFIG_INFO, sizeof *_mbn, _mbn);
}

void ovra_pdc_callback(qmi_client_type client, unsigned int msg_id, void *ind_buf, unsigned int ind_len,
                       void *data) {
    auto *h = static_cast<OVRA_PDC_HANDLE>(data);
    if (!h) return;
    if (!h->callback) {
        PDC_LOG("%s@%d: error, callback had not been set!", __func__, __LINE__);
        return;
    }
    const _msg_row *row = _row(msg_id);
    if (!row || row->ind_size == 0) {
        PDC_LOG("%s@%d: error, qmi_idl_get_message_c_struct_len failed with error: %d", __func__, __LINE__,
                QMI_CLIENT_PARAM_ERR);
        _call(h, OVRA_PDC_EV_IND_ERROR, 0, nullptr);
        return;
    }
    void *buf = ovra_os_calloc(row->ind_size);
    if (!buf) {
        PDC_LOG("%s@%d: error, cannot allocate buffer to decode the pdc indication for msd ID 0x%02X!",
                __func__, __LINE__, msg_id);
        _call(h, OVRA_PDC_EV_IND_ERROR, 0, nullptr);
        return;
    }
    qmi_client_error_type rc =
        qmi_client_message_decode(client, QMI_IDL_INDICATION, msg_id, ind_buf, ind_len, buf, row->ind_size);
    if (rc != QMI_NO_ERR) {
        PDC_LOG("Decoding of 0x%02X failed: %d", msg_id, rc);
        ovra_os_free(buf);
        _call(h, OVRA_PDC_EV_IND_ERROR, 0, nullptr);
        return;
    }
    {
        // The callback reads the list it is given while no one replaces it.
        std::lock_guard lk(_mbn_mtx);
        switch (msg_id) {
            case QMI_PDC_MSG_GET_SELECTED_CONFIG:
                _on_selected(h, *static_cast<qmi_pdc_get_selected_config_ind *>(buf));
                break;
            case QMI_PDC_MSG_SET_SELECTED_CONFIG: {
                auto *ind = static_cast<qmi_pdc_set_selected_config_ind *>(buf);
                if (ind->error) PDC_LOG("Error in QMI_PDC_SET_SELECTED_CONFIG_IND_V01 0x%02X", ind->error);
                _call(h, OVRA_PDC_EV_SELECTION_DONE, uint16_t(row->ind_size), buf);
                break;
            }
            case QMI_PDC_MSG_LIST_CONFIGS:
                _on_list(h, *static_cast<qmi_pdc_list_configs_ind *>(buf));
                break;
            case QMI_PDC_MSG_GET_CONFIG_INFO:
                _on_info(h, *static_cast<qmi_pdc_get_config_info_ind *>(buf));
                break;
            default:
                _call(h, row->event, uint16_t(row->ind_size), buf);
                break;
        }
    }
    ovra_os_free(buf);
}

int _send(OVRA_PDC_HANDLE h, uint32_t msg_id, const void *req, uint32_t req_len) {
    if (!h->client) {
        PDC_LOG("Error: PDC not initialized.");
        return 0;
    }
    void *resp = ovra_os_calloc(sizeof(qmi_pdc_resp_hdr));
    if (!resp) return 0;
    if (ovra_qmi_send_msg_async(h->client, msg_id, const_cast<void *>(req), req_len, resp,
                                sizeof(qmi_pdc_resp_hdr), ovra_pdc_manage_async_resp, h, nullptr,
                                &h->pending) != QMI_NO_ERR) {
        if (ovra_os_free(resp) != 0) PDC_LOG("%s@%d: response buffer not freed", __func__, __LINE__);
        return 0;
    }
    return 1;
}

// The id of list entry index into a request; false when there is none.
bool _entry_id(uint32_t index, qmi_pdc_config_id &id, bool remember) {
    std::lock_guard lk(_mbn_mtx);
    if (!_mbn || index >= _mbn->count) return false;
    const OVRA_PDC_MBN_ENTRY &e = _mbn->entries[index];
    id.config_type = QMI_PDC_CONFIG_TYPE_SW;
    id.config_id_len = std::min<uint32_t>(e.id_len, QMI_PDC_ID_MAX);
    if (e.id) memcpy(id.config_id, e.id, id.config_id_len);
    if (remember) _mbn_asked = int32_t(index);
    return true;
}

}  // namespace

extern "C" {

int ovra_pdc_init(OVRA_PDC_HANDLE *out, ovra_api_callback callback, void *user_context) {
    if (!out || !callback) return -1;
    *out = nullptr;
    auto *h = static_cast<OVRA_PDC_HANDLE>(ovra_os_calloc(sizeof(ovra_pdc_handle_s)));
    if (!h) {
        PDC_LOG("ovra_pdc_init newHandler allocation error");
        return 0;
    }
    h->callback = callback;
    h->user_context = user_context;
    h->client = ovra_qmi_init_client(OVRA_QMI_IDX_PDC, ovra_pdc_callback, h);
    if (!h->client) {
        PDC_LOG("Error: PDC not initialized.");
        ovra_os_free(h);
        return 0;
    }
    std::lock_guard lk(_list_create_mtx);
    return handle_list_publish(&_handles, h, out, [h] {
        ovra_qmi_deinit_client(h->client);
        ovra_os_free(h);
    });
}

int ovra_pdc_deinit(OVRA_PDC_HANDLE h) {
    std::lock_guard lk(_list_create_mtx);
    int idx = handle_list_index(_handles, h);
    if (idx < 0) return -1;
    // Answers still on their way would reach a freed handle.
    if (__atomic_load_n(&h->pending, __ATOMIC_ACQUIRE) != 0) return 0;
    int rc = ovra_qmi_deinit_client(h->client);
    if (ovra_DeleteItemFromList(_handles, idx) < 0)
        PDC_LOG("%s@%d: can't delete handle from list", __func__, __LINE__);
    ovra_list_remove_locked(&_handles);
    return rc;
}

int ovra_pdc_reset(OVRA_PDC_HANDLE h) {
    if (!_live(h)) return -1;
    qmi_pdc_empty_req req{};
    return _send(h, QMI_PDC_MSG_RESET, &req, sizeof req);
}

int ovra_pdc_get_supported_msgs(OVRA_PDC_HANDLE h) {
    if (!_live(h)) return -1;
    qmi_pdc_empty_req req{};
    return _send(h, QMI_PDC_MSG_GET_SUPPORTED_MSGS, &req, sizeof req);
}

int ovra_pdc_indication_register(OVRA_PDC_HANDLE h) {
    if (!_live(h)) return -1;
    qmi_pdc_indication_register_req req{1, 1};
    return _send(h, QMI_PDC_MSG_INDICATION_REGISTER, &req, sizeof req);
}

int ovra_pdc_get_selected_config(OVRA_PDC_HANDLE h) {
    if (!_live(h)) return -1;
    qmi_pdc_get_selected_config_req req{};
    req.config_type = QMI_PDC_CONFIG_TYPE_SW;
    return _send(h, QMI_PDC_MSG_GET_SELECTED_CONFIG, &req, sizeof req);
}

int ovra_pdc_select_by_index(OVRA_PDC_HANDLE h, uint32_t index) {
    if (!_live(h)) return -1;
    qmi_pdc_set_selected_config_req req{};
    if (!_entry_id(index, req.id, false)) {
        PDC_LOG("MBN list is empty or mbnIndex out of range!");
        return 0;
    }
    return _send(h, QMI_PDC_MSG_SET_SELECTED_CONFIG, &req, sizeof req);
}

int ovra_pdc_list_configs(OVRA_PDC_HANDLE h) {
    if (!_live(h)) return -1;
    qmi_pdc_list_configs_req req{};
    req.config_type_valid = 1;
    req.config_type = QMI_PDC_CONFIG_TYPE_SW;
    return _send(h, QMI_PDC_MSG_LIST_CONFIGS, &req, sizeof req);
}

int ovra_pdc_get_config_info(OVRA_PDC_HANDLE h, uint32_t index) {
    if (!_live(h)) return -1;
    qmi_pdc_get_config_info_req req{};
    if (!_entry_id(index, req.id, true)) return 0;
    return _send(h, QMI_PDC_MSG_GET_CONFIG_INFO, &req, sizeof req);
}

int ovra_pdc_get_default_config_info(OVRA_PDC_HANDLE h) {
    if (!_live(h)) return -1;
    qmi_pdc_get_default_config_info_req req{};
    req.config_type = QMI_PDC_CONFIG_TYPE_SW;
    return _send(h, QMI_PDC_MSG_GET_DEFAULT_CONFIG_INFO, &req, sizeof req);
}

int ovra_pdc_deactivate_config(OVRA_PDC_HANDLE h) {
    if (!_live(h)) return -1;
    qmi_pdc_deactivate_config_req req{};
    req.config_type = QMI_PDC_CONFIG_TYPE_SW;
    return _send(h, QMI_PDC_MSG_DEACTIVATE_CONFIG, &req, sizeof req);
}

void ovra_pdc_mbn_lock(void) {
    _mbn_mtx.lock();
}

void ovra_pdc_mbn_unlock(void) {
    _mbn_mtx.unlock();
}

const OVRA_PDC_MBN_LIST *ovra_pdc_mbn_list(void) {
    std::lock_guard lk(_mbn_mtx);
    return _mbn;
}

}  // extern "C"
