// One-call helpers over the OS wrappers, and the shared mutex "OVRA".
#include "ovra/ovra_trace.h"
#include "runtime/os/os_internal.h"
#include "runtime/os/os_named.h"

#include <mutex>

namespace {
std::mutex _shared_mtx_guard;
ovra_os_mtx _shared_mtx;
}  // namespace

extern "C" {

ovra_os_ev ovra_os_utils_ev_create(const char *name) {
    ovra_os_attr attr = nullptr;
    if (ovra_os_ev_setAttrItem(&attr, 2, OVRA_OS_ATTR_CREATE, OVRA_OS_ATTR_NAME, OVRA_V(0), OVRA_V(name))) {
        if (attr) ovra_os_ev_setAttrItem(&attr, 1, OVRA_OS_ATTR_REMOVE, OVRA_V(0));
        return nullptr;
    }
    ovra_os_ev ev = nullptr;
    if (ovra_os_ev_init(&ev, &attr)) {
        ovra_os_ev_setAttrItem(&attr, 1, OVRA_OS_ATTR_REMOVE, OVRA_V(0));
        return nullptr;
    }
    return ev;
}

ovra_os_result ovra_os_utils_mtx_get(const char *source, int line, ovra_os_mtx mtx, uint32_t ticks) {
    ovra_os_result rc = ovra_os_mtx_get(mtx, ticks);
    if (rc != OVRA_OS_SUCCESS) ovra_trace_emit(source, line, TC_GENERIC, TL_ERROR, "MTX get %d", (int)rc);
    return rc;
}

ovra_os_result ovra_os_utils_mtx_put(const char *source, int line, ovra_os_mtx mtx) {
    ovra_os_result rc = ovra_os_mtx_put(mtx);
    if (rc != OVRA_OS_SUCCESS) ovra_trace_emit(source, line, TC_GENERIC, TL_ERROR, "MTX put %d", (int)rc);
    return rc;
}

ovra_os_mtx ovra_os_utils_shared_mtx(void) {
    std::lock_guard g(_shared_mtx_guard);
    if (_shared_mtx) return _shared_mtx;
    ovra_os_attr attr = nullptr;
    if (ovra_os_mtx_setAttrItem(&attr, 2, OVRA_OS_ATTR_CREATE, OVRA_OS_ATTR_NAME, OVRA_V(0),
                                OVRA_V("OVRA")) ||
        ovra_os_mtx_init(&_shared_mtx, &attr)) {
        if (attr) ovra_os_mtx_setAttrItem(&attr, 1, OVRA_OS_ATTR_REMOVE, OVRA_V(0));
        _shared_mtx = nullptr;
    }
    return _shared_mtx;
}

ovra_os_result ovra_os_utils_tmr_create(ovra_os_tmr *tmr, uint32_t ms, ovra_os_tmr_cb cb, void *argument) {
    if (!tmr) return OVRA_OS_PTR_ERROR;
    return os_tmr_create(tmr, {{OVRA_OS_TMR_ATTR_CALLBACK, cb},
                               {OVRA_OS_TMR_ATTR_ARGUMENT, argument},
                               {OVRA_OS_TMR_ATTR_TICKS, ovra_os_ms2ticks(ms)},
                               {OVRA_OS_TMR_ATTR_AUTO_START, 1}});
}

ovra_os_result ovra_os_utils_tmr_delete(ovra_os_tmr tmr) {
    ovra_os_result rc = ovra_os_tmr_stop(tmr);
    if (rc != OVRA_OS_SUCCESS) return rc;
    return ovra_os_tmr_deinit(tmr);
}

ovra_os_result ovra_os_utils_task_delete(ovra_os_task task) {
    if (task && task == ovra_os_taskCurrent()) return OVRA_OS_CALLER_ERROR;
    ovra_os_result rc = ovra_os_taskTerminate(task);
    if (rc != OVRA_OS_SUCCESS) return rc;
    return ovra_os_taskDelete(task);
}

}  // extern "C"
