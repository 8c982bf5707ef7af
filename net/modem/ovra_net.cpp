// Network family core: handles and their list, indication switches and their
// delivery, retained records, and the request pattern the other files share.
#include <stdarg.h>
#include <string.h>

#include <mutex>

#include "at/modem/extatp.h"
#include "net/modem/ovra_net_internal.h"
#include "net/modem/ovra_qmi.h"
#include "ovra/ovra_list.h"
#include "ovra/ovra_os.h"
#include "platform/qmi/qmi_nas.h"
#include "runtime/os/os_named.h"

namespace {

int _cmp_address(const void *key, const void *item) {
    return key == item ? 0 : -1;
}
void _release_handle(void *item) {
    ovra_os_free(item);
}
OVRA_LIST_CALLBACKS _list_callbacks{_cmp_address, _release_handle};

// The handle list and the pointer to it; recursive, so that a user callback
// running under it may call back into the family.
std::recursive_mutex _list_mtx;
OVRA_LIST_HANDLE _list = nullptr;
uint8_t _at_client_ready = 0;

std::mutex _module_mtx_create;
ovra_os_mtx _module_mtx = nullptr;

// Longest the configuration mutex is waited for: the bridge call that holds it
// is bounded, so a holder always lets go within this.
constexpr uint32_t _module_lock_wait_ms = 40000;

int _index_locked(OVRA_NET_HANDLE h) {
    return _list && h ? ovra_FindItemInList(_list, h) : -1;
}

// True when another live handle has the indication switched on; the NAS client
// is shared, so the modem's switch must stay on while anyone wants it.
bool _other_wants_locked(OVRA_NET_HANDLE h, uint32_t flag) {
    int n = _list ? ovra_list_item_count(_list) : 0;
    for (int i = 0; i < n; ++i) {
        auto *o = static_cast<OVRA_NET_HANDLE>(ovra_GetItemFromList(_list, i));
        if (o && o != h && (o->flags & flag)) return true;
    }
    return false;
}

void _apply_switches(OVRA_NET_HANDLE h, uint32_t request) {
    if (request & 0x1u) {
        if (request & 0x2u) {
            h->flags |= NET_FLAG_REG_ENABLED;
        } else {
            h->flags &= ~NET_FLAG_REG_ENABLED;
            ovra_os_free(h->reg_ind);
            h->reg_ind = nullptr;
        }
    }
    if (request & 0x4u) {
        if (request & 0x8u) {
            h->flags |= NET_FLAG_MODE_ENABLED;
        } else {
            h->flags &= ~NET_FLAG_MODE_ENABLED;
            ovra_os_free(h->mode_ind);
            h->mode_ind = nullptr;
        }
    }
}

void ovra_qmi_net_set_event_report_resp(qmi_client_type, unsigned int msg_id, void *resp, unsigned int,
                                        void *data, qmi_client_error_type transp_err) {
    auto *h = static_cast<OVRA_NET_HANDLE>(data);
    if (!h || !h->callback) {
        NET_LOG("%s@%d: error, handle or callback is NULL.", __func__, __LINE__);
        if (h)
            net_resp_done(h, resp);
        else
            ovra_os_free(resp);
        return;
    }
    if (!net_resp_usable(h, msg_id, QMI_NAS_MSG_INDICATION_REGISTER, resp, transp_err, __func__)) return;
    if (!h->enable_set)
        h->enable_set = static_cast<OVRA_NET_SET_RESULT *>(ovra_os_calloc(sizeof(OVRA_NET_SET_RESULT)));
    if (!h->enable_set) {
        NET_LOG("%s@%d: Enable Ind memory allocation error.", __func__, __LINE__);
        net_resp_deliver(h, OVRA_NET_EV_NONE, 0, nullptr, resp);
        return;
    }
    const auto *hdr = static_cast<const qmi_nas_resp_hdr *>(resp);
    h->enable_set->error = hdr->result == QMI_NAS_RESULT_SUCCESS ? 0 : 1;
    if (hdr->result == QMI_NAS_RESULT_SUCCESS) {
        h->enable_set->done = 1;
        std::lock_guard lk(_list_mtx);
        _apply_switches(h, h->enable_request);
    } else {
        NET_LOG("%s@%d: error, Enable Ind operation has been failed.", __func__, __LINE__);
        h->enable_set->done = 0;
    }
    net_resp_deliver(h, OVRA_NET_EV_ENABLE_IND, sizeof(OVRA_NET_SET_RESULT), h->enable_set, resp);
}

}  // namespace

