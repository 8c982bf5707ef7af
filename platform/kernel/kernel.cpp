// Host kernel: clock, threads and wait lists (the synchronisation objects
// are in kernel_sync.cpp).
#include "platform/kernel/kernel_internal.h"

#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

std::mutex _klock;

namespace {

// Object locks: a fixed table, so that a lock's address stays valid whatever
// becomes of the object (a waker may hold it after the waiter has gone).
constexpr size_t _object_locks = 128;
struct alignas(64) _object_lock {
    std::mutex m;
};
std::array<_object_lock, _object_locks> _locks;

constexpr uint32_t _id_thread = 0x54485244;  // "THRD"

// ---- clock ----
// Read on every timed call, changed by a scale change only: readers take no
// lock and retry when a change overlapped their read (sequence count odd or
// moved); changes are ordered by _clock_mtx.
struct _clock_state {
    int64_t host_base;
    uint64_t kernel_base;
    double scale;
};
std::mutex _clock_mtx;
std::atomic<uint32_t> _clock_seq{0};
std::atomic<int64_t> _clock_host_base{0};
std::atomic<uint64_t> _clock_kernel_base{0};
std::atomic<double> _clock_scale{1.0};

int64_t _host_now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

_clock_state _clock() {
    static const bool started = [] {
        _clock_host_base.store(_host_now());
        return true;
    }();
    (void)started;
    for (;;) {
        const uint32_t seq = _clock_seq.load(std::memory_order_acquire);
        if (seq & 1) continue;
        _clock_state c{_clock_host_base.load(std::memory_order_relaxed),
                       _clock_kernel_base.load(std::memory_order_relaxed),
                       _clock_scale.load(std::memory_order_relaxed)};
        std::atomic_thread_fence(std::memory_order_acquire);
        if (_clock_seq.load(std::memory_order_relaxed) == seq) return c;
    }
}

// ---- thread records ----
kernel_thread *_all_threads;  // every live record, for wake-ups on a scale change

struct _tls_holder {
    kernel_thread *t = nullptr;
    ~_tls_holder();
};
thread_local _tls_holder _tls;

void _link_all(kernel_thread *t) {
    t->all_prev = nullptr;
    t->all_next = _all_threads;
    if (_all_threads) _all_threads->all_prev = t;
    _all_threads = t;
}

void _unlink_all(kernel_thread *t) {
    if (t->all_prev)
        t->all_prev->all_next = t->all_next;
    else
        _all_threads = t->all_next;
    if (t->all_next) t->all_next->all_prev = t->all_prev;
}

void _release_owned_mutexes(kernel_thread *t);

_tls_holder::~_tls_holder() {
    if (!t) return;
    std::unique_lock lk(_klock);
    _release_owned_mutexes(t);
    t->host_alive = false;
    if (t->state != KERNEL_TERMINATED) t->state = KERNEL_COMPLETED;
    kernel_thread *dead = nullptr;
    if (t->foreign || !t->owner_ref) {
        _unlink_all(t);
        dead = t;
    }
    t = nullptr;
    lk.unlock();
    delete dead;
}

// ---- wait lists ----
void _enqueue(kernel_waitq *q, kernel_waiter *w) {
    w->q = q;
    w->next = nullptr;
    w->prev = q->tail;
    if (q->tail)
        q->tail->next = w;
    else
        q->head = w;
    q->tail = w;
}

void _dequeue(kernel_waiter *w) {
    kernel_waitq *q = w->q;
    if (!q) return;
    if (w->prev)
        w->prev->next = w->next;
    else
        q->head = w->next;
    if (w->next)
        w->next->prev = w->prev;
    else
        q->tail = w->prev;
    w->q = nullptr;
    w->next = w->prev = nullptr;
}

// A hand-over between two threads is much faster when the waiter is still
// running: spin briefly (without the lock) before sleeping on the condition.
// Long enough to span a command's round through the parser and its task
// (tens of microseconds on a loaded host): shorter, each hop of the round
// sleeps and the next wake-up makes the round longer still.
constexpr int64_t _spin_ns = 50000;

bool _spin_for(std::unique_lock<std::mutex> &lk, kernel_waiter *w) {
    static const bool multi_cpu = sysconf(_SC_NPROCESSORS_ONLN) > 1;
    if (!multi_cpu) return false;
    lk.unlock();
    const int64_t until = _host_now() + _spin_ns;
    bool done = false;
    for (int i = 0;; i++) {
        if (__atomic_load_n(&w->done, __ATOMIC_ACQUIRE)) {
            done = true;
            break;
        }
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        if ((i & 63) == 63 && _host_now() > until) break;
    }
    lk.lock();
    return done;
}

bool _finished(const kernel_thread *t) {
    return t->state == KERNEL_COMPLETED || t->state == KERNEL_TERMINATED;
}

// Each mutex under its own lock: the list is read under the thread's.
void _release_owned_mutexes(kernel_thread *t) {
    for (;;) {
        kernel_mutex *m;
        {
            std::lock_guard g(t->owned_lock);
            m = t->owned;
        }
        if (!m) return;
        std::lock_guard g(_lock_of(m));
        if (m->owner != t) continue;  // deleted meanwhile: no longer listed
        _disown(m);
        _mutex_handover(m);
    }
}

// Wakes t where it waits (under that wait's object lock, so that the wake-up
// cannot fall between its check and its sleep); with dequeue, nothing more can
// be handed to it. Called with _klock held, which keeps t's record alive.
void _kick_waiter(kernel_thread *t, bool dequeue) {
    std::mutex *m = t->wait_lock.load();
    if (!m) return;
    std::lock_guard g(*m);
    if (t->wait_lock.load() != m) return;  // moved on: it checks its flags itself
    if (dequeue && t->waiting) _dequeue(t->waiting);
    t->cv.notify_all();
}

// The C library carves the static thread-local blocks of every loaded library
// out of each thread's stack; a task must still get the stack it asked for.
size_t _static_tls_size() {
    static const size_t size = [] {
        size_t total = 0;
        dl_iterate_phdr(
            [](dl_phdr_info *info, size_t, void *data) {
                for (int i = 0; i < info->dlpi_phnum; i++)
                    if (info->dlpi_phdr[i].p_type == PT_TLS)
                        *static_cast<size_t *>(data) +=
                            info->dlpi_phdr[i].p_memsz + info->dlpi_phdr[i].p_align;
                return 0;
            },
            &total);
        // Loaded lazily by the first time-zone conversion and the first task
        // exit, both deep inside a task: load them once here instead.
        tzset();
        dlopen("libgcc_s.so.1", RTLD_NOW | RTLD_NODELETE);
        return total;
    }();
    return size;
}

size_t _host_stack_size(size_t requested) {
#ifdef FIRMWARE_SANITIZE
    // Instrumented frames are several times larger than the firmware's.
    requested = std::max<size_t>(requested * 4, 64 * 1024);
#endif
    requested += _static_tls_size();
    // The host's own library calls inside a task (symbol binding on a first
    // call, stdio, name lookups) need room that the module's C library does not.
    requested += 32 * 1024;
    long min = sysconf(_SC_THREAD_STACK_MIN);
    size_t floor = min > 0 ? static_cast<size_t>(min) : static_cast<size_t>(PTHREAD_STACK_MIN);
    size_t size = std::max(requested, floor);
    long page = sysconf(_SC_PAGESIZE);
    size_t p = page > 0 ? static_cast<size_t>(page) : 4096;
    return (size + p - 1) / p * p;
}

void *_trampoline(void *arg) {
    auto *t = static_cast<kernel_thread *>(arg);
    _tls.t = t;
    _checkpoint(t);  // the start gate of a thread created suspended
    t->entry(t->argument);
    {
        std::unique_lock lk(_klock);
        if (t->state != KERNEL_TERMINATED) t->state = KERNEL_COMPLETED;
    }
    return nullptr;
}

}  // namespace

