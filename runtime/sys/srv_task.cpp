// The service task "TaskSrvc": runs deferred functions {function, argument 1,
// argument 2} posted to "taskSrvQ", one after the other in posting order.

#include <mutex>

#include "ovra/ovra_os.h"
#include "ovra/ovra_sys.h"
#include "ovra/ovra_trace.h"
#include "runtime/os/os_hwtmr.h"
#include "runtime/os/os_named.h"

namespace {

// Three words on the module; widened to pointers here.
struct SrvMsg {
    ovra_srv_task_fn fn;
    void *argument1;
    void *argument2;
};
static_assert(sizeof(SrvMsg) == 24);
constexpr uint32_t kMsgWords = sizeof(SrvMsg) / 4;
constexpr uint32_t kQueueBytes = 30 * sizeof(SrvMsg);  // thirty requests
constexpr uint32_t kStackBytes = 2048;
constexpr uint32_t kPriority = 10;

std::mutex _srv_mtx;  // guards start-up
ovra_os_q _srv_q = nullptr;
ovra_os_task _srv_task = nullptr;

void _srv_task_entry(void *) {
    for (;;) {
        SrvMsg msg{};
        ovra_os_result r = ovra_os_q_rx(_srv_q, &msg, OVRA_OS_WAIT_FOREVER);
        if (r != OVRA_OS_SUCCESS) {
            OVRA_TRACE(TC_SYS, TL_ERROR, "taskSrvc_Q ERROR %d", static_cast<int>(r));
            ovra_os_taskSleep(ovra_os_ms2ticks(1000));
            continue;
        }
        if (msg.fn != nullptr) msg.fn(msg.argument1, msg.argument2);
    }
}

// Deferred hardware-timer callbacks fn(argument) ride on the service task.
void _run_deferred(void *fn, void *argument) {
    reinterpret_cast<void (*)(void *)>(fn)(argument);
}
int _defer_hw_timer_cb(void (*fn)(void *), void *argument) {
    return ovra_srv_task_post(_run_deferred, reinterpret_cast<void *>(fn), argument) == 1 ? 0 : -1;
}

}  // namespace

extern "C" {

int ovra_srv_task_create(void) {
    std::lock_guard<std::mutex> lock(_srv_mtx);
    if (_srv_task != nullptr) return 1;
    ovra_os_result r = os_q_create(&_srv_q, {{OVRA_OS_ATTR_NAME, "taskSrvQ"},
                                             {OVRA_OS_Q_ATTR_MSG_WORDS, kMsgWords},
                                             {OVRA_OS_Q_ATTR_SIZE, kQueueBytes}});
    if (r != OVRA_OS_SUCCESS) {
        OVRA_TRACE(TC_SYS, TL_ERROR, "taskSrvQ not created (%u)", r);
        return 0;
    }
    r = os_task_create(&_srv_task,
                       {{OVRA_OS_ATTR_NAME, "TaskSrvc"},
                        {OVRA_OS_TASK_ATTR_STACK_SIZE, kStackBytes},
                        {OVRA_OS_TASK_ATTR_PRIORITY, kPriority},
                        {OVRA_OS_TASK_ATTR_PREEMPTION, kPriority},
                        {OVRA_OS_TASK_ATTR_AUTO_START, 1}},
                       _srv_task_entry, nullptr);
    if (r != OVRA_OS_SUCCESS) {
        ovra_os_q_deinit(_srv_q);
        _srv_q = nullptr;
        OVRA_TRACE(TC_SYS, TL_ERROR, "TaskSrvc not created (%u)", r);
        return 0;
    }
    ovra_hwTmr_set_deferral(_defer_hw_timer_cb);
    return 1;
}

int ovra_srv_task_post(ovra_srv_task_fn fn, void *argument1, void *argument2) {
    if (fn == nullptr) return 0;
    ovra_os_q q;
    {
        std::lock_guard<std::mutex> lock(_srv_mtx);
        q = _srv_task != nullptr ? _srv_q : nullptr;
    }
    if (q == nullptr) return 0;
    SrvMsg msg{fn, argument1, argument2};
    return ovra_os_q_tx(q, &msg, OVRA_OS_NO_WAIT, 0) == OVRA_OS_SUCCESS ? 1 : 0;
}

}  // extern "C"
