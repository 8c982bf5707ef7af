#pragma once

// A named semaphore or task in one call, for firmware services that need no
// other attribute: the attribute list is built, used and given back here.
// NULL when the kernel refused.

#include <stdint.h>

#include "ovra/ovra_os.h"

inline ovra_os_sem os_sem_create_named(const char *name, uint32_t initial) {
    ovra_os_attr a = nullptr;
    ovra_os_sem s = nullptr;
    if (ovra_os_sem_setAttrItem(&a, 3, OVRA_OS_ATTR_CREATE, OVRA_OS_ATTR_NAME, 7, OVRA_V(0), OVRA_V(name),
                                OVRA_V(initial)) != 0)
        return nullptr;
    if (ovra_os_sem_init(&s, &a) != 0) {
        ovra_os_sem_setAttrItem(&a, 1, OVRA_OS_ATTR_REMOVE, OVRA_V(0));
        return nullptr;
    }
    return s;
}

// Attributes 5, 6, 9: stack bytes, priority, started at once.
inline ovra_os_task os_task_create_named(const char *name, uint32_t stack, uint32_t prio, bool start,
                                         ovra_os_task_entry entry, void *arg) {
    ovra_os_attr a = nullptr;
    ovra_os_task t = nullptr;
    if (ovra_os_taskSetAttrItem(&a, 5, OVRA_OS_ATTR_CREATE, OVRA_OS_ATTR_NAME, 5, 6, 9, OVRA_V(0),
                                OVRA_V(name), OVRA_V(stack), OVRA_V(prio), OVRA_V(start ? 1 : 0)) != 0)
        return nullptr;
    if (ovra_os_taskCreate(&t, &a, entry, arg) != 0) {
        ovra_os_taskSetAttrItem(&a, 1, OVRA_OS_ATTR_REMOVE, OVRA_V(0));
        return nullptr;
    }
    return t;
}
