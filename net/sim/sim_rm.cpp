// Request family 8 (SIM) for customer applications. An application's SIM
// handle gets the family's event forwarder: every event is queued to the
// application's support task and posted there as ovra_sim_rm_msg. The data of
// events 3 and 7 stay owned by the firmware (the handle's event record, the
// personalisation record); the application answers before the next one comes.
#include "net/sim/sim_rm.h"

#include "net/sim/sim_internal.h"
#include "runtime/rm/rm_family.h"

namespace {

// The event's data stay the firmware's: they travel as the word.
void _post(const rm_relay_event &e) {
    ovra_sim_rm_msg m{};
    m.event = e.event;
    m.size = e.size;
    m.data = e.data;
    rm_post_to_app(OVRA_RM_FAM_SIM, e.event, m, e);
}

rm_relay _relay{OVRA_RM_FAM_SIM, _post};

void _forward(void *handle, uint32_t event, uint16_t size, void *data, void *) {
    _relay.queue(handle, event, size, data, 0);
}

uint32_t _init(ovra_rm_request *r, ovra_rm_response *resp) {
    OVRA_SIM_HANDLE h = nullptr;
    resp->result = sim_init_for(&h, _forward, r->client, r->client);
    if (resp->result != 1) return OVRA_RM_OK;
    return rm_answer_handle(r, resp, _relay, h, TC_SIM, [h] { sim_handle_release(h); });
}

}  // namespace

uint32_t ovra_sim_dispatcher_req_priv(ovra_rm_request *r, ovra_rm_response *resp) {
    if (!r || !resp) return OVRA_RM_INVALID;
    if (r->sub_id >= OVRA_SIM_SUB_COUNT) {
        OVRA_TRACE(TC_SIM, TL_ERROR, " subfamily=%d", r->sub_id);
        return OVRA_RM_UNKNOWN;
    }
    if (r->sub_id == 1 || r->sub_id == 5) {
        resp->result = 2;
        return OVRA_RM_OK;
    }
    static constexpr const char *_names[OVRA_SIM_SUB_COUNT] = {" SIM_INIT sim_data NULL",
                                                               nullptr,
                                                               " SIM_SEND_APDU sim_data NULL",
                                                               " SIM_SEND_APDU_RESP sim_data NULL",
                                                               " SIM_SELECT_SIM sim_data NULL",
                                                               nullptr,
                                                               " SIM_REMOTE_SIM_RESET sim_data NULL",
                                                               " SIM_EXECUTE_CRYPTO_RESP sim_data NULL",
                                                               " SIM_REMOTE_WATCHDOG_RESET sim_data NULL",
                                                               " SIM_SAVE_ATR sim_data NULL"};
    if (r->param_count == 0) {
        OVRA_TRACE(TC_SIM, TL_ERROR, "%s", _names[r->sub_id]);
        return OVRA_RM_INVALID;
    }
    if (r->sub_id == OVRA_SIM_SUB_INIT) return _init(r, resp);
    auto h = static_cast<OVRA_SIM_HANDLE>(rm_handle(r, OVRA_RM_FAM_SIM));
    if (!h) return OVRA_RM_INVALID;
    switch (r->sub_id) {
        case OVRA_SIM_SUB_SEND_APDU:
            resp->result = ovra_sim_send_apdu(h, rm_arg<const uint8_t *>(r, 1), rm_arg<uint16_t>(r, 2));
            break;
        case OVRA_SIM_SUB_SEND_APDU_RESP:
            resp->result = ovra_sim_send_apdu_resp(h, rm_arg<uint8_t>(r, 1), rm_arg<uint8_t>(r, 2),
                                                   rm_arg<const uint8_t *>(r, 3), rm_arg<uint16_t>(r, 4),
                                                   rm_arg<uint8_t>(r, 5));
            break;
        case OVRA_SIM_SUB_SELECT_SIM:
            resp->result = ovra_sim_select_sim(h, rm_arg<uint8_t>(r, 1));
            break;
        case OVRA_SIM_SUB_REMOTE_SIM_RESET:
            resp->result = ovra_sim_remote_sim_reset(h);
            break;
        case OVRA_SIM_SUB_EXECUTE_CRYPTO_RESP:
            resp->result = ovra_sim_execute_crypto_resp(h, rm_arg<uint8_t *>(r, 1), rm_arg<uint16_t>(r, 2),
                                                        rm_arg<int8_t>(r, 3));
            break;
        case OVRA_SIM_SUB_REMOTE_WATCHDOG_RESET:
            resp->result = ovra_sim_remote_watchdog_reset(h, rm_arg<uint32_t>(r, 1));
            break;
        case OVRA_SIM_SUB_SAVE_ATR:
            resp->result = ovra_sim_set_atr_buf(h, rm_arg<const uint8_t *>(r, 1), rm_arg<uint16_t>(r, 2));
            break;
        default:
            return OVRA_RM_UNKNOWN;
    }
    return OVRA_RM_OK;
}

uint32_t ovra_sim_rm_release(void *handle, void *) {
    if (!handle) return OVRA_RM_INVALID;
    auto h = static_cast<OVRA_SIM_HANDLE>(handle);
    _relay.forget(h);
    sim_handle_release(h);
    return OVRA_RM_OK;
}
