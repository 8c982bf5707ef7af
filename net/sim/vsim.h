/*
 * Virtual-SIM engine: decides at every start whether the SIM OS image
 * "/firmware/simos.bin" may run (disabled, dormant, corrupted, missing),
 * starts it through the application manager in the task "vsimTask", waits for
 * it, counts failed starts, switches between the local and the virtual SIM,
 * personalises the SIM OS and keeps the shadow APN of the profile switch.
 * State lives in small files under "/firmware/"; several decisions restart
 * the module.
 *
 * Owns: "vsimTask", the semaphores "simKick" and "simPerso", the
 * personalisation timer, the SIM-selection handler of the platform.
 * Callers: the start-up step "virtual SIM task" (vsim_startup), the #VSIM
 * commands, the remote profile switch, #SECP (ovra_vsim_perso_load).
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VSIM_SIMOS_DIR "SimOs"
#define VSIM_FILE "/firmware/vsim"
#define VSIM_DISABLE_FILE "/firmware/vsim_disable"
#define VSIM_DORMANT_FILE "/firmware/vsim_dormant"
#define VSIM_FAIL_CNT_FILE "/firmware/vsim_fail_cnt"
#define VSIM_CORRUPTED_FILE "/firmware/vsim_corrupted"
#define VSIM_PERSO_FILE "/firmware/vsim_perso"
#define VSIM_PERSO_ERR_FILE "/firmware/vsim_perso_err"
#define VSIM_VERSION_FILE "/firmware/vsim_version"
#define VSIM_SHADOW_FILE "/firmware/shadowing"
#define VSIM_APN_MAX 150

/* AES-CBC of the crypto API (context, 1 decipher, in, out, length multiple
 * of 16, initialisation vector) → 1 on success; installed by the security
 * layer at start-up. Without it a deciphering personalisation fails. */
typedef int (*vsim_aes_cbc_fn)(void *context, int decipher, const uint8_t *in, uint8_t *out, uint32_t length,
                               uint8_t *iv);
void vsim_install_aes_cbc(vsim_aes_cbc_fn fn);

/* Start-up step: registers the SIM-selection handler and starts "vsimTask". */
int vsim_startup(void);

int ovra_vsim_task(void);
int vsim_start(void);
int vsim_task_state(void);
int _ovra_sim_vsimGainRam(void);
void vsim_fail_count(uint8_t outcome);
int vsim_read_selection(void);
int set_availability_vsim(void);
int ovra_vsim_check_dormant(void);
int ovra_vsim_delete_dormant(void);
int vsim_load_files(uint8_t is_virtual, uint8_t persist);
/* The SIM OS result byte (nonzero = success) with its answer in *response /
 * *length, 0 on failure. A file larger than size is refused. */
int ovra_vsim_perso(const char *path, uint32_t size, uint8_t decipher, uint8_t *iv, void *key_context,
                    uint8_t **response, uint8_t *length);
/* #SECP: ovra_vsim_perso with the key flag as decipher flag; 1 on success. */
int ovra_vsim_perso_load(const char *path, uint32_t size, uint8_t key_present, uint8_t *key,
                         void *aes_context, uint8_t **out, uint8_t *out_length);
/* *state as #VSIMSTAT reports it; 1, -1 for NULL. */
int ovra_vsim_simos_present(uint8_t *state);

typedef struct {
    uint8_t enabled;
    uint8_t cid;
    char apn[VSIM_APN_MAX + 1];
} vsim_shadow_record;
int vsim_shadow_file(uint8_t write, vsim_shadow_record *record);
int vsim_shadow_restore(uint8_t flag);
int ovra_vsim_write_file(const char *path, uint8_t value);
int vsim_remove_dir(const char *name);

/* The platform's SIM-selection request (selection 1 virtual, 0 local). */
int vsim_selection_request(uint8_t selection, uint8_t persist);

#ifdef __cplusplus
}
#endif
