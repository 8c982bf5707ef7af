/*
 * Non-IP data: a data call of PDP type Non-IP on a cid (its modem profile
 * must be of that type and have an APN), raw packets sent on it and received
 * as callback events.
 *
 * Owns: the per-cid table (cids 0..19: active flag, extended-option flag,
 * data-call handle, release assistance of the next packet), kept for the
 * whole run and guarded by one lock. Callers: the #NIPD AT commands and
 * firmware modules. Callbacks run on the data-service thread.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ovra_nipd_s *OVRA_NIPD_HANDLE;

enum {
    OVRA_NIPD_EV_ACTIVE = 0, /* the context is up */
    OVRA_NIPD_EV_DOWN = 1,   /* the context went down (or could not come up) */
    OVRA_NIPD_EV_DATA = 2,   /* a packet: size and data, valid during the callback */
};
#define OVRA_NIPD_CID_COUNT 20

typedef void (*ovra_nipd_callback)(OVRA_NIPD_HANDLE handle, uint32_t event, uint32_t size, void *data,
                                   uint8_t cid, void *user_data);

/* 1 with *out; -1 NULL out; 0 no memory (*out NULL). */
int ovra_nipd_init(OVRA_NIPD_HANDLE *out, ovra_nipd_callback callback, void *user_data);
/* Starts the non-IP call on cid: 1 started (event 0 or 1 follows), 0 when
 * the profile is not Non-IP with an APN, the data-call service refuses, or
 * cid is 20 or more. user and password may be NULL. */
int ovra_nipd_activate(OVRA_NIPD_HANDLE handle, uint8_t cid, const char *user, const char *password,
                       uint8_t option);
/* Stops cid's call when it has one; 1. */
int ovra_nipd_deactivate(OVRA_NIPD_HANDLE handle, uint8_t cid);
/* 1 with the active flag; -1 for cid 20 or more or a NULL out. */
int ovra_nipd_state_get(OVRA_NIPD_HANDLE handle, uint8_t cid, uint8_t *active);
/* Releases cid's data-call handle and clears its entry: 1, 0 when the
 * release failed, -1 when cid has no handle. */
int ovra_nipd_release(OVRA_NIPD_HANDLE handle, uint8_t cid);
/* One packet: 1 sent, 0 refused by the platform, -1 bad cid, no call or no
 * data. */
int ovra_nipd_send(OVRA_NIPD_HANDLE handle, uint8_t cid, const void *data, uint32_t length);
/* Release assistance (0 none, 1, 2) for cid's next packet: 1, -1 bad cid or
 * value. */
int ovra_nipd_rai_set(OVRA_NIPD_HANDLE handle, uint8_t cid, uint32_t rai);

#ifdef __cplusplus
}
#endif
