/*
 * Host stand-in for the kernel: threads on pthreads, one monotonic tick clock,
 * waits with time-outs, queues, semaphores, mutexes, event flags, timers on a
 * timer service thread, byte pools, interrupt masking and the module manager.
 * The OS wrappers (runtime/os) are its only direct users.
 *
 * Clock: one tick is 10.185 ms of kernel time. kernel_set_time_scale(n) makes
 * every kernel time (ticks, sleeps, timer periods, waits) run n times faster.
 * A wait already in progress keeps its deadline in kernel time and is woken to
 * recompute it when the scale changes.
 *
 * Locking: each queue, semaphore, mutex and event group has a lock of its own
 * (from a fixed table keyed by the object's address), so that objects of
 * different tasks do not contend; thread records, timers and pools share one
 * kernel lock. A blocked thread sleeps on its own condition variable under the
 * lock of the object it waits for and is woken by whoever satisfies it.
 *
 * Threads: priorities and preemption thresholds are recorded and checked, not
 * enforced; the host scheduler runs every ready thread. A thread's stack has the
 * requested size (four times that under sanitizers), at least the system
 * minimum. Threads that the kernel did not create (main, test threads) may call
 * every kernel object; they get an anonymous thread record of their own.
 *
 * Termination and suspension of another thread are cooperative: a host thread
 * cannot be stopped safely at an arbitrary instruction, so the target is marked
 * and stopped at its next kernel call (sleep, any wait, queue, semaphore, mutex,
 * event or thread call). Its state reads "terminated" at once, "suspended" at
 * once unless it is in a wait (then from the end of the wait).
 * A terminated thread ends through pthread_exit (destructors of its frames run)
 * and releases the mutexes it owns. Deleting a thread record that still runs
 * host code is safe: the record is freed when the host thread has ended.
 *
 * Results are the kernel status codes (KERNEL_*).
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

/* ---- status codes ---- */
enum : uint32_t {
    KERNEL_SUCCESS = 0x00,
    KERNEL_DELETED = 0x01,
    KERNEL_POOL_ERROR = 0x02,
    KERNEL_PTR_ERROR = 0x03,
    KERNEL_WAIT_ERROR = 0x04,
    KERNEL_SIZE_ERROR = 0x05,
    KERNEL_GROUP_ERROR = 0x06,
    KERNEL_NO_EVENTS = 0x07,
    KERNEL_OPTION_ERROR = 0x08,
    KERNEL_QUEUE_ERROR = 0x09,
    KERNEL_QUEUE_EMPTY = 0x0A,
    KERNEL_QUEUE_FULL = 0x0B,
    KERNEL_SEMAPHORE_ERROR = 0x0C,
    KERNEL_NO_INSTANCE = 0x0D,
    KERNEL_THREAD_ERROR = 0x0E,
    KERNEL_PRIORITY_ERROR = 0x0F,
    KERNEL_NO_MEMORY = 0x10,
    KERNEL_DELETE_ERROR = 0x11,
    KERNEL_RESUME_ERROR = 0x12,
    KERNEL_CALLER_ERROR = 0x13,
    KERNEL_SUSPEND_ERROR = 0x14,
    KERNEL_TIMER_ERROR = 0x15,
    KERNEL_TICK_ERROR = 0x16,
    KERNEL_ACTIVATE_ERROR = 0x17,
    KERNEL_THRESH_ERROR = 0x18,
    KERNEL_WAIT_ABORTED = 0x1A,
    KERNEL_MUTEX_ERROR = 0x1C,
    KERNEL_NOT_AVAILABLE = 0x1D,
    KERNEL_NOT_OWNED = 0x1E,
    KERNEL_NOT_DONE = 0x20,
    KERNEL_CEILING_EXCEEDED = 0x21,
    KERNEL_INVALID_CEILING = 0x22,
};

#define KERNEL_WAIT_FOREVER 0xFFFFFFFFu
#define KERNEL_NO_WAIT 0u
#define KERNEL_MAX_PRIORITY 255u

/* ---- clock ---- */
inline constexpr double KERNEL_TICK_MS = 10.185;
void kernel_set_time_scale(double n); /* n <= 0 is ignored */
double kernel_time_scale(void);
uint64_t kernel_time_ns(void); /* kernel time since start, scaled */
uint64_t kernel_time_ms(void);
uint32_t kernel_ticks(void); /* ticks since start, wraps at 32 bits */
/* Host time that corresponds to a kernel duration (for callers that wait on
 * something outside the kernel). */
uint64_t kernel_host_ns(uint64_t kernel_ns);

/* ---- threads ---- */
struct kernel_thread;
typedef void (*kernel_entry)(void *argument);
enum kernel_thread_state : int {
    KERNEL_READY = 0,
    KERNEL_COMPLETED = 1,
    KERNEL_TERMINATED = 2,
    KERNEL_SUSPENDED = 3,
    KERNEL_SLEEPING = 4,
    KERNEL_WAITING = 5,
};
struct kernel_thread_params {
    const char *name;
    kernel_entry entry;
    void *argument;
    size_t stack_size; /* bytes as the task is defined */
    uint32_t priority;
    uint32_t threshold;
    uint32_t time_slice;
    int auto_start;
    void *owner; /* the wrapper record, returned by kernel_thread_owner() */
};
/* KERNEL_PRIORITY_ERROR for a priority above 255, KERNEL_THRESH_ERROR for a
 * threshold numerically above the priority, KERNEL_THREAD_ERROR when the host
 * thread cannot be started. The name is copied. */
