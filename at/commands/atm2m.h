#pragma once

// The #M2M application commands: #M2MRUN (run settings and start/stop of the
// applications of "/mod/appcfg.ini"), #M2MARG (their start arguments) and
// #M2MWRITE (a file written from the port in a raw transfer with an
// inactivity time-out). The logic functions below are what the handlers call;
// they act on the application manager. The #MBNMCFG commands of the module
// (net/commands/atm2m_mbn.h) run in the same command group.
//
// Owns: one command group of module tasks (atptask), one event group and
// time-out timer per running #M2MWRITE. Called by the AT module start-up list
// (app_init_atm2m) and by the handlers.

#include <stdint.h>

#include "at/engine/atptask.h"
#include "ovra/ovra_atp.h"

#ifdef __cplusplus
extern "C" {
#endif

// The parameters of one command: items[0] is the first parameter.
typedef struct {
    int count;
    const char *const *items;
} M2M_PARAMS;

#define M2MWRITE_TIMEOUT_MS 10000  // silence on the port that ends a transfer
#define M2MWRITE_MAX_SIZE 0x1000000

// Registers #M2MRUN, #M2MARG and #M2MWRITE. 1 done.
int app_init_atm2m(OVRA_ATP_HANDLE handle);
// The module's command group (NULL before app_init_atm2m).
AtpTaskGroup *atm2m_task_group(void);

// Mode 0..5: 0 not started at boot, 1 started at boot, 2 started at boot and
// now, 3 start now, 4 stop now, 5 stop and start again now.
int set_M2MRUN(void *context, const M2M_PARAMS *params);
int M2MRUN_sngl_app(const char *name, int mode, int delay);
// delay < 0 keeps the delays.
int set_all_apps_to_run(int mode, int delay);
int set_M2MARG_all_apps(const M2M_PARAMS *params);
int set_M2MARG_single_app(const char *name, const M2M_PARAMS *params);
// 1 when the text may be a start argument.
int atm2m_arg_valid(const char *arg);

// Time-out timer of #M2MWRITE: sets flag 0x8 on the command's event group.
void atp_write_tmr_cb(void *timer, void *event_group);
// The file system path that a #M2MWRITE name stands for ("/mod/" for a
// relative name), or an empty result when refused; into out (size bytes).
int atm2m_write_path(const char *name, char *out, uint32_t size);

// Directory-utility state shared by the listing commands: dirs made, listing
// sent, listing disabled.
typedef struct {
    uint8_t dirs_made;
    uint8_t listing_sent;
    uint8_t listing_disabled;
    uint8_t reserved;
} ovra_m2m_dir_state;
void ovra_m2m_flag_set(void);
const ovra_m2m_dir_state *ovra_m2m_dir_state_get(void);

#ifdef __cplusplus
}
#endif
