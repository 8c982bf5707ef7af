// Request family 34: automatic SIM selection for customer applications.
//
//  sub  operation              parameters (params[0] the handle's id)
//   0   ovra_fwautosim_init    (callback, user context) -> out[0] id
//   1   ovra_fwautosim_set     (value)
//   2   ovra_fwautosim_get     (int32_t *value)
//   3   ovra_fwautosim_deinit  ()
//
// Both operations answer synchronously and the handle keeps no callback, so
// the family posts no indication to the application.
#include "net/sim/ovra_fwautosim.h"
#include "ovra/ovra_trace.h"
#include "runtime/rm/rm_family.h"

namespace {

uint32_t _init(ovra_rm_request *r, ovra_rm_response *resp) {
    OVRA_FWAUTOSIM_HANDLE h = nullptr;
    resp->result = ovra_fwautosim_init(&h, nullptr, rm_arg<void *>(r, 1));
    uintptr_t id = 0;
    if (resp->result == 1 && !ovra_rm_client_add_handle(r->client, OVRA_RM_FAM_AUTOSIM, h, &id)) {
        OVRA_TRACE(TC_SIM, TL_ERROR, "%s: handle not recorded for the client", __func__);
        ovra_fwautosim_deinit(h);
        resp->result = 0;
    }
    resp->out[0] = resp->result == 1 ? id : 0;
    return OVRA_RM_OK;
}

}  // namespace

uint32_t ovra_fwautosim_dispatcher_req_priv(ovra_rm_request *r, ovra_rm_response *resp) {
    return rm_dispatch_handle<OVRA_FWAUTOSIM_HANDLE>(
        r, resp, OVRA_RM_FAM_AUTOSIM, OVRA_FWAUTOSIM_SUB_COUNT, OVRA_FWAUTOSIM_SUB_INIT, _init,
        [&](OVRA_FWAUTOSIM_HANDLE h) -> uint32_t {
            switch (r->sub_id) {
                case OVRA_FWAUTOSIM_SUB_SET:
                    resp->result = ovra_fwautosim_set(h, rm_arg<int32_t>(r, 1));
                    break;
                case OVRA_FWAUTOSIM_SUB_GET:
                    resp->result = ovra_fwautosim_get(h, rm_arg<int32_t *>(r, 1));
                    break;
                case OVRA_FWAUTOSIM_SUB_DEINIT:
                    resp->result = rm_deinit_answer(r, OVRA_RM_FAM_AUTOSIM, h, ovra_fwautosim_deinit(h));
                    break;
                default:
                    return OVRA_RM_UNKNOWN;
            }
            return OVRA_RM_OK;
        });
}

uint32_t ovra_fwautosim_rm_release(void *handle, void *) {
    return rm_release_handle(
        handle, [](void *h) { return ovra_fwautosim_deinit(static_cast<OVRA_FWAUTOSIM_HANDLE>(h)); });
}
