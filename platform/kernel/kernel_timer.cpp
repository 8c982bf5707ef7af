// Timer service thread of the host kernel: one sorted list of armed timers.
#include "platform/kernel/kernel_internal.h"

#include <pthread.h>

namespace {

// Runs timer callbacks on one service thread, started by the first create. Starting a timer links
// it into _armed; the service thread sleeps until the head is due, unlinks it, re-arms it if
// periodic, and calls the callback with _klock released. _klock guards the list, the timers and
// the variables on the running callback. Delete relies on in_callback and _done_cv_get to wait for
// a callback in progress.
constexpr uint32_t _id_timer = 0x54494d52;  // "TIMR"

kernel_timer *_armed;  // sorted by deadline
// When the service thread wakes by itself (0 while it runs, ~0 while it waits
// for a first timer): a new head only due later needs no wake-up, which
// spares a timer pushed back at every packet (a keep-alive) a thread hop.
uint64_t _service_wakes_at;
// Never destroyed: the service thread waits on them until the process ends.
std::condition_variable &_service_cv_get() {
    static auto *cv = new std::condition_variable;
    return *cv;
}
std::condition_variable &_done_cv_get() {
    static auto *cv = new std::condition_variable;
    return *cv;
}
std::once_flag _service_once;
pthread_t _service_thread;
bool _service_running;
kernel_timer *_in_callback;  // the timer whose callback runs now
bool _in_callback_deleted;   // ... and it was deleted from inside the callback
thread_local bool _is_service_thread;

void _unarm(kernel_timer *t) {
    for (kernel_timer **p = &_armed; *p; p = &(*p)->next) {
        if (*p == t) {
            *p = t->next;
            break;
        }
    }
    t->next = nullptr;
}

// Equal deadlines fire in the order they were armed, because the search passes entries with the
// same value. The timer must not be on the list already, which is why start calls _unarm first.
void _arm(kernel_timer *t) {
    kernel_timer **p = &_armed;
    while (*p && (*p)->deadline <= t->deadline) p = &(*p)->next;
    t->next = *p;
    *p = t;
    // If the thread sleeps until 500 and the head is now due at 900, it wakes at 500, finds
    // nothing due and sleeps again; a head due at 300 has to wake it.
    if (_armed == t && t->deadline < _service_wakes_at) _service_cv_get().notify_one();
}

void *_service_main(void *) {
    _is_service_thread = true;
    (void)_self();
    std::unique_lock lk(_klock);
    for (;;) {
        kernel_timer *t = _armed;
        if (!t) {
            _service_wakes_at = ~uint64_t{0};
            _service_cv_get().wait(lk);
            _service_wakes_at = 0;
            continue;
        }
        uint64_t now = kernel_time_ns();
        if (t->deadline > now) {
            _service_wakes_at = t->deadline;
            _service_cv_get().wait_until(lk, _host_deadline(t->deadline));
            _service_wakes_at = 0;
            continue;
        }
        _armed = t->next;
        t->next = nullptr;
        if (t->period_ns) {
            t->deadline += t->period_ns;
            // The normal step keeps the phase; after a stall the missed periods are dropped. With
            // deadline 100, period 10 and now 135, the sum 110 is past, so the next deadline is
            // 145.
            if (t->deadline <= now) t->deadline = now + t->period_ns;  // no burst after a stall
            t->started = t->deadline - t->period_ns;
            _arm(t);
        } else {
            t->active = 0;
            t->expired = 1;
        }
        // Copied while locked, because another thread may restart the timer, or the callback
        // delete it, once the lock is released.
        kernel_timer_fn fn = t->fn;
        void *arg = t->argument;
        kernel_defer_fn defer = t->defer;
        t->in_callback = 1;
        _in_callback = t;
        _in_callback_deleted = false;
        lk.unlock();
        // A defer hook that returns 0 has taken the callback over; with any other result, or
        // without a hook, it runs here.
        if (fn && !(defer && defer(fn, arg) == 0)) fn(arg);
        lk.lock();
        // A timer deleted by its own callback may already have been freed by its owner, so it is
        // not touched again.
        if (!_in_callback_deleted) t->in_callback = 0;
        _in_callback = nullptr;
        _done_cv_get().notify_all();
    }
    return nullptr;
}

void _start_service() {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    _service_running = pthread_create(&_service_thread, &attr, _service_main, nullptr) == 0;
    pthread_attr_destroy(&attr);
}

}  // namespace

void _timer_service_kick() {
    _service_cv_get().notify_all();
}

uint32_t kernel_timer_create(kernel_timer *t, kernel_timer_fn fn, void *argument) {
    if (!t) return KERNEL_TIMER_ERROR;
    // The start is tried once per process; if the thread could not be created, every later create
    // fails too.
    std::call_once(_service_once, _start_service);
    if (!_service_running) return KERNEL_TIMER_ERROR;
    std::lock_guard g(_klock);
    *t = kernel_timer{};
    t->id = _id_timer;
    t->fn = fn;
    t->argument = argument;
    return KERNEL_SUCCESS;
}

uint32_t kernel_timer_start(kernel_timer *t, uint64_t first_ns, uint64_t period_ns) {
    if (!t) return KERNEL_TIMER_ERROR;
    if (first_ns == 0) return KERNEL_TICK_ERROR;
    std::lock_guard g(_klock);
    if (t->id != _id_timer) return KERNEL_TIMER_ERROR;
    if (t->active) _unarm(t);
    uint64_t now = kernel_time_ns();
    t->started = now;
    t->deadline = now + first_ns;
    t->period_ns = period_ns;
    t->active = 1;
    t->expired = 0;
    _arm(t);
    return KERNEL_SUCCESS;
}

// Does not wait for a callback that is already running, unlike kernel_timer_delete from another
// thread.
uint32_t kernel_timer_stop(kernel_timer *t) {
    if (!t) return KERNEL_TIMER_ERROR;
    std::lock_guard g(_klock);
    if (t->id != _id_timer) return KERNEL_TIMER_ERROR;
    if (t->active) _unarm(t);
    t->active = 0;
    return KERNEL_SUCCESS;
}

int kernel_timer_active(const kernel_timer *t) {
    std::lock_guard g(_klock);
    return t && t->id == _id_timer && t->active;
}

uint32_t kernel_timer_delete(kernel_timer *t) {
    if (!t) return KERNEL_TIMER_ERROR;
    std::unique_lock lk(_klock);
    if (t->id != _id_timer) return KERNEL_TIMER_ERROR;
    if (t->active) _unarm(t);
    t->active = 0;
    t->id = 0;
    // The service thread must not wait here: it would be waiting for the callback it is itself
    // running.
    if (_is_service_thread) {
        if (_in_callback == t) _in_callback_deleted = true;
    } else {
        _done_cv_get().wait(lk, [t] { return !t->in_callback; });
    }
    return KERNEL_SUCCESS;
}

int kernel_in_timer_thread(void) {
    return _is_service_thread ? 1 : 0;
}
