// Software watchdog of customer applications: the task "wDog" wakes on the
// semaphore "wDog", which a periodic hardware timer posts, and counts the
// watched items down. An item that runs out stops its application; when that
// stop fails the module is rebooted.

#include <atomic>
#include <mutex>

#include "ovra/ovra_list.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_power.h"
#include "ovra/ovra_sys.h"
#include "ovra/ovra_trace.h"
#include "runtime/os/os_named.h"

namespace {

constexpr uint32_t kListFlags = 0x18;  // the list does not own the items: removal frees them here
constexpr uint32_t kStackBytes = 2048;
constexpr uint32_t kPriority = 10;
constexpr uint32_t kStopPriority = 9;  // one above the watchdog task
constexpr uint32_t kAppMngPriority = 190;
constexpr int kTaskPrio = 6;
constexpr int kTaskThreshold = 7;

OVRA_LIST_CALLBACKS _wdog_callbacks = {ovra_sys_wdog_item_compare, nullptr};
OVRA_LIST_HANDLE _wdog_list = nullptr;

// Guards the items and the three service handles (the watched items' lock).
std::mutex _wdog_mtx;
bool _started = false;
ovra_os_sem _wdog_sem = nullptr;
ovra_os_task _wdog_task = nullptr;
ovra_hwTmr _wdog_tmr = nullptr;

std::atomic<ovra_sys_app_stop_fn> _app_stop{nullptr};
std::atomic<ovra_sys_app_task_fn> _app_task{nullptr};

ovra_sys_wdog_item *_find_locked(uint32_t key) {
    if (_wdog_list == nullptr) return nullptr;
    int index = ovra_FindItemInList(_wdog_list, &key);
    return index < 0 ? nullptr : static_cast<ovra_sys_wdog_item *>(ovra_GetItemFromList(_wdog_list, index));
}

void _set_prio(ovra_os_task task, uint32_t prio) {
    ovra_os_taskSetItem(task, kTaskPrio, prio);
    ovra_os_taskSetItem(task, kTaskThreshold, prio);
}

// Stops the application with the application manager's task raised above the
// watchdog, so the stop is not starved. true when the stop succeeded.
bool _stop_app(void *owner) {
    ovra_sys_app_stop_fn stop = _app_stop.load();
    if (stop == nullptr) {
        OVRA_TRACE(TC_SYS, TL_ERROR, "wDog: no application manager to stop %p", owner);
        return false;
    }
    ovra_sys_app_task_fn task_fn = _app_task.load();
    ovra_os_task task = task_fn != nullptr ? task_fn() : nullptr;
    if (task != nullptr) {
        ovra_os_taskSetItem(task, kTaskPrio, kStopPriority);
        if (ovra_os_taskSetItem(task, kTaskThreshold, kStopPriority) != OVRA_OS_SUCCESS)
            _set_prio(task, kAppMngPriority);
    }
    int r = stop(owner);
    if (task != nullptr) _set_prio(task, kAppMngPriority);
    if (r != 0) OVRA_TRACE(TC_SYS, TL_ERROR, "wDog: application %p not stopped (%d)", owner, r);
    return r == 0;
}

// Hardware-timer expiry (deferred to the service task): wake the watchdog task.
void _wdog_tmr_cb(void *) {
    std::lock_guard<std::mutex> lock(_wdog_mtx);
    if (_started && _wdog_sem != nullptr) ovra_os_sem_put(_wdog_sem);
}

void _wdog_task_entry(void *) {
    for (;;) {
        ovra_os_sem sem;
        {
            std::lock_guard<std::mutex> lock(_wdog_mtx);
            sem = _started ? _wdog_sem : nullptr;
        }
        if (sem == nullptr || ovra_os_sem_get(sem, OVRA_OS_WAIT_FOREVER) != OVRA_OS_SUCCESS) break;
        if (ovra_sys_wdog_tick() == 0) ovra_sys_watchdog_reboot(0);
        std::lock_guard<std::mutex> lock(_wdog_mtx);
        if (!_started || _wdog_tmr == nullptr) break;
        ovra_hwTmr_start(_wdog_tmr);
    }
}

// Creates semaphore, hardware timer and task; called with _wdog_mtx held.
bool _start_locked(uint32_t period_ms) {
    if (_started) return true;
    ovra_srv_task_create();  // the timer's deferred callback runs there
    ovra_os_result r =
        os_sem_create(&_wdog_sem, {{OVRA_OS_ATTR_NAME, "wDog"}, {OVRA_OS_SEM_ATTR_INITIAL, 0}});
    if (r != OVRA_OS_SUCCESS) {
        OVRA_TRACE(TC_SYS, TL_ERROR, "wDog: semaphore not created (%u)", r);
        return false;
    }
    uint64_t us = static_cast<uint64_t>(period_ms == 0 ? 1 : period_ms) * 1000;
    r = os_hwtmr_create(&_wdog_tmr, {{OVRA_HWTMR_ATTR_CALLBACK, _wdog_tmr_cb},
                                     {OVRA_HWTMR_ATTR_ARGUMENT, 0},
                                     {OVRA_HWTMR_ATTR_MICROSECONDS, us},
                                     {OVRA_HWTMR_ATTR_PERIODIC, 1},
                                     {OVRA_HWTMR_ATTR_DEFERRED, 1}});
    if (r != OVRA_OS_SUCCESS) {
        ovra_os_sem_deinit(_wdog_sem);
        _wdog_sem = nullptr;
        OVRA_TRACE(TC_SYS, TL_ERROR, "wDog: timer not created (%u)", r);
        return false;
    }
    _started = true;  // before the task runs, so it finds the semaphore
    r = os_task_create(&_wdog_task,
                       {{OVRA_OS_ATTR_NAME, "wDog"},
                        {OVRA_OS_TASK_ATTR_STACK_SIZE, kStackBytes},
                        {OVRA_OS_TASK_ATTR_PRIORITY, kPriority},
                        {OVRA_OS_TASK_ATTR_PREEMPTION, kPriority},
                        {OVRA_OS_TASK_ATTR_AUTO_START, 1}},
                       _wdog_task_entry, nullptr);
    if (r != OVRA_OS_SUCCESS) {
        _started = false;
        ovra_hwTmr_deinit(_wdog_tmr);
        _wdog_tmr = nullptr;
        ovra_os_sem_deinit(_wdog_sem);
        _wdog_sem = nullptr;
        OVRA_TRACE(TC_SYS, TL_ERROR, "wDog: task not created (%u)", r);
        return false;
    }
    ovra_hwTmr_start(_wdog_tmr);
    return true;
}

}  // namespace

