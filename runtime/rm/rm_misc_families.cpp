// Families 11 (hardware timers), 22 (trace) and 31 (system) of applications.
#include "ovra/ovra_os.h"
#include "ovra/ovra_appmng.h"
#include "ovra/ovra_power.h"
#include "ovra/ovra_rm.h"
#include "runtime/rm/rm_dispatchers.h"
#include "ovra/ovra_sys.h"
#include "ovra/ovra_trace.h"
#include "runtime/rm/rm_internal.h"

namespace {

// The firmware timer calls this with the token as its argument. The application's callback is not
// run here: the token leads to a message posted by the client's support task. An expiry carries no
// event code, hence 0.
void _hwtmr_fire(void *token) {
    rm_cb_forward(reinterpret_cast<uintptr_t>(token), 0);
}

void *_hwtmr_of(ovra_rm_request *r) {
    return ovra_rm_client_find_handle(r->client, OVRA_RM_FAM_HWTMR, rm_arg<uintptr_t>(r, 0));
}

// Watchdog items of applications: the client holds a record of the key and
// the callback token; ids given to the application name the record.
struct _wdog_rec {
    // The watchdog item is known to the firmware by this key, which remove and kick read from here
    // and not from the request.
    uint32_t key;
    // Stays 0 from the zeroed allocation when the application gave no callback.
    uintptr_t token;
};

// Same path as _hwtmr_fire, but the watchdog's event value is passed on to the application.
void _wdog_warn(void *, uint32_t event, uint16_t, void *, void *token) {
    rm_cb_forward(reinterpret_cast<uintptr_t>(token), event);
}

// The cast relies on every handle under OVRA_RM_FAM_SYS being a _wdog_rec, as the add request
// records them.
_wdog_rec *_wdog_of(ovra_rm_request *r) {
    return static_cast<_wdog_rec *>(
        ovra_rm_client_find_handle(r->client, OVRA_RM_FAM_SYS, rm_arg<uintptr_t>(r, 0)));
}

}  // namespace

uint32_t ovra_hwTmr_dispatcher_req_priv(ovra_rm_request *r, ovra_rm_response *resp) {
    switch (r->sub_id) {
        case OVRA_HWTMR_SUB_INIT: {
            auto cb = rm_arg<void *>(r, 0);
            if (!cb) return OVRA_RM_INVALID;
            // The token has to exist before the timer, because it is one of the timer's
            // attributes. The timer's handle is tied to it further down, once there is one.
            uintptr_t token = rm_cb_new(OVRA_RM_FAM_HWTMR, r->client, cb, rm_arg<void *>(r, 1));
            ovra_os_attr a = nullptr;
            ovra_hwTmr t = nullptr;
            // The count is followed by that many attribute names and then by their values in the
            // same order: here 5 names, then 5 values, so the third name, the argument, takes the
            // third value, the token. A name added without its value shifts the rest.
            ovra_os_result rc = ovra_hwTmr_setAttrItem(
                &a, 5, OVRA_OS_ATTR_CREATE, OVRA_HWTMR_ATTR_CALLBACK, OVRA_HWTMR_ATTR_ARGUMENT,
                OVRA_HWTMR_ATTR_MICROSECONDS, OVRA_HWTMR_ATTR_PERIODIC, OVRA_V(0), OVRA_V(_hwtmr_fire),
                OVRA_V(token), r->params[2], r->params[3]);
            if (rc == 0) rc = ovra_hwTmr_init(&t, &a);
            resp->result = rc;
            // Nothing is recorded for the client yet, so undoing means only the attributes, if
            // they were made, and the token.
            if (rc != 0) {
                if (a) ovra_hwTmr_setAttrItem(&a, 1, OVRA_OS_ATTR_REMOVE, OVRA_V(0));
                rm_cb_drop(token);
                return OVRA_RM_OK;
            }
            uintptr_t id = 0;
            if (!ovra_rm_client_add_handle(r->client, OVRA_RM_FAM_HWTMR, t, &id)) {
                ovra_hwTmr_deinit(t);
                rm_cb_drop(token);
                resp->result = OVRA_OS_NO_MEMORY;
                return OVRA_RM_OK;
            }
            // The binding lets rm_cb_drop_handle find the token from the timer alone, which
            // ovra_hwTmr_rm_release depends on.
            rm_cb_bind(token, t, id);
            resp->out[0] = id;
            // Started last, when the token is bound and the id known. If the start fails, its code
            // becomes the result but the id in out[0] stays valid, so the application can start
            // the timer again or deinit it.
            if (rm_arg<int>(r, 4)) resp->result = ovra_hwTmr_start(t);
            return OVRA_RM_OK;
        }
        case OVRA_HWTMR_SUB_DEINIT: {
            void *t = _hwtmr_of(r);
            if (!t) return OVRA_RM_INVALID;
            // Taken off the client's list first, so that the client's own release cannot meet a
            // timer that is already deleted.
            ovra_rm_client_remove_handle(r->client, OVRA_RM_FAM_HWTMR, t);
            resp->result = ovra_hwTmr_rm_release(t, nullptr);
            return OVRA_RM_OK;
        }
        case OVRA_HWTMR_SUB_START:
        case OVRA_HWTMR_SUB_STOP: {
            void *t = _hwtmr_of(r);
            if (!t) return OVRA_RM_INVALID;
            resp->result = r->sub_id == OVRA_HWTMR_SUB_START ? ovra_hwTmr_start(t) : ovra_hwTmr_stop(t);
            return OVRA_RM_OK;
        }
        default:
            return OVRA_RM_UNKNOWN;
    }
}

