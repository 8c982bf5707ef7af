// Request families 2 (SMS) and 10 (information) for customer applications.
// SMS events are queued from the QMI callback thread to the application's
// support task, where the family's relay posts them as ovra_sms_rm_msg.
#include "net/rm/sms_rm.h"

#include "ovra/ovra_trace.h"
#include "runtime/rm/rm_family.h"

namespace {

// On the client's support task.
void _post(const rm_relay_event &e) {
    ovra_sms_rm_msg m{};
    m.event = uint8_t(e.event);
    m.length = e.size;
    m.payload = e.data;
    rm_post_to_app(OVRA_RM_FAM_SMS, e.event, m, e);
}

rm_relay _sms_apps{OVRA_RM_FAM_SMS, _post};

uint32_t _sms_init(ovra_rm_request *r, ovra_rm_response *resp) {
    OVRA_SMS_HANDLE h = nullptr;
    resp->result = ovra_sms_init(&h, ovra_sms_rm_event_cb, r->client);
    if (resp->result != 1) return OVRA_RM_OK;
    return rm_answer_handle(r, resp, _sms_apps, h, TC_SMS, [h] { ovra_sms_deinit(h); });
}

uint32_t _info_init(ovra_rm_request *r, ovra_rm_response *resp) {
    OVRA_INFO_HANDLE h = nullptr;
    resp->result = ovra_info_init(&h);
    if (resp->result != 1) return OVRA_RM_OK;
    return rm_answer_handle(r, resp, OVRA_RM_FAM_INFO, h, TC_INFO, [h] { ovra_info_deinit(h); });
}

}  // namespace

void ovra_sms_rm_event_cb(OVRA_SMS_HANDLE handle, uint32_t event, uint16_t length, void *payload, void *) {
    _sms_apps.queue(handle, event, length, payload, 0);
}

uint32_t ovra_sms_dispatcher_req_priv(ovra_rm_request *r, ovra_rm_response *resp) {
    return rm_dispatch_handle<OVRA_SMS_HANDLE>(
        r, resp, OVRA_RM_FAM_SMS, OVRA_SMS_SUB_COUNT, OVRA_SMS_SUB_INIT, _sms_init,
        [&](OVRA_SMS_HANDLE h) -> uint32_t {
            auto u8 = [&](unsigned i) { return rm_arg<uint8_t>(r, i); };
            auto u32 = [&](unsigned i) { return rm_arg<uint32_t>(r, i); };
            switch (r->sub_id) {
                case OVRA_SMS_SUB_DEINIT:
                    resp->result = rm_deinit_answer(r, OVRA_RM_FAM_SMS, h, ovra_sms_deinit(h), &_sms_apps);
                    break;
                case OVRA_SMS_SUB_CONF_SET:
                case OVRA_SMS_SUB_CONF_GET: {
                    uint32_t action = u32(1);
                    // Sets have even actions, gets odd ones; anything else reaches nobody.
                    if (action > OVRA_SMS_CONF_GET_LINK ||
                        (action % 2 == 0) != (r->sub_id == OVRA_SMS_SUB_CONF_SET)) {
                        resp->result = 0;
                        break;
                    }
                    resp->result = ovra_sms_conf(h, 3, action, rm_arg<uintptr_t>(r, 2));
                    break;
                }
                case OVRA_SMS_SUB_ENABLE_IND:
                    resp->result = ovra_sms_enable_ind(h, u32(1), u8(2));
                    break;
                case OVRA_SMS_SUB_SEND:
                    resp->result = ovra_sms_send(h, rm_arg<uint16_t>(r, 1), rm_arg<const uint8_t *>(r, 2));
                    break;
                case OVRA_SMS_SUB_WRITE_MEM:
                    resp->result =
                        ovra_sms_write_mem(h, rm_arg<uint16_t>(r, 1), rm_arg<const uint8_t *>(r, 2));
                    break;
                case OVRA_SMS_SUB_SEND_MEM:
                    resp->result = ovra_sms_send_mem(h, u32(1));
                    break;
                case OVRA_SMS_SUB_SEND_ACK:
                    resp->result = ovra_sms_send_ack(h, u8(1), u32(2), u32(3), u32(4));
                    break;
                case OVRA_SMS_SUB_READ:
                    resp->result = ovra_sms_read(h, u32(1));
                    break;
                case OVRA_SMS_SUB_DELETE:
                    resp->result = ovra_sms_delete(h, u32(1));
                    break;
                case OVRA_SMS_SUB_SET_TAG:
                    resp->result = ovra_sms_set_tag(h, u32(1), u8(2));
                    break;
                case OVRA_SMS_SUB_SET_SMSC:
                    resp->result = ovra_sms_set_smsc(h, rm_arg<const char *>(r, 1));
                    break;
                case OVRA_SMS_SUB_GET_SMSC:
                    resp->result = ovra_sms_get_smsc(h);
                    break;
                case OVRA_SMS_SUB_SET_ROUTE:
                    resp->result = ovra_sms_set_route(h, u8(1), u8(2), u8(3));
                    break;
                case OVRA_SMS_SUB_GET_ROUTES:
                    resp->result =
                        ovra_sms_get_routes(h, u8(1), rm_arg<uint8_t *>(r, 2), rm_arg<uint8_t *>(r, 3));
                    break;
                case OVRA_SMS_SUB_SET_OPTION:
                    resp->result = ovra_sms_set_option(h, u8(1));
                    break;
                case OVRA_SMS_SUB_GET_STORE_STAT:
                    resp->result = ovra_sms_get_store_stat(h);
                    break;
                case OVRA_SMS_SUB_GET_LIST:
                    resp->result = ovra_sms_get_list(h, u8(1));
                    break;
                case OVRA_SMS_SUB_SEC_ENA:
                    resp->result = ovra_sms_sec_ena(h, u8(1));
                    break;
                default:
                    return OVRA_RM_UNKNOWN;
            }
            return OVRA_RM_OK;
        });
}

