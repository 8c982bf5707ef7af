/*
 * AT profile store: named settings with a default, one live value per AT
 * instance, two stored user profiles per instance and a live mirror in the
 * file system ("nv/item_files/zavel/profile", ".../profile/current",
 * "nv/item_files/zavel/active/active_profile_<i>").
 *
 * Owns the parameter list and its mutex. Called by the AT modules at start-up
 * (register), their handlers (set/get/save), the modem parser's profile event
 * and the start-up of the parser (ovra_init_profiles). The public calls are in
 * ovra/ovra_atp.h.
 */
#pragma once

#include <stdint.h>

#include "ovra/ovra_atp.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ATP_PROFILE_ROOT "nv/item_files/zavel"
#define ATP_PROFILE_DIR "nv/item_files/zavel/profile"
#define ATP_PROFILE_MIRROR_DIR "nv/item_files/zavel/profile/current"
#define ATP_PROFILE_ACTIVE_DIR "nv/item_files/zavel/active"
#define ATP_PROFILE_NAME_MAX 16
#define ATP_PROFILE_MIRROR 2

/* Selections of the walks over all parameters. */
#define ATP_PROFILE_SEL_BASIC 0
#define ATP_PROFILE_SEL_OTHER 1
#define ATP_PROFILE_SEL_ALL 2

int _ovra_atp_profile_param_load(uint16_t instance, const char *name, uint8_t profile, uint8_t selection);
int _ovra_atp_profile_param_store(const char *dir, uint16_t instance, const char *name, uint8_t profile,
                                  uint8_t selection, uint8_t overwrite);
int _ovra_atp_profile_restore_active_profile(uint16_t instance);
/* Profile event of the modem parser: kind 0 reload profile, else factory restore. */
int atp_profile_ext_event_cb(uint8_t kind, uint8_t instance, uint8_t profile, uint8_t full);

/* Tests: forget the list (as a reboot does), keeping the files. */
void atp_profile_forget_all(void);

#ifdef __cplusplus
}
#endif
