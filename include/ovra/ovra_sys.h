/*
 * System services of the runtime:
 * - the utility task "utilTask" (queue "utilQ"), which deletes OS objects on
 *   behalf of their owner, e.g. a task that cannot delete itself;
 * - the service task "TaskSrvc" (queue "taskSrvQ"), which runs deferred
 *   functions {function, argument 1, argument 2} in order (the hardware
 *   timers post their deferred callbacks here);
 * - the software watchdog: task "wDog", semaphore "wDog" and a periodic
 *   hardware timer, counting down the watched items of customer applications.
 *
 * Callers: the start-up task, the OS wrappers (hardware timers), the virtual
 * SIM task, the application manager. Implemented in runtime/sys/.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- utility task ---- */
enum {
    OVRA_UTIL_DEL_TASK = 0,  /* ovra_os_taskTerminate + ovra_os_taskDelete */
    OVRA_UTIL_DEL_SEM = 1,   /* ovra_os_sem_deinit */
    OVRA_UTIL_DEL_MTX = 2,   /* ovra_os_mtx_deinit */
    OVRA_UTIL_DEL_TMR = 3,   /* ovra_os_tmr_deinit */
    OVRA_UTIL_DEL_Q = 4,     /* ovra_os_q_deinit */
    OVRA_UTIL_DEL_HWTMR = 5, /* ovra_hwTmr_deinit */
};

/* 1 when the utility task runs (also when it already did), 0 when it cannot start. */
int ovra_utility_task_init(void);
/* Moves the handle out of *handle_var (which becomes NULL) and queues its
 * deletion. 1 queued; 0 the task cannot start or the queue refused (the handle
 * is put back); -1 a NULL pointer or an id above 5. */
int ovra_utility_task_post(uint32_t id, void **handle_var);
/* The same request under the name the application-side callers use. */
int ovra_utility_delete(uint32_t kind, void **handle_var);

/* ---- service task ---- */
typedef void (*ovra_srv_task_fn)(void *argument1, void *argument2);
/* 1 when "TaskSrvc" was created (or already runs), 0 otherwise. */
int ovra_srv_task_create(void);
/* Queues fn(argument1, argument2) without waiting. 1 queued; 0 for a NULL
 * function, a service task that is not running or a full queue. */
int ovra_srv_task_post(ovra_srv_task_fn fn, void *argument1, void *argument2);

/* ---- software watchdog ---- */
typedef void (*ovra_sys_wdog_cb)(void *item, uint32_t event, uint16_t size, void *data, void *user_data);

/* A watched item. Every watchdog period an enabled, armed item without a bound
 * device counts down by one; when the count before the step equals the warning
 * value the callback is told (event 0); at 0 (or with no callback) the owning
 * application is stopped. */
typedef struct ovra_sys_wdog_item {
    void *owner;    /* the customer application stopped on expiry */
    int32_t device; /* bound device descriptor; 0 for none */
    uint32_t key;   /* identifies the item (ovra_sys_wdog_item_compare) */
    uint8_t enabled;
    uint8_t armed;
    uint16_t reserved;
    uint32_t countdown;
    uint32_t warning;
    ovra_sys_wdog_cb callback;
    void *user_data;
} ovra_sys_wdog_item;

/* Copies the item into the watched list (its key must be new) and starts the
 * watchdog with the period when it is not running. 1 added, 0 failure. */
int ovra_sys_wdog_item_add(const ovra_sys_wdog_item *item, uint32_t period_ms);
/* Removes the item with that key; the last removal stops the watchdog. 1 removed, 0 not found. */
int ovra_sys_wdog_item_remove(uint32_t key);
/* Reloads the countdown of the item with that key. 1 done, 0 not found. */
int ovra_sys_wdog_item_kick(uint32_t key, uint32_t countdown);
/* Copies the item with that key out. 1 found, 0 not. */
int ovra_sys_wdog_item_get(uint32_t key, ovra_sys_wdog_item *out);
/* key: pointer to a uint32_t. 0 when the item exists and its key matches, -1 otherwise. */
int ovra_sys_wdog_item_compare(const void *key, const void *item);
/* One countdown step over the items; 0 when an application could not be stopped
 * (the watchdog task then reboots the module), 1 otherwise. */
int ovra_sys_wdog_tick(void);
/* 1 when the running watchdog was torn down, 0 when it was not running. */
int ovra_sys_wdog_stop(void);
/* Logs the reason and restarts the module. */
void ovra_sys_watchdog_reboot(uint32_t reason);

/* Registration point of the application manager (stop an application; its
 * task, whose priority the stop raises). A NULL stop makes every stop fail. */
typedef int (*ovra_sys_app_stop_fn)(void *application);
typedef void *(*ovra_sys_app_task_fn)(void);
void ovra_sys_set_app_manager(ovra_sys_app_stop_fn stop, ovra_sys_app_task_fn task);

/* 1 for a non-zero value, 0 for zero. */
int ovra_sys_bool(uint32_t value);

#ifdef __cplusplus
}
#endif