// ---- internal helpers shared by the kernel's files ----

void _complete(kernel_waiter *w, uint32_t status) {
    _dequeue(w);
    w->status = status;
    __atomic_store_n(&w->done, true, __ATOMIC_RELEASE);
    w->thread->cv.notify_one();
}

void _wake_all(kernel_waitq *q, uint32_t status) {
    while (kernel_waiter *w = q->head) _complete(w, status);
}

void _own(kernel_mutex *m, kernel_thread *t) {
    std::lock_guard g(t->owned_lock);
    m->owner = t;
    m->depth = 1;
    m->owned_prev = nullptr;
    m->owned_next = t->owned;
    if (t->owned) t->owned->owned_prev = m;
    t->owned = m;
}

void _disown(kernel_mutex *m) {
    kernel_thread *t = m->owner;
    if (!t) return;
    std::lock_guard g(t->owned_lock);
    if (m->owned_prev)
        m->owned_prev->owned_next = m->owned_next;
    else
        t->owned = m->owned_next;
    if (m->owned_next) m->owned_next->owned_prev = m->owned_prev;
    m->owned_next = m->owned_prev = nullptr;
    m->owner = nullptr;
    m->depth = 0;
}

// Hands a free mutex to its first waiter.
void _mutex_handover(kernel_mutex *m) {
    if (kernel_waiter *w = m->waiters.head) {
        _own(m, w->thread);
        _complete(w, KERNEL_SUCCESS);
    }
}

