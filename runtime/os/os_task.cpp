// Tasks of the OS wrappers: records "TASK" over kernel threads, the per-task
// last-error pair, sleep and the clock.
#include "runtime/os/os_internal.h"

#include <atomic>
#include <cstring>

#include "runtime/os/os_task_end.h"

namespace {

constexpr uint32_t _stack_min = 1024;
constexpr uint32_t _auto_start_default = 1;

struct _task_attr {
    uint32_t magic;
    char *name;
    char *label;
    void *stack;
    uint32_t stack_size;
    uint32_t priority;
    uint32_t threshold;
    uint32_t time_slice;
    uint32_t auto_start;
    uint8_t threshold_set;
    uint8_t auto_start_set;
};

struct _task {
    uint32_t magic;
    kernel_thread *thread;
    char *name;
    char *label;
    void *stack;
    uint32_t stack_size;
    uint8_t stack_owned;
    uint32_t err_module;
    int32_t err_code;
    ovra_os_task_entry entry;
    void *argument;
    std::atomic<bool> ended;
};

constexpr int _end_hooks_max = 4;
std::atomic<os_task_end_hook> _end_hooks[_end_hooks_max];

// Once per run of the task (a restart runs it again).
void _task_ended(_task *t) {
    if (t->ended.exchange(true)) return;
    for (auto &h : _end_hooks)
        if (os_task_end_hook hook = h.load()) hook(reinterpret_cast<uintptr_t>(t));
}

void _task_body(void *argument) {
    auto *t = static_cast<_task *>(argument);
    t->entry(t->argument);
    _task_ended(t);
}

uint32_t _task_apply(void *record, int selector, uintptr_t value) {
    auto *a = static_cast<_task_attr *>(record);
    switch (selector) {
        case 2:
            return _os_text_set(&a->name, value);
        case 3:
            return _os_text_set(&a->label, value);
        case 4:
            a->stack = reinterpret_cast<void *>(value);
            return OVRA_OS_SUCCESS;
        case 5:
            a->stack_size = static_cast<uint32_t>(value);
            return OVRA_OS_SUCCESS;
        case 6:
            a->priority = static_cast<uint32_t>(value);
            return OVRA_OS_SUCCESS;
        case 7:
            a->threshold = static_cast<uint32_t>(value);
            a->threshold_set = 1;
            return OVRA_OS_SUCCESS;
        case 8:
            a->time_slice = static_cast<uint32_t>(value);
            return OVRA_OS_SUCCESS;
        case 9:
            a->auto_start = value ? 1 : 0;
            a->auto_start_set = 1;
            return OVRA_OS_SUCCESS;
        default:
            return OVRA_OS_BAD_MAGIC;
    }
}

void _task_dispose(void *record) {
    auto *a = static_cast<_task_attr *>(record);
    _os_text_free(a->name);
    _os_text_free(a->label);
    a->name = a->label = nullptr;
}

constexpr _os_attr_kind _task_attr_c{_magic_task_at, sizeof(_task_attr), _task_apply, _task_dispose};

void _task_free(_task *t) {
    if (t->stack_owned) ovra_os_free(t->stack);
    _os_text_free(t->name);
    _os_text_free(t->label);
    t->name = t->label = nullptr;
    t->stack = nullptr;
    t->thread = nullptr;
    _os_record_retire(t);
}

_task *_current() {
    void *owner = kernel_thread_current_owner();
    if (!owner || _os_load_magic(owner) != _magic_task) return nullptr;
    return static_cast<_task *>(owner);
}

}  // namespace

int os_task_end_hook_add(os_task_end_hook hook) {
    for (auto &h : _end_hooks)
        if (h.load() == hook) return 0;
    for (auto &h : _end_hooks) {
        os_task_end_hook none = nullptr;
        if (h.compare_exchange_strong(none, hook)) return 0;
    }
    return -1;
}

