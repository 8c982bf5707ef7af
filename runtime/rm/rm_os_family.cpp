// Family 7, OS objects of applications: tasks, queues, semaphores, mutexes and
// timers. The objects live in the firmware's memory on this build, so the
// resource manager deletes those an application leaves behind.
#include <cstring>

#include "ovra/ovra_os.h"
#include "ovra/ovra_rm.h"
#include "runtime/rm/rm_dispatchers.h"
#include "ovra/ovra_sys.h"
#include "ovra/ovra_trace.h"
#include "runtime/rm/rm_internal.h"

namespace {

// One client slot holds all five kinds of object, so the kind is read from the object and not from
// the id.
enum class _kind { task, queue, sem, mtx, tmr, unknown };

// Each object starts with a four-character tag. Anything else gives unknown, which matches no
// request. The handle must point to at least four readable bytes, so callers exclude NULL first.
_kind _kind_of(void *h) {
    char m[4];
    // Copied out so that the read needs no alignment. m has no terminator, which is why memcmp
    // with a length of 4 is used and no string function.
    memcpy(m, h, 4);
    if (!memcmp(m, "TASK", 4)) return _kind::task;
    if (!memcmp(m, "QUEU", 4)) return _kind::queue;
    if (!memcmp(m, "SEMA", 4)) return _kind::sem;
    if (!memcmp(m, "MTX_", 4)) return _kind::mtx;
    if (!memcmp(m, "TMR_", 4)) return _kind::tmr;
    return _kind::unknown;
}

// The object the client holds under params[0], when it is of the kind.
void *_obj(ovra_rm_request *r, _kind k) {
    void *h = ovra_rm_client_find_handle(r->client, OVRA_RM_FAM_OS, rm_arg<uintptr_t>(r, 0));
    // A valid id of the wrong kind counts as no object: a queue's id in a semaphore request ends
    // in OVRA_RM_INVALID and never reaches the semaphore calls.
    return h && _kind_of(h) == k ? h : nullptr;
}

// Common end of the create requests: passes on the creation's code and, on success, records the
// object and answers its id. The return value is OVRA_RM_OK on every path, so a caller that must
// know the outcome looks at resp->result.
uint32_t _adopt(ovra_rm_request *r, ovra_rm_response *resp, ovra_os_result rc, void *h,
                ovra_os_result (*undo)(void *)) {
    resp->result = rc;
    if (rc != OVRA_OS_SUCCESS) return OVRA_RM_OK;
    uintptr_t id = 0;
    if (!ovra_rm_client_add_handle(r->client, OVRA_RM_FAM_OS, h, &id)) {
        // Without an id the application could never delete the object, so it is deleted at once by
        // the function for its kind.
        undo(h);
        resp->result = OVRA_OS_NO_MEMORY;
        return OVRA_RM_OK;
    }
    resp->out[0] = id;
    return OVRA_RM_OK;
}

// Used for the delete request, for undoing a create and for the final release, so it has to cope
// with being run by the very task it ends.
ovra_os_result _task_kill(void *t) {
    // A task cannot finish its own deletion, so the utility task is asked to do it. Here 0 means
    // that the request was accepted, not that the task is already gone.
    if (t == ovra_os_taskCurrent())
        return ovra_utility_task_post(OVRA_UTIL_DEL_TASK, &t) == 1 ? 0 : OVRA_OS_CALLER_ERROR;
    // The task is stopped before its object is deleted. Only the result of the deletion is
    // reported.
    ovra_os_taskTerminate(t);
    return ovra_os_taskDelete(t);
}
// This and the next deleters give each kind one function of the same signature, which _adopt,
// _remove and the release can share.
ovra_os_result _q_del(void *q) {
    return ovra_os_q_deinit(q);
}
ovra_os_result _sem_del(void *s) {
    return ovra_os_sem_deinit(s);
}
ovra_os_result _mtx_del(void *m) {
    return ovra_os_mtx_deinit(m);
}
// The callback token is dropped while the handle still names a timer; afterwards an expiry has no
// application to go to.
ovra_os_result _tmr_del(void *t) {
    rm_cb_drop_handle(t);
    return ovra_os_tmr_deinit(t);
}

void _tmr_fire(ovra_os_tmr, void *token) {
    rm_cb_forward(reinterpret_cast<uintptr_t>(token), 0);
}

// Common path of the delete requests; k keeps an id from being deleted as another kind.
uint32_t _remove(ovra_rm_request *r, ovra_rm_response *resp, _kind k, ovra_os_result (*del)(void *)) {
    void *h = _obj(r, k);
    if (!h) return OVRA_RM_INVALID;
    // The handle leaves the client's list whatever del answers, so the final release does not try
    // the object a second time.
    ovra_rm_client_remove_handle(r->client, OVRA_RM_FAM_OS, h);
    resp->result = del(h);
    return OVRA_RM_OK;
}

}  // namespace