std::mutex &_lock_of(const void *object) {
    auto a = reinterpret_cast<uintptr_t>(object);
    return _locks[((a >> 4) ^ (a >> 12)) % _object_locks].m;
}

std::chrono::steady_clock::time_point _host_deadline(uint64_t kernel_ns) {
    const _clock_state c = _clock();
    double delta = (static_cast<double>(kernel_ns) - static_cast<double>(c.kernel_base)) / c.scale;
    int64_t host = c.host_base + static_cast<int64_t>(delta);
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(host));
}

uint64_t _ticks_to_ns(uint32_t ticks) {
    return static_cast<uint64_t>(static_cast<double>(ticks) * KERNEL_TICK_MS * 1e6);
}

kernel_thread *_self() {
    if (kernel_thread *t = _tls.t) return t;
    auto *t = new kernel_thread();
    t->id = _id_thread;
    t->foreign = true;
    t->host_alive = true;
    t->name = "foreign";
    t->state = KERNEL_READY;
    {
        std::lock_guard g(_klock);
        _link_all(t);
    }
    _tls.t = t;
    return t;
}

[[noreturn]] void _exit_self(kernel_thread *self) {
    self->state = KERNEL_TERMINATED;
    _release_owned_mutexes(self);
    pthread_exit(nullptr);
}

void _checkpoint(kernel_thread *self) {
    if (!self->terminate_req.load() && !self->suspend_req.load()) return;
    std::unique_lock lk(_klock);
    for (;;) {
        if (self->terminate_req) {
            lk.unlock();
            _exit_self(self);
        }
        if (self->suspend_req) {
            self->state = KERNEL_SUSPENDED;
            self->cv.wait(lk);
            continue;
        }
        break;
    }
    if (self->state == KERNEL_SUSPENDED) self->state = KERNEL_READY;
}

uint32_t _block(std::unique_lock<std::mutex> &lk, kernel_thread *self, kernel_waitq *q, kernel_waiter *w,
                uint32_t wait, uint32_t timeout_status, int state) {
    w->thread = self;
    w->done = false;
    w->status = timeout_status;
    if (q)
        _enqueue(q, w);
    else
        w->q = nullptr;
    self->state = state;
    self->waiting = w;
    // Published before the flags are read: a terminate or resume either sees
    // where this thread waits or is seen by it below.
    self->wait_lock.store(lk.mutex());
    const bool forever = wait == KERNEL_WAIT_FOREVER;
    const uint64_t deadline = forever ? 0 : kernel_time_ns() + _ticks_to_ns(wait);
    if (q) _spin_for(lk, w);
    while (!w->done) {
        if (self->terminate_req) {
            _dequeue(w);
            self->waiting = nullptr;
            self->wait_lock.store(nullptr);
            lk.unlock();
            _exit_self(self);
        }
        if (forever) {
            self->cv.wait(lk);
            continue;
        }
        if (kernel_time_ns() >= deadline) {
            _dequeue(w);
            w->status = timeout_status;
            w->done = true;
            break;
        }
        self->cv.wait_until(lk, _host_deadline(deadline));
    }
    self->waiting = nullptr;
    self->wait_lock.store(nullptr);
    int expected = state;
    self->state.compare_exchange_strong(expected, KERNEL_READY);
    lk.unlock();
    _checkpoint(self);
    return w->status;
}

// ---- clock ----

