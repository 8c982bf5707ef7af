// Host kernel: queues, semaphores, mutexes and event flags.
#include "platform/kernel/kernel_internal.h"

#include <cstring>

namespace {

// Implements four kinds of blocking object on one scheme. A call on a created object takes its
// lock, checks the id word, then finishes at once, returns a code for not waiting, or parks a
// kernel_waiter from its own stack on the object's list through _block. The thread that later lets
// a waiter succeed does the waiter's share under the lock, such as copying the message or noting
// the flags, and then calls _complete, so the woken call does not try again. Create sets the id
// and delete clears it, so that later calls are turned away.
constexpr uint32_t _id_queue = 0x51554555;   // "QUEU"
constexpr uint32_t _id_sem = 0x53454d41;     // "SEMA"
constexpr uint32_t _id_mutex = 0x4d555458;   // "MUTX"
constexpr uint32_t _id_events = 0x45564e54;  // "EVNT"

}  // namespace

// ---- queues ----

namespace {
// Wraps the index, so callers may pass head + count without reducing it. With capacity 4, head 3
// and count 2, index 5 lands in slot 1.
inline uint8_t *_slot(kernel_queue *q, uint32_t index) {
    return q->storage + static_cast<size_t>(index % q->capacity) * q->msg_words * 4u;
}

// The caller must have made sure that count is below capacity; a put into a full ring would
// overwrite a queued message.
void _queue_put(kernel_queue *q, const void *msg, int to_front) {
    size_t bytes = q->msg_words * 4u;
    if (to_front) {
        // Adding capacity before taking one away keeps the unsigned value from going below zero:
        // with capacity 4, head 0 becomes 3.
        q->head = (q->head + q->capacity - 1) % q->capacity;
        std::memcpy(_slot(q, q->head), msg, bytes);
    } else {
        std::memcpy(_slot(q, q->head + q->count), msg, bytes);
    }
    q->count++;
}
}  // namespace

uint32_t kernel_queue_create(kernel_queue *q, uint32_t msg_words, void *storage, uint32_t bytes) {
    if (!q || !storage) return KERNEL_PTR_ERROR;
    if (msg_words < 1 || msg_words > 16) return KERNEL_SIZE_ERROR;
    // Rounds down and leaves the rest of the storage unused: 100 bytes with 3-word messages give
    // 100 / 12 = 8 slots. Storage too small for one message is refused, which also keeps the
    // modulo by capacity valid.
    uint32_t capacity = bytes / (msg_words * 4u);
    if (capacity == 0) return KERNEL_SIZE_ERROR;
    std::lock_guard g(_lock_of(q));
    *q = kernel_queue{};
    q->id = _id_queue;
    q->msg_words = msg_words;
    q->storage = static_cast<uint8_t *>(storage);
    q->capacity = capacity;
    return KERNEL_SUCCESS;
}

uint32_t kernel_queue_send(kernel_queue *q, const void *msg, uint32_t wait, int to_front) {
    if (!q) return KERNEL_QUEUE_ERROR;
    if (!msg) return KERNEL_PTR_ERROR;
    kernel_thread *self = _self();
    _checkpoint(self);
    std::unique_lock lk(_lock_of(q));
    if (q->id != _id_queue) return KERNEL_QUEUE_ERROR;
    // Receivers wait only while nothing is queued, so the message can skip the ring without
    // overtaking another, and to_front makes no difference here.
    if (kernel_waiter *w = q->receivers.head) {  // the queue is empty: hand it over
        std::memcpy(w->buf, msg, q->msg_words * 4u);
        _complete(w, KERNEL_SUCCESS);
        return KERNEL_SUCCESS;
    }
    if (q->count < q->capacity) {
        _queue_put(q, msg, to_front);
        return KERNEL_SUCCESS;
    }
    if (wait == KERNEL_NO_WAIT) return KERNEL_QUEUE_FULL;
    kernel_waiter w{};
    // Only the pointer is stored, so the message is copied when room appears. The sender's buffer
    // stays valid because the sender is blocked in this call until then.
    w.cbuf = msg;
    w.to_front = to_front;
    return _block(lk, self, &q->senders, &w, wait, KERNEL_QUEUE_FULL, KERNEL_WAITING);
}

