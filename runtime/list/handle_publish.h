#pragma once

// How a firmware service enters a new handle in its list of live handles
// (ovra_list.h) and finds it again; the caller holds the service's list lock.

#include "ovra/ovra_list.h"

// 1 with *out set to h, or 0 after undo() took the new handle apart because
// the list refused it.
template <class H, class Undo>
int handle_list_publish(OVRA_LIST_HANDLE *list, H h, H *out, Undo undo) {
    if (ovra_AddHandleIntoList(list, nullptr, h) != 1) {
        undo();
        return 0;
    }
    *out = h;
    return 1;
}

// The handle's place in the list; -1 for a null handle, no list yet, or a
// handle the list does not hold.
inline int handle_list_index(OVRA_LIST_HANDLE list, const void *h) {
    return h && list ? ovra_FindItemInList(list, h) : -1;
}
