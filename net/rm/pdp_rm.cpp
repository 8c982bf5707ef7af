// Request family 4: PDP contexts for customer applications.
//
//  sub  operation                   parameters after the handle id (params[0])
//   0   ovra_pdp_init               (callback, user context) -> out[0] id
//   1   ovra_pdp_deinit             ()
//   2   ovra_pdp_activate           (cid, apn, user, password, ip type)
//   3   ovra_pdp_deactivate         (cid)
//   4   ovra_pdp_status_get         (cid, uint8_t *)
//   5   ovra_pdp_get_my_ip          (cid, ip version, address out)
//   6   ovra_pdp_get_dns            (cid, ip version, primary out, secondary out)
//   7   ovra_pdp_APN_set            (cid, apn)
//   8   ovra_pdp_APN_get            (cid, buffer, length)
//   9   ovra_pdp_class_to_cid       (apn class, uint8_t *)
//  10   ovra_pdp_createProfile      (cid, uint8_t *)
//  11   ovra_pdp_activate_profile   (cid, apn, user, password, ip type, profile)
//  12   ovra_pdp_cid2Profile        (cid, uint8_t *)
//  13   ovra_pdp_type_get           (cid, uint8_t *)
//  14   ovra_pdp_type_set           (cid, type)
//  15   ovra_pdp_auth_type_get      (cid, uint8_t *)
//  16   ovra_pdp_auth_type_set      (cid, auth)
//  17, 18 reserved                  result 0
//  19   ovra_pdp_datavol_get        (cid, action, uint32_t *tx, uint32_t *rx)
//  20   ovra_pdp_stats              (cid, action, OVRA_PDP_STATS *)
//  21   ovra_pdp_default_cid_get    (uint8_t *)
//  22   ovra_pdp_get_link_mtu       (cid, ip type, uint32_t *)
//
// An application's handle carries the family's forwarding callback; its
// events are queued to the client's support task and posted there as
// ovra_pdp_rm_msg indications (msg_id = event).
#include "net/rm/net_rm_dispatchers.h"
#include "ovra/ovra_pdp.h"
#include "ovra/ovra_trace.h"
#include "runtime/rm/rm_family.h"

namespace {

// On the application's support task: size carries the cid.
void _post(const rm_relay_event &e) {
    ovra_pdp_rm_msg m{};
    m.event = static_cast<uint8_t>(e.event);
    m.cid = static_cast<uint8_t>(e.size);
    rm_post_to_app(OVRA_RM_FAM_PDP, e.event, m, e);
}

rm_relay _apps{OVRA_RM_FAM_PDP, _post};

void _forget(OVRA_PDP_HANDLE h) {
    _apps.forget(h);
}

// The callback of every application handle (data-service thread, or the
// caller's thread when joining a context that is up): only queues.
void _forward(OVRA_PDP_HANDLE h, uint32_t event, uint8_t cid, void *) {
    _apps.queue(h, event, cid, nullptr, 0);
}

uint32_t _init(ovra_rm_request *r, ovra_rm_response *resp) {
    OVRA_PDP_HANDLE h = nullptr;
    resp->result = ovra_pdp_init(&h, _forward, r->client);
    if (resp->result != 1) return OVRA_RM_OK;
    return rm_answer_handle(r, resp, _apps, h, TC_PDP, [h] { ovra_pdp_deinit(h); });
}

}  // namespace

