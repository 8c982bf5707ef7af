#pragma once

// One record per subsystem: everything the firmware's runners need to know of
// it, in one place. The runners below take projections of the record list
// (system/subsystems.cpp): the AT module start-up list, the request-family
// table, the start-up and main-loop steps, the settings-reset rows, the hooks
// and the merged +CME table. A new subsystem adds its folder and one record.

#include <cstdint>
#include <span>

#include "at/commands/at_modules.h"
#include "platform/atcodec/cme_texts.h"
#include "runtime/rm/rm_internal.h"
#include "runtime/startup/nvfiles_reset.h"
#include "runtime/startup/startup_steps.h"

struct subsystem_record {
    const char *name;
    // Registered in record order (the records are in the AT module order).
    std::span<const at_module_row> at_modules{};
    // Request families the subsystem answers; the table is built by family id.
    std::span<const rm_family_row> families{};
    // Start-up and main-loop steps, placed by name in the fixed sequence of
    // "m2m_app" (system/subsystems.cpp); a name the sequence lacks is refused.
    std::span<const startup_step> startup_steps{};
    std::span<const startup_loop_step> loop_steps{};
    // Its settings files, removed by the application-settings reset.
    std::span<const nvfiles_reset_row> settings_reset{};
    // Installs the subsystem's hooks into lower layers (nullptr: none).
    void (*install_hooks)(void) = nullptr;
    // Its +CME texts beyond those of 27.007 and of the AT engine.
    std::span<const cme_text_row> cme_texts{};
    // The owner id under which it holds an SSL ID of the profile store (0: none).
    uint8_t tls_owner = 0;
};

// The records, in AT module order.
std::span<const subsystem_record> system_subsystems(void);
// The merged +CME table beyond 27.007: the engine's rows and every record's,
// sorted by code.
std::span<const cme_text_row> system_cme_texts(void);
// Installs the merged +CME table into the AT engine.
void system_install_cme_texts(void);