// ---- helpers shared with the request files ----

int net_handle_live(OVRA_NET_HANDLE h) {
    std::lock_guard lk(_list_mtx);
    return _index_locked(h) >= 0 ? 1 : 0;
}

int net_send_async(OVRA_NET_HANDLE h, unsigned int msg_id, const void *req, unsigned int req_len,
                   unsigned int resp_len, qmi_client_recv_msg_async_cb resp_cb, const char *caller,
                   int clear) {
    if (!h || !h->client || !resp_cb) {
        NET_LOG("%s@%d: invalid argument(s): client %p, handler %p, resp_cb %p", caller, __LINE__,
                h ? (void *)h->client : nullptr, (void *)h, (void *)resp_cb);
        return -1;
    }
    void *resp = clear ? ovra_os_calloc(resp_len) : ovra_os_malloc(resp_len);
    if (!resp) {
        NET_LOG("%s@%d: memory allocation error.", caller, __LINE__);
        return 0;
    }
    uint8_t one = 0;
    if (!req) {
        req = &one;  // messages without fields still carry one byte
        req_len = 1;
    }
    qmi_client_error_type rc = ovra_net_send_msg_async(h->client, msg_id, const_cast<void *>(req), req_len,
                                                       resp, resp_len, resp_cb, h, nullptr, &h->pending);
    if (rc != QMI_NO_ERR) {
        NET_LOG("%s@%d: ovra_net_send_msg_async return %d", caller, __LINE__, rc);
        ovra_os_free(resp);
        return 0;
    }
    return 1;
}

void net_resp_done(OVRA_NET_HANDLE h, void *resp) {
    if (h && __atomic_load_n(&h->pending, __ATOMIC_ACQUIRE) > 0)
        __atomic_sub_fetch(&h->pending, 1, __ATOMIC_ACQ_REL);
    ovra_os_free(resp);
}

bool net_resp_usable(OVRA_NET_HANDLE h, unsigned int msg_id, unsigned int expected, void *resp,
                     qmi_client_error_type transp_err, const char *caller) {
    if (!h) {
        NET_LOG("%s@%d: error, handle is NULL.", caller, __LINE__);
        ovra_os_free(resp);
        return false;
    }
    // A request the modem never answered ends here too, as a failure.
    if (!resp || msg_id != expected || transp_err != QMI_NO_ERR) {
        NET_LOG("%s:%d: received resp pointer is NULL, or wrong msg_id: %d", caller, __LINE__, (int)msg_id);
        if (h->callback) h->callback(h, OVRA_NET_EV_NONE, 0, nullptr, h->user_context);
        net_resp_done(h, resp);
        return false;
    }
    return true;
}

void net_resp_deliver(OVRA_NET_HANDLE h, uint32_t event, uint16_t size, void *record, void *resp) {
    if (h->callback) h->callback(h, event, record ? size : 0, record, h->user_context);
    net_resp_done(h, resp);
}

void *net_list_append(void **start, size_t item_size, size_t next_offset) {
    void *item = ovra_os_calloc(item_size);
    if (!item) {
        NET_LOG("Failure allocating *newItem, list element going to be NULL");
        return nullptr;
    }
    if (!start) {
        NET_LOG("NULL parameter(s): start %p, newItem %p", (void *)start, item);
        ovra_os_free(item);
        return nullptr;
    }
    void **link = start;
    while (*link) link = reinterpret_cast<void **>(static_cast<char *>(*link) + next_offset);
    *link = item;
    return item;
}

