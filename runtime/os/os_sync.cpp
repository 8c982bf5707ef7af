// Queues, semaphores, mutexes and event-flag groups of the OS wrappers: records
// with their magic and the embedded kernel object.
#include "ovra/ovra_trace.h"
#include "runtime/os/os_internal.h"

namespace {

// ---- shared by the named kinds ----
struct _named_attr {
    uint32_t magic;
    char *name;
    char *label;
};

uint32_t _apply_text(_named_attr *a, int selector, uintptr_t value) {
    char **slot = selector == 2 ? &a->name : &a->label;
    _os_text_free(*slot);
    *slot = _os_text_dup(reinterpret_cast<const char *>(value));
    return OVRA_OS_SUCCESS;
}

void _dispose_named(void *record) {
    auto *a = static_cast<_named_attr *>(record);
    _os_text_free(a->name);
    _os_text_free(a->label);
    a->name = a->label = nullptr;
}

// ---- queues ----
struct _q_attr {
    _named_attr n;
    uint32_t msg_words;
    void *buffer;
    uint32_t bytes;
};

struct _queue {
    uint32_t magic;
    kernel_queue kq;
    char *name;
    char *label;
    void *buffer;
    uint8_t buffer_owned;
};

uint32_t _q_apply(void *record, int selector, uintptr_t value) {
    auto *a = static_cast<_q_attr *>(record);
    switch (selector) {
        case 2:
        case 3:
            return _apply_text(&a->n, selector, value);
        case 4:
            a->msg_words = static_cast<uint32_t>(value);
            return OVRA_OS_SUCCESS;
        case 5:
            a->buffer = reinterpret_cast<void *>(value);
            return OVRA_OS_SUCCESS;
        case 6:
            a->bytes = static_cast<uint32_t>(value);
            return OVRA_OS_SUCCESS;
        default:
            return OVRA_OS_BAD_MAGIC;
    }
}

constexpr _os_attr_kind _q_attr_c{_magic_queue_at, sizeof(_q_attr), _q_apply, _dispose_named};

// ---- semaphores ----
enum : uint32_t { _sem_counting = 0, _sem_binary = 1, _sem_ceiling = 2 };

struct _sem_attr {
    _named_attr n;
    uint32_t kind;
    uint32_t ceiling;
    uint32_t initial;
};

struct _sem {
    uint32_t magic;
    kernel_sem ks;
    char *name;
    char *label;
    uint32_t kind;
    uint32_t ceiling;
};

uint32_t _sem_apply(void *record, int selector, uintptr_t value) {
    auto *a = static_cast<_sem_attr *>(record);
    switch (selector) {
        case 2:
        case 3:
            return _apply_text(&a->n, selector, value);
        case 4:
            a->kind = static_cast<uint32_t>(value);
            return OVRA_OS_SUCCESS;
        case 5:
            a->ceiling = static_cast<uint32_t>(value);
            return OVRA_OS_SUCCESS;
        case 7:
            a->initial = static_cast<uint32_t>(value);
            return OVRA_OS_SUCCESS;
        default:
            return OVRA_OS_BAD_MAGIC;
    }
}

constexpr _os_attr_kind _sem_attr_c{_magic_sem_at, sizeof(_sem_attr), _sem_apply, _dispose_named};

// ---- mutexes ----
struct _mtx_attr {
    _named_attr n;
    uint32_t inherit;
};

struct _mtx {
    uint32_t magic;
    kernel_mutex km;
    char *name;
    char *label;
};

uint32_t _mtx_apply(void *record, int selector, uintptr_t value) {
    auto *a = static_cast<_mtx_attr *>(record);
    switch (selector) {
        case 2:
        case 3:
            return _apply_text(&a->n, selector, value);
        case 4:
            a->inherit = value ? 1 : 0;
            return OVRA_OS_SUCCESS;
        default:
            return OVRA_OS_BAD_MAGIC;
    }
}

constexpr _os_attr_kind _mtx_attr_c{_magic_mtx_at, sizeof(_mtx_attr), _mtx_apply, _dispose_named};

// ---- event flags ----
struct _ev_attr {
    _named_attr n;
};

struct _ev {
    uint32_t magic;
    kernel_events ke;
    char *name;
    char *label;
};

uint32_t _ev_apply(void *record, int selector, uintptr_t value) {
    auto *a = static_cast<_ev_attr *>(record);
    switch (selector) {
        case 2:
        case 3:
            return _apply_text(&a->n, selector, value);
        default:
            return OVRA_OS_BAD_MAGIC;
    }
}

constexpr _os_attr_kind _ev_attr_c{_magic_ev_at, sizeof(_ev_attr), _ev_apply, _dispose_named};

// Moves the texts of an attribute into the new object.
template <class T>
void _take_names(T *obj, _named_attr *a) {
    obj->name = a->name;
    obj->label = a->label;
    a->name = a->label = nullptr;
}

template <class T>
void _retire(T *obj) {
    _os_clear_magic(obj);
    _os_text_free(obj->name);
    _os_text_free(obj->label);
    obj->name = obj->label = nullptr;
    _os_record_retire(obj);
}

}  // namespace

