// Records and helpers shared by the kernel's own files; not for other modules.
#pragma once

#include "platform/kernel/kernel.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

struct kernel_waiter {
    kernel_waiter *next;
    kernel_waiter *prev;
    kernel_waitq *q;
    kernel_thread *thread;
    bool done;
    uint32_t status;
    void *buf;         // queue receive
    const void *cbuf;  // queue send
    int to_front;
    uint32_t mask;  // events
    uint32_t option;
    uint32_t actual;
};

struct kernel_thread {
    uint32_t id = 0;
    kernel_thread *all_next = nullptr;
    kernel_thread *all_prev = nullptr;
    std::condition_variable cv;
    std::string name;
    kernel_entry entry = nullptr;
    void *argument = nullptr;
    size_t stack_size = 0;
    uint32_t priority = 0;
    uint32_t threshold = 0;
    uint32_t time_slice = 0;
    void *owner = nullptr;
    std::atomic<int> state{KERNEL_READY};
    std::atomic<bool> terminate_req{false};
    std::atomic<bool> suspend_req{false};
    bool host_alive = false;  // the host thread has not ended
    bool owner_ref = false;   // not yet deleted by its creator
    bool foreign = false;     // a thread that the kernel did not create
    // The wait in progress and the object lock it waits under (both written
    // by the thread itself with that lock held); others wake it through them.
    kernel_waiter *waiting = nullptr;
    std::atomic<std::mutex *> wait_lock{nullptr};
    std::mutex owned_lock;  // guards the list below; taken after an object lock
    kernel_mutex *owned = nullptr;
};

// Thread records and their lists, timers, pools. Queues, semaphores, mutexes
// and events each have a lock of their own (_lock_of); the order is _klock,
// then an object lock, then a thread's owned_lock.
extern std::mutex _klock;
std::mutex &_lock_of(const void *object);

kernel_thread *_self();
std::chrono::steady_clock::time_point _host_deadline(uint64_t kernel_ns);
uint64_t _ticks_to_ns(uint32_t ticks);
// Stops here when the thread is to end or pause; called with no lock held.
void _checkpoint(kernel_thread *self);
[[noreturn]] void _exit_self(kernel_thread *self);
// Waits under the object lock lk (queued on q, or a plain sleep when q is
// NULL); returns with lk released.
uint32_t _block(std::unique_lock<std::mutex> &lk, kernel_thread *self, kernel_waitq *q, kernel_waiter *w,
                uint32_t wait, uint32_t timeout_status, int state);
// Wakes the timer service to recompute its deadline; called with _klock held.
void _timer_service_kick();
// Wait lists and mutex ownership; called with the object's lock held.
void _complete(kernel_waiter *w, uint32_t status);
void _wake_all(kernel_waitq *q, uint32_t status);
void _own(kernel_mutex *m, kernel_thread *t);
void _disown(kernel_mutex *m);
// Hands a free mutex to its first waiter.
void _mutex_handover(kernel_mutex *m);