void net_free_cell_list(OVRA_NET_CELL_LIST *cells) {
    if (!cells) return;
    for (OVRA_NET_CELL_ITEM *i = cells->list; i;) {
        OVRA_NET_CELL_ITEM *next = i->next;
        ovra_os_free(i->record);
        ovra_os_free(i);
        i = next;
    }
    cells->list = nullptr;
    cells->count = 0;
}

void net_free_nw_list(OVRA_NET_NW_LIST *nw) {
    if (!nw) return;
    for (OVRA_NET_NW_ENTRY *e = nw->list; e;) {
        OVRA_NET_NW_ENTRY *next = e->next;
        ovra_os_free(e);
        e = next;
    }
    nw->list = nullptr;
    nw->count = 0;
}

void net_free_records(OVRA_NET_HANDLE h) {
    if (h->signal) ovra_os_free(h->signal->extra);
    net_free_cell_list(h->cells);
    net_free_nw_list(h->nw);
    void *records[] = {h->signal,   h->ber,        h->op,        h->nw,       h->cells,   h->reg,     h->edrx,
                       h->edrx_set, h->enable_set, h->mode_pref, h->mode_set, h->reg_ind, h->mode_ind};
    for (void *r : records) ovra_os_free(r);
    h->signal = nullptr;
    h->ber = nullptr;
    h->op = nullptr;
    h->nw = nullptr;
    h->cells = nullptr;
    h->reg = nullptr;
    h->edrx = nullptr;
    h->edrx_set = h->enable_set = h->mode_set = nullptr;
    h->mode_pref = nullptr;
    h->reg_ind = nullptr;
    h->mode_ind = nullptr;
}

void net_broadcast_ind(int ind_class, const void *record) {
    std::lock_guard lk(_list_mtx);
    int n = _list ? ovra_list_item_count(_list) : 0;
    for (int i = 0; i < n && _list; ++i) {
        auto *h = static_cast<OVRA_NET_HANDLE>(ovra_GetItemFromList(_list, i));
        if (h) ovra_net_sendInd(h, ind_class, record);
    }
}

int net_module_lock(void) {
    {
        std::lock_guard g(_module_mtx_create);
        if (!_module_mtx && os_mtx_create(&_module_mtx, {}) != OVRA_OS_SUCCESS) return -1;
    }
    return ovra_os_mtx_get(_module_mtx, ovra_os_ms2ticks(_module_lock_wait_ms)) == OVRA_OS_SUCCESS ? 0 : -1;
}

void net_module_unlock(void) {
    if (_module_mtx) ovra_os_mtx_put(_module_mtx);
}

int net_at_client_ready(void) {
    if (__atomic_load_n(&_at_client_ready, __ATOMIC_ACQUIRE)) return 1;
    if (!qmi_at_client_setup()) return 0;
    __atomic_store_n(&_at_client_ready, 1, __ATOMIC_RELEASE);
    return 1;
}

// ---- the public operations ----