extern "C" {

// ---- queues ----

ovra_os_result ovra_os_q_setAttrItem(ovra_os_attr *attr, int count, ...) {
    va_list ap;
    va_start(ap, count);
    ovra_os_result rc = _os_set_attr(_q_attr_c, attr, count, ap);
    va_end(ap);
    return rc;
}

ovra_os_result ovra_os_q_init(ovra_os_q *q, ovra_os_attr *attr) {
    _q_attr *a;
    if (!q) return OVRA_OS_PTR_ERROR;
    if (uint32_t rc = _os_check_attr(attr, _magic_queue_at, &a)) return rc;
    if (a->msg_words < 1 || a->msg_words > 16 || a->bytes / (a->msg_words * 4u) == 0)
        return OVRA_OS_SIZE_ERROR;
    auto *r = static_cast<_queue *>(_os_record_alloc(sizeof(_queue)));
    if (!r) return OVRA_OS_NO_MEMORY;
    r->buffer = a->buffer;
    if (!r->buffer) {
        r->buffer = ovra_os_malloc(a->bytes);
        if (!r->buffer) {
            _os_record_retire(r);
            return OVRA_OS_NO_MEMORY;
        }
        r->buffer_owned = 1;
    }
    if (uint32_t rc = kernel_queue_create(&r->kq, a->msg_words, r->buffer, a->bytes)) {
        if (r->buffer_owned) ovra_os_free(r->buffer);
        _os_record_retire(r);
        return rc;
    }
    _take_names(r, &a->n);
    r->magic = _magic_queue;
    _os_consume_attr(_q_attr_c, attr);
    *q = r;
    return OVRA_OS_SUCCESS;
}

ovra_os_result ovra_os_q_tx(ovra_os_q q, const void *message, uint32_t wait, int to_front) {
    _queue *r;
    if (uint32_t rc = _os_check(q, _magic_queue, &r)) return rc;
    return kernel_queue_send(&r->kq, message, wait, to_front);
}

ovra_os_result ovra_os_q_rx(ovra_os_q q, void *message, uint32_t wait) {
    _queue *r;
    if (uint32_t rc = _os_check(q, _magic_queue, &r)) return rc;
    return kernel_queue_receive(&r->kq, message, wait);
}

ovra_os_result ovra_os_q_reset(ovra_os_q q) {
    _queue *r;
    if (uint32_t rc = _os_check(q, _magic_queue, &r)) return rc;
    return kernel_queue_flush(&r->kq);
}

ovra_os_result ovra_os_q_count(ovra_os_q q, uint32_t *count) {
    _queue *r;
    if (uint32_t rc = _os_check(q, _magic_queue, &r)) return rc;
    return kernel_queue_count(&r->kq, count);
}

ovra_os_result ovra_os_q_deinit(ovra_os_q q) {
    _queue *r;
    if (uint32_t rc = _os_check(q, _magic_queue, &r)) return rc;
    if (uint32_t rc = kernel_queue_delete(&r->kq)) return rc;
    if (r->buffer_owned) ovra_os_free(r->buffer);
    r->buffer = nullptr;
    _retire(r);
    return OVRA_OS_SUCCESS;
}

// ---- semaphores ----

ovra_os_result ovra_os_sem_setAttrItem(ovra_os_attr *attr, int count, ...) {
    va_list ap;
    va_start(ap, count);
    ovra_os_result rc = _os_set_attr(_sem_attr_c, attr, count, ap);
    va_end(ap);
    return rc;
}

ovra_os_result ovra_os_sem_init(ovra_os_sem *sem, ovra_os_attr *attr) {
    _sem_attr *a;
    if (!sem) return OVRA_OS_PTR_ERROR;
    if (uint32_t rc = _os_check_attr(attr, _magic_sem_at, &a)) return rc;
    if (a->kind > _sem_ceiling) return OVRA_OS_OPTION_ERROR;
    if (a->kind == _sem_ceiling && a->ceiling == 0) return KERNEL_INVALID_CEILING;
    uint32_t initial = a->initial;
    uint32_t ceiling = a->kind == _sem_binary ? 1 : a->kind == _sem_ceiling ? a->ceiling : 0;
    if (a->kind == _sem_binary && initial > 1) initial = 1;
    auto *r = static_cast<_sem *>(_os_record_alloc(sizeof(_sem)));
    if (!r) return OVRA_OS_NO_MEMORY;
    if (uint32_t rc = kernel_sem_create(&r->ks, initial)) {
        _os_record_retire(r);
        return rc;
    }
    r->kind = a->kind;
    r->ceiling = ceiling;
    _take_names(r, &a->n);
    r->magic = _magic_sem;
    _os_consume_attr(_sem_attr_c, attr);
    *sem = r;
    return OVRA_OS_SUCCESS;
}

ovra_os_result ovra_os_sem_get(ovra_os_sem sem, uint32_t wait) {
    _sem *r;
    if (uint32_t rc = _os_check(sem, _magic_sem, &r)) return rc;
    return kernel_sem_get(&r->ks, wait);
}

ovra_os_result ovra_os_sem_put(ovra_os_sem sem) {
    _sem *r;
    if (uint32_t rc = _os_check(sem, _magic_sem, &r)) return rc;
    uint32_t rc = kernel_sem_put(&r->ks, r->ceiling);
    if (rc == KERNEL_CEILING_EXCEEDED && r->kind == _sem_binary) return OVRA_OS_SUCCESS;  // stays at 1
    return rc;
}

ovra_os_result ovra_os_sem_deinit(ovra_os_sem sem) {
    _sem *r;
    if (uint32_t rc = _os_check(sem, _magic_sem, &r)) return rc;
    if (uint32_t rc = kernel_sem_delete(&r->ks)) return rc;
    _retire(r);
    return OVRA_OS_SUCCESS;
}

ovra_os_result ovra_os_sem_get_traced(ovra_os_sem sem, const char *file, int line) {
    ovra_os_result rc = ovra_os_sem_get(sem, OVRA_OS_WAIT_FOREVER);
    if (rc != OVRA_OS_SUCCESS)
        ovra_trace_emit(file, line, TC_GENERIC, TL_ERROR, "Error acquiring sem %p. RES %d", sem, (int)rc);
    return rc;
}

ovra_os_result ovra_os_sem_put_traced(ovra_os_sem sem, const char *file, int line) {
    ovra_os_result rc = ovra_os_sem_put(sem);
    if (rc != OVRA_OS_SUCCESS)
        ovra_trace_emit(file, line, TC_GENERIC, TL_ERROR, "Error releasing sem %p. RES %d", sem, (int)rc);
    return rc;
}

// ---- mutexes ----

ovra_os_result ovra_os_mtx_setAttrItem(ovra_os_attr *attr, int count, ...) {
    va_list ap;
    va_start(ap, count);
    ovra_os_result rc = _os_set_attr(_mtx_attr_c, attr, count, ap);
    va_end(ap);
    return rc;
}

ovra_os_result ovra_os_mtx_init(ovra_os_mtx *mtx, ovra_os_attr *attr) {
    _mtx_attr *a;
    if (!mtx) return OVRA_OS_PTR_ERROR;
    if (uint32_t rc = _os_check_attr(attr, _magic_mtx_at, &a)) return rc;
    auto *r = static_cast<_mtx *>(_os_record_alloc(sizeof(_mtx)));
    if (!r) return OVRA_OS_NO_MEMORY;
    if (uint32_t rc = kernel_mutex_create(&r->km, static_cast<int>(a->inherit))) {
        _os_record_retire(r);
        return rc;
    }
    _take_names(r, &a->n);
    r->magic = _magic_mtx;
    _os_consume_attr(_mtx_attr_c, attr);
    *mtx = r;
    return OVRA_OS_SUCCESS;
}

ovra_os_result ovra_os_mtx_get(ovra_os_mtx mtx, uint32_t wait) {
    _mtx *r;
    if (uint32_t rc = _os_check(mtx, _magic_mtx, &r)) return rc;
    return kernel_mutex_get(&r->km, wait);
}

ovra_os_result ovra_os_mtx_put(ovra_os_mtx mtx) {
    _mtx *r;
    if (uint32_t rc = _os_check(mtx, _magic_mtx, &r)) return rc;
    return kernel_mutex_put(&r->km);
}

ovra_os_result ovra_os_mtx_deinit(ovra_os_mtx mtx) {
    _mtx *r;
    if (uint32_t rc = _os_check(mtx, _magic_mtx, &r)) return rc;
    if (uint32_t rc = kernel_mutex_delete(&r->km)) return rc;
    _retire(r);
    return OVRA_OS_SUCCESS;
}

ovra_os_result ovra_os_mtx_get_traced(ovra_os_mtx mtx, const char *file, int line) {
    ovra_os_result rc = ovra_os_mtx_get(mtx, OVRA_OS_WAIT_FOREVER);
    if (rc != OVRA_OS_SUCCESS)
        ovra_trace_emit(file, line, TC_GENERIC, TL_ERROR, "Error acquiring mutex %p. RES %d", mtx, (int)rc);
    return rc;
}

ovra_os_result ovra_os_mtx_put_traced(ovra_os_mtx mtx, const char *file, int line) {
    ovra_os_result rc = ovra_os_mtx_put(mtx);
    if (rc != OVRA_OS_SUCCESS)
        ovra_trace_emit(file, line, TC_GENERIC, TL_ERROR, "Error releasing mutex %p. RES %d", mtx, (int)rc);
    return rc;
}

ovra_os_result ovra_os_mtx_lock_ptr(ovra_os_mtx *mtx) {
    if (!mtx) return OVRA_OS_PTR_ERROR;
    return ovra_os_mtx_get(*mtx, OVRA_OS_WAIT_FOREVER);
}

ovra_os_result ovra_os_mtx_unlock_ptr(ovra_os_mtx *mtx) {
    if (!mtx) return OVRA_OS_PTR_ERROR;
    return ovra_os_mtx_put(*mtx);
}

// ---- event flags ----

ovra_os_result ovra_os_ev_setAttrItem(ovra_os_attr *attr, int count, ...) {
    va_list ap;
    va_start(ap, count);
    ovra_os_result rc = _os_set_attr(_ev_attr_c, attr, count, ap);
    va_end(ap);
    return rc;
}

ovra_os_result ovra_os_ev_init(ovra_os_ev *ev, ovra_os_attr *attr) {
    _ev_attr *a;
    if (!ev) return OVRA_OS_PTR_ERROR;
    if (uint32_t rc = _os_check_attr(attr, _magic_ev_at, &a)) return rc;
    auto *r = static_cast<_ev *>(_os_record_alloc(sizeof(_ev)));
    if (!r) return OVRA_OS_NO_MEMORY;
    if (uint32_t rc = kernel_events_create(&r->ke)) {
        _os_record_retire(r);
        return rc;
    }
    _take_names(r, &a->n);
    r->magic = _magic_ev;
    _os_consume_attr(_ev_attr_c, attr);
    *ev = r;
    return OVRA_OS_SUCCESS;
}

ovra_os_result ovra_os_ev_set(ovra_os_ev ev, uint32_t bits, uint32_t option) {
    _ev *r;
    if (uint32_t rc = _os_check(ev, _magic_ev, &r)) return rc;
    return kernel_events_set(&r->ke, bits, option);
}

ovra_os_result ovra_os_ev_clear(ovra_os_ev ev, uint32_t bits) {
    return ovra_os_ev_set(ev, bits, 2);
}

ovra_os_result ovra_os_ev_get(ovra_os_ev ev, uint32_t mask, uint32_t option, uint32_t *bits, uint32_t wait) {
    _ev *r;
    if (uint32_t rc = _os_check(ev, _magic_ev, &r)) return rc;
    return kernel_events_get(&r->ke, mask, option, bits, wait);
}

ovra_os_result ovra_os_ev_deinit(ovra_os_ev ev) {
    _ev *r;
    if (uint32_t rc = _os_check(ev, _magic_ev, &r)) return rc;
    if (uint32_t rc = kernel_events_delete(&r->ke)) return rc;
    _retire(r);
    return OVRA_OS_SUCCESS;
}

}  // extern "C"
