/*
 * The boot-time update: reads the update state record and acts on it,
 * installing a started package entry by entry with the install agents,
 * walking the finishing states across reboots, reporting the result and
 * clearing the record. It runs twice in the start-up task: before the AT
 * parser (install and finishing states) and after it (the report, which needs
 * the parser, and whatever the first call left). Owner: fota/boot. Callers:
 * the start-up steps of the firmware-update subsystem, the tests.
 */
#pragma once

#include <stdint.h>

#include "fota/boot/fota_agents.h"

// Returns 0 done or nothing to do; -1 no agent handle, -2 reset failed, -3
// state unreadable, -4 trace settings unreadable, -5 suppress-URC field
// unreadable, -7 a state it does not handle. A reboot or halt does not return
// (in tests, see fota_boot_set_exits_return: FOTA_BOOT_REBOOTED or
// FOTA_BOOT_HALTED).
enum : int { FOTA_BOOT_REBOOTED = 1, FOTA_BOOT_HALTED = 2 };
int fota_main_update(bool after_parser);

// The start-up steps: "update agent" (a pending update resets the transfer
// mutex), "update agent boot check" and "update procedure after the AT
// parser". 1 always.
int fota_boot_agent_step(void);
int fota_boot_check_step(void);
int fota_boot_after_parser_step(void);

// The agent of a type: nullptr for none (type 1000 skips, unknown types
// halt). Types 8..14 are registration points of the block-codec agents.
struct fota_agent_row {
    uint16_t type;
    fota_agent_fn run;
    const char *error_text;
};
const fota_agent_row *fota_agent_find(uint16_t type);
void fota_agent_register(uint16_t type, fota_agent_fn run);