uint32_t ovra_pdp_dispatcher_req_priv(ovra_rm_request *r, ovra_rm_response *resp) {
    return rm_dispatch_handle<OVRA_PDP_HANDLE>(
        r, resp, OVRA_RM_FAM_PDP, OVRA_PDP_SUB_COUNT, OVRA_PDP_SUB_INIT, _init,
        [&](OVRA_PDP_HANDLE h) -> uint32_t {
            auto cid = rm_arg<uint8_t>(r, 1);
            auto ptr = [r](unsigned i) { return rm_arg<void *>(r, i); };
            auto text = [r](unsigned i) { return rm_arg<const char *>(r, i); };
            auto u8 = [r](unsigned i) { return rm_arg<uint8_t>(r, i); };
            auto out8 = [r](unsigned i) { return rm_arg<uint8_t *>(r, i); };
            switch (r->sub_id) {
                case OVRA_PDP_SUB_DEINIT:
                    resp->result = rm_deinit_answer(r, OVRA_RM_FAM_PDP, h, ovra_pdp_deinit(h), &_apps);
                    break;
                case OVRA_PDP_SUB_ACTIVATE:
                    resp->result = ovra_pdp_activate(h, cid, text(2), text(3), text(4), u8(5));
                    break;
                case OVRA_PDP_SUB_DEACTIVATE:
                    resp->result = ovra_pdp_deactivate(h, cid);
                    break;
                case OVRA_PDP_SUB_STATUS_GET:
                    resp->result = ovra_pdp_status_get(h, cid, out8(2));
                    break;
                case OVRA_PDP_SUB_GET_MY_IP:
                    resp->result = ovra_pdp_get_my_ip(h, cid, u8(2), ptr(3));
                    break;
                case OVRA_PDP_SUB_GET_DNS:
                    resp->result = ovra_pdp_get_dns(h, cid, u8(2), ptr(3), ptr(4));
                    break;
                case OVRA_PDP_SUB_APN_SET:
                    resp->result = ovra_pdp_APN_set(h, cid, text(2));
                    break;
                case OVRA_PDP_SUB_APN_GET:
                    resp->result = ovra_pdp_APN_get(h, cid, rm_arg<char *>(r, 2), rm_arg<uint32_t>(r, 3));
                    break;
                case OVRA_PDP_SUB_CLASS_TO_CID:
                    resp->result = ovra_pdp_class_to_cid(h, u8(1), out8(2));
                    break;
                case OVRA_PDP_SUB_CREATE_PROFILE:
                    resp->result = ovra_pdp_createProfile(h, cid, out8(2));
                    break;
                case OVRA_PDP_SUB_ACTIVATE_PROFILE:
                    resp->result = ovra_pdp_activate_profile(h, cid, text(2), text(3), text(4), u8(5), u8(6));
                    break;
                case OVRA_PDP_SUB_CID2PROFILE:
                    resp->result = ovra_pdp_cid2Profile(h, cid, out8(2));
                    break;
                case OVRA_PDP_SUB_TYPE_GET:
                    resp->result = ovra_pdp_type_get(h, cid, out8(2));
                    break;
                case OVRA_PDP_SUB_TYPE_SET:
                    resp->result = ovra_pdp_type_set(h, cid, u8(2));
                    break;
                case OVRA_PDP_SUB_AUTH_TYPE_GET:
                    resp->result = ovra_pdp_auth_type_get(h, cid, out8(2));
                    break;
                case OVRA_PDP_SUB_AUTH_TYPE_SET:
                    resp->result = ovra_pdp_auth_type_set(h, cid, rm_arg<uint32_t>(r, 2));
                    break;
                case OVRA_PDP_SUB_RESERVED_17:
                case OVRA_PDP_SUB_RESERVED_18:
                    resp->result = 0;
                    break;
                case OVRA_PDP_SUB_DATAVOL_GET:
                    resp->result = ovra_pdp_datavol_get(h, cid, u8(2), rm_arg<uint32_t *>(r, 3),
                                                        rm_arg<uint32_t *>(r, 4));
                    break;
                case OVRA_PDP_SUB_STATS:
                    resp->result = ovra_pdp_stats(h, cid, u8(2), rm_arg<OVRA_PDP_STATS *>(r, 3));
                    break;
                case OVRA_PDP_SUB_DEFAULT_CID_GET:
                    resp->result = ovra_pdp_default_cid_get(h, out8(1));
                    break;
                case OVRA_PDP_SUB_GET_LINK_MTU:
                    resp->result = ovra_pdp_get_link_mtu(h, cid, u8(2), rm_arg<uint32_t *>(r, 3));
                    break;
                default:
                    return OVRA_RM_UNKNOWN;
            }
            return OVRA_RM_OK;
        });
}

// Only handles this family created: ovra_pdp_deinit frees whatever it is given.
uint32_t ovra_pdp_rm_release(void *handle, void *) {
    if (!handle) return OVRA_RM_INVALID;
    auto h = static_cast<OVRA_PDP_HANDLE>(handle);
    if (!_apps.find(h) || ovra_pdp_deinit(h) != 1) return OVRA_RM_FAILED;
    _forget(h);
    return OVRA_RM_OK;
}