extern "C" {

int ovra_net_init(OVRA_NET_HANDLE *out, ovra_api_callback callback, void *user_context) {
    if (!out) {
        NET_LOG("%s got NULL handler pointer", __func__);
        return -1;
    }
    *out = nullptr;
    if (!callback) return 0;
    auto *h = static_cast<OVRA_NET_HANDLE>(ovra_os_calloc(sizeof(ovra_net_handle_s)));
    if (!h) return 0;
    h->client = ovra_qmi_init_client(OVRA_QMI_IDX_NAS, ovra_net_ind_cb, h);
    if (!h->client) {
        NET_LOG("Error: NET not initialized.");
        ovra_os_free(h);
        return 0;
    }
    if (!net_at_client_ready()) {
        ovra_qmi_deinit_client(h->client);
        ovra_os_free(h);
        return 0;
    }
    h->callback = callback;
    h->user_context = user_context;
    std::lock_guard lk(_list_mtx);
    if (ovra_AddHandleIntoList(&_list, &_list_callbacks, h) != 1) {
        ovra_qmi_deinit_client(h->client);  // the holder it took would leak otherwise
        ovra_os_free(h);
        return 0;
    }
    *out = h;
    return 1;
}

int ovra_net_deinit(OVRA_NET_HANDLE h) {
    std::lock_guard lk(_list_mtx);
    int idx = _index_locked(h);
    if (idx < 0) return 0;
    if ((h->flags & (NET_FLAG_REG_DELIVERING | NET_FLAG_MODE_DELIVERING)) ||
        __atomic_load_n(&h->pending, __ATOMIC_ACQUIRE) != 0)
        return 0;
    net_free_records(h);
    int rc = ovra_qmi_deinit_client(h->client);
    if (ovra_DeleteItemFromList(_list, idx) < 0)
        NET_LOG("%s@%d: can't delete handle from list", __func__, __LINE__);
    ovra_list_remove_locked(&_list);
    return rc;
}

int ovra_net_conf(OVRA_NET_HANDLE h, int action, ...) {
    if (!h || !net_handle_live(h)) {
        NET_LOG("BAD POINTER");
        return -1;
    }
    va_list ap;
    va_start(ap, action);
    int rc = 1;
    if (action == 1) {
        int value = va_arg(ap, int);
        if (value < 0 || value > 1)
            rc = 0;
        else
            h->async_enable = uint8_t(value);
    } else if (action == 2) {
        auto *p = va_arg(ap, uint8_t *);
        if (!p)
            rc = 0;
        else
            *p = h->async_enable;
    }
    va_end(ap);
    return rc;
}

int ovra_net_enable_ind(OVRA_NET_HANDLE h, int ind_class, int enable) {
    if (!h || !net_handle_live(h)) {
        NET_LOG("%s failed. INVALID ARGS", __func__);
        return -1;
    }
    enable = enable != 0 ? 1 : 0;
    qmi_nas_indication_register_req req{};
    uint32_t request = 0;
    {
        std::lock_guard lk(_list_mtx);
        if (ind_class == OVRA_NET_REG_STATUS_IND) {
            if (h->flags & NET_FLAG_REG_DELIVERING) return 0;
            req.sys_info = {1, uint8_t(enable || _other_wants_locked(h, NET_FLAG_REG_ENABLED))};
            request = 0x1u | (enable ? 0x2u : 0);
        } else if (ind_class == OVRA_NET_MODE_PREFERENCE_IND) {
            if (h->flags & NET_FLAG_MODE_DELIVERING) return 0;
            req.sys_sel_pref = {1, uint8_t(enable || _other_wants_locked(h, NET_FLAG_MODE_ENABLED))};
            request = 0x4u | (enable ? 0x8u : 0);
        } else {
            NET_LOG("%s@%d: unknown case", __func__, __LINE__);
            return 0;
        }
    }
    if (!h->async_enable) {
        qmi_nas_resp_hdr resp{};
        // Bounded: a silent modem must not hold the caller for ever.
        if (qmi_client_send_msg_sync(h->client, QMI_NAS_MSG_INDICATION_REGISTER, &req, sizeof req, &resp,
                                     sizeof resp, OVRA_QMI_SYNC_TIMEOUT_MS) != QMI_NO_ERR) {
            NET_LOG("ovra_qmi_net_set_event_report_sync failure");
            return 0;
        }
        std::lock_guard lk(_list_mtx);
        _apply_switches(h, request);
        return 1;
    }
    {
        std::lock_guard lk(_list_mtx);
        // Earlier requests' bits stay; this one's value replaces its own pair.
        uint32_t pair = (request & 0x1u) ? 0x3u : 0xCu;
        h->enable_request = (h->enable_request & ~pair) | request;
    }
    if (net_send_async(h, QMI_NAS_MSG_INDICATION_REGISTER, &req, sizeof req, sizeof(qmi_nas_resp_hdr),
                       ovra_qmi_net_set_event_report_resp, __func__, 1) != 1) {
        NET_LOG("ovra_qmi_net_set_event_report_async failure");
        return 0;
    }
    return 1;
}

int ovra_net_freeDataResponse(OVRA_NET_HANDLE h, int event) {
    if (!h || !net_handle_live(h)) return 0;
    auto drop = [](auto *&p) {
        ovra_os_free(p);
        p = nullptr;
    };
    switch (event) {
        case OVRA_NET_EV_SIGNAL_INFO:
            if (h->signal) ovra_os_free(h->signal->extra);
            drop(h->signal);
            return 1;
        case OVRA_NET_EV_BER:
            drop(h->ber);
            return 1;
        case OVRA_NET_EV_OPERATOR:
            drop(h->op);
            return 1;
        case OVRA_NET_EV_CELL_LIST:
            net_free_cell_list(h->cells);
            drop(h->cells);
            return 1;
        case OVRA_NET_EV_REG_STATUS:
            drop(h->reg);
            return 1;
        case OVRA_NET_REG_STATUS_IND:
            drop(h->reg_ind);
            return 1;
        case OVRA_NET_EV_EDRX_INFO:
            drop(h->edrx);
            return 1;
        case OVRA_NET_EV_EDRX_SET:
            drop(h->edrx_set);
            return 1;
        case OVRA_NET_EV_MODE_PREFERENCE_SET:
            drop(h->mode_set);
            return 1;
        default:
            NET_LOG("ovra_net_freeDataResponse: invalid event");
            return 0;
    }
}

void ovra_net_sendInd(OVRA_NET_HANDLE h, int ind_class, const void *data) {
    if (!h) {
        NET_LOG("%s got NULL handler", __func__);
        return;
    }
    if (!h->callback) {
        NET_LOG("%s got NULL callback", __func__);
        return;
    }
    if (!data) NET_LOG("%s got NULL data", __func__);
    if (ind_class == OVRA_NET_REG_STATUS_IND && (h->flags & NET_FLAG_REG_ENABLED)) {
        h->flags |= NET_FLAG_REG_DELIVERING;
        if (!h->reg_ind)
            h->reg_ind = static_cast<OVRA_NET_REG_STATUS *>(ovra_os_calloc(sizeof(OVRA_NET_REG_STATUS)));
        if (h->reg_ind) {
            if (data) {
                memcpy(h->reg_ind, data, sizeof(OVRA_NET_REG_STATUS));
            } else {
                memset(h->reg_ind, 0, sizeof(OVRA_NET_REG_STATUS));
                h->reg_ind->error = 1;
            }
            h->callback(h, OVRA_NET_REG_STATUS_IND, sizeof(OVRA_NET_REG_STATUS), h->reg_ind, h->user_context);
        }
        h->flags &= ~NET_FLAG_REG_DELIVERING;
    } else if (ind_class == OVRA_NET_MODE_PREFERENCE_IND && (h->flags & NET_FLAG_MODE_ENABLED)) {
        h->flags |= NET_FLAG_MODE_DELIVERING;
        if (!h->mode_ind)
            h->mode_ind =
                static_cast<OVRA_NET_MODE_PREFERENCE *>(ovra_os_calloc(sizeof(OVRA_NET_MODE_PREFERENCE)));
        if (h->mode_ind) {
            if (data) {
                memcpy(h->mode_ind, data, 3);
            } else {
                memset(h->mode_ind, 0, sizeof(OVRA_NET_MODE_PREFERENCE));
                h->mode_ind->error = 1;
            }
            h->callback(h, OVRA_NET_MODE_PREFERENCE_IND, sizeof(OVRA_NET_MODE_PREFERENCE), h->mode_ind,
                        h->user_context);
        }
        h->flags &= ~NET_FLAG_MODE_DELIVERING;
    }
}

}  // extern "C"