uint32_t kernel_thread_create(kernel_thread **out, const kernel_thread_params *params);
/* The record of the calling thread; a foreign thread gets an anonymous one. */
kernel_thread *kernel_thread_self(void);
/* The owner given at creation of the calling thread; NULL for a foreign thread. */
void *kernel_thread_current_owner(void);
void *kernel_thread_owner(const kernel_thread *t);
void kernel_thread_set_owner(kernel_thread *t, void *owner);
int kernel_thread_state(const kernel_thread *t);
const char *kernel_thread_name(const kernel_thread *t);
uint32_t kernel_thread_priority(const kernel_thread *t);
uint32_t kernel_thread_threshold(const kernel_thread *t);
/* Changing the priority also sets the threshold to it. */
uint32_t kernel_thread_priority_change(kernel_thread *t, uint32_t priority, uint32_t *old_priority);
uint32_t kernel_thread_threshold_change(kernel_thread *t, uint32_t threshold, uint32_t *old_threshold);
uint32_t kernel_thread_time_slice_change(kernel_thread *t, uint32_t slice, uint32_t *old_slice);
/* Terminating oneself does not return. KERNEL_SUCCESS also for a finished thread. */
uint32_t kernel_thread_terminate(kernel_thread *t);
uint32_t kernel_thread_suspend(kernel_thread *t);
uint32_t kernel_thread_resume(kernel_thread *t);
/* A new thread with the parameters of a finished one (completed or terminated),
 * created suspended; KERNEL_NOT_DONE when the thread has not finished. The old
 * record stays valid until released. */
uint32_t kernel_thread_reset(kernel_thread *t, kernel_thread **fresh);
/* Drops the creator's reference; KERNEL_DELETE_ERROR while the thread has not
 * finished. */
uint32_t kernel_thread_delete(kernel_thread *t);
/* 0 ticks returns at once. */
uint32_t kernel_thread_sleep(uint32_t ticks);
/* Stops the calling thread here when it has been terminated or suspended. */
void kernel_checkpoint(void);

/* ---- wait lists (internal to the kernel, embedded in the objects) ---- */
struct kernel_waiter;
struct kernel_waitq {
    kernel_waiter *head;
    kernel_waiter *tail;
};

/* ---- queues ---- */
struct kernel_queue {
    uint32_t id;
    uint32_t msg_words; /* 1..16 */
    uint8_t *storage;
    uint32_t capacity; /* messages */
    uint32_t count;
    uint32_t head; /* index of the oldest message */
    kernel_waitq senders;
    kernel_waitq receivers;
};
uint32_t kernel_queue_create(kernel_queue *q, uint32_t msg_words, void *storage, uint32_t bytes);
uint32_t kernel_queue_send(kernel_queue *q, const void *msg, uint32_t wait, int to_front);
uint32_t kernel_queue_receive(kernel_queue *q, void *msg, uint32_t wait);
uint32_t kernel_queue_flush(kernel_queue *q);
uint32_t kernel_queue_count(kernel_queue *q, uint32_t *count);
uint32_t kernel_queue_delete(kernel_queue *q);

/* ---- semaphores ---- */
struct kernel_sem {
    uint32_t id;
    uint32_t count;
    kernel_waitq waiters;
};
uint32_t kernel_sem_create(kernel_sem *s, uint32_t initial);
uint32_t kernel_sem_get(kernel_sem *s, uint32_t wait);
/* ceiling 0: no ceiling; KERNEL_CEILING_EXCEEDED when the count would pass it. */
uint32_t kernel_sem_put(kernel_sem *s, uint32_t ceiling);
uint32_t kernel_sem_delete(kernel_sem *s);

/* ---- mutexes (recursive; priority inheritance recorded) ---- */
struct kernel_mutex {
    uint32_t id;
    int inherit;
    kernel_thread *owner;
    uint32_t depth;
    kernel_mutex *owned_next; /* the owner's list of mutexes */
    kernel_mutex *owned_prev;
    kernel_waitq waiters;
};
uint32_t kernel_mutex_create(kernel_mutex *m, int inherit);
uint32_t kernel_mutex_get(kernel_mutex *m, uint32_t wait);
uint32_t kernel_mutex_put(kernel_mutex *m);
uint32_t kernel_mutex_delete(kernel_mutex *m);

