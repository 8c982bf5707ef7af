/*
 * Messages of the modem's vendor AT service (QMI service 0xEB, version 1.0):
 * fixed little-endian layouts shared by the firmware's clients (QMI AT client,
 * internal AT bridge, NV API) and the simulated modem that answers them.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QMI_VENDOR_AT_MAJOR 1u
#define QMI_VENDOR_AT_MINOR 0u

/* Message ids. */
enum {
    QMI_VAT_MSG_REGISTER = 0,   /* client registration for the indications */
    QMI_VAT_MSG_CMD = 5,        /* one command of the internal AT bridge */
    QMI_VAT_MSG_PORT_STATE = 6, /* read or change a modem port's parser state */
    QMI_VAT_IND_STATE = 6,      /* indication: parser state of a modem port */
    QMI_VAT_MSG_NV_READ = 7,    /* one chunk of an NV item */
    QMI_VAT_MSG_NV_WRITE = 8,   /* one chunk of an NV item */
    QMI_VAT_MSG_NV_RESTORE = 9, /* all NV items back to their factory values */
    QMI_VAT_IND_LOW_POWER = 10, /* indication: low-power state */
    QMI_VAT_MSG_SET = 11,       /* settings; selector 2 = functionality level */
};

/* Generic answer: result 0 success, otherwise failure; error is a QMI error. */
#define QMI_VAT_RESULT_SUCCESS 0u
#define QMI_VAT_RESULT_FAILURE 1u
enum {
    QMI_VAT_ERR_NONE = 0,
    QMI_VAT_ERR_MALFORMED = 1,
    QMI_VAT_ERR_INTERNAL = 3,
    QMI_VAT_ERR_INVALID_ARG = 48,
    QMI_VAT_ERR_NOT_SUPPORTED = 94,
};

/* Message 0. value: indication set the client wants (the firmware asks for 8). */
typedef struct __attribute__((packed)) {
    uint32_t value;
} qmi_vat_register_req;
typedef struct __attribute__((packed)) {
    uint32_t result;
    uint32_t error;
    uint32_t value; /* the value registered */
} qmi_vat_register_resp;

/* Message 5. */
#define QMI_VAT_TEXT_LEN 256
typedef struct __attribute__((packed)) {
    uint32_t command_id;
    char parameter[QMI_VAT_TEXT_LEN];
} qmi_vat_cmd_req;
typedef struct __attribute__((packed)) {
    uint32_t result;
    uint32_t error;
    char reply[QMI_VAT_TEXT_LEN];
} qmi_vat_cmd_resp;

/* Modem ports: the vendor AT service names the port that serves virtual
 * serial device n by the device's port id, 0x1C00 | n.
 * Message 6. code 0 reads the state; 1 aborts the running command, 2 leaves
 * online mode for command mode, 3 ends online mode (hang-up). The answer carries
 * the port's state afterwards: 0 idle, 1 running, 3 online. */
enum {
    QMI_VAT_PORT_READ = 0,
    QMI_VAT_PORT_ABORT = 1,
    QMI_VAT_PORT_ESCAPE = 2,
    QMI_VAT_PORT_HANGUP = 3,
};
typedef struct __attribute__((packed)) {
    uint32_t modem_port;
    uint32_t code;
} qmi_vat_port_state_req;
typedef struct __attribute__((packed)) {
    uint32_t modem_port;
    uint32_t state;
} qmi_vat_port_state_resp;

/* Indication 6: the parser state of one modem port. */
enum {
    QMI_VAT_STATE_IDLE = 0, /* with the result of the last command line */
    QMI_VAT_STATE_RUNNING = 1,
    QMI_VAT_STATE_CMD = 2,
    QMI_VAT_STATE_ONLINE = 3,
    QMI_VAT_STATE_PROMPT_OPEN = 4,
    QMI_VAT_STATE_PROMPT_CLOSED = 5,
    QMI_VAT_STATE_CHANGED = 8, /* the command state of a port changed */
};
typedef struct __attribute__((packed)) {
    uint32_t modem_port;
    uint32_t state;
    uint32_t result;    /* IDLE: 0 OK, 1 ERROR, 2 +CME ERROR */
    uint32_t cme_error; /* the +CME error number when result is 2 */
} qmi_vat_state_ind;

/* Indication 10: low-power state (1 while power saving is enabled). */
typedef struct __attribute__((packed)) {
    uint32_t modem_port; /* 0xFFFFFFFF: every port */
    uint32_t low_power;
} qmi_vat_low_power_ind;

/* Message 11. */
#define QMI_VAT_SET_CFUN 2u
typedef struct __attribute__((packed)) {
    uint32_t selector;
    uint32_t value;
} qmi_vat_set_req;
typedef struct __attribute__((packed)) {
    uint32_t result;
    uint32_t error;
    uint32_t selector;
} qmi_vat_set_resp;

/* Messages 7 and 8: one chunk of an NV item. An item is named by its number
 * (classes 1 and 3) or by its file path (class 4). A read asks for up to
 * QMI_VAT_NV_CHUNK bytes at an offset; a write sends them. */
#define QMI_VAT_NV_CHUNK 128u
#define QMI_VAT_NV_PATH_LEN 251u /* at most 250 characters and the terminator */
typedef struct __attribute__((packed)) {
    uint32_t item_id;
    uint8_t item_class;
    char path[QMI_VAT_NV_PATH_LEN];
    uint32_t offset;
    uint32_t length;                /* bytes asked for (read) or carried (write), at most one chunk */
    uint8_t data[QMI_VAT_NV_CHUNK]; /* write only */
} qmi_vat_nv_req;
typedef struct __attribute__((packed)) {
    uint32_t length;                /* chunk length in bytes */
    uint32_t error;                 /* 0 success */
    uint8_t data[QMI_VAT_NV_CHUNK]; /* read only */
} qmi_vat_nv_resp;

/* Message 9: no fields; answered with the generic {result, error}. */
typedef struct __attribute__((packed)) {
    uint32_t result;
    uint32_t error;
} qmi_vat_nv_restore_resp;

#ifdef __cplusplus
static_assert(sizeof(qmi_vat_register_resp) == 12, "message 0 reply is 12 bytes");
static_assert(sizeof(qmi_vat_cmd_req) == 260 && sizeof(qmi_vat_cmd_resp) == 264, "message 5");
static_assert(sizeof(qmi_vat_port_state_req) == 8 && sizeof(qmi_vat_port_state_resp) == 8, "message 6");
static_assert(sizeof(qmi_vat_state_ind) == 16, "indication 6");
static_assert(sizeof(qmi_vat_set_req) == 8 && sizeof(qmi_vat_set_resp) == 12, "message 11");
static_assert(offsetof(qmi_vat_nv_req, offset) == 256 && sizeof(qmi_vat_nv_req) == 392, "NV request");
static_assert(sizeof(qmi_vat_nv_resp) == 136, "NV response");
#else
_Static_assert(sizeof(qmi_vat_register_resp) == 12, "message 0 reply is 12 bytes");
_Static_assert(sizeof(qmi_vat_cmd_req) == 260 && sizeof(qmi_vat_cmd_resp) == 264, "message 5");
#endif

#ifdef __cplusplus
}
#endif