uint32_t kernel_queue_receive(kernel_queue *q, void *msg, uint32_t wait) {
    if (!q) return KERNEL_QUEUE_ERROR;
    if (!msg) return KERNEL_PTR_ERROR;
    kernel_thread *self = _self();
    _checkpoint(self);
    std::unique_lock lk(_lock_of(q));
    if (q->id != _id_queue) return KERNEL_QUEUE_ERROR;
    if (q->count > 0) {
        std::memcpy(msg, _slot(q, q->head), q->msg_words * 4u);
        q->head = (q->head + 1) % q->capacity;
        q->count--;
        // The freed slot goes straight to the first blocked sender, so the queue stays full while
        // senders wait. The oldest message is already copied out: with A, B queued in two slots
        // and C waiting to go to the front, the caller gets A and the queue becomes C, B.
        if (kernel_waiter *w = q->senders.head) {
            _queue_put(q, w->cbuf, w->to_front);
            _complete(w, KERNEL_SUCCESS);
        }
        return KERNEL_SUCCESS;
    }
    if (wait == KERNEL_NO_WAIT) return KERNEL_QUEUE_EMPTY;
    kernel_waiter w{};
    w.buf = msg;
    return _block(lk, self, &q->receivers, &w, wait, KERNEL_QUEUE_EMPTY, KERNEL_WAITING);
}

// Drops the queued messages but not those of blocked senders, which move into the emptied ring.
// The count may therefore be above zero afterwards: with 4 slots and 6 waiting senders, 4 messages
// are queued and 2 senders go on waiting.
uint32_t kernel_queue_flush(kernel_queue *q) {
    if (!q) return KERNEL_QUEUE_ERROR;
    kernel_thread *self = _self();
    _checkpoint(self);
    std::unique_lock lk(_lock_of(q));
    if (q->id != _id_queue) return KERNEL_QUEUE_ERROR;
    q->count = 0;
    q->head = 0;
    // Senders waited for room: they get it now.
    while (q->count < q->capacity && q->senders.head) {
        // The head is read afresh on each pass, which relies on _complete taking the finished
        // waiter off the list.
        kernel_waiter *w = q->senders.head;
        _queue_put(q, w->cbuf, w->to_front);
        _complete(w, KERNEL_SUCCESS);
    }
    return KERNEL_SUCCESS;
}

uint32_t kernel_queue_count(kernel_queue *q, uint32_t *count) {
    if (!q) return KERNEL_QUEUE_ERROR;
    if (!count) return KERNEL_PTR_ERROR;
    std::lock_guard g(_lock_of(q));
    if (q->id != _id_queue) return KERNEL_QUEUE_ERROR;
    *count = q->count;
    return KERNEL_SUCCESS;
}

uint32_t kernel_queue_delete(kernel_queue *q) {
    if (!q) return KERNEL_QUEUE_ERROR;
    std::lock_guard g(_lock_of(q));
    if (q->id != _id_queue) return KERNEL_QUEUE_ERROR;
    // Cleared under the same lock that the other calls hold when they check it, so no new waiter
    // can join after the lists have been woken.
    q->id = 0;
    _wake_all(&q->senders, KERNEL_DELETED);
    _wake_all(&q->receivers, KERNEL_DELETED);
    return KERNEL_SUCCESS;
}

// ---- semaphores ----

uint32_t kernel_sem_create(kernel_sem *s, uint32_t initial) {
    if (!s) return KERNEL_SEMAPHORE_ERROR;
    std::lock_guard g(_lock_of(s));
    *s = kernel_sem{};
    s->id = _id_sem;
    s->count = initial;
    return KERNEL_SUCCESS;
}

