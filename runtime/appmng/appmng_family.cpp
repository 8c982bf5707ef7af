// Family 29: applications reach the manager by application name. Start and
// stop go through the manager task, so an application can stop itself.
#include "ovra/ovra_appmng.h"
#include "ovra/ovra_rm.h"
#include "runtime/rm/rm_dispatchers.h"
#include "runtime/rm/rm_internal.h"

uint32_t ovra_appMng_dispatcher_req_priv(ovra_rm_request *r, ovra_rm_response *resp) {
    if (r->sub_id >= OVRA_APPMNG_SUB_COUNT) return OVRA_RM_UNKNOWN;
    auto name = rm_arg<const char *>(r, 0);
    OVRA_APP_HANDLE app = name ? ovra_appMng_getHandleByName(name) : nullptr;
    if (!app) return OVRA_RM_INVALID;
    switch (r->sub_id) {
        case OVRA_APPMNG_SUB_GET_ITEM:
            resp->result =
                ovra_appMng_getItem(app, rm_arg<int>(r, 1), rm_arg<void *>(r, 2), rm_arg<uint32_t>(r, 3));
            break;
        case OVRA_APPMNG_SUB_SET_ITEM:
            resp->result = ovra_appMng_setItem(app, rm_arg<int>(r, 1), r->params[2]);
            break;
        case OVRA_APPMNG_SUB_START:
            resp->result = ovra_appMng_post(app, 0);
            break;
        case OVRA_APPMNG_SUB_STOP:
            resp->result = ovra_appMng_post(app, 1);
            break;
    }
    return OVRA_RM_OK;
}
