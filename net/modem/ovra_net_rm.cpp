// Request family 9: the network family for customer applications. Handles an
// application opens are held in its client's slot; their events are queued to
// the client's support task and posted to the application as indications.
#include <string.h>

#include <type_traits>

#include "net/modem/ovra_net_internal.h"
#include "ovra/ovra_os.h"

namespace {

// What a handle of an application carries as its user context.
struct _app_ctx {
    ovra_rm_client *client;
    void *callback;
    void *user_context;
    uintptr_t app_id;
};

// One queued event: the message and a copy of the event record after it.
struct _queued_event {
    ovra_rm_client *client;
    ovra_net_rm_msg msg;
};

void _post(void *, uint32_t, uint16_t, void *data, void *) {
    auto *q = static_cast<_queued_event *>(data);
    if (!q) return;
    q->msg.data = q->msg.data_size ? reinterpret_cast<uint8_t *>(q + 1) : nullptr;
    ovra_rm_post_msg(OVRA_RM_FAM_NET, 0, &q->msg, sizeof q->msg, 0, 0, q->client);
    ovra_os_free(q);
}

// The callback of an application's handle, on the QMI callback thread: the
// record is copied, the handle's own copy may change before the task runs.
void _forward(void *handle, uint32_t event, uint16_t size, void *data, void *user_context) {
    auto *ctx = static_cast<_app_ctx *>(user_context);
    if (!ctx) return;
    uint16_t copy = data ? size : 0;
    auto *q = static_cast<_queued_event *>(ovra_os_calloc(sizeof(_queued_event) + copy));
    if (!q) return;
    q->client = ctx->client;
    q->msg.event = event;
    q->msg.app_id = ctx->app_id;
    q->msg.callback = ctx->callback;
    q->msg.user_context = ctx->user_context;
    q->msg.data_size = copy;
    if (copy) memcpy(q + 1, data, copy);
    ovra_rm_queued_request r{handle, event, size, q, ctx->client, _post};
    ovra_rm_queue_request(&r);
}

template <class T>
T _arg(const ovra_rm_request *r, unsigned i) {
    uintptr_t v = i < OVRA_RM_MAX_PARAMS && i < r->param_count ? r->params[i] : 0;
    if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<T>(v);
    else
        return static_cast<T>(v);
}

OVRA_NET_HANDLE _handle_of(const ovra_rm_request *r) {
    return static_cast<OVRA_NET_HANDLE>(
        ovra_rm_client_find_handle(r->client, OVRA_RM_FAM_NET, _arg<uintptr_t>(r, 0)));
}

uint32_t _init(ovra_rm_request *r, ovra_rm_response *resp) {
    void *cb = _arg<void *>(r, 0);
    if (!cb || !ovra_rm_client_valid(r->client)) return OVRA_RM_INVALID;
    auto *ctx = static_cast<_app_ctx *>(ovra_os_calloc(sizeof(_app_ctx)));
    if (!ctx) {
        resp->result = 0;
        return OVRA_RM_OK;
    }
    *ctx = _app_ctx{r->client, cb, _arg<void *>(r, 1), 0};
    OVRA_NET_HANDLE h = nullptr;
    resp->result = ovra_net_init(&h, _forward, ctx);
    if (resp->result != 1) {
        ovra_os_free(ctx);
        return OVRA_RM_OK;
    }
    uintptr_t id = 0;
    if (!ovra_rm_client_add_handle(r->client, OVRA_RM_FAM_NET, h, &id)) {
        ovra_net_deinit(h);
        ovra_os_free(ctx);
        resp->result = 0;
        return OVRA_RM_OK;
    }
    ctx->app_id = id;
    resp->out[0] = id;
    return OVRA_RM_OK;
}

}  // namespace

