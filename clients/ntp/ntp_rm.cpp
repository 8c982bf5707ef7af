// Request family 32: the NTP client for customer applications.
//
//  sub  operation                   parameters (params[0] the handle's id)
//   0   ovra_ntp_init               (callback, user context) -> out[0] id
//   1   ovra_ntp_deinit             ()
//   2   ovra_ntp_set_cid            (cid)
//   3   ovra_ntp_setopt             (option, value pointer)
//   4   ovra_ntp_queryServerTime    ()
//   5   ovra_ntp_get_version        (buffer, size)
//
// An application's handle gets _forward as its callback; the answer is
// posted on the client's support task as an ovra_ntp_rm_msg.
#include "clients/ntp/ovra_ntp.h"
#include "ovra/ovra_trace.h"
#include "runtime/rm/rm_family.h"

namespace {

// On the client's support task. The stamp travels in the data word itself
// (seconds high, microseconds low).
void _post(const rm_relay_event &e) {
    ovra_ntp_rm_msg m{};
    m.size = sizeof m;
    m.result = int32_t(e.event);
    uint64_t stamp = reinterpret_cast<uintptr_t>(e.data);
    m.seconds = uint32_t(stamp >> 32);
    m.microseconds = uint32_t(stamp);
    rm_post_to_app(OVRA_RM_FAM_NTP, 0, m, e);
}

rm_relay _apps{OVRA_RM_FAM_NTP, _post};

// On the NTP worker: only queues.
void _forward(OVRA_NTP_HANDLE handle, int32_t result, uint32_t size, void *data, void *) {
    uint64_t stamp = 0;
    if (result == OVRA_NTP_OK && size == 8 && data) {
        auto *v = static_cast<const uint32_t *>(data);
        stamp = uint64_t(v[0]) << 32 | v[1];
    }
    _apps.queue(handle, uint32_t(result), 0, reinterpret_cast<void *>(uintptr_t(stamp)), 0);
}

uint32_t _init(ovra_rm_request *r, ovra_rm_response *resp) {
    OVRA_NTP_HANDLE h = nullptr;
    resp->result = ovra_ntp_init(&h, _forward, r->client);
    if (resp->result != 1) return OVRA_RM_OK;
    return rm_answer_handle(r, resp, _apps, h, TC_GENERIC, [h] { ovra_ntp_deinit(h); });
}

}  // namespace

uint32_t ovra_ntp_dispatcher_req_priv(ovra_rm_request *r, ovra_rm_response *resp) {
    return rm_dispatch_handle<OVRA_NTP_HANDLE>(
        r, resp, OVRA_RM_FAM_NTP, OVRA_NTP_SUB_COUNT, OVRA_NTP_SUB_INIT, _init,
        [&](OVRA_NTP_HANDLE h) -> uint32_t {
            switch (r->sub_id) {
                case OVRA_NTP_SUB_DEINIT:
                    resp->result = rm_deinit_answer(r, OVRA_RM_FAM_NTP, h, ovra_ntp_deinit(h), &_apps);
                    break;
                case OVRA_NTP_SUB_SET_CID:
                    resp->result = ovra_ntp_set_cid(h, rm_arg<uint8_t>(r, 1));
                    break;
                case OVRA_NTP_SUB_SETOPT:
                    resp->result = ovra_ntp_setopt(h, rm_arg<int>(r, 1), rm_arg<const void *>(r, 2));
                    break;
                case OVRA_NTP_SUB_QUERY:
                    resp->result = ovra_ntp_queryServerTime(h);
                    break;
                case OVRA_NTP_SUB_VERSION:
                    resp->result = ovra_ntp_get_version(h, rm_arg<char *>(r, 1), rm_arg<uint32_t>(r, 2));
                    break;
                default:
                    return OVRA_RM_UNKNOWN;
            }
            return OVRA_RM_OK;
        });
}

uint32_t ovra_ntp_rm_release(void *handle, void *) {
    return rm_release_handle(
        handle, [](void *h) { return ovra_ntp_deinit(static_cast<OVRA_NTP_HANDLE>(h)); }, &_apps);
}
