/*
 * OS wrappers of the firmware: tasks, queues, semaphores, mutexes, event-flag
 * groups, timers, memory pools and hardware timers. Every firmware module and
 * every customer application builds its tasks and synchronisation on these.
 *
 * Objects are heap records whose first word is a four-character magic; a
 * deleted object has its magic cleared. Objects are created from attribute
 * records filled by the variable-argument *_setAttrItem calls:
 *
 *     ovra_os_attr attr = NULL;
 *     ovra_os_taskSetAttrItem(&attr, 3, OVRA_OS_ATTR_CREATE, 2, 6,
 *                             OVRA_V(0), OVRA_V("name"), OVRA_V(100));
 *
 * i.e. a count, that many selectors (int), then that many values. Values are
 * read as uintptr_t: pass them through OVRA_V() so that integers and pointers
 * both travel at full width. Selector 0 creates the record, 1 removes it; the
 * create call consumes the record.
 *
 * Results are kernel status codes (OVRA_OS_*), plus 0xFE for a handle or record
 * without the expected magic or an unknown selector. Waits are in kernel ticks
 * (one tick is about 10.185 ms): OVRA_OS_WAIT_FOREVER waits without limit, 0
 * does not wait.
 *
 * Host behaviour worth knowing:
 * - A deleted object (or removed attribute record) has its magic cleared and
 *   its memory kept in a quarantine of the last 1024 records freed, so that a
 *   call with a stale handle answers 0xFE instead of touching freed memory.
 * - Terminating or suspending another task is cooperative: the task stops at
 *   its next OS call (sleep, wait, queue, semaphore, mutex, event...); its
 *   state reads "terminated" at once. A task that ends releases its mutexes.
 * - Threads not created here may use every object; for them taskCurrent is
 *   NULL, get_last_error 10, errno_set 254.
 * - Starting a timer that runs already restarts it from its full duration.
 * - The traced mutex calls take (mutex, file, line); ovra_os_ev_deinit returns
 *   0 on success; ovra_os_ms2ticks is exactly the float/double rule, not a
 *   plain rounding up.
 * - ovra_os_free takes blocks of ovra_os_malloc/calloc/strdup only; SVmem
 *   blocks go back through ovra_os_free_SVmem.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t ovra_os_result;
typedef void *ovra_os_handle; /* any OS object record */
typedef void *ovra_os_attr;   /* any attribute record */

typedef ovra_os_handle ovra_os_task;
typedef ovra_os_handle ovra_os_q;
typedef ovra_os_handle ovra_os_sem;
typedef ovra_os_handle ovra_os_mtx;
typedef ovra_os_handle ovra_os_ev;
typedef ovra_os_handle ovra_os_tmr;
typedef ovra_os_handle ovra_os_mem;
typedef ovra_os_handle ovra_hwTmr;

#define OVRA_V(x) ((uintptr_t)(x))

#define OVRA_OS_WAIT_FOREVER 0xFFFFFFFFu
#define OVRA_OS_NO_WAIT 0u

/* Kernel status codes passed through by the wrappers. */
enum {
    OVRA_OS_SUCCESS = 0x00,
    OVRA_OS_DELETED = 0x01,
    OVRA_OS_POOL_ERROR = 0x02,
    OVRA_OS_PTR_ERROR = 0x03,
    OVRA_OS_WAIT_ERROR = 0x04,
    OVRA_OS_SIZE_ERROR = 0x05,
    OVRA_OS_GROUP_ERROR = 0x06,
    OVRA_OS_NO_EVENTS = 0x07,
    OVRA_OS_OPTION_ERROR = 0x08,
    OVRA_OS_QUEUE_ERROR = 0x09,
    OVRA_OS_QUEUE_EMPTY = 0x0A,
    OVRA_OS_QUEUE_FULL = 0x0B,
    OVRA_OS_SEMAPHORE_ERROR = 0x0C,
    OVRA_OS_NO_INSTANCE = 0x0D,
    OVRA_OS_THREAD_ERROR = 0x0E,
    OVRA_OS_PRIORITY_ERROR = 0x0F,
    OVRA_OS_NO_MEMORY = 0x10,
    OVRA_OS_DELETE_ERROR = 0x11,
    OVRA_OS_RESUME_ERROR = 0x12,
    OVRA_OS_CALLER_ERROR = 0x13,
    OVRA_OS_SUSPEND_ERROR = 0x14,
    OVRA_OS_TIMER_ERROR = 0x15,
    OVRA_OS_TICK_ERROR = 0x16,
    OVRA_OS_ACTIVATE_ERROR = 0x17,
    OVRA_OS_THRESH_ERROR = 0x18,
    OVRA_OS_WAIT_ABORTED = 0x1A,
    OVRA_OS_MUTEX_ERROR = 0x1C,
    OVRA_OS_NOT_AVAILABLE = 0x1D,
    OVRA_OS_NOT_OWNED = 0x1E,
    OVRA_OS_NOT_DONE = 0x20,
    OVRA_OS_CEILING_EXCEEDED = 0x21,
    OVRA_OS_INVALID_CEILING = 0x22,
    OVRA_OS_BAD_MAGIC = 0xFE,
};

