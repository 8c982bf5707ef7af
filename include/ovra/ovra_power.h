/*
 * Power API: power handles, module reboot and system halt.
 *
 * A reboot request first saves the PDP statistics (through the hook that the
 * PDP service registers), then asks the platform for a restart and returns at
 * once; the module resets shortly after. The handle's callback is kept for the
 * power events of the handle.
 *
 * Callers: AT command modules (#SYSHALT, #GTPEN, ...), the update agent, the
 * LwM2M objects, customer applications. Implemented in runtime/power/.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ovra_power_handle_s *OVRA_POWER_HANDLE;

/* (handle, event, size, data, user data) */
typedef void (*ovra_power_cb)(void *handle, uint32_t event, uint16_t size, void *data, void *user_data);

/* 1 with a new handle in *handle; 0 for a NULL out pointer or no memory. */
int ovra_power_init(OVRA_POWER_HANDLE *handle, ovra_power_cb callback, void *user_data);
/* 1 when the handle was known and is freed; 0 otherwise. */
int ovra_power_deinit(OVRA_POWER_HANDLE handle);
/* 1 when the reboot was started (the call returns before the reset); 0 for an
 * unknown handle or a refused request. */
int ovra_power_reboot(OVRA_POWER_HANDLE handle);
/* Halts the module: raises power event 0 (size 0, no data) on every handle
 * that has a callback, then asks the platform to halt (the host program exits
 * with status 4). 0 when the halt was asked for; -1 for a NULL or unknown
 * handle (nothing done). */
int ovra_start_syshalt(OVRA_POWER_HANDLE handle);
/* Restarts the module through a power handle of its own. Like every reboot
 * request it returns at once and the reset follows shortly after; when no
 * handle can be made the platform is asked directly, so the reset still comes. */
void ovra_reboot_module(void);

/* Registration point of the PDP statistics backup run before every reboot
 * (result 1 success, anything else a failure); NULL removes it. */
typedef int (*ovra_pdp_stats_backup_fn)(void);
void ovra_power_set_pdp_stats_backup(ovra_pdp_stats_backup_fn fn);

#ifdef __cplusplus
}
#endif