uint32_t ovra_os_dispatcher_req_priv(ovra_rm_request *r, ovra_rm_response *resp) {
    // Shared by the create requests: a collects the attributes, h receives the new object.
    // Declared ahead of the switch so that no case label jumps over their initialization.
    ovra_os_attr a = nullptr;
    void *h = nullptr;
    switch (r->sub_id) {
        case OVRA_OS_SUB_TASK_CREATE: {
            auto entry = rm_arg<ovra_os_task_entry>(r, 3);
            if (!entry) return OVRA_RM_INVALID;
            const char *name = rm_arg<const char *>(r, 0);
            // Seven names, then seven values in the same order. params[2] appears twice on purpose
            // of the list: priority and preemption both take it. Entry and its argument are no
            // attributes and go to ovra_os_taskCreate.
            ovra_os_taskSetAttrItem(&a, 7, OVRA_OS_ATTR_CREATE, OVRA_OS_ATTR_NAME,
                                    OVRA_OS_TASK_ATTR_STACK_SIZE, OVRA_OS_TASK_ATTR_PRIORITY,
                                    OVRA_OS_TASK_ATTR_PREEMPTION, OVRA_OS_TASK_ATTR_AUTO_START,
                                    OVRA_OS_ATTR_LABEL, OVRA_V(0), OVRA_V(name ? name : "TTASK"),
                                    r->params[1], r->params[2], r->params[2], r->params[5], OVRA_V("app"));
            ovra_os_result rc = ovra_os_taskCreate(&h, &a, entry, rm_arg<void *>(r, 4));
            // On failure the attribute set made above is removed here; _adopt then only passes the
            // code on.
            if (rc != OVRA_OS_SUCCESS) ovra_os_taskSetAttrItem(&a, 1, OVRA_OS_ATTR_REMOVE, OVRA_V(0));
            return _adopt(r, resp, rc, h, _task_kill);
        }
        case OVRA_OS_SUB_TASK_DELETE:
            return _remove(r, resp, _kind::task, _task_kill);
        case OVRA_OS_SUB_TASK_SLEEP:
            // Takes a time and no object id; it blocks the task that runs this dispatcher.
            resp->result = ovra_os_taskSleep(rm_arg<uint32_t>(r, 0));
            return OVRA_RM_OK;
        case OVRA_OS_SUB_Q_INIT: {
            const char *name = rm_arg<const char *>(r, 0);
            ovra_os_q_setAttrItem(&a, 4, OVRA_OS_ATTR_CREATE, OVRA_OS_ATTR_NAME, OVRA_OS_Q_ATTR_MSG_WORDS,
                                  OVRA_OS_Q_ATTR_SIZE, OVRA_V(0), OVRA_V(name ? name : "TQ"), r->params[1],
                                  r->params[2]);
            ovra_os_result rc = ovra_os_q_init(&h, &a);
            if (rc != OVRA_OS_SUCCESS) ovra_os_q_setAttrItem(&a, 1, OVRA_OS_ATTR_REMOVE, OVRA_V(0));
            return _adopt(r, resp, rc, h, _q_del);
        }
        case OVRA_OS_SUB_Q_TX:
        case OVRA_OS_SUB_Q_RX: {
            void *q = _obj(r, _kind::queue);
            auto msg = rm_arg<void *>(r, 1);
            if (!q || !msg) return OVRA_RM_INVALID;
            // params[3] is read for sending only; receiving uses params[2] alone.
            resp->result = r->sub_id == OVRA_OS_SUB_Q_TX
                               ? ovra_os_q_tx(q, msg, rm_arg<uint32_t>(r, 2), rm_arg<int>(r, 3))
                               : ovra_os_q_rx(q, msg, rm_arg<uint32_t>(r, 2));
            return OVRA_RM_OK;
        }
        case OVRA_OS_SUB_Q_DEINIT:
            return _remove(r, resp, _kind::queue, _q_del);
        case OVRA_OS_SUB_SEM_INIT: {
            const char *name = rm_arg<const char *>(r, 0);
            // The missing name is replaced as for the other kinds. Kind, ceiling and initial count
            // come from params[1] to params[3] unchecked here, so any refusal has to come from
            // ovra_os_sem_init as rc.
            ovra_os_sem_setAttrItem(&a, 5, OVRA_OS_ATTR_CREATE, OVRA_OS_ATTR_NAME, OVRA_OS_SEM_ATTR_KIND,
                                    OVRA_OS_SEM_ATTR_CEILING, OVRA_OS_SEM_ATTR_INITIAL, OVRA_V(0),
                                    OVRA_V(name ? name : "TSEM"), r->params[1], r->params[2], r->params[3]);
            ovra_os_result rc = ovra_os_sem_init(&h, &a);
            if (rc != OVRA_OS_SUCCESS) ovra_os_sem_setAttrItem(&a, 1, OVRA_OS_ATTR_REMOVE, OVRA_V(0));
            return _adopt(r, resp, rc, h, _sem_del);
        }
        case OVRA_OS_SUB_SEM_GET:
        case OVRA_OS_SUB_SEM_PUT: {
            void *s = _obj(r, _kind::sem);
            if (!s) return OVRA_RM_INVALID;
            resp->result = r->sub_id == OVRA_OS_SUB_SEM_GET ? ovra_os_sem_get(s, rm_arg<uint32_t>(r, 1))
                                                            : ovra_os_sem_put(s);
            return OVRA_RM_OK;
        }
        case OVRA_OS_SUB_SEM_DEINIT:
            return _remove(r, resp, _kind::sem, _sem_del);
        case OVRA_OS_SUB_MTX_INIT: {
            const char *name = rm_arg<const char *>(r, 0);
            ovra_os_mtx_setAttrItem(&a, 2, OVRA_OS_ATTR_CREATE, OVRA_OS_ATTR_NAME, OVRA_V(0),
                                    OVRA_V(name ? name : "TMTX"));
            ovra_os_result rc = ovra_os_mtx_init(&h, &a);
            if (rc != OVRA_OS_SUCCESS) ovra_os_mtx_setAttrItem(&a, 1, OVRA_OS_ATTR_REMOVE, OVRA_V(0));
            return _adopt(r, resp, rc, h, _mtx_del);
        }
        case OVRA_OS_SUB_MTX_GET:
        case OVRA_OS_SUB_MTX_PUT: {
            void *m = _obj(r, _kind::mtx);
            if (!m) return OVRA_RM_INVALID;
            resp->result = r->sub_id == OVRA_OS_SUB_MTX_GET ? ovra_os_mtx_get(m, rm_arg<uint32_t>(r, 1))
                                                            : ovra_os_mtx_put(m);
            return OVRA_RM_OK;
        }
        case OVRA_OS_SUB_MTX_DEINIT:
            return _remove(r, resp, _kind::mtx, _mtx_del);
        case OVRA_OS_SUB_TMR_INIT: {
            auto cb = rm_arg<void *>(r, 1);
            // A timer without a callback is refused before a token is made, so there is nothing to
            // undo.
            if (!cb) return OVRA_RM_INVALID;
            const char *name = rm_arg<const char *>(r, 0);
            uintptr_t token = rm_cb_new(OVRA_RM_FAM_OS, r->client, cb, rm_arg<void *>(r, 2));
            // The firmware timer gets _tmr_fire and the token, not the application's callback and
            // argument, which stay with the token. Auto start is fixed at 0; the application's own
            // wish is in params[5] and is honoured further down.
            ovra_os_tmr_setAttrItem(&a, 7, OVRA_OS_ATTR_CREATE, OVRA_OS_ATTR_NAME, OVRA_OS_TMR_ATTR_CALLBACK,
                                    OVRA_OS_TMR_ATTR_ARGUMENT, OVRA_OS_TMR_ATTR_TICKS,
                                    OVRA_OS_TMR_ATTR_PERIODIC, OVRA_OS_TMR_ATTR_AUTO_START, OVRA_V(0),
                                    OVRA_V(name ? name : "TTMR"), OVRA_V(_tmr_fire), OVRA_V(token),
                                    r->params[3], r->params[4], OVRA_V(0));
            ovra_os_result rc = ovra_os_tmr_init(&h, &a);
            // Answered here and not through _adopt, because the token has to be dropped as well.
            if (rc != OVRA_OS_SUCCESS) {
                ovra_os_tmr_setAttrItem(&a, 1, OVRA_OS_ATTR_REMOVE, OVRA_V(0));
                rm_cb_drop(token);
                resp->result = rc;
                return OVRA_RM_OK;
            }
            uint32_t st = _adopt(r, resp, rc, h, _tmr_del);
            // st cannot tell success from refusal, so the result decides. Only then does out[0]
            // hold the id needed for the binding.
            if (resp->result == OVRA_OS_SUCCESS) {
                rm_cb_bind(token, h, resp->out[0]);
                // Started only once the event can reach the application.
                if (rm_arg<int>(r, 5)) resp->result = ovra_os_tmr_start(h);
            }
            return st;
        }
        case OVRA_OS_SUB_TMR_START:
        case OVRA_OS_SUB_TMR_STOP: {
            void *t = _obj(r, _kind::tmr);
            if (!t) return OVRA_RM_INVALID;
            resp->result = r->sub_id == OVRA_OS_SUB_TMR_START ? ovra_os_tmr_start(t) : ovra_os_tmr_stop(t);
            return OVRA_RM_OK;
        }
        case OVRA_OS_SUB_TMR_DEINIT:
            return _remove(r, resp, _kind::tmr, _tmr_del);
        default:
            return OVRA_RM_UNKNOWN;
    }
}

// NULL answers 0 without being read.
int rm_os_is_task(void *handle) {
    return handle && _kind_of(handle) == _kind::task;
}

// The resource manager's release of one OS object an application left.
uint32_t ovra_os_rm_release(void *handle, void *) {
    if (!handle) return OVRA_RM_INVALID;
    ovra_os_result rc;
    // The kind comes from the object's tag, since a release gets only the handle. A task running
    // its own release goes through the utility task in _task_kill.
    switch (_kind_of(handle)) {
        case _kind::task:
            rc = _task_kill(handle);
            break;
        case _kind::queue:
            rc = _q_del(handle);
            break;
        case _kind::sem:
            rc = _sem_del(handle);
            break;
        case _kind::mtx:
            rc = _mtx_del(handle);
            break;
        case _kind::tmr:
            rc = _tmr_del(handle);
            break;
        default:
            // An object without a known tag is left untouched, as no deleter fits it.
            return OVRA_RM_INVALID;
    }
    // The OS code is reduced to 0 or OVRA_RM_FAILED; which error it was is not reported.
    return rc == OVRA_OS_SUCCESS ? 0 : OVRA_RM_FAILED;
}