/* Attribute selectors shared by every kind. */
#define OVRA_OS_ATTR_CREATE 0
#define OVRA_OS_ATTR_REMOVE 1
#define OVRA_OS_ATTR_NAME 2
#define OVRA_OS_ATTR_LABEL 3

/* ---- tasks (record magic "TASK", attribute "T_AT") ----
 * selectors: 2 name (default "TTASK"), 3 second label, 4 stack buffer, 5 stack
 * size in bytes, 6 priority, 7 preemption threshold, 8 time slice, 9 auto start
 * (0 creates the task suspended). */
#define OVRA_OS_TASK_ATTR_STACK_BUFFER 4
#define OVRA_OS_TASK_ATTR_STACK_SIZE 5
#define OVRA_OS_TASK_ATTR_PRIORITY 6
#define OVRA_OS_TASK_ATTR_PREEMPTION 7
#define OVRA_OS_TASK_ATTR_TIME_SLICE 8
#define OVRA_OS_TASK_ATTR_AUTO_START 9
#define OVRA_OS_TASK_ITEM_STATE 10 /* taskGetItem only */
typedef void (*ovra_os_task_entry)(void *argument);
ovra_os_result ovra_os_taskSetAttrItem(ovra_os_attr *attr, int count, ...);
ovra_os_result ovra_os_taskCreate(ovra_os_task *task, ovra_os_attr *attr, ovra_os_task_entry entry,
                                  void *argument);
ovra_os_task ovra_os_taskCurrent(void);
/* The calling task's handle as a number, or 10 for a thread without a task. */
uintptr_t ovra_os_get_last_error(void);
ovra_os_result ovra_os_taskTerminate(ovra_os_task task);
ovra_os_result ovra_os_taskDelete(ovra_os_task task);
ovra_os_result ovra_os_taskRestart(ovra_os_task task);
ovra_os_result ovra_os_taskResume(ovra_os_task task);
ovra_os_result ovra_os_taskSuspend(ovra_os_task task);
/* selectors 2 name, 5 stack size, 6 priority, 7 preemption threshold, 10 state
 * (0 ready/running, 1 completed, 2 terminated, 3 suspended, 4 sleeping, 5 waiting). */
ovra_os_result ovra_os_taskGetItem(ovra_os_task task, int selector, void *out, uint32_t size);
ovra_os_result ovra_os_taskSetItem(ovra_os_task task, int selector, uintptr_t value);
ovra_os_result ovra_os_taskSleep(uint32_t ticks);
uint32_t ovra_os_ms2ticks(uint32_t ms);
uint32_t ovra_os_ticks_get(void);
ovra_os_result ovra_os_time_ms_get(uint64_t *ms);
/* Per-task last-error pair {module id, code}. set → 254 for a thread without a task. */
ovra_os_result ovra_os_task_errno_set(uint32_t module_id, int32_t code);
int32_t ovra_os_task_errno_get(void);
uint32_t ovra_os_task_errno_module_get(void);

/* ---- queues (magic "QUEU", attribute "Q_AT") ----
 * selectors: 2 name, 3 second label, 4 message size in 32-bit words, 5 message
 * buffer (allocated by the init when none is given), 6 queue size in bytes. */
#define OVRA_OS_Q_ATTR_MSG_WORDS 4
#define OVRA_OS_Q_ATTR_BUFFER 5
#define OVRA_OS_Q_ATTR_SIZE 6
ovra_os_result ovra_os_q_setAttrItem(ovra_os_attr *attr, int count, ...);
ovra_os_result ovra_os_q_init(ovra_os_q *q, ovra_os_attr *attr);
ovra_os_result ovra_os_q_tx(ovra_os_q q, const void *message, uint32_t wait, int to_front);
ovra_os_result ovra_os_q_rx(ovra_os_q q, void *message, uint32_t wait);
ovra_os_result ovra_os_q_reset(ovra_os_q q);
ovra_os_result ovra_os_q_count(ovra_os_q q, uint32_t *count);
ovra_os_result ovra_os_q_deinit(ovra_os_q q);

/* ---- semaphores (magic "SEMA", attribute "S_AT") ----
 * selectors: 2 name, 4 kind (0 counting, 1 two-state, 2 counting up to the
 * ceiling), 5 ceiling, 7 initial count. */
