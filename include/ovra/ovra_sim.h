/*
 * SIM API (family 8): a SIM implemented on the application side (a customer
 * application, or the virtual SIM's OS started from "/firmware/simos.bin")
 * answers the command APDUs that the modem's remote SIM service sends.
 *
 * There is one SIM context and at most one current handle. The modem's
 * requests become events on the handle's callback (on the QMI callback
 * thread; for an application in its support task):
 *   3 command APDU   data: ovra_sim_apdu_event (owned by the handle)
 *   4 power the card down (also when the start timer of the init fires)
 *   5 the virtual SIM is selected
 *   6 the local SIM is selected
 *   7 personalisation data ready  data: ovra_sim_perso_data
 * The user answers with ovra_sim_send_apdu_resp, its ATR, the selection,
 * card-reset notices, the watchdog and crypto answers.
 *
 * While the handle's owner runs, an init by another application is refused;
 * the owner itself, or anyone after the owner stopped, may replace it.
 *
 * Owner: net/sim. Callers: the virtual-SIM engine, the #VSIM commands, the
 * remote profile switch, applications (family 8).
 */
#pragma once

#include "ovra_api_callback.h"
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ovra_sim_handle_s *OVRA_SIM_HANDLE;

enum {
    OVRA_SIM_EV_APDU = 3,
    OVRA_SIM_EV_POWER_DOWN = 4,
    OVRA_SIM_EV_VSIM_SELECTED = 5,
    OVRA_SIM_EV_LOCAL_SELECTED = 6,
    OVRA_SIM_EV_PERSO = 7,
};

#define OVRA_SIM_APDU_MAX 300
#define OVRA_SIM_RESP_MAX 1024
#define OVRA_SIM_ATR_MAX 33

/* Event 3: 304 bytes. */
typedef struct {
    uint32_t length;
    uint8_t apdu[OVRA_SIM_APDU_MAX];
} ovra_sim_apdu_event;

/* Event 7. */
typedef struct {
    uint32_t length;
    uint8_t *data;
} ovra_sim_perso_data;

/* Virtual-SIM status. */
enum {
    OVRA_VSIM_STATUS_STARTING = 0,
    OVRA_VSIM_STATUS_RUNNING = 1,
    OVRA_VSIM_STATUS_START_FAILED = 2,
    OVRA_VSIM_STATUS_REFUSED = 3,
    OVRA_VSIM_STATUS_DISABLED = 4,
    OVRA_VSIM_STATUS_DORMANT = 5,
    OVRA_VSIM_STATUS_TIMEOUT = 6,
};

int ovra_sim_init(OVRA_SIM_HANDLE *handle, ovra_api_callback callback, void *user_data);
/* Always 1: command APDUs travel the other way. */
int ovra_sim_send_apdu(OVRA_SIM_HANDLE handle, const uint8_t *apdu, uint16_t length);
/* 1 sent, 0 failure (also a response over 1024 bytes), -1 NULL handle. */
int ovra_sim_send_apdu_resp(OVRA_SIM_HANDLE handle, uint8_t reserved1, uint8_t reserved2,
                            const uint8_t *response, uint16_t length, uint8_t reserved3);
/* selection 1: connection available, otherwise unavailable. */
int ovra_sim_select_sim(OVRA_SIM_HANDLE handle, uint8_t selection);
int ovra_sim_remote_sim_reset(OVRA_SIM_HANDLE handle);
/* Always 1. */
int ovra_sim_execute_crypto_resp(OVRA_SIM_HANDLE handle, uint8_t *buffer, uint16_t length, int8_t result);
/* 1 / 0, -1 NULL handle; the timeout is clamped to 1..255. */
int ovra_sim_remote_watchdog_reset(OVRA_SIM_HANDLE handle, uint32_t timeout);
/* 1 done, 0 file error, -1 bad argument (NULL, 0 or more than 33 bytes). */
int ovra_sim_set_atr_buf(OVRA_SIM_HANDLE handle, const uint8_t *atr, uint16_t length);
/* 1 (*out: 1 virtual, 0 local, 0xFF unknown), -1 NULL. */
int ovra_sim_get_selection(uint8_t *out);
/* 1 sent, 0 send failed, -1 no current handle or profile above 3. */
int ovra_sim_save_profile(uint8_t profile);
/* 1 (*out 1 for the worldwide configuration), 0 failure, -1 NULL. */
int is_WW_config(uint8_t *out);

uint8_t ovra_vsim_get_status(void);
uint8_t ovra_vsim_perso_stored(void);

/* Family 8 sub ids. */
enum {
    OVRA_SIM_SUB_INIT = 0,                  /* (callback, user context) -> out[0] id */
    OVRA_SIM_SUB_SEND_APDU = 2,             /* (id, apdu, length) */
    OVRA_SIM_SUB_SEND_APDU_RESP = 3,        /* (id, r1, r2, response, length, r3) */
    OVRA_SIM_SUB_SELECT_SIM = 4,            /* (id, selection) */
    OVRA_SIM_SUB_REMOTE_SIM_RESET = 6,      /* (id) */
    OVRA_SIM_SUB_EXECUTE_CRYPTO_RESP = 7,   /* (id, buffer, length, result) */
    OVRA_SIM_SUB_REMOTE_WATCHDOG_RESET = 8, /* (id, timeout) */
    OVRA_SIM_SUB_SAVE_ATR = 9,              /* (id, atr, length) */
    OVRA_SIM_SUB_COUNT = 10,
};

/* What an application's support task receives for each event (family 8). */
typedef struct {
    uint16_t body_size; /* set by the request manager */
    uint16_t size;
    uint32_t event;
    void *data;
    uintptr_t app_id;
    void *callback;
    void *user_context;
} ovra_sim_rm_msg;

#ifdef __cplusplus
}
#endif