/* ---- event flags ---- */
enum { KERNEL_EV_OR = 0, KERNEL_EV_OR_CLEAR = 1, KERNEL_EV_AND = 2, KERNEL_EV_AND_CLEAR = 3 };
struct kernel_events {
    uint32_t id;
    uint32_t flags;
    kernel_waitq waiters;
};
uint32_t kernel_events_create(kernel_events *e);
/* option 0 ORs the bits in, 2 clears the given bits. */
uint32_t kernel_events_set(kernel_events *e, uint32_t bits, uint32_t option);
/* *actual gets the flags that satisfied the request (before any clearing). */
uint32_t kernel_events_get(kernel_events *e, uint32_t mask, uint32_t option, uint32_t *actual, uint32_t wait);
uint32_t kernel_events_delete(kernel_events *e);

/* ---- timers (timer service thread) ----
 * Durations are in kernel nanoseconds. The callback runs on the timer service
 * thread, or is handed to the timer's deferral function when it has one. */
typedef void (*kernel_timer_fn)(void *argument);
typedef int (*kernel_defer_fn)(kernel_timer_fn fn, void *argument); /* 0 when posted */
struct kernel_timer {
    uint32_t id;
    kernel_timer_fn fn;
    void *argument;
    kernel_defer_fn defer;
    uint64_t period_ns; /* 0: one-shot */
    uint64_t deadline;  /* kernel ns */
    uint64_t started;   /* kernel ns of the last (re)start */
    int active;
    int expired;
    int in_callback;
    kernel_timer *next; /* service list, sorted by deadline */
};
uint32_t kernel_timer_create(kernel_timer *t, kernel_timer_fn fn, void *argument);
/* Starts (or restarts) the timer: first expiry after `first_ns`, then every
 * `period_ns` when not 0. KERNEL_TICK_ERROR for a first_ns of 0. */
uint32_t kernel_timer_start(kernel_timer *t, uint64_t first_ns, uint64_t period_ns);
uint32_t kernel_timer_stop(kernel_timer *t);
int kernel_timer_active(const kernel_timer *t);
/* Stops the timer and waits for a callback in progress (unless called from it). */
uint32_t kernel_timer_delete(kernel_timer *t);
/* True on the timer service thread. */
int kernel_in_timer_thread(void);

/* ---- byte pools (first fit over a caller's area) ---- */
struct kernel_byte_pool {
    uint32_t id;
    uint8_t *base;
    size_t size;
    size_t available;
    uint32_t fragments;
};
uint32_t kernel_byte_pool_create(kernel_byte_pool *p, void *base, size_t size);
/* No wait: NULL when the pool has no room. */
void *kernel_byte_allocate(kernel_byte_pool *p, size_t size);
uint32_t kernel_byte_release(kernel_byte_pool *p, void *block);
uint32_t kernel_byte_pool_delete(kernel_byte_pool *p);

/* ---- interrupt masking stand-in ----
 * One process-wide recursive lock: "interrupts off" excludes every other thread
 * that masks them too. Returns the previous posture for the restore. */
uint32_t kernel_int_disable(void);
void kernel_int_restore(uint32_t posture);

/* ---- memory regions ----
 * Simulated physical memory, bounded: a low bank [0, 1 MB) and a DDR bank
 * [0x80000000, +32 MB), both zero at start. A region claims a range of one
 * bank (no overlap with another region); once mapped its virtual address
 * points into the bank. Memory windows copy to and from physical addresses
 * of the banks only: an address outside them fails (KERNEL_PTR_ERROR). */
#define KERNEL_SIM_LOW_BASE 0x00000000u
#define KERNEL_SIM_LOW_SIZE 0x00100000u
#define KERNEL_SIM_DDR_BASE 0x80000000u
#define KERNEL_SIM_DDR_SIZE 0x02000000u
struct kernel_mem_region;
uint32_t kernel_mem_region_create(kernel_mem_region **out, const char *name, uint64_t phys, size_t size,
                                  uint32_t cache_attr);
uint32_t kernel_mem_region_map(kernel_mem_region *r);
/* The mapped region's virtual address (KERNEL_NOT_AVAILABLE before the map). */
uint32_t kernel_mem_region_addr(kernel_mem_region *r, void **vaddr);
uint32_t kernel_mem_region_delete(kernel_mem_region *r);
uint32_t kernel_sim_mem_read(uint64_t phys, void *out, size_t length);
uint32_t kernel_sim_mem_write(uint64_t phys, const void *data, size_t length);

/* ---- module manager stand-in ----
 * An application module is a shared object with a C entry function named
 * KERNEL_MODULE_ENTRY (void entry(void *)) and, optionally, a stop function
 * KERNEL_MODULE_STOP (void stop(void)). Start runs the entry in a new kernel
 * thread; stop calls the stop function, then terminates that thread; unload
 * closes the object (a running module is stopped first). */
#define KERNEL_MODULE_ENTRY "app_module_entry"
#define KERNEL_MODULE_STOP "app_module_stop"
struct kernel_module;
kernel_module *kernel_module_load(const char *path);
uint32_t kernel_module_start(kernel_module *m, size_t stack_size, uint32_t priority, void *argument);
uint32_t kernel_module_stop(kernel_module *m);
uint32_t kernel_module_unload(kernel_module *m);
/* The last dlopen/dlsym failure text of the calling thread, or NULL. */
const char *kernel_module_error(void);
void *kernel_module_symbol(kernel_module *m, const char *name);
