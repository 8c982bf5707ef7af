// Request family 13: raw IP for customer applications.
//
//  sub  operation               parameters after the handle id (params[0])
//   0   ovra_ipraw_init         (callback, user context) -> out[0] id
//   1   ovra_ipraw_deinit       ()
//   2   ovra_ipraw_param_set    (ip version, time-out ms, cid)
//   3   ovra_ipraw_param_get    (uint8_t *ip version, uint16_t *time-out, uint8_t *cid)
//   4   ovra_ipraw_write        (packet, length)
//   5   ovra_ipraw_read         (buffer, length)
//
// An application's handle gets ovra_ipraw_rm_event_cb, which queues the event
// through the family's relay; the relay posts it on the client's support task
// as an ovra_ipraw_rm_msg (msg_id = event).
#include "net/rm/net_rm_dispatchers.h"
#include "ovra/ovra_ipraw.h"
#include "ovra/ovra_trace.h"
#include "runtime/rm/rm_family.h"

namespace {

// On the client's support task.
void _post(const rm_relay_event &e) {
    ovra_ipraw_rm_msg m{};
    m.event = static_cast<uint8_t>(e.event);
    m.data_size = e.size;
    rm_post_to_app(OVRA_RM_FAM_IPRAW, e.event, m, e);
}

rm_relay _apps{OVRA_RM_FAM_IPRAW, _post};

uint32_t _init(ovra_rm_request *r, ovra_rm_response *resp) {
    OVRA_IPRAW_HANDLE h = nullptr;
    resp->result = ovra_ipraw_init(&h, ovra_ipraw_rm_event_cb, r->client);
    if (resp->result != 1) {
        if (h) ovra_ipraw_deinit(h);  // created, but no polling task
        return OVRA_RM_OK;
    }
    return rm_answer_handle(r, resp, _apps, h, TC_GENERIC, [h] { ovra_ipraw_deinit(h); });
}

}  // namespace

// On "IPRawTask" with the raw-IP handle list locked: only queues.
void ovra_ipraw_rm_event_cb(OVRA_IPRAW_HANDLE handle, uint32_t event, uint16_t size, void *) {
    _apps.queue(handle, event, size, nullptr, 0);
}

uint32_t ovra_ipraw_dispatcher_req_priv(ovra_rm_request *r, ovra_rm_response *resp) {
    return rm_dispatch_handle<OVRA_IPRAW_HANDLE>(
        r, resp, OVRA_RM_FAM_IPRAW, OVRA_IPRAW_SUB_COUNT, OVRA_IPRAW_SUB_INIT, _init,
        [&](OVRA_IPRAW_HANDLE h) -> uint32_t {
            switch (r->sub_id) {
                case OVRA_IPRAW_SUB_DEINIT:
                    resp->result = rm_deinit_answer(r, OVRA_RM_FAM_IPRAW, h, ovra_ipraw_deinit(h), &_apps);
                    break;
                case OVRA_IPRAW_SUB_PARAM_SET:
                    resp->result = ovra_ipraw_param_set(h, rm_arg<uint8_t>(r, 1), rm_arg<uint16_t>(r, 2),
                                                        rm_arg<uint8_t>(r, 3));
                    break;
                case OVRA_IPRAW_SUB_PARAM_GET:
                    resp->result = ovra_ipraw_param_get(h, rm_arg<uint8_t *>(r, 1), rm_arg<uint16_t *>(r, 2),
                                                        rm_arg<uint8_t *>(r, 3));
                    break;
                case OVRA_IPRAW_SUB_WRITE:
                    resp->result = ovra_ipraw_write(h, rm_arg<const void *>(r, 1), rm_arg<uint32_t>(r, 2));
                    break;
                case OVRA_IPRAW_SUB_READ:
                    resp->result = ovra_ipraw_read(h, rm_arg<void *>(r, 1), rm_arg<uint32_t>(r, 2));
                    break;
                default:
                    return OVRA_RM_UNKNOWN;
            }
            return OVRA_RM_OK;
        });
}

uint32_t ovra_ipraw_rm_release(void *handle, void *) {
    return rm_release_handle(
        handle, [](void *h) { return ovra_ipraw_deinit(static_cast<OVRA_IPRAW_HANDLE>(h)); }, &_apps);
}
