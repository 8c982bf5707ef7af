// Request family 9: the network family for customer applications. Handles an
// application opens are held in its client's slot; their events are queued to
// the client's support task and posted to the application as indications.
#include "net/modem/ovra_net_internal.h"
#include "ovra/ovra_os.h"
#include "runtime/rm/rm_family.h"

namespace {

rm_relay _apps{OVRA_RM_FAM_NET, rm_post_record<ovra_net_rm_msg, OVRA_RM_FAM_NET>};

// The callback of an application's handle, on the QMI callback thread: the
// record is copied, the handle's own copy may change before the task runs.
void _forward(void *handle, uint32_t event, uint16_t size, void *data, void *) {
    _apps.queue(handle, event, size, data, data ? size : 0);
}

uint32_t _init(ovra_rm_request *r, ovra_rm_response *resp) {
    void *cb = rm_arg<void *>(r, 0);
    if (!cb || !ovra_rm_client_valid(r->client)) return OVRA_RM_INVALID;
    OVRA_NET_HANDLE h = nullptr;
    resp->result = ovra_net_init(&h, _forward, r->client);
    if (resp->result != 1) return OVRA_RM_OK;
    return rm_answer_handle(r, resp, _apps, h, TC_NET, [h] { ovra_net_deinit(h); });
}

}  // namespace

uint32_t ovra_net_dispatcher_req_priv(ovra_rm_request *r, ovra_rm_response *resp) {
    return rm_dispatch_handle<OVRA_NET_HANDLE>(
        r, resp, OVRA_RM_FAM_NET, OVRA_NET_SUB_COUNT, OVRA_NET_SUB_INIT, _init,
        [&](OVRA_NET_HANDLE h) -> uint32_t {
            switch (r->sub_id) {
                case OVRA_NET_SUB_DEINIT:
                    resp->result = rm_deinit_answer(r, OVRA_RM_FAM_NET, h, ovra_net_deinit(h), &_apps);
                    break;
                case OVRA_NET_SUB_CONF:
                    if (rm_arg<int>(r, 1) == 2)
                        resp->result = ovra_net_conf(h, 2, rm_arg<uint8_t *>(r, 2));
                    else
                        resp->result = ovra_net_conf(h, rm_arg<int>(r, 1), rm_arg<int>(r, 2));
                    break;
                case OVRA_NET_SUB_ENABLE_IND:
                    resp->result = ovra_net_enable_ind(h, rm_arg<int>(r, 1), rm_arg<int>(r, 2));
                    break;
                case OVRA_NET_SUB_FREE_DATA:
                    resp->result = ovra_net_freeDataResponse(h, rm_arg<int>(r, 1));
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
                    resp->result = ovra_net_get_edrx_info(h, rm_arg<uint8_t>(r, 1));
                    break;
                case OVRA_NET_SUB_EDRX_SET:
                    resp->result = ovra_net_set_edrx_info(h, rm_arg<uint8_t>(r, 1), rm_arg<uint8_t>(r, 2),
                                                          rm_arg<uint8_t>(r, 3));
                    break;
                case OVRA_NET_SUB_MODE_PREF_GET:
                    resp->result = ovra_net_get_mode_preference(h);
                    break;
                case OVRA_NET_SUB_MODE_PREF_SET:
                    resp->result =
                        ovra_net_set_mode_preference(h, rm_arg<const OVRA_NET_MODE_PREFERENCE_INPUT *>(r, 1));
                    break;
                case OVRA_NET_SUB_CURRENT_BANDS:
                    resp->result = ovra_net_get_current_bands(h, rm_arg<OVRA_NET_BANDS *>(r, 1));
                    break;
                case OVRA_NET_SUB_SUPPORTED_BANDS:
                    resp->result = ovra_net_get_supported_bands(h, rm_arg<OVRA_NET_BANDS *>(r, 1));
                    break;
                case OVRA_NET_SUB_BAND_FROM_CHANNEL:
                    resp->result = ovra_net_get_lte_band_from_channel(h, rm_arg<uint32_t>(r, 1),
                                                                      rm_arg<uint8_t *>(r, 2));
                    break;
                case OVRA_NET_SUB_CHANNELS_FROM_BANDS:
                    resp->result = ovra_net_get_channels_from_lte_bands(
                        h, rm_arg<const OVRA_NET_BAND_RANGE *>(r, 1), rm_arg<OVRA_NET_CHANNELS *>(r, 2));
                    break;
                case OVRA_NET_SUB_EARFCN_LOCK_GET:
                    resp->result = ovra_net_get_lte_earfcn_lock(h, rm_arg<OVRA_NET_EARFCN_LOCK *>(r, 1));
                    break;
                case OVRA_NET_SUB_EARFCN_LOCK_SET:
                    resp->result =
                        ovra_net_set_lte_earfcn_lock(h, rm_arg<const OVRA_NET_EARFCN_LOCK *>(r, 1));
                    break;
                case OVRA_NET_SUB_BSR_CONFIG:
                    if (rm_arg<int>(r, 1) == 0)
                        resp->result = ovra_net_bsr_config(h, 0, rm_arg<uint32_t>(r, 2));
                    else
                        resp->result = ovra_net_bsr_config(h, rm_arg<int>(r, 1), rm_arg<uint32_t *>(r, 2));
                    break;
                default:
                    return OVRA_RM_UNKNOWN;
            }
            return OVRA_RM_OK;
        });
}

uint32_t ovra_net_rm_release(void *handle, void *) {
    return rm_release_handle(
        handle, [](void *h) { return ovra_net_deinit(static_cast<OVRA_NET_HANDLE>(h)); }, &_apps);
}