// Serves both the deinit request and the release of a client's leftovers. The token goes before
// the timer, while the handle still names a live object.
uint32_t ovra_hwTmr_rm_release(void *handle, void *) {
    if (!handle) return OVRA_RM_INVALID;
    rm_cb_drop_handle(handle);
    return ovra_hwTmr_deinit(handle) == 0 ? 0 : OVRA_RM_FAILED;
}

uint32_t ovra_trace_dispatcher_req_priv(ovra_rm_request *r, ovra_rm_response *resp) {
    switch (r->sub_id) {
        case OVRA_TRACE_SUB_EMIT: {
            auto text = rm_arg<const char *>(r, 4);
            if (!text) return OVRA_RM_INVALID;
            // The file name is optional and falls back to "app"; the text is not.
            auto file = rm_arg<const char *>(r, 0);
            // The application's text is data, never a format.
            resp->result = ovra_trace_emit(file ? file : "app", rm_arg<int>(r, 1), rm_arg<int>(r, 2),
                                           rm_arg<int>(r, 3), "%s", text);
            return OVRA_RM_OK;
        }
        case OVRA_TRACE_SUB_ENABLE:
            resp->result = ovra_trace_enable(rm_arg<int>(r, 0));
            return OVRA_RM_OK;
        case OVRA_TRACE_SUB_DISABLE:
            resp->result = ovra_trace_disable(rm_arg<int>(r, 0));
            return OVRA_RM_OK;
        default:
            return OVRA_RM_UNKNOWN;
    }
}

uint32_t ovra_sys_dispatcher_req_priv(ovra_rm_request *r, ovra_rm_response *resp) {
    switch (r->sub_id) {
        case OVRA_SYS_SUB_REBOOT:
            OVRA_TRACE(TC_SYS, TL_WARNING, "%s: reboot asked by an application", __func__);
            ovra_reboot_module();
            resp->result = 1;
            return OVRA_RM_OK;
        case OVRA_SYS_SUB_WDOG_ADD: {
            // The record must outlive this request, since its address is the handle behind the
            // application's id. From here on each failing path has to free it.
            auto *rec = static_cast<_wdog_rec *>(ovra_os_calloc(sizeof(_wdog_rec)));
            if (!rec) return OVRA_RM_FAILED;
            rec->key = rm_arg<uint32_t>(r, 0);
            auto cb = rm_arg<void *>(r, 3);
            ovra_sys_wdog_item item{};
            item.owner = ovra_appMng_of_client(r->client);
            item.key = rec->key;
            item.enabled = 1;
            item.armed = 1;
            item.countdown = rm_arg<uint32_t>(r, 1);
            item.warning = rm_arg<uint32_t>(r, 2);
            uintptr_t id = 0;
            // Recorded before the callback is set up because rm_cb_bind needs the id. At this
            // point there is no token, so freeing the record undoes everything.
            if (!ovra_rm_client_add_handle(r->client, OVRA_RM_FAM_SYS, rec, &id)) {
                ovra_os_free(rec);
                return OVRA_RM_FAILED;
            }
            // Without a callback the item keeps the NULL callback and user data of its
            // initializer. With one, the token is bound before the item is added, so that a
            // warning finds its way from the start.
            if (cb) {
                rec->token = rm_cb_new(OVRA_RM_FAM_SYS, r->client, cb, rm_arg<void *>(r, 4));
                rm_cb_bind(rec->token, rec, id);
                item.callback = _wdog_warn;
                item.user_data = reinterpret_cast<void *>(rec->token);
            }
            resp->result = ovra_sys_wdog_item_add(&item, rm_arg<uint32_t>(r, 5));
            // 1 is success here, unlike the OS calls, where 0 is. Any other value is passed to the
            // application after the handle, the token and the record are undone, in that order.
            if (resp->result != 1) {
                ovra_rm_client_remove_handle(r->client, OVRA_RM_FAM_SYS, rec);  // frees nothing of rec
                rm_cb_drop(rec->token);
                ovra_os_free(rec);
                return OVRA_RM_OK;
            }
            resp->out[0] = id;
            return OVRA_RM_OK;
        }
        case OVRA_SYS_SUB_WDOG_REMOVE: {
            _wdog_rec *rec = _wdog_of(r);
            if (!rec) return OVRA_RM_INVALID;
            ovra_rm_client_remove_handle(r->client, OVRA_RM_FAM_SYS, rec);
            // Turns the release's 0 for success into the 1 that the watchdog requests answer, and
            // any failure into 0.
            resp->result = ovra_sys_rm_release(rec, nullptr) == 0 ? 1 : 0;
            return OVRA_RM_OK;
        }
        case OVRA_SYS_SUB_WDOG_KICK: {
            _wdog_rec *rec = _wdog_of(r);
            if (!rec) return OVRA_RM_INVALID;
            resp->result = ovra_sys_wdog_item_kick(rec->key, rm_arg<uint32_t>(r, 1));
            return OVRA_RM_OK;
        }
        default:
            return OVRA_RM_UNKNOWN;
    }
}

uint32_t ovra_sys_rm_release(void *handle, void *) {
    auto *rec = static_cast<_wdog_rec *>(handle);
    if (!rec) return OVRA_RM_INVALID;
    // The key is read before the record is freed, and the item goes before the token it carries.
    // Token and record go even when the item could not be removed; only the answer then becomes
    // OVRA_RM_FAILED.
    int removed = ovra_sys_wdog_item_remove(rec->key);
    rm_cb_drop(rec->token);
    ovra_os_free(rec);
    return removed == 1 ? 0 : OVRA_RM_FAILED;
}
