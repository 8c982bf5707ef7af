#pragma once

// The composition root: the one place that names modules of several layers.
// It holds the start-up step table of "m2m_app", the AT module start-up list,
// the request-manager family table, the settings-reset rows and the hooks that
// upper layers install into lower ones. The host's boot (host/boot.cpp)
// installs it; tests and benchmarks that need only part of the firmware wire
// it through system_at_road_up instead of copying the wiring.
//
// A new subsystem plugs in here: its folder, plus one record in
// system/subsystems.cpp (subsystem.h says what a record holds); the tables
// above are projections of the record list.

#include <span>

#include "ovra/ovra_atp.h"
#include "runtime/startup/nvfiles_reset.h"
#include "runtime/startup/startup_steps.h"

// Installs the family table and the hooks of the upper layers. Called once by
// the boot before the platform's tasks start.
void system_install(void);
// The start-up sequence that "m2m_app" runs.
const startup_table *system_startup_table(void);

// Pieces, used by system_install and by partial roads.
void system_install_families(void);
void system_install_hooks(void);
// Runs the AT module start-up list once with the parser's main handle (and
// installs the merged +CME table, for roads that skip system_install).
int system_register_at_modules(OVRA_ATP_HANDLE handle);
// The settings-reset rows of every subsystem, in record order.
std::span<const nvfiles_reset_row> system_settings_reset_rows(void);

// The road of an AT command alone, for tests and benchmarks: the flash file
// system under root/efs, the virtual serial devices, the simulated modem with
// the built-in scenario (state under root/modem), the port map, the four AT
// ports on in-memory endpoints, the serial-port task and the AT parser.
// `before_start` runs after the parser's handle exists and before its
// instances are configured (a test registers its own commands there). 1 when
// the road is up.
int system_at_road_up(const char *root, void (*before_start)(void *ctx), void *ctx);
// Stops what system_at_road_up started that can be stopped (serial-port task,
// modem, endpoints).
void system_at_road_down(void);
