/*
 * Context view of the AT IP services (cids 1..6): which contexts #SGACT has
 * active, the default cid, and a lock per cid that a service takes while it
 * uses the context (the first lock tells the modem that an application
 * service owns the cid, the last unlock releases it, a deactivation tells
 * every owner). +CGACT guard of the AT side (app_init_atpdp).
 *
 * Owns: the six-entry context table and the owner lists, under one lock; the
 * PDP handle that follows cids 1..6 for the table; the +CGACT module's task
 * group and PDP handle. Callers: the #HTTP, #FTP, #MQ,
 * #MQSN, #NTP and SSL services, the #SGACT handlers, the AT module list.
 */
#pragma once

#include <stdint.h>

#include "ovra/ovra_atp.h"
#include "ovra/ovra_pdp.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ATPDP_CID_MAX 6
#define ATPDP_VAR_STATUS 1 /* out: uint8_t * to the cid's status byte */
#define ATPDP_VAR_HANDLE 2 /* out: OVRA_PDP_HANDLE */

/* An owner is told (with the cid) that its context went down. */
typedef void (*atpdp_owner_cb)(uint8_t cid);

int atpdp_utils_get_default_cid(OVRA_PDP_HANDLE pdp, uint8_t *cid);
int atpdp_utils_get_first_active_cid(uint8_t *cid);
/* variable 1: *(uint8_t **)out, variable 2: *(OVRA_PDP_HANDLE *)out. */
int atpdp_utils_sgact_get_var(uint8_t variable, uint8_t cid, void *out);
int atpdp_utils_sgact_lock(uint8_t cid, uint8_t action, atpdp_owner_cb owner);
/* PDP callback of the handle that the context-activation command opens. */
void atpdp_utils_sgact_set_event_cb(OVRA_PDP_HANDLE pdp, uint32_t event, uint8_t cid, void *user_data);
/* Clears the table (the +CGACT module's start). */
void atpdp_utils_reset(void);
/* Makes the table follow the contexts of cids 1..6 (one PDP handle, opened
 * once, bound to each cid with atpdp_utils_sgact_set_event_cb); a context up
 * already is reported at once. 1 done, 0 failed. */
int atpdp_utils_sgact_follow(void);

/* +CGACT guard. */
int app_init_atpdp(OVRA_ATP_HANDLE handle);
int atpdp_utils_cgact_apn_check_apn_for_att_denial(OVRA_PDP_HANDLE pdp, uint8_t cid, uint8_t *allowed);
/* The carrier's APN-disable marker query (1 answered, *present set); installed
 * by the APN connection profile object. Without it the denial never applies. */
typedef int (*atpdp_apn_disabled_query)(uint8_t *present);
void atpdp_set_apn_disabled_query(atpdp_apn_disabled_query query);

#ifdef __cplusplus
}
#endif
