/*
 * Remote SIM profile switch: a D01 control message (deciphered and verified
 * by its deliverer, the secured-SMS path) switches between the local (0) and
 * the virtual SIM profile (1), sets the APN of one context, may keep a shadow
 * copy of the local APN, and watches the registration within a time-out,
 * rolling back when it does not come. Progress goes to every AT port as
 * "SIMSWITCH: " URCs.
 *
 * Owns: the switch context, the switch and guard timers, the task
 * "sim_remote_endTask". Nothing else reaches sim_remote_mgmSmsD01: no AT
 * command, plain SMS or control line.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Seven fields of 96 bytes each. */
typedef struct {
    char slot[7][96];
} sim_remote_record;

/* 1 processed, 0 rejected, -1 NULL text. */
int sim_remote_mgmSmsD01(uint8_t commas, const char *text);
int sim_remote_mgmDSim(const sim_remote_record *record);
int sim_remote_activation(uint8_t profile, uint32_t timeout, uint8_t cid, const char *apn);
int sim_remote_shadow_manage(uint8_t shadow, uint8_t cid);
int sim_remote_apn_get(uint8_t cid, char *buffer);
int sim_remote_apn_set(uint8_t cid, const char *apn, uint8_t save);
int sim_remote_reg_status(void);

#ifdef __cplusplus
}
#endif
