#pragma once

// Pieces shared inside runtime/rm: the family table row and the small OS
// helpers (the parameter readers come from rm_family.h). Only runtime/rm,
// runtime/appmng and the composition root include this.

#include <cstdint>
#include <span>

#include "ovra/ovra_os.h"
#include "ovra/ovra_rm.h"
#include "runtime/rm/rm_family.h"

struct rm_family_row {
    uint16_t family;
    const char *name;
    ovra_rm_dispatch_fn dispatch;  // nullptr: not in this build (refused with 2)
    ovra_rm_release_fn release;    // nullptr: nothing to release
};

// The family table, index = family: the composition root installs it at
// start-up (rm_install_family_table); until then every family but none is
// refused. The table must outlive every request.
void rm_install_family_table(std::span<const rm_family_row> table);
std::span<const rm_family_row> rm_family_table(void);

// Runs fn(handle) for every firmware handle a client holds in a family slot
// (used by the release and by tests through ovra_rm_client_handle_count).
using rm_handle_visit = void (*)(void *handle, uintptr_t app_id, void *ctx);

// The support task of a client: "Tsupp%d" / "Qsupp%d".
ovra_os_task rm_client_support_task(ovra_rm_client *client);

// Application callbacks carried by firmware objects (timers, watchdog items).
// A firmware callback gets a token as its argument; rm_cb_forward(token)
// queues the event for the client and the client's support task posts an
// ovra_rm_callback_msg (family, msg 0) with the application's callback.
uintptr_t rm_cb_new(uint32_t family, ovra_rm_client *client, void *callback, void *argument);
// Binds the firmware handle once it exists (0 for an unknown token).
int rm_cb_bind(uintptr_t token, void *handle, uintptr_t app_id);
void rm_cb_forward(uintptr_t token, uint32_t event);
// Forgets the token of a handle (before the object is deleted).
void rm_cb_drop_handle(void *handle);
void rm_cb_drop(uintptr_t token);

// 1 for a task record of family 7 (the release ends tasks before their objects).
int rm_os_is_task(void *handle);