void kernel_set_time_scale(double n) {
    if (!(n > 0)) return;
    {
        std::lock_guard g(_clock_mtx);
        const _clock_state c = _clock();
        int64_t now = _host_now();
        _clock_seq.fetch_add(1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        _clock_kernel_base.store(
            c.kernel_base + static_cast<uint64_t>(static_cast<double>(now - c.host_base) * c.scale),
            std::memory_order_relaxed);
        _clock_host_base.store(now, std::memory_order_relaxed);
        _clock_scale.store(n, std::memory_order_relaxed);
        _clock_seq.fetch_add(1, std::memory_order_release);
    }
    std::lock_guard g(_klock);
    for (kernel_thread *t = _all_threads; t; t = t->all_next) {
        t->cv.notify_all();  // a pause in _checkpoint
        _kick_waiter(t, false);
    }
    _timer_service_kick();
}

double kernel_time_scale(void) {
    return _clock().scale;
}

uint64_t kernel_time_ns(void) {
    const _clock_state c = _clock();
    return c.kernel_base + static_cast<uint64_t>(static_cast<double>(_host_now() - c.host_base) * c.scale);
}

uint64_t kernel_time_ms(void) {
    return kernel_time_ns() / 1000000u;
}

uint32_t kernel_ticks(void) {
    return static_cast<uint32_t>(static_cast<double>(kernel_time_ns()) / (KERNEL_TICK_MS * 1e6));
}

uint64_t kernel_host_ns(uint64_t kernel_ns) {
    return static_cast<uint64_t>(static_cast<double>(kernel_ns) / kernel_time_scale());
}

// ---- threads ----

uint32_t kernel_thread_create(kernel_thread **out, const kernel_thread_params *p) {
    if (!out || !p || !p->entry) return KERNEL_PTR_ERROR;
    if (p->priority > KERNEL_MAX_PRIORITY) return KERNEL_PRIORITY_ERROR;
    if (p->threshold > p->priority) return KERNEL_THRESH_ERROR;
    auto *t = new (std::nothrow) kernel_thread();
    if (!t) return KERNEL_NO_MEMORY;
    t->id = _id_thread;
    t->name = p->name ? p->name : "";
    t->entry = p->entry;
    t->argument = p->argument;
    t->stack_size = p->stack_size;
    t->priority = p->priority;
    t->threshold = p->threshold;
    t->time_slice = p->time_slice;
    t->owner = p->owner;
    t->owner_ref = true;
    t->host_alive = true;
    t->suspend_req = !p->auto_start;
    t->state = p->auto_start ? KERNEL_READY : KERNEL_SUSPENDED;

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, _host_stack_size(p->stack_size));
    std::unique_lock lk(_klock);
    _link_all(t);
    pthread_t pt;
    int rc = pthread_create(&pt, &attr, _trampoline, t);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        _unlink_all(t);
        lk.unlock();
        delete t;
        return KERNEL_THREAD_ERROR;
    }
    *out = t;
    return KERNEL_SUCCESS;
}

kernel_thread *kernel_thread_self(void) {
    return _self();
}

void *kernel_thread_current_owner(void) {
    kernel_thread *t = _tls.t;
    if (!t || t->foreign) return nullptr;
    std::lock_guard g(_klock);
    return t->owner;
}

void *kernel_thread_owner(const kernel_thread *t) {
    std::lock_guard g(_klock);
    return t ? t->owner : nullptr;
}

void kernel_thread_set_owner(kernel_thread *t, void *owner) {
    std::lock_guard g(_klock);
    if (t) t->owner = owner;
}

int kernel_thread_state(const kernel_thread *t) {
    std::lock_guard g(_klock);
    return t ? t->state.load() : static_cast<int>(KERNEL_COMPLETED);
}

const char *kernel_thread_name(const kernel_thread *t) {
    return t ? t->name.c_str() : "";
}

uint32_t kernel_thread_priority(const kernel_thread *t) {
    std::lock_guard g(_klock);
    return t ? t->priority : 0;
}

uint32_t kernel_thread_threshold(const kernel_thread *t) {
    std::lock_guard g(_klock);
    return t ? t->threshold : 0;
}

uint32_t kernel_thread_priority_change(kernel_thread *t, uint32_t priority, uint32_t *old_priority) {
    if (!t || t->id != _id_thread) return KERNEL_THREAD_ERROR;
    if (priority > KERNEL_MAX_PRIORITY) return KERNEL_PRIORITY_ERROR;
    kernel_thread *self = _self();
    _checkpoint(self);
    std::unique_lock lk(_klock);
    if (old_priority) *old_priority = t->priority;
    t->priority = priority;
    t->threshold = priority;
    return KERNEL_SUCCESS;
}