uint32_t ovra_sms_rm_release(void *handle, void *) {
    return rm_release_handle(
        handle, [](void *h) { return ovra_sms_deinit(static_cast<OVRA_SMS_HANDLE>(h)); }, &_sms_apps);
}

uint32_t ovra_info_dispatcher_req_priv(ovra_rm_request *r, ovra_rm_response *resp) {
    if (!r || !resp) return OVRA_RM_INVALID;
    switch (r->sub_id) {
        case OVRA_INFO_SUB_INIT:
            return _info_init(r, resp);
        case OVRA_INFO_SUB_FPLMN_READ:
            resp->result = ovra_info_fplmn_read(rm_arg<char *>(r, 0), rm_arg<uint32_t>(r, 1));
            return OVRA_RM_OK;
        case OVRA_INFO_SUB_FPLMN_CLEAR:
            resp->result = ovra_info_fplmn_clear();
            return OVRA_RM_OK;
        default:
            break;
    }
    if (r->sub_id >= OVRA_INFO_SUB_COUNT) return OVRA_RM_UNKNOWN;
    auto h = static_cast<OVRA_INFO_HANDLE>(rm_handle(r, OVRA_RM_FAM_INFO));
    if (!h) return OVRA_RM_INVALID;
    switch (r->sub_id) {
        case OVRA_INFO_SUB_DEINIT:
            resp->result = rm_deinit_answer(r, OVRA_RM_FAM_INFO, h, ovra_info_deinit(h));
            break;
        case OVRA_INFO_SUB_GET:
            resp->result = ovra_info_get(h, rm_arg<uint32_t>(r, 1), rm_arg<char **>(r, 2));
            break;
        case OVRA_INFO_SUB_GET_CUSTOMIZATION:
            resp->result = ovra_info_get_customization(h, rm_arg<char **>(r, 1));
            break;
        default:
            return OVRA_RM_UNKNOWN;
    }
    return OVRA_RM_OK;
}

uint32_t ovra_info_rm_release(void *handle, void *) {
    return rm_release_handle(handle,
                             [](void *h) { return ovra_info_deinit(static_cast<OVRA_INFO_HANDLE>(h)); });
}