#define OVRA_OS_SEM_ATTR_KIND 4
#define OVRA_OS_SEM_ATTR_CEILING 5
#define OVRA_OS_SEM_ATTR_INITIAL 7
ovra_os_result ovra_os_sem_setAttrItem(ovra_os_attr *attr, int count, ...);
ovra_os_result ovra_os_sem_init(ovra_os_sem *sem, ovra_os_attr *attr);
ovra_os_result ovra_os_sem_get(ovra_os_sem sem, uint32_t wait);
ovra_os_result ovra_os_sem_put(ovra_os_sem sem);
ovra_os_result ovra_os_sem_deinit(ovra_os_sem sem);
ovra_os_result ovra_os_sem_get_traced(ovra_os_sem sem, const char *file, int line);
ovra_os_result ovra_os_sem_put_traced(ovra_os_sem sem, const char *file, int line);

/* ---- mutexes (magic "MTX_", attribute "M_AT") ----
 * selectors: 2 name, 3 label, 4 priority inheritance. */
#define OVRA_OS_MTX_ATTR_INHERIT 4
ovra_os_result ovra_os_mtx_setAttrItem(ovra_os_attr *attr, int count, ...);
ovra_os_result ovra_os_mtx_init(ovra_os_mtx *mtx, ovra_os_attr *attr);
ovra_os_result ovra_os_mtx_get(ovra_os_mtx mtx, uint32_t wait);
ovra_os_result ovra_os_mtx_put(ovra_os_mtx mtx);
ovra_os_result ovra_os_mtx_deinit(ovra_os_mtx mtx);
/* Take or release with an endless wait; a failure is traced with the caller's place. */
ovra_os_result ovra_os_mtx_get_traced(ovra_os_mtx mtx, const char *file, int line);
ovra_os_result ovra_os_mtx_put_traced(ovra_os_mtx mtx, const char *file, int line);
ovra_os_result ovra_os_mtx_lock_ptr(ovra_os_mtx *mtx);
ovra_os_result ovra_os_mtx_unlock_ptr(ovra_os_mtx *mtx);

/* ---- event-flag groups (magic "EVE_", attribute "EVAT") ----
 * set options: 0 OR the bits in, 2 clear the given bits.
 * get options: 0 any bit, 1 any bit and clear, 2 all bits, 3 all bits and clear. */
#define OVRA_OS_EV_OR 0
#define OVRA_OS_EV_OR_CLEAR 1
#define OVRA_OS_EV_AND 2
#define OVRA_OS_EV_AND_CLEAR 3
ovra_os_result ovra_os_ev_setAttrItem(ovra_os_attr *attr, int count, ...);
ovra_os_result ovra_os_ev_init(ovra_os_ev *ev, ovra_os_attr *attr);
ovra_os_result ovra_os_ev_set(ovra_os_ev ev, uint32_t bits, uint32_t option);
ovra_os_result ovra_os_ev_clear(ovra_os_ev ev, uint32_t bits);
ovra_os_result ovra_os_ev_get(ovra_os_ev ev, uint32_t mask, uint32_t option, uint32_t *bits, uint32_t wait);
ovra_os_result ovra_os_ev_deinit(ovra_os_ev ev);

/* ---- timers (magic "TMR_", attribute "TMAT") ----
 * selectors: 2 name (default "TTMR"), 3 second text, 4 callback, 5 callback
 * argument, 6 time in ticks, 7 ticks remaining (get only), 8 periodic, 9 start
 * at creation, 10 state (get only). The callback runs on the timer service
 * thread with (timer, argument). */
#define OVRA_OS_TMR_ATTR_CALLBACK 4
#define OVRA_OS_TMR_ATTR_ARGUMENT 5
#define OVRA_OS_TMR_ATTR_TICKS 6
#define OVRA_OS_TMR_ITEM_REMAINING 7 /* getItem only */
#define OVRA_OS_TMR_ATTR_PERIODIC 8
#define OVRA_OS_TMR_ATTR_AUTO_START 9
#define OVRA_OS_TMR_ITEM_STATE 10 /* getItem only */
typedef void (*ovra_os_tmr_cb)(ovra_os_tmr timer, void *argument);
ovra_os_result ovra_os_tmr_setAttrItem(ovra_os_attr *attr, int count, ...);
ovra_os_result ovra_os_tmr_init(ovra_os_tmr *tmr, ovra_os_attr *attr);
ovra_os_result ovra_os_tmr_start(ovra_os_tmr tmr);
ovra_os_result ovra_os_tmr_stop(ovra_os_tmr tmr);
ovra_os_result ovra_os_tmr_deinit(ovra_os_tmr tmr);
ovra_os_result ovra_os_tmr_setItem(ovra_os_tmr tmr, int selector, uintptr_t value);
ovra_os_result ovra_os_tmr_getItem(ovra_os_tmr tmr, int selector, void *out, uint32_t size);