uint32_t kernel_sem_get(kernel_sem *s, uint32_t wait) {
    if (!s) return KERNEL_SEMAPHORE_ERROR;
    kernel_thread *self = _self();
    _checkpoint(self);
    std::unique_lock lk(_lock_of(s));
    if (s->id != _id_sem) return KERNEL_SEMAPHORE_ERROR;
    if (s->count > 0) {
        s->count--;
        return KERNEL_SUCCESS;
    }
    if (wait == KERNEL_NO_WAIT) return KERNEL_NO_INSTANCE;
    kernel_waiter w{};
    return _block(lk, self, &s->waiters, &w, wait, KERNEL_NO_INSTANCE, KERNEL_WAITING);
}

uint32_t kernel_sem_put(kernel_sem *s, uint32_t ceiling) {
    if (!s) return KERNEL_SEMAPHORE_ERROR;
    kernel_thread *self = _self();
    _checkpoint(self);
    std::unique_lock lk(_lock_of(s));
    if (s->id != _id_sem) return KERNEL_SEMAPHORE_ERROR;
    // A waiting thread receives the unit directly. The count stays at 0, so another thread cannot
    // snatch the unit before the woken one runs, and the ceiling is not tested.
    if (kernel_waiter *w = s->waiters.head) {
        _complete(w, KERNEL_SUCCESS);
        return KERNEL_SUCCESS;
    }
    // A ceiling of 0 means no limit. With ceiling 1 the semaphore acts as a binary one: a second
    // put with nobody waiting fails and leaves the count at 1.
    if (ceiling && s->count >= ceiling) return KERNEL_CEILING_EXCEEDED;
    s->count++;
    return KERNEL_SUCCESS;
}

uint32_t kernel_sem_delete(kernel_sem *s) {
    if (!s) return KERNEL_SEMAPHORE_ERROR;
    std::lock_guard g(_lock_of(s));
    if (s->id != _id_sem) return KERNEL_SEMAPHORE_ERROR;
    s->id = 0;
    _wake_all(&s->waiters, KERNEL_DELETED);
    return KERNEL_SUCCESS;
}

// ---- mutexes ----

uint32_t kernel_mutex_create(kernel_mutex *m, int inherit) {
    if (!m) return KERNEL_MUTEX_ERROR;
    std::lock_guard g(_lock_of(m));
    *m = kernel_mutex{};
    m->id = _id_mutex;
    m->inherit = inherit ? 1 : 0;
    return KERNEL_SUCCESS;
}

uint32_t kernel_mutex_get(kernel_mutex *m, uint32_t wait) {
    if (!m) return KERNEL_MUTEX_ERROR;
    kernel_thread *self = _self();
    _checkpoint(self);
    std::unique_lock lk(_lock_of(m));
    if (m->id != _id_mutex) return KERNEL_MUTEX_ERROR;
    if (!m->owner) {
        _own(m, self);
        return KERNEL_SUCCESS;
    }
    // The owner may take the mutex again without blocking; each such get needs its own put.
    if (m->owner == self) {
        m->depth++;
        return KERNEL_SUCCESS;
    }
    if (wait == KERNEL_NO_WAIT) return KERNEL_NOT_AVAILABLE;
    kernel_waiter w{};
    // No _own call follows the wait, so success from _block has to mean that the releasing thread
    // has already passed ownership on.
    return _block(lk, self, &m->waiters, &w, wait, KERNEL_NOT_AVAILABLE, KERNEL_WAITING);
}

uint32_t kernel_mutex_put(kernel_mutex *m) {
    if (!m) return KERNEL_MUTEX_ERROR;
    kernel_thread *self = _self();
    _checkpoint(self);
    std::unique_lock lk(_lock_of(m));
    if (m->id != _id_mutex) return KERNEL_MUTEX_ERROR;
    if (m->owner != self || m->depth == 0) return KERNEL_NOT_OWNED;
    // Only the outermost put releases. From depth 3, two puts count down to 1 and return, and the
    // third reaches 0 and goes on to the hand-over.
    if (--m->depth > 0) return KERNEL_SUCCESS;
    _disown(m);
    _mutex_handover(m);
    return KERNEL_SUCCESS;
}