extern "C" {

int ovra_sys_bool(uint32_t value) {
    return value != 0 ? 1 : 0;
}

void ovra_sys_set_app_manager(ovra_sys_app_stop_fn stop, ovra_sys_app_task_fn task) {
    _app_stop.store(stop);
    _app_task.store(task);
}

int ovra_sys_wdog_item_compare(const void *key, const void *item) {
    if (key == nullptr || item == nullptr) return -1;
    return static_cast<const ovra_sys_wdog_item *>(item)->key == *static_cast<const uint32_t *>(key) ? 0 : -1;
}

int ovra_sys_wdog_item_add(const ovra_sys_wdog_item *item, uint32_t period_ms) {
    if (item == nullptr) return 0;
    std::lock_guard<std::mutex> lock(_wdog_mtx);
    if (_wdog_list == nullptr && ovra_CreateHandleList(&_wdog_list, kListFlags, &_wdog_callbacks) != 1)
        return 0;
    if (_find_locked(item->key) != nullptr) return 0;
    auto *copy = static_cast<ovra_sys_wdog_item *>(ovra_os_malloc(sizeof(ovra_sys_wdog_item)));
    if (copy == nullptr) return 0;
    *copy = *item;
    if (ovra_AddItemIntoList(_wdog_list, copy) < 0) {
        ovra_os_free(copy);
        return 0;
    }
    if (!_start_locked(period_ms)) {
        ovra_PullItemFromList(_wdog_list, ovra_FindItemInList(_wdog_list, &copy->key));
        ovra_os_free(copy);
        return 0;
    }
    return 1;
}

int ovra_sys_wdog_item_remove(uint32_t key) {
    bool last = false;
    {
        std::lock_guard<std::mutex> lock(_wdog_mtx);
        if (_wdog_list == nullptr) return 0;
        int index = ovra_FindItemInList(_wdog_list, &key);
        if (index < 0) return 0;
        ovra_os_free(ovra_PullItemFromList(_wdog_list, index));
        last = ovra_list_item_count(_wdog_list) == 0;
    }
    if (last) ovra_sys_wdog_stop();
    return 1;
}

int ovra_sys_wdog_item_kick(uint32_t key, uint32_t countdown) {
    std::lock_guard<std::mutex> lock(_wdog_mtx);
    ovra_sys_wdog_item *item = _find_locked(key);
    if (item == nullptr) return 0;
    item->countdown = countdown;
    item->armed = 1;
    return 1;
}

int ovra_sys_wdog_item_get(uint32_t key, ovra_sys_wdog_item *out) {
    if (out == nullptr) return 0;
    std::lock_guard<std::mutex> lock(_wdog_mtx);
    ovra_sys_wdog_item *item = _find_locked(key);
    if (item == nullptr) return 0;
    *out = *item;
    return 1;
}

int ovra_sys_wdog_tick(void) {
    std::unique_lock<std::mutex> lock(_wdog_mtx);
    int count = _wdog_list != nullptr ? ovra_list_item_count(_wdog_list) : 0;
    for (int i = 0; i < count; i++) {
        auto *item = static_cast<ovra_sys_wdog_item *>(ovra_GetItemFromList(_wdog_list, i));
        if (item == nullptr || item->enabled == 0 || item->device != 0 || item->armed == 0) continue;
        if (item->countdown > 0 && item->callback != nullptr) {
            uint32_t before = item->countdown--;
            if (before != item->warning) continue;
            ovra_sys_wdog_cb cb = item->callback;
            void *user = item->user_data;
            lock.unlock();
            cb(item, 0, 0, nullptr, user);
            return 1;
        }
        // Expired: disarm first, so a stopped application is not stopped again
        // on the next period while its item is still listed.
        void *owner = item->owner;
        item->armed = 0;
        lock.unlock();
        return _stop_app(owner) ? 1 : 0;
    }
    return 1;
}

int ovra_sys_wdog_stop(void) {
    ovra_os_sem sem;
    ovra_os_task task;
    ovra_hwTmr tmr;
    {
        std::lock_guard<std::mutex> lock(_wdog_mtx);
        if (!_started || _wdog_sem == nullptr || _wdog_task == nullptr || _wdog_tmr == nullptr) return 0;
        sem = _wdog_sem;
        task = _wdog_task;
        tmr = _wdog_tmr;
        _wdog_sem = nullptr;
        _wdog_task = nullptr;
        _wdog_tmr = nullptr;
        _started = false;
    }
    ovra_hwTmr_deinit(tmr);
    ovra_os_sem_deinit(sem);  // a waiting watchdog task wakes with a failure and ends
    if (ovra_os_taskCurrent() == task) {
        // Removing the last item from inside the watchdog's own stop path: the
        // utility task deletes it once it has returned.
        void *t = task;
        ovra_utility_task_post(OVRA_UTIL_DEL_TASK, &t);
    } else {
        ovra_os_taskTerminate(task);
        ovra_os_taskDelete(task);
    }
    return 1;
}

void ovra_sys_watchdog_reboot(uint32_t reason) {
    OVRA_TRACE(TC_SYS, TL_FATAL, "wDog: watchdog reboot, reason %u", reason);
    ovra_reboot_module();
}

}  // extern "C"