uint32_t ovra_net_dispatcher_req_priv(ovra_rm_request *r, ovra_rm_response *resp) {
    if (!r || !resp) return OVRA_RM_INVALID;
    if (r->sub_id == OVRA_NET_SUB_INIT) return _init(r, resp);
    if (r->sub_id >= OVRA_NET_SUB_COUNT) return OVRA_RM_UNKNOWN;
    OVRA_NET_HANDLE h = _handle_of(r);
    if (!h) return OVRA_RM_INVALID;
    switch (r->sub_id) {
        case OVRA_NET_SUB_DEINIT: {
            void *ctx = h->user_context;
            resp->result = ovra_net_deinit(h);
            if (resp->result == 1) {
                ovra_rm_client_remove_handle(r->client, OVRA_RM_FAM_NET, h);
                ovra_os_free(ctx);
            }
            break;
        }
        case OVRA_NET_SUB_CONF:
            if (_arg<int>(r, 1) == 2)
                resp->result = ovra_net_conf(h, 2, _arg<uint8_t *>(r, 2));
            else
                resp->result = ovra_net_conf(h, _arg<int>(r, 1), _arg<int>(r, 2));
            break;
        case OVRA_NET_SUB_ENABLE_IND:
            resp->result = ovra_net_enable_ind(h, _arg<int>(r, 1), _arg<int>(r, 2));
            break;
        case OVRA_NET_SUB_FREE_DATA:
            resp->result = ovra_net_freeDataResponse(h, _arg<int>(r, 1));
            break;
        case OVRA_NET_SUB_REG_STATUS:
            resp->result = ovra_net_get_reg_status_info(h);
            break;
        case OVRA_NET_SUB_OPERATOR:
            resp->result = ovra_net_get_current_operator_info(h);
            break;
        case OVRA_NET_SUB_SIGNAL:
            resp->result = ovra_net_get_signal_info(h);
            break;
        case OVRA_NET_SUB_BER:
            resp->result = ovra_net_get_ber(h);
            break;
        case OVRA_NET_SUB_CELL_LIST:
            resp->result = ovra_net_get_current_cell_list(h);
            break;
        case OVRA_NET_SUB_NW_LIST:
            resp->result = ovra_net_get_available_nw_list(h);
            break;
        case OVRA_NET_SUB_EDRX_GET:
            resp->result = ovra_net_get_edrx_info(h, _arg<uint8_t>(r, 1));
            break;
        case OVRA_NET_SUB_EDRX_SET:
            resp->result =
                ovra_net_set_edrx_info(h, _arg<uint8_t>(r, 1), _arg<uint8_t>(r, 2), _arg<uint8_t>(r, 3));
            break;
        case OVRA_NET_SUB_MODE_PREF_GET:
            resp->result = ovra_net_get_mode_preference(h);
            break;
        case OVRA_NET_SUB_MODE_PREF_SET:
            resp->result =
                ovra_net_set_mode_preference(h, _arg<const OVRA_NET_MODE_PREFERENCE_INPUT *>(r, 1));
            break;
        case OVRA_NET_SUB_CURRENT_BANDS:
            resp->result = ovra_net_get_current_bands(h, _arg<OVRA_NET_BANDS *>(r, 1));
            break;
        case OVRA_NET_SUB_SUPPORTED_BANDS:
            resp->result = ovra_net_get_supported_bands(h, _arg<OVRA_NET_BANDS *>(r, 1));
            break;
        case OVRA_NET_SUB_BAND_FROM_CHANNEL:
            resp->result = ovra_net_get_lte_band_from_channel(h, _arg<uint32_t>(r, 1), _arg<uint8_t *>(r, 2));
            break;
        case OVRA_NET_SUB_CHANNELS_FROM_BANDS:
            resp->result = ovra_net_get_channels_from_lte_bands(h, _arg<const OVRA_NET_BAND_RANGE *>(r, 1),
                                                                _arg<OVRA_NET_CHANNELS *>(r, 2));
            break;
        case OVRA_NET_SUB_EARFCN_LOCK_GET:
            resp->result = ovra_net_get_lte_earfcn_lock(h, _arg<OVRA_NET_EARFCN_LOCK *>(r, 1));
            break;
        case OVRA_NET_SUB_EARFCN_LOCK_SET:
            resp->result = ovra_net_set_lte_earfcn_lock(h, _arg<const OVRA_NET_EARFCN_LOCK *>(r, 1));
            break;
        case OVRA_NET_SUB_BSR_CONFIG:
            if (_arg<int>(r, 1) == 0)
                resp->result = ovra_net_bsr_config(h, 0, _arg<uint32_t>(r, 2));
            else
                resp->result = ovra_net_bsr_config(h, _arg<int>(r, 1), _arg<uint32_t *>(r, 2));
            break;
        default:
            return OVRA_RM_UNKNOWN;
    }
    return OVRA_RM_OK;
}

uint32_t ovra_net_rm_release(void *handle, void *) {
    if (!handle) return OVRA_RM_INVALID;
    auto *h = static_cast<OVRA_NET_HANDLE>(handle);
    void *ctx = net_handle_live(h) ? h->user_context : nullptr;
    if (ovra_net_deinit(h) != 1) return OVRA_RM_FAILED;
    ovra_os_free(ctx);
    return 0;
}
