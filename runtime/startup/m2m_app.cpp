#include "runtime/startup/m2m_app.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "ovra/ovra_trace.h"
#include "runtime/os/os_named.h"
#include "runtime/startup/startup_steps.h"

namespace {

constinit std::atomic<ovra_os_task> _task{nullptr};
constinit std::atomic<uint64_t> _passes{0};
constinit std::atomic<const startup_table *> _table{nullptr};

// Lets the host harness wait for the main loop without polling the log.
struct LoopGate {
    std::mutex mtx;
    std::condition_variable cv;
    bool reached = false;
};
LoopGate &_gate() {
    static LoopGate *g = new LoopGate();
    return *g;
}

void _run_steps(std::span<const startup_step> steps) {
    for (const startup_step &step : steps) {
        if (step.run == nullptr) {
            OVRA_TRACE(TC_GENERIC, TL_WARNING, "m2m_app: %s absent", step.name);
        } else if (step.run() == 1) {
            OVRA_TRACE(TC_GENERIC, TL_LOG, "m2m_app: %s up", step.name);
        } else {
            OVRA_TRACE(TC_GENERIC, TL_ERROR, "m2m_app: %s failed", step.name);
        }
    }
}

void _run_loop_steps(std::span<const startup_loop_step> steps, uint64_t pass) {
    for (const startup_loop_step &step : steps) {
        if (step.run != nullptr)
            step.run(pass);
        else if (pass == 0)
            OVRA_TRACE(TC_GENERIC, TL_WARNING, "m2m_app: %s absent", step.name);
    }
}

void _m2m_app_main(void *) {
    const startup_table &table = *_table.load();
    OVRA_TRACE(TC_GENERIC, TL_LOG, "m2m_app: start-up");
    _run_steps(table.steps);
    OVRA_TRACE(TC_GENERIC, TL_LOG, "m2m_app: start-up done");
    {
        LoopGate &g = _gate();
        std::lock_guard<std::mutex> lock(g.mtx);
        g.reached = true;
        g.cv.notify_all();
    }
    for (uint64_t pass = 0;; pass++) {
        _run_loop_steps(table.before_sleep, pass);
        OVRA_TRACE(TC_GENERIC, TL_LOG, "Cnt M2M main [%llu]", static_cast<unsigned long long>(pass));
        _passes.store(pass + 1);
        ovra_os_taskSleep(ovra_os_ms2ticks(STARTUP_LOOP_SLEEP_MS));
        _run_loop_steps(table.after_sleep, pass);
    }
}

}  // namespace

ovra_os_result m2m_app_create(const startup_table *table) {
    if (table == nullptr) return OVRA_OS_PTR_ERROR;
    if (_task.load() != nullptr) return OVRA_OS_THREAD_ERROR;
    _table.store(table);
    {
        LoopGate &g = _gate();
        std::lock_guard<std::mutex> lock(g.mtx);
        g.reached = false;
    }
    _passes.store(0);
    ovra_os_task task = nullptr;
    ovra_os_result r = os_task_create(&task,
                                      {{OVRA_OS_ATTR_NAME, M2M_APP_TASK_NAME},
                                       {OVRA_OS_TASK_ATTR_STACK_SIZE, M2M_APP_STACK_SIZE},
                                       {OVRA_OS_TASK_ATTR_PRIORITY, M2M_APP_PRIORITY},
                                       {OVRA_OS_TASK_ATTR_PREEMPTION, M2M_APP_PRIORITY},
                                       {OVRA_OS_TASK_ATTR_AUTO_START, 1}},
                                      _m2m_app_main, nullptr);
    if (r != OVRA_OS_SUCCESS) return r;
    _task.store(task);
    return OVRA_OS_SUCCESS;
}

ovra_os_result m2m_app_stop(void) {
    ovra_os_task task = _task.exchange(nullptr);
    if (task == nullptr) return OVRA_OS_PTR_ERROR;
    ovra_os_result r = ovra_os_taskTerminate(task);
    if (r == OVRA_OS_SUCCESS) r = ovra_os_taskDelete(task);
    return r;
}

uint64_t m2m_app_loop_passes(void) {
    return _passes.load();
}

int m2m_app_wait_main_loop(uint32_t timeout_ms) {
    LoopGate &g = _gate();
    std::unique_lock<std::mutex> lock(g.mtx);
    return g.cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return g.reached; }) ? 1 : 0;
}