/* ---- hardware timers (microsecond one-shot or periodic timers) ----
 * Codes of this family: 2 NULL handle, 0xE wrong magic (set_time_us: 0x10),
 * setItem refusals while running 10 callback, 11 argument, 12 duration,
 * 9 periodic; 23 a duration of 0; 14 an unknown selector.
 * selectors: 0 create, 1 remove, 4 callback, 5 callback argument, 6 duration in
 * ticks, 8 duration in microseconds, 9 periodic, 10 start at creation, 12 deferred
 * callback (run in the service task instead of the timer thread). */
#define OVRA_HWTMR_ATTR_CALLBACK 4
#define OVRA_HWTMR_ATTR_ARGUMENT 5
#define OVRA_HWTMR_ATTR_TICKS 6
#define OVRA_HWTMR_ATTR_MICROSECONDS 8
#define OVRA_HWTMR_ATTR_PERIODIC 9
#define OVRA_HWTMR_ATTR_AUTO_START 10
#define OVRA_HWTMR_ATTR_DEFERRED 12
typedef void (*ovra_hwTmr_cb)(void *argument);
ovra_os_result ovra_hwTmr_setAttrItem(ovra_os_attr *attr, int count, ...);
ovra_os_result ovra_hwTmr_init(ovra_hwTmr *tmr, ovra_os_attr *attr);
ovra_os_result ovra_hwTmr_deinit(ovra_hwTmr tmr);
ovra_os_result ovra_hwTmr_start(ovra_hwTmr tmr);
ovra_os_result ovra_hwTmr_stop(ovra_hwTmr tmr);
ovra_os_result ovra_hwTmr_setItem(ovra_hwTmr tmr, int selector, uintptr_t value);
ovra_os_result ovra_hwTmr_set_time_us(ovra_hwTmr tmr, uint32_t unused, uint32_t low, uint32_t high);

/* ---- memory ----
 * The firmware's default pool has a size limit; a failed allocation returns
 * NULL and stores 0x10 in the calling task's error slot. */
void *ovra_os_malloc(size_t size);
void *ovra_os_calloc(size_t size);
ovra_os_result ovra_os_free(void *block);
char *ovra_strdup(const char *text);
/* Customer-application pool. */
void *ovra_os_malloc_SVmem(size_t size);
void ovra_os_free_SVmem(void *block);
ovra_os_result ovra_os_RAMAvail(uint32_t *free_bytes, uint32_t *total_bytes);
/* size 0 takes the default of 0xFB400 bytes; 0 when the pool exists already. */
ovra_os_result ovra_os_mem_default_pool_create(uint32_t size);
/* selectors: 0 total, 1 free, 2 used, 3 peak used, 4 allocations, 5 failures, 6 blocks in use. */
#define OVRA_OS_POOL_TOTAL 0
#define OVRA_OS_POOL_FREE 1
#define OVRA_OS_POOL_USED 2
#define OVRA_OS_POOL_PEAK 3
#define OVRA_OS_POOL_ALLOCATIONS 4
#define OVRA_OS_POOL_FAILURES 5
#define OVRA_OS_POOL_BLOCKS 6
ovra_os_result ovra_os_mem_default_pool_info(uint32_t selector, uint32_t *value);
/* Byte pools over a caller's area (magic "MEM_", attribute "MEAT"):
 * selectors 2 name, 4 base address, 5 size in bytes. */
#define OVRA_OS_MEM_ATTR_BASE 4
#define OVRA_OS_MEM_ATTR_SIZE 5
ovra_os_result ovra_os_mem_setAttrItem(ovra_os_attr *attr, int count, ...);
ovra_os_result ovra_os_mem_init(ovra_os_mem *pool, ovra_os_attr *attr);
void *ovra_os_mem_alloc(ovra_os_mem pool, size_t size);
ovra_os_result ovra_os_mem_release(ovra_os_mem pool, void *block);
ovra_os_result ovra_os_mem_deinit(ovra_os_mem pool);

/* ---- one-call helpers ---- */
ovra_os_ev ovra_os_utils_ev_create(const char *name);
ovra_os_result ovra_os_utils_mtx_get(const char *source, int line, ovra_os_mtx mtx, uint32_t ticks);
ovra_os_result ovra_os_utils_mtx_put(const char *source, int line, ovra_os_mtx mtx);
/* The shared mutex "OVRA", created on first use. */
ovra_os_mtx ovra_os_utils_shared_mtx(void);
ovra_os_result ovra_os_utils_tmr_create(ovra_os_tmr *tmr, uint32_t ms, ovra_os_tmr_cb cb, void *argument);
ovra_os_result ovra_os_utils_tmr_delete(ovra_os_tmr tmr);
ovra_os_result ovra_os_utils_task_delete(ovra_os_task task);

#ifdef __cplusplus
}
#endif
