/*
 * Pieces of the PDP family that its files share: the modem profile access
 * (pdp_profile.cpp, over the wireless data service) and the statistics
 * (pdp_stats.cpp) that the context lifecycle (pdp.cpp) triggers.
 */
#pragma once

#include <stdint.h>

#include "ovra/ovra_pdp.h"
#include "ovra/ovra_trace.h"

#define PDP_TRACE(lvl, ...) ovra_trace_emit(__FILE__, __LINE__, TC_PDP, (lvl), __VA_ARGS__)

/* Profile settings: only items whose valid flag is set are written. */
struct pdp_profile_settings {
    uint8_t apn_valid;
    char apn[OVRA_PDP_APN_MAX + 1];
    uint8_t user_valid;
    char user[OVRA_PDP_CRED_MAX + 1];
    uint8_t password_valid;
    char password[OVRA_PDP_CRED_MAX + 1];
    uint8_t pdp_type_valid;
    uint32_t pdp_type;
    uint8_t auth_valid;
    uint8_t auth;
};

/* 0 with out filled; -1 NULL out, -2 list not valid or cid not in it, -3 no
 * client, -4 send failure, -5 error answer. */
int _ovra_cid2APNIP(uint8_t cid, OVRA_PDP_APN_IP *out);
/* 0 read; -1 failure. */
int _ovra_pdp_getProfileSetting(uint8_t cid, pdp_profile_settings *settings);
/* 0 written; negative codes as _ovra_cid2APNIP. */
int _ovra_pdp_setProfileSetting(uint8_t cid, const pdp_profile_settings *settings);
int _ovra_pdp_cid2profile(uint8_t cid);
int _ovra_pdp_createProfileSetting_cid(uint8_t cid);

/* Starts the data-call service once (and follows the modem's own calls): 1, or
 * 0 when it cannot start. */
int _ovra_init_dss(void);

/* Statistics hooks of the lifecycle. */
void _ovra_pdp_stats_module_init(void);
int _ovra_pdp_stats_reset(uint8_t cid);
int _ovra_pdp_stats_backup_cid(uint8_t cid);
/* When a call comes up: clears the cid's backup flag and starts the task. */
void _ovra_pdp_stats_call_up(uint8_t cid);
/* When no context is up any more. */
void _ovra_pdp_stats_task_stop(void);

/* Sets up the QMI AT client once (the flag of the module record). */
int _ovra_pdp_at_client_ready(void);