uint32_t kernel_thread_threshold_change(kernel_thread *t, uint32_t threshold, uint32_t *old_threshold) {
    if (!t || t->id != _id_thread) return KERNEL_THREAD_ERROR;
    kernel_thread *self = _self();
    _checkpoint(self);
    std::unique_lock lk(_klock);
    if (threshold > t->priority) return KERNEL_THRESH_ERROR;
    if (old_threshold) *old_threshold = t->threshold;
    t->threshold = threshold;
    return KERNEL_SUCCESS;
}

uint32_t kernel_thread_time_slice_change(kernel_thread *t, uint32_t slice, uint32_t *old_slice) {
    if (!t || t->id != _id_thread) return KERNEL_THREAD_ERROR;
    std::lock_guard g(_klock);
    if (old_slice) *old_slice = t->time_slice;
    t->time_slice = slice;
    return KERNEL_SUCCESS;
}

uint32_t kernel_thread_terminate(kernel_thread *t) {
    if (!t || t->id != _id_thread || t->foreign) return KERNEL_THREAD_ERROR;
    kernel_thread *self = _self();
    if (t == self) _exit_self(self);
    _checkpoint(self);
    std::unique_lock lk(_klock);
    if (_finished(t)) return KERNEL_SUCCESS;
    t->terminate_req = true;
    t->state = KERNEL_TERMINATED;
    t->cv.notify_all();     // a pause in _checkpoint
    _kick_waiter(t, true);  // nothing may be handed to it any more
    return KERNEL_SUCCESS;
}

uint32_t kernel_thread_suspend(kernel_thread *t) {
    if (!t || t->id != _id_thread || t->foreign) return KERNEL_THREAD_ERROR;
    kernel_thread *self = _self();
    _checkpoint(self);
    std::unique_lock lk(_klock);
    if (_finished(t)) return KERNEL_SUSPEND_ERROR;
    t->suspend_req = true;
    if (t->state == KERNEL_READY) t->state = KERNEL_SUSPENDED;
    if (t == self) {
        lk.unlock();
        _checkpoint(self);
    }
    return KERNEL_SUCCESS;
}

uint32_t kernel_thread_resume(kernel_thread *t) {
    if (!t || t->id != _id_thread || t->foreign) return KERNEL_THREAD_ERROR;
    kernel_thread *self = _self();
    _checkpoint(self);
    std::unique_lock lk(_klock);
    if (!t->suspend_req) return KERNEL_RESUME_ERROR;
    t->suspend_req = false;
    if (t->state == KERNEL_SUSPENDED) t->state = KERNEL_READY;
    t->cv.notify_all();
    return KERNEL_SUCCESS;
}

uint32_t kernel_thread_reset(kernel_thread *t, kernel_thread **fresh) {
    if (!t || t->id != _id_thread || t->foreign || !fresh) return KERNEL_THREAD_ERROR;
    kernel_thread_params p{};
    {
        kernel_thread *self = _self();
        _checkpoint(self);
        std::unique_lock lk(_klock);
        if (!_finished(t)) return KERNEL_NOT_DONE;
        p.name = nullptr;
        p.entry = t->entry;
        p.argument = t->argument;
        p.stack_size = t->stack_size;
        p.priority = t->priority;
        p.threshold = t->threshold;
        p.time_slice = t->time_slice;
        p.auto_start = 0;
        p.owner = t->owner;
    }
    uint32_t rc = kernel_thread_create(fresh, &p);
    if (rc == KERNEL_SUCCESS) (*fresh)->name = t->name;
    return rc;
}

uint32_t kernel_thread_delete(kernel_thread *t) {
    if (!t || t->id != _id_thread || t->foreign) return KERNEL_THREAD_ERROR;
    kernel_thread *self = _self();
    _checkpoint(self);
    std::unique_lock lk(_klock);
    if (!_finished(t) || t == self) return KERNEL_DELETE_ERROR;
    t->owner_ref = false;
    t->owner = nullptr;
    if (t->host_alive) return KERNEL_SUCCESS;  // freed when its host thread ends
    t->id = 0;
    _unlink_all(t);
    lk.unlock();
    delete t;
    return KERNEL_SUCCESS;
}

uint32_t kernel_thread_sleep(uint32_t ticks) {
    kernel_thread *self = _self();
    _checkpoint(self);
    if (ticks == 0) return KERNEL_SUCCESS;
    std::unique_lock lk(_lock_of(self));
    kernel_waiter w{};
    _block(lk, self, nullptr, &w, ticks, KERNEL_SUCCESS, KERNEL_SLEEPING);
    return KERNEL_SUCCESS;
}

void kernel_checkpoint(void) {
    _checkpoint(_self());
}
