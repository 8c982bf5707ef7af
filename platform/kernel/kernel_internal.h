// Records and helpers shared by the kernel's own files; not for other modules.
#pragma once

#include "platform/kernel/kernel.h"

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
    int state = KERNEL_READY;
    bool terminate_req = false;
    bool suspend_req = false;
    bool host_alive = false;  // the host thread has not ended
    bool owner_ref = false;   // not yet deleted by its creator
    bool foreign = false;     // a thread that the kernel did not create
    kernel_waiter *waiting = nullptr;
    kernel_mutex *owned = nullptr;
};

extern std::mutex _klock;

kernel_thread *_self();
std::chrono::steady_clock::time_point _host_deadline(uint64_t kernel_ns);
uint64_t _ticks_to_ns(uint32_t ticks);
void _checkpoint(std::unique_lock<std::mutex> &lk, kernel_thread *self);
[[noreturn]] void _exit_self(std::unique_lock<std::mutex> &lk, kernel_thread *self);
uint32_t _block(std::unique_lock<std::mutex> &lk, kernel_thread *self, kernel_waitq *q, kernel_waiter *w,
                uint32_t wait, uint32_t timeout_status, int state);
// Wakes the timer service to recompute its deadline; called with _klock held.
void _timer_service_kick();
