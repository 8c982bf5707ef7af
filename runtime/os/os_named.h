#pragma once

// OS objects of firmware services made in one call from named attributes
// (the selectors of ovra_os.h): the attribute record is built item by item,
// used and given back here, also when a step fails, so that no service keeps
// a hand-built selector list or leaks a record on a failed create.
//
//     ovra_os_task t = nullptr;
//     os_task_create(&t, {{OVRA_OS_ATTR_NAME, "name"}, {OVRA_OS_TASK_ATTR_STACK_SIZE, 4096}}, entry, arg);
//
// Results: OVRA_OS_SUCCESS with the object set, else the kernel's code of the
// first step that failed, with the object left NULL.

#include <stdint.h>

#include <initializer_list>
#include <type_traits>

#include "ovra/ovra_os.h"

// One attribute: a selector of its kind and its value (an integer, a pointer
// or a function, carried at full width).
struct os_attr_item {
    int selector;
    uintptr_t value;
    template <class T>
    os_attr_item(int s, T v) : selector(s) {
        if constexpr (std::is_pointer_v<T> || std::is_null_pointer_v<T>)
            value = reinterpret_cast<uintptr_t>(v);
        else
            value = static_cast<uintptr_t>(v);
    }
};
using os_attr_items = std::initializer_list<os_attr_item>;
using os_attr_set_fn = ovra_os_result (*)(ovra_os_attr *attr, int count, ...);

// A new record of the kind holding the items; on a failure nothing is kept.
inline ovra_os_result os_attr_build(os_attr_set_fn set, ovra_os_attr *attr, os_attr_items items) {
    *attr = nullptr;
    ovra_os_result rc = set(attr, 1, OVRA_OS_ATTR_CREATE, OVRA_V(0));
    for (const os_attr_item &item : items) {
        if (rc != OVRA_OS_SUCCESS) break;
        rc = set(attr, 1, item.selector, item.value);
    }
    if (rc != OVRA_OS_SUCCESS && *attr != nullptr) set(attr, 1, OVRA_OS_ATTR_REMOVE, OVRA_V(0));
    if (rc != OVRA_OS_SUCCESS) *attr = nullptr;
    return rc;
}

// Builds the record, creates the object with init(object, record) and gives
// the record back when the create refused it.
template <class Obj, class Init>
ovra_os_result os_object_create(os_attr_set_fn set, Init init, Obj *object, os_attr_items items) {
    ovra_os_attr a = nullptr;
    ovra_os_result rc = os_attr_build(set, &a, items);
    if (rc != OVRA_OS_SUCCESS) {
        *object = nullptr;
        return rc;
    }
    rc = init(object, &a);
    if (rc != OVRA_OS_SUCCESS) {
        if (a != nullptr) set(&a, 1, OVRA_OS_ATTR_REMOVE, OVRA_V(0));
        *object = nullptr;
    }
    return rc;
}

inline ovra_os_result os_task_create(ovra_os_task *task, os_attr_items items, ovra_os_task_entry entry,
                                     void *arg) {
    return os_object_create(
        ovra_os_taskSetAttrItem,
        [&](ovra_os_task *t, ovra_os_attr *a) { return ovra_os_taskCreate(t, a, entry, arg); }, task, items);
}
inline ovra_os_result os_q_create(ovra_os_q *q, os_attr_items items) {
    return os_object_create(ovra_os_q_setAttrItem, ovra_os_q_init, q, items);
}
inline ovra_os_result os_sem_create(ovra_os_sem *sem, os_attr_items items) {
    return os_object_create(ovra_os_sem_setAttrItem, ovra_os_sem_init, sem, items);
}
inline ovra_os_result os_mtx_create(ovra_os_mtx *mtx, os_attr_items items) {
    return os_object_create(ovra_os_mtx_setAttrItem, ovra_os_mtx_init, mtx, items);
}
inline ovra_os_result os_ev_create(ovra_os_ev *ev, os_attr_items items) {
    return os_object_create(ovra_os_ev_setAttrItem, ovra_os_ev_init, ev, items);
}
inline ovra_os_result os_tmr_create(ovra_os_tmr *tmr, os_attr_items items) {
    return os_object_create(ovra_os_tmr_setAttrItem, ovra_os_tmr_init, tmr, items);
}
inline ovra_os_result os_hwtmr_create(ovra_hwTmr *tmr, os_attr_items items) {
    return os_object_create(ovra_hwTmr_setAttrItem, ovra_hwTmr_init, tmr, items);
}

// A named timer that calls cb(timer, arg) after ms, once or every ms, made
// stopped.
inline ovra_os_result os_tmr_create_named(ovra_os_tmr *tmr, const char *name, ovra_os_tmr_cb cb, void *arg,
                                          uint32_t ms, bool periodic) {
    return os_tmr_create(tmr, {{OVRA_OS_ATTR_NAME, name},
                               {OVRA_OS_TMR_ATTR_CALLBACK, cb},
                               {OVRA_OS_TMR_ATTR_ARGUMENT, arg},
                               {OVRA_OS_TMR_ATTR_TICKS, ovra_os_ms2ticks(ms)},
                               {OVRA_OS_TMR_ATTR_PERIODIC, periodic ? 1 : 0},
                               {OVRA_OS_TMR_ATTR_AUTO_START, 0}});
}

// A named semaphore with its initial count; NULL when the kernel refused.
inline ovra_os_sem os_sem_create_named(const char *name, uint32_t initial) {
    ovra_os_sem s = nullptr;
    os_sem_create(&s, {{OVRA_OS_ATTR_NAME, name}, {OVRA_OS_SEM_ATTR_INITIAL, initial}});
    return s;
}

// A named task with its stack bytes and priority, started at once or
// suspended; NULL when the kernel refused.
inline ovra_os_task os_task_create_named(const char *name, uint32_t stack, uint32_t prio, bool start,
                                         ovra_os_task_entry entry, void *arg) {
    ovra_os_task t = nullptr;
    os_task_create(&t,
                   {{OVRA_OS_ATTR_NAME, name},
                    {OVRA_OS_TASK_ATTR_STACK_SIZE, stack},
                    {OVRA_OS_TASK_ATTR_PRIORITY, prio},
                    {OVRA_OS_TASK_ATTR_AUTO_START, start ? 1 : 0}},
                   entry, arg);
    return t;
}
