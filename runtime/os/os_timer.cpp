// OS timers ("TMR_") and the hardware timers ("HTMR") that they run on. Both
// expire on the kernel's timer service thread. An OS timer's duration in ticks
// is handed to its hardware timer in microseconds: ticks x 10.185 in single
// precision, truncated to whole milliseconds, x 1000.
//
// Starting a timer that runs already restarts it from its full duration.
// OS timer state (selector 10): 0 not running, 1 running, 2 a one-shot that
// has run out.
#include "runtime/os/os_hwtmr.h"
#include "runtime/os/os_internal.h"

#include <atomic>
#include <cstring>

namespace {

// Result codes of the hardware-timer family.
enum : uint32_t {
    _hw_null = 2,
    _hw_bad = 0x0E,
    _hw_cb_running = 10,
    _hw_arg_running = 11,
    _hw_time_running = 12,
    _hw_periodic_running = 9,
    _hw_bad_selector = 14,
    _hw_zero_time = 23,
    _hw_check_failed = 0x10,
};
constexpr uint32_t _hw_min_us = 100;

std::atomic<int (*)(void (*)(void *), void *)> _deferral{nullptr};

int _defer(kernel_timer_fn fn, void *argument) {
    auto post = _deferral.load();
    return post ? post(fn, argument) : -1;
}

uint32_t _ticks_to_hw_us(uint32_t ticks) {
    uint64_t us = _os_ticks_to_us(ticks);
    if (us < _hw_min_us) us = _hw_min_us;
    return us > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(us);
}

// ---- hardware timers ----
struct _hw_attr {
    uint32_t magic;
    ovra_hwTmr_cb cb;
    void *arg;
    uint32_t duration_us;
    uint8_t periodic;
    uint8_t auto_start;
    uint8_t deferred;
};

struct _hw {
    uint32_t magic;
    kernel_timer kt;
    ovra_hwTmr_cb cb;
    void *arg;
    uint32_t duration32;
    uint64_t duration64;
    uint8_t is64;
    uint8_t periodic;
    uint8_t deferred;
};

uint32_t _hw_attr_apply(void *record, int selector, uintptr_t value) {
    auto *a = static_cast<_hw_attr *>(record);
    switch (selector) {
        case 4:
            a->cb = reinterpret_cast<ovra_hwTmr_cb>(value);
            return OVRA_OS_SUCCESS;
        case 5:
            a->arg = reinterpret_cast<void *>(value);
            return OVRA_OS_SUCCESS;
        case 6:
            if (!value) return _hw_zero_time;
            a->duration_us = _ticks_to_hw_us(static_cast<uint32_t>(value));
            return OVRA_OS_SUCCESS;
        case 8:
            if (!value) return _hw_zero_time;
            a->duration_us = value < _hw_min_us ? _hw_min_us : static_cast<uint32_t>(value);
            return OVRA_OS_SUCCESS;
        case 9:
            a->periodic = value ? 1 : 0;
            return OVRA_OS_SUCCESS;
        case 10:
            a->auto_start = value ? 1 : 0;
            return OVRA_OS_SUCCESS;
        case 12:
            a->deferred = value ? 1 : 0;
            return OVRA_OS_SUCCESS;
        default:
            return OVRA_OS_BAD_MAGIC;
    }
}

void _no_dispose(void *) {}

constexpr _os_attr_kind _hw_attr_c{_magic_hwtmr_at, sizeof(_hw_attr), _hw_attr_apply, _no_dispose};

uint64_t _hw_duration_us(const _hw *h) {
    return h->is64 ? h->duration64 : h->duration32;
}

void _hw_fire(void *argument) {
    auto *h = static_cast<_hw *>(argument);
    if (_os_load_magic(h) != _magic_hwtmr) return;  // deleted while a deferred call waited
    if (h->cb) h->cb(h->arg);
}

_hw *_hw_alloc(ovra_hwTmr_cb cb, void *arg, uint32_t *rc) {
    auto *h = static_cast<_hw *>(_os_record_alloc(sizeof(_hw)));
    if (!h) {
        *rc = OVRA_OS_NO_MEMORY;
        return nullptr;
    }
    if ((*rc = kernel_timer_create(&h->kt, _hw_fire, h))) {
        _os_record_retire(h);
        return nullptr;
    }
    h->cb = cb;
    h->arg = arg;
    h->magic = _magic_hwtmr;
    return h;
}

uint32_t _hw_check(ovra_hwTmr tmr, _hw **out) {
    return _os_check(tmr, _magic_hwtmr, out, _hw_null, _hw_bad);
}

uint32_t _hw_start(_hw *h) {
    uint64_t us = _hw_duration_us(h);
    if (!us) return _hw_zero_time;
    h->kt.defer = h->deferred ? _defer : nullptr;
    uint64_t ns = us * 1000u;
    return kernel_timer_start(&h->kt, ns, h->periodic ? ns : 0) ? OVRA_OS_TIMER_ERROR : OVRA_OS_SUCCESS;
}

// ---- OS timers ----
struct _tmr_attr {
    uint32_t magic;
    char *name;
    char *text;
    ovra_os_tmr_cb cb;
    void *arg;
    uint32_t ticks;
    uint8_t periodic;
    uint8_t auto_start;
};

struct _tmr {
    uint32_t magic;
    _hw *hw;
    char *name;
    char *text;
    ovra_os_tmr_cb cb;
    void *arg;
    uint32_t ticks;
    uint8_t periodic;
    uint8_t auto_start;
    uint8_t started;
    uint64_t start_ms;
};

uint32_t _tmr_attr_apply(void *record, int selector, uintptr_t value) {
    auto *a = static_cast<_tmr_attr *>(record);
    switch (selector) {
        case 2:
            return _os_text_set(&a->name, value);
        case 3:
            return _os_text_set(&a->text, value);
        case 4:
            a->cb = reinterpret_cast<ovra_os_tmr_cb>(value);
            return OVRA_OS_SUCCESS;
        case 5:
            a->arg = reinterpret_cast<void *>(value);
            return OVRA_OS_SUCCESS;
        case 6:
            a->ticks = static_cast<uint32_t>(value);
            return OVRA_OS_SUCCESS;
        case 8:
            a->periodic = value ? 1 : 0;
            return OVRA_OS_SUCCESS;
        case 9:
            a->auto_start = value ? 1 : 0;
            return OVRA_OS_SUCCESS;
        default:
            return OVRA_OS_BAD_MAGIC;
    }
}

void _tmr_attr_dispose(void *record) {
    auto *a = static_cast<_tmr_attr *>(record);
    _os_text_free(a->name);
    _os_text_free(a->text);
    a->name = a->text = nullptr;
}

constexpr _os_attr_kind _tmr_attr_c{_magic_tmr_at, sizeof(_tmr_attr), _tmr_attr_apply, _tmr_attr_dispose};

uint64_t _now_ms() {
    uint64_t ms = 0;
    ovra_os_time_ms_get(&ms);
    return ms;
}

void _tmr_fire(void *argument) {
    auto *t = static_cast<_tmr *>(argument);
    if (_os_load_magic(t) != _magic_tmr) return;
    if (t->periodic) __atomic_store_n(&t->start_ms, _now_ms(), __ATOMIC_RELAXED);
    if (t->cb) t->cb(t, t->arg);
}

bool _tmr_running(const _tmr *t) {
    return kernel_timer_active(&t->hw->kt) != 0;
}

uint32_t _tmr_state(const _tmr *t) {
    if (_tmr_running(t)) return 1;
    return t->started && t->hw->kt.expired ? 2 : 0;
}

uint32_t _tmr_remaining(const _tmr *t) {
    if (!t->started || !_tmr_running(t)) return 0;
    uint64_t start = __atomic_load_n(&t->start_ms, __ATOMIC_RELAXED);
    uint64_t now = _now_ms();
    uint64_t elapsed =
        now > start ? static_cast<uint64_t>(static_cast<double>(now - start) / KERNEL_TICK_MS) : 0;
    return elapsed < t->ticks ? static_cast<uint32_t>(t->ticks - elapsed) : 0;
}

void _tmr_free(_tmr *t) {
    _os_clear_magic(t);
    if (t->hw) ovra_hwTmr_deinit(t->hw);
    t->hw = nullptr;
    _os_text_free(t->name);
    _os_text_free(t->text);
    t->name = t->text = nullptr;
    _os_record_retire(t);
}

uint32_t _tmr_set_duration(_tmr *t, uint32_t ticks) {
    uint64_t us = _os_ticks_to_us(ticks);
    return ovra_hwTmr_set_time_us(t->hw, 0, static_cast<uint32_t>(us), static_cast<uint32_t>(us >> 32));
}

}  // namespace

