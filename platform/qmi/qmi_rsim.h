/*
 * Messages of the modem's remote SIM service (QMI 0x32): the modem sends
 * command APDUs and card requests of a SIM that lives on the application
 * side, and that SIM answers with events and response APDUs. Fixed
 * little-endian layouts shared by the firmware's SIM API and the simulated
 * modem.
 *
 * Also the platform's SIM-selection service ("qmesa"): a selection request
 * {selection, persist} that the platform hands to the one handler the
 * firmware registers.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    QMI_RSIM_MSG_RESET = 0x1E,
    QMI_RSIM_MSG_REG_IND = 0x1F,
    QMI_RSIM_MSG_GET_SUPPORTED = 0x20,
    QMI_RSIM_MSG_EVENT = 0x21,
    QMI_RSIM_MSG_APDU = 0x22, /* request: response APDU; indication: command APDU */
    QMI_RSIM_IND_CONNECT = 0x23,
    QMI_RSIM_IND_DISCONNECT = 0x24,
    QMI_RSIM_IND_POWER_UP = 0x25,
    QMI_RSIM_IND_POWER_DOWN = 0x26,
    QMI_RSIM_IND_CARD_RESET = 0x27,
};

/* Events of message 0x21. */
enum {
    QMI_RSIM_EV_CONN_UNAVAILABLE = 0,
    QMI_RSIM_EV_CONN_AVAILABLE = 1,
    QMI_RSIM_EV_CARD_RESET = 5,
    QMI_RSIM_EV_SAVE_PROFILE = 8, /* slot field: the profile 0..3 */
};

#define QMI_RSIM_ATR_MAX 33
#define QMI_RSIM_CMD_APDU_MAX 1100 /* what the modem may send; the firmware takes 300 */
#define QMI_RSIM_RESP_APDU_MAX 1024

typedef struct __attribute__((packed)) {
    uint32_t event;
    uint32_t slot;
    uint8_t atr_valid;
    uint32_t atr_len;
    uint8_t atr[QMI_RSIM_ATR_MAX];
    uint8_t reserved[3];
} qmi_rsim_event_req;

/* The answer of every request: 8 bytes. */
typedef struct __attribute__((packed)) {
    uint32_t result; /* 0 success */
    uint32_t error;
} qmi_rsim_resp;

/* 0x22 request: a response APDU for the command APDU with the same id. */
typedef struct __attribute__((packed)) {
    uint32_t apdu_status; /* 0 success, 1 failure (no response) */
    uint32_t slot;
    uint32_t apdu_id;
    uint8_t resp_info_valid;
    uint32_t total_len;
    uint32_t offset;
    uint8_t segment_valid;
    uint32_t segment_len;
    uint8_t segment[QMI_RSIM_RESP_APDU_MAX];
} qmi_rsim_apdu_resp_req;

/* 0x22 indication: a command APDU. */
typedef struct __attribute__((packed)) {
    uint32_t slot;
    uint32_t apdu_id;
    uint32_t apdu_len;
    uint8_t apdu[QMI_RSIM_CMD_APDU_MAX];
} qmi_rsim_apdu_ind;

/* 0x23..0x27 indications. */
typedef struct __attribute__((packed)) {
    uint32_t slot;
} qmi_rsim_slot_ind;

/* ---- SIM selection ("qmesa") ----
 * selection 1 virtual SIM, 0 local SIM; persist 1 keeps it across restarts.
 * The handler runs on the caller's thread and may block; 1 when done. */
typedef int (*qmesa_sim_select_fn)(uint8_t selection, uint8_t persist);
void qmesa_register_sim_select(qmesa_sim_select_fn handler);
/* Runs the registered handler; -1 when none is registered. */
int qmesa_sim_select(uint8_t selection, uint8_t persist);

#ifdef __cplusplus
}

static_assert(sizeof(qmi_rsim_event_req) == 49);
static_assert(sizeof(qmi_rsim_resp) == 8);
static_assert(offsetof(qmi_rsim_apdu_resp_req, segment) == 26 && sizeof(qmi_rsim_apdu_resp_req) == 1050);
static_assert(offsetof(qmi_rsim_apdu_ind, apdu) == 12);
#endif