void os_task_end_hook_remove(os_task_end_hook hook) {
    for (auto &h : _end_hooks) {
        os_task_end_hook mine = hook;
        h.compare_exchange_strong(mine, nullptr);
    }
}

void _os_task_error_store(uint32_t module_id, int32_t code) {
    if (_task *t = _current()) {
        t->err_module = module_id;
        t->err_code = code;
    }
}

extern "C" {

ovra_os_result ovra_os_taskSetAttrItem(ovra_os_attr *attr, int count, ...) {
    va_list ap;
    va_start(ap, count);
    ovra_os_result rc = _os_set_attr(_task_attr_c, attr, count, ap);
    va_end(ap);
    return rc;
}

ovra_os_result ovra_os_taskCreate(ovra_os_task *task, ovra_os_attr *attr, ovra_os_task_entry entry,
                                  void *argument) {
    _task_attr *a;
    if (!task || !entry) return OVRA_OS_PTR_ERROR;
    if (uint32_t rc = _os_check_attr(attr, _magic_task_at, &a)) return rc;
    uint32_t size = a->stack_size;
    if (a->stack && size < _stack_min) return OVRA_OS_SIZE_ERROR;
    if (size < _stack_min) size = _stack_min;
    size &= ~3u;
    auto *t = static_cast<_task *>(_os_record_alloc(sizeof(_task)));
    if (!t) return OVRA_OS_NO_MEMORY;
    t->stack_size = size;
    t->stack = a->stack;
    if (!t->stack) {
        t->stack = ovra_os_malloc(size);
        if (!t->stack) {
            _os_record_retire(t);
            return OVRA_OS_NO_MEMORY;
        }
        t->stack_owned = 1;
    }
    t->magic = _magic_task;
    kernel_thread_params p{};
    p.name = _os_name(a->name, "TTASK");
    t->entry = entry;
    t->argument = argument;
    p.entry = _task_body;
    p.argument = t;
    p.stack_size = size;
    p.priority = a->priority;
    p.threshold = a->threshold_set ? a->threshold : a->priority;
    p.time_slice = a->time_slice;
    p.auto_start = a->auto_start_set ? static_cast<int>(a->auto_start) : _auto_start_default;
    p.owner = t;
    if (uint32_t rc = kernel_thread_create(&t->thread, &p)) {
        _os_clear_magic(t);
        _task_free(t);
        return rc;
    }
    t->name = a->name;
    t->label = a->label;
    a->name = a->label = nullptr;
    _os_consume_attr(_task_attr_c, attr);
    *task = t;
    return OVRA_OS_SUCCESS;
}

ovra_os_task ovra_os_taskCurrent(void) {
    return _current();
}

uintptr_t ovra_os_get_last_error(void) {
    _task *t = _current();
    return t ? reinterpret_cast<uintptr_t>(t) : 10u;
}

ovra_os_result ovra_os_taskTerminate(ovra_os_task task) {
    _task *t;
    if (uint32_t rc = _os_check(task, _magic_task, &t)) return rc;
    uint32_t rc = kernel_thread_terminate(t->thread);
    if (rc == OVRA_OS_SUCCESS) _task_ended(t);
    return rc;
}

ovra_os_result ovra_os_taskDelete(ovra_os_task task) {
    _task *t;
    if (uint32_t rc = _os_check(task, _magic_task, &t)) return rc;
    if (uint32_t rc = kernel_thread_delete(t->thread)) return rc;
    _os_clear_magic(t);
    _task_free(t);
    return OVRA_OS_SUCCESS;
}

ovra_os_result ovra_os_taskRestart(ovra_os_task task) {
    _task *t;
    if (uint32_t rc = _os_check(task, _magic_task, &t)) return rc;
    if (t == _current()) return OVRA_OS_CALLER_ERROR;
    int st = kernel_thread_state(t->thread);
    if (st != KERNEL_COMPLETED && st != KERNEL_TERMINATED) {
        if (uint32_t rc = kernel_thread_terminate(t->thread)) return rc;
    }
    kernel_thread *fresh;
    if (uint32_t rc = kernel_thread_reset(t->thread, &fresh)) return rc;
    kernel_thread *old = t->thread;
    t->thread = fresh;
    t->ended = false;
    kernel_thread_delete(old);
    return kernel_thread_resume(fresh);
}

ovra_os_result ovra_os_taskResume(ovra_os_task task) {
    _task *t;
    if (uint32_t rc = _os_check(task, _magic_task, &t)) return rc;
    return kernel_thread_resume(t->thread);
}

ovra_os_result ovra_os_taskSuspend(ovra_os_task task) {
    _task *t;
    if (uint32_t rc = _os_check(task, _magic_task, &t)) return rc;
    return kernel_thread_suspend(t->thread);
}

ovra_os_result ovra_os_taskGetItem(ovra_os_task task, int selector, void *out, uint32_t size) {
    _task *t;
    if (uint32_t rc = _os_check(task, _magic_task, &t)) return rc;
    if (!out) return OVRA_OS_PTR_ERROR;
    uint32_t v;
    switch (selector) {
        case 2:
            _os_text_out(_os_name(t->name, "TTASK"), out, size);
            return OVRA_OS_SUCCESS;
        case 3:
            _os_text_out(_os_name(t->label, _os_name(t->name, "TTASK")), out, size);
            return OVRA_OS_SUCCESS;
        case 5:
            v = t->stack_size;
            break;
        case 6:
            v = kernel_thread_priority(t->thread);
            break;
        case 7:
            v = kernel_thread_threshold(t->thread);
            break;
        case 10:
            v = static_cast<uint32_t>(kernel_thread_state(t->thread));
            break;
        default:
            return OVRA_OS_BAD_MAGIC;
    }
    std::memcpy(out, &v, sizeof v);
    return OVRA_OS_SUCCESS;
}

ovra_os_result ovra_os_taskSetItem(ovra_os_task task, int selector, uintptr_t value) {
    _task *t;
    if (uint32_t rc = _os_check(task, _magic_task, &t)) return rc;
    switch (selector) {
        case 6:
            return kernel_thread_priority_change(t->thread, static_cast<uint32_t>(value), nullptr);
        case 7:
            return kernel_thread_threshold_change(t->thread, static_cast<uint32_t>(value), nullptr);
        case 8:
            return kernel_thread_time_slice_change(t->thread, static_cast<uint32_t>(value), nullptr);
        default:
            return OVRA_OS_BAD_MAGIC;
    }
}

ovra_os_result ovra_os_taskSleep(uint32_t ticks) {
    return kernel_thread_sleep(ticks);
}

uint32_t ovra_os_ms2ticks(uint32_t ms) {
    if (ms == 0) return 0;
    float f = static_cast<float>(ms);
    float ticks = static_cast<float>(static_cast<double>(f) * 0.09818360333824251);
    return static_cast<uint32_t>(ticks) + 1;
}

uint32_t ovra_os_ticks_get(void) {
    return kernel_ticks();
}

ovra_os_result ovra_os_time_ms_get(uint64_t *ms) {
    if (!ms) return OVRA_OS_PTR_ERROR;
    *ms = kernel_time_ms();
    return OVRA_OS_SUCCESS;
}

ovra_os_result ovra_os_task_errno_set(uint32_t module_id, int32_t code) {
    _task *t = _current();
    if (!t) return 254;
    t->err_module = module_id;
    t->err_code = code;
    return OVRA_OS_SUCCESS;
}

int32_t ovra_os_task_errno_get(void) {
    _task *t = _current();
    return t ? t->err_code : 0;
}

uint32_t ovra_os_task_errno_module_get(void) {
    _task *t = _current();
    return t ? t->err_module : 0;
}

}  // extern "C"
