// The utility task "utilTask": deletes OS objects on behalf of their owner,
// for example a task that has finished its work and cannot delete itself.

#include <mutex>

#include "ovra/ovra_os.h"
#include "ovra/ovra_sys.h"
#include "ovra/ovra_trace.h"
#include "runtime/os/os_named.h"

namespace {

// {request id, object handle}; the handle field is widened to a pointer.
struct UtilMsg {
    uint32_t id;
    uint32_t reserved;
    void *handle;
};
static_assert(sizeof(UtilMsg) == 16);
constexpr uint32_t kMsgWords = sizeof(UtilMsg) / 4;
constexpr uint32_t kQueueBytes = 10 * sizeof(UtilMsg);  // ten requests
constexpr uint32_t kStackBytes = 2048;
constexpr uint32_t kPriority = 254;
constexpr uint32_t kMaxId = OVRA_UTIL_DEL_HWTMR;
constexpr const char *kSource = "ovra_utility_task";

std::mutex _util_mtx;  // guards start-up
ovra_os_q _util_q = nullptr;
ovra_os_task _util_task = nullptr;

void _delete_object(uint32_t id, void *handle) {
    switch (id) {
        case OVRA_UTIL_DEL_TASK:
            ovra_os_taskTerminate(handle);
            ovra_os_taskDelete(handle);
            break;
        case OVRA_UTIL_DEL_SEM:
            ovra_os_sem_deinit(handle);
            break;
        case OVRA_UTIL_DEL_MTX:
            ovra_os_mtx_deinit(handle);
            break;
        case OVRA_UTIL_DEL_TMR:
            ovra_os_tmr_deinit(handle);
            break;
        case OVRA_UTIL_DEL_Q:
            ovra_os_q_deinit(handle);
            break;
        case OVRA_UTIL_DEL_HWTMR:
            ovra_hwTmr_deinit(handle);
            break;
        default:
            ovra_trace_emit(kSource, __LINE__, TC_SYS, TL_WARNING, "invalid: %d", static_cast<int>(id));
    }
}

void _util_task_entry(void *) {
    for (;;) {
        UtilMsg msg{};
        ovra_os_result r = ovra_os_q_rx(_util_q, &msg, OVRA_OS_WAIT_FOREVER);
        if (r != OVRA_OS_SUCCESS) {
            ovra_os_taskSleep(ovra_os_ms2ticks(2000));
            ovra_trace_emit(kSource, __LINE__, TC_SYS, TL_ERROR, "utility Q ERROR %d", static_cast<int>(r));
            continue;
        }
        uint32_t id = msg.id & 0xFF;
        ovra_trace_emit(kSource, __LINE__, TC_SYS, TL_WARNING, "utility: %d", static_cast<int>(id));
        _delete_object(id, msg.handle);
    }
}

}  // namespace

extern "C" {

int ovra_utility_task_init(void) {
    std::lock_guard<std::mutex> lock(_util_mtx);
    if (_util_task != nullptr) return 1;
    if (_util_q == nullptr &&
        os_q_create(&_util_q, {{OVRA_OS_ATTR_NAME, "utilQ"},
                               {OVRA_OS_Q_ATTR_SIZE, kQueueBytes},
                               {OVRA_OS_Q_ATTR_MSG_WORDS, kMsgWords}}) != OVRA_OS_SUCCESS)
        return 0;
    ovra_os_result r = os_task_create(&_util_task,
                                      {{OVRA_OS_ATTR_NAME, "utilTask"},
                                       {OVRA_OS_TASK_ATTR_STACK_SIZE, kStackBytes},
                                       {OVRA_OS_TASK_ATTR_PRIORITY, kPriority},
                                       {OVRA_OS_TASK_ATTR_PREEMPTION, kPriority},
                                       {OVRA_OS_TASK_ATTR_AUTO_START, 1}},
                                      _util_task_entry, nullptr);
    if (r != OVRA_OS_SUCCESS) {
        ovra_os_q_deinit(_util_q);
        _util_q = nullptr;
        return 0;
    }
    return 1;
}

int ovra_utility_task_post(uint32_t id, void **handle_var) {
    if (handle_var == nullptr || id > kMaxId) return -1;
    if (ovra_utility_task_init() != 1) return 0;
    UtilMsg msg{id, 0, *handle_var};
    *handle_var = nullptr;
    if (ovra_os_q_tx(_util_q, &msg, OVRA_OS_WAIT_FOREVER, 0) != OVRA_OS_SUCCESS) {
        *handle_var = msg.handle;
        return 0;
    }
    return 1;
}

int ovra_utility_delete(uint32_t kind, void **handle_var) {
    return ovra_utility_task_post(kind, handle_var);
}

}  // extern "C"