uint32_t kernel_mutex_delete(kernel_mutex *m) {
    if (!m) return KERNEL_MUTEX_ERROR;
    std::lock_guard g(_lock_of(m));
    if (m->id != _id_mutex) return KERNEL_MUTEX_ERROR;
    m->id = 0;
    // Unlike put, delete does not ask who the owner is or how deep it is nested, so any thread may
    // end the mutex.
    _disown(m);
    _wake_all(&m->waiters, KERNEL_DELETED);
    return KERNEL_SUCCESS;
}

// ---- event flags ----

namespace {
// A zero mask is a corner case: with KERNEL_EV_AND it is met at once, without it never.
bool _events_satisfied(uint32_t flags, uint32_t mask, uint32_t option) {
    if (option & KERNEL_EV_AND) return (flags & mask) == mask;
    return (flags & mask) != 0;
}
}  // namespace

uint32_t kernel_events_create(kernel_events *e) {
    if (!e) return KERNEL_GROUP_ERROR;
    std::lock_guard g(_lock_of(e));
    *e = kernel_events{};
    e->id = _id_events;
    return KERNEL_SUCCESS;
}

uint32_t kernel_events_set(kernel_events *e, uint32_t bits, uint32_t option) {
    if (!e) return KERNEL_GROUP_ERROR;
    if (option != 0 && option != 2) return KERNEL_OPTION_ERROR;
    kernel_thread *self = _self();
    _checkpoint(self);
    std::unique_lock lk(_lock_of(e));
    if (e->id != _id_events) return KERNEL_GROUP_ERROR;
    // Clearing bits cannot satisfy a waiter, as waits are for set bits only, so the list is not
    // walked.
    if (option == 2) {
        e->flags &= ~bits;
        return KERNEL_SUCCESS;
    }
    e->flags |= bits;
    kernel_waiter *w = e->waiters.head;
    while (w) {
        // Read before _complete, since a completed waiter leaves the list and its memory belongs
        // to the thread being released.
        kernel_waiter *next = w->next;
        if (_events_satisfied(e->flags, w->mask, w->option)) {
            w->actual = e->flags;
            // Flags are consumed in list order, so an earlier waiter can take them from a later
            // one. If two threads wait for bit 1 and the first asked for clearing, setting bit 1
            // releases the first and leaves the second waiting.
            if (w->option & 1) e->flags &= ~w->mask;
            _complete(w, KERNEL_SUCCESS);
        }
        w = next;
    }
    return KERNEL_SUCCESS;
}

uint32_t kernel_events_get(kernel_events *e, uint32_t mask, uint32_t option, uint32_t *actual,
                           uint32_t wait) {
    if (!e) return KERNEL_GROUP_ERROR;
    if (!actual) return KERNEL_PTR_ERROR;
    if (option > 3) return KERNEL_OPTION_ERROR;
    kernel_thread *self = _self();
    _checkpoint(self);
    std::unique_lock lk(_lock_of(e));
    if (e->id != _id_events) return KERNEL_GROUP_ERROR;
    if (_events_satisfied(e->flags, mask, option)) {
        *actual = e->flags;
        // The caller sees the flags as they were before clearing: with flags 7 and mask 3, actual
        // is 7 and 4 remains set.
        if (option & 1) e->flags &= ~mask;
        return KERNEL_SUCCESS;
    }
    if (wait == KERNEL_NO_WAIT) return KERNEL_NO_EVENTS;
    kernel_waiter w{};
    w.mask = mask;
    w.option = option;
    uint32_t rc = _block(lk, self, &e->waiters, &w, wait, KERNEL_NO_EVENTS, KERNEL_WAITING);
    // On a timeout or deletion the caller's variable is left untouched; w.actual is filled in by
    // kernel_events_set only.
    if (rc == KERNEL_SUCCESS) *actual = w.actual;
    return rc;
}

uint32_t kernel_events_delete(kernel_events *e) {
    if (!e) return KERNEL_GROUP_ERROR;
    std::lock_guard g(_lock_of(e));
    if (e->id != _id_events) return KERNEL_GROUP_ERROR;
    e->id = 0;
    _wake_all(&e->waiters, KERNEL_DELETED);
    return KERNEL_SUCCESS;
}