uint64_t _os_ticks_to_us(uint32_t ticks) {
    float ms = static_cast<float>(ticks) * 10.185f;
    return static_cast<uint64_t>(ms) * 1000u;
}

ovra_os_result _os_hwtmr_create(ovra_hwTmr *out, ovra_hwTmr_cb cb, void *argument) {
    uint32_t rc;
    _hw *h = _hw_alloc(cb, argument, &rc);
    if (!h) return rc;
    *out = h;
    return OVRA_OS_SUCCESS;
}

extern "C" {

void ovra_hwTmr_set_deferral(int (*post)(void (*fn)(void *), void *argument)) {
    _deferral.store(post);
}

// ---- hardware timers ----

ovra_os_result ovra_hwTmr_setAttrItem(ovra_os_attr *attr, int count, ...) {
    va_list ap;
    va_start(ap, count);
    ovra_os_result rc = _os_set_attr(_hw_attr_c, attr, count, ap);
    va_end(ap);
    return rc;
}

ovra_os_result ovra_hwTmr_init(ovra_hwTmr *tmr, ovra_os_attr *attr) {
    _hw_attr *a;
    if (!tmr || !attr) return _hw_null;
    if (uint32_t rc = _os_check(*attr, _magic_hwtmr_at, &a, _hw_null, _hw_bad)) return rc;
    uint32_t rc;
    _hw *h = _hw_alloc(a->cb, a->arg, &rc);
    if (!h) return rc;
    h->duration32 = a->duration_us;
    h->periodic = a->periodic;
    h->deferred = a->deferred;
    if (a->auto_start && (rc = _hw_start(h))) {
        ovra_hwTmr_deinit(h);
        return rc;
    }
    _os_consume_attr(_hw_attr_c, attr);
    *tmr = h;
    return OVRA_OS_SUCCESS;
}

ovra_os_result ovra_hwTmr_deinit(ovra_hwTmr tmr) {
    _hw *h;
    if (uint32_t rc = _hw_check(tmr, &h)) return rc;
    _os_clear_magic(h);
    kernel_timer_delete(&h->kt);
    _os_record_retire(h);
    return OVRA_OS_SUCCESS;
}

ovra_os_result ovra_hwTmr_start(ovra_hwTmr tmr) {
    _hw *h;
    if (uint32_t rc = _hw_check(tmr, &h)) return rc;
    return _hw_start(h);
}

ovra_os_result ovra_hwTmr_stop(ovra_hwTmr tmr) {
    _hw *h;
    if (uint32_t rc = _hw_check(tmr, &h)) return rc;
    kernel_timer_stop(&h->kt);
    return OVRA_OS_SUCCESS;
}

ovra_os_result ovra_hwTmr_setItem(ovra_hwTmr tmr, int selector, uintptr_t value) {
    _hw *h;
    if (uint32_t rc = _hw_check(tmr, &h)) return rc;
    const bool running = kernel_timer_active(&h->kt) != 0;
    switch (selector) {
        case 4:
            if (running) return _hw_cb_running;
            h->cb = reinterpret_cast<ovra_hwTmr_cb>(value);
            return OVRA_OS_SUCCESS;
        case 5:
            if (running) return _hw_arg_running;
            h->arg = reinterpret_cast<void *>(value);
            return OVRA_OS_SUCCESS;
        case 6:
        case 8:
            if (running) return _hw_time_running;
            if (!value) return _hw_zero_time;
            h->duration32 = selector == 6        ? _ticks_to_hw_us(static_cast<uint32_t>(value))
                            : value < _hw_min_us ? _hw_min_us
                                                 : static_cast<uint32_t>(value);
            h->is64 = 0;
            return OVRA_OS_SUCCESS;
        case 9:
            if (running) return _hw_periodic_running;
            h->periodic = value ? 1 : 0;
            return OVRA_OS_SUCCESS;
        default:
            return _hw_bad_selector;
    }
}

ovra_os_result ovra_hwTmr_set_time_us(ovra_hwTmr tmr, uint32_t unused, uint32_t low, uint32_t high) {
    _hw *h;
    if (_hw_check(tmr, &h)) return _hw_check_failed;
    h->duration64 = static_cast<uint64_t>(high) << 32 | low;
    h->duration32 = low;
    h->is64 = high != 0;
    return OVRA_OS_SUCCESS;
}

// ---- OS timers ----

ovra_os_result ovra_os_tmr_setAttrItem(ovra_os_attr *attr, int count, ...) {
    va_list ap;
    va_start(ap, count);
    ovra_os_result rc = _os_set_attr(_tmr_attr_c, attr, count, ap);
    va_end(ap);
    return rc;
}

ovra_os_result ovra_os_tmr_init(ovra_os_tmr *tmr, ovra_os_attr *attr) {
    _tmr_attr *a;
    if (!tmr) return OVRA_OS_PTR_ERROR;
    if (uint32_t rc = _os_check_attr(attr, _magic_tmr_at, &a)) return rc;
    if (a->auto_start && a->ticks == 0) return OVRA_OS_TICK_ERROR;
    auto *t = static_cast<_tmr *>(_os_record_alloc(sizeof(_tmr)));
    if (!t) return OVRA_OS_NO_MEMORY;
    t->magic = _magic_tmr;
    ovra_hwTmr hw;
    if (uint32_t rc = _os_hwtmr_create(&hw, _tmr_fire, t)) {
        _tmr_free(t);
        return rc;
    }
    t->hw = static_cast<_hw *>(hw);
    t->cb = a->cb;
    t->arg = a->arg;
    t->ticks = a->ticks;
    t->periodic = a->periodic;
    t->auto_start = a->auto_start;
    if (t->ticks) _tmr_set_duration(t, t->ticks);
    ovra_hwTmr_setItem(t->hw, 9, t->periodic);
    if (t->auto_start) {
        if (uint32_t rc = ovra_os_tmr_start(t)) {
            _tmr_free(t);
            return rc;
        }
    }
    t->name = a->name;
    t->text = a->text;
    a->name = a->text = nullptr;
    _os_consume_attr(_tmr_attr_c, attr);
    *tmr = t;
    return OVRA_OS_SUCCESS;
}

ovra_os_result ovra_os_tmr_start(ovra_os_tmr tmr) {
    _tmr *t;
    if (uint32_t rc = _os_check(tmr, _magic_tmr, &t)) return rc;
    if (t->ticks == 0) return OVRA_OS_TICK_ERROR;
    __atomic_store_n(&t->start_ms, _now_ms(), __ATOMIC_RELAXED);
    if (ovra_hwTmr_start(t->hw)) return OVRA_OS_TIMER_ERROR;
    t->started = 1;
    return OVRA_OS_SUCCESS;
}

ovra_os_result ovra_os_tmr_stop(ovra_os_tmr tmr) {
    _tmr *t;
    if (uint32_t rc = _os_check(tmr, _magic_tmr, &t)) return rc;
    return ovra_hwTmr_stop(t->hw) ? OVRA_OS_TIMER_ERROR : OVRA_OS_SUCCESS;
}

ovra_os_result ovra_os_tmr_deinit(ovra_os_tmr tmr) {
    _tmr *t;
    if (uint32_t rc = _os_check(tmr, _magic_tmr, &t)) return rc;
    _tmr_free(t);
    return OVRA_OS_SUCCESS;
}

ovra_os_result ovra_os_tmr_setItem(ovra_os_tmr tmr, int selector, uintptr_t value) {
    _tmr *t;
    if (uint32_t rc = _os_check(tmr, _magic_tmr, &t)) return rc;
    const bool running = _tmr_running(t);
    switch (selector) {
        case 3:
            _os_text_free(t->text);
            t->text = _os_text_dup(reinterpret_cast<const char *>(value));
            return OVRA_OS_SUCCESS;
        case 4:
            if (running) return 0x33;
            t->cb = reinterpret_cast<ovra_os_tmr_cb>(value);
            return OVRA_OS_SUCCESS;
        case 5:
            if (running) return 0x34;
            t->arg = reinterpret_cast<void *>(value);
            return OVRA_OS_SUCCESS;
        case 6:
            if (running) return 0x31;
            if (_tmr_set_duration(t, static_cast<uint32_t>(value))) return OVRA_OS_BAD_MAGIC;
            t->ticks = static_cast<uint32_t>(value);
            return OVRA_OS_SUCCESS;
        case 8:
            if (running) return 0x32;
            if (ovra_hwTmr_setItem(t->hw, 9, value ? 1 : 0)) return OVRA_OS_BAD_MAGIC;
            t->periodic = value ? 1 : 0;
            return OVRA_OS_SUCCESS;
        default:
            return OVRA_OS_BAD_MAGIC;
    }
}

ovra_os_result ovra_os_tmr_getItem(ovra_os_tmr tmr, int selector, void *out, uint32_t size) {
    _tmr *t;
    if (uint32_t rc = _os_check(tmr, _magic_tmr, &t)) return rc;
    if (selector < 2 || selector > 10) return OVRA_OS_BAD_MAGIC;
    if (!out) return OVRA_OS_PTR_ERROR;
    uint32_t v;
    switch (selector) {
        case 2:
            _os_text_out(_os_name(t->name, "TTMR"), out, size);
            return OVRA_OS_SUCCESS;
        case 3:
            _os_text_out(t->text, out, size);
            return OVRA_OS_SUCCESS;
        case 4:
            std::memcpy(out, &t->cb, sizeof t->cb);
            return OVRA_OS_SUCCESS;
        case 5:
            std::memcpy(out, &t->arg, sizeof t->arg);
            return OVRA_OS_SUCCESS;
        case 6:
            v = t->ticks;
            break;
        case 7:
            v = _tmr_remaining(t);
            break;
        case 8:
            v = t->periodic;
            break;
        case 9:
            v = t->auto_start;
            break;
        default:
            v = _tmr_state(t);
            break;
    }
    std::memcpy(out, &v, sizeof v);
    return OVRA_OS_SUCCESS;
}

}  // extern "C"
