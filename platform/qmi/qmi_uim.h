/*
 * Messages of the modem's SIM service (QMI UIM 0x0B, version 1.58) that the
 * information family uses: transparent and record reads, transparent writes
 * and file attributes of the SIM's elementary files. Fixed little-endian
 * layouts shared by the firmware and the simulated modem. A file is named by
 * its id and its path from the master file (path bytes low byte first:
 * 00 3F for 3F00, 00 3F FF 7F for 3F00/7FFF).
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    QMI_UIM_MSG_READ_TRANSPARENT = 0x20,
    QMI_UIM_MSG_READ_RECORD = 0x21,
    QMI_UIM_MSG_WRITE_TRANSPARENT = 0x22,
    QMI_UIM_MSG_GET_FILE_ATTRIBUTES = 0x24,
    QMI_UIM_MSG_GET_CARD_STATUS = 0x2F,
};

#define QMI_UIM_RESULT_SUCCESS 0u
#define QMI_UIM_RESULT_FAILURE 1u
enum {
    QMI_UIM_ERR_NONE = 0,
    QMI_UIM_ERR_INTERNAL = 3,
    QMI_UIM_ERR_SIM_FILE_NOT_FOUND = 0x3A,
    QMI_UIM_ERR_ACCESS_DENIED = 0x3B, /* PIN or PUK pending */
    QMI_UIM_ERR_INVALID_ARG = 0x30,
    QMI_UIM_ERR_NO_SIM = 0x48, /* no card in the slot */
};

/* Elementary files the firmware reads. */
enum {
    QMI_UIM_EF_ICCID = 0x2FE2,
    QMI_UIM_EF_IMSI = 0x6F07,
    QMI_UIM_EF_MSISDN = 0x6F40,
    QMI_UIM_EF_6F43 = 0x6F43,
    QMI_UIM_EF_FPLMN = 0x6F7B,
};

#define QMI_UIM_SESSION_PRIMARY_GW 0u
typedef struct __attribute__((packed)) {
    uint32_t session_type;
    uint32_t aid_len;
    uint8_t aid[32];
} qmi_uim_session;

#define QMI_UIM_PATH_MAX 10
typedef struct __attribute__((packed)) {
    uint16_t file_id;
    uint32_t path_len;
    uint8_t path[QMI_UIM_PATH_MAX];
} qmi_uim_file_id;

typedef struct __attribute__((packed)) {
    uint32_t result;
    uint32_t error;
    uint8_t card_result_valid;
    uint8_t sw1;
    uint8_t sw2;
} qmi_uim_resp_hdr;

/* 0x20: length 0 reads the whole file from offset. */
typedef struct __attribute__((packed)) {
    qmi_uim_session session;
    qmi_uim_file_id file;
    uint16_t offset;
    uint16_t length;
    uint8_t reserved[16];
} qmi_uim_read_transparent_req;
#define QMI_UIM_READ_CONTENT_MAX 5148
typedef struct __attribute__((packed)) {
    qmi_uim_resp_hdr hdr;
    uint8_t read_result_valid;
    uint32_t content_len;
    uint8_t content[QMI_UIM_READ_CONTENT_MAX];
} qmi_uim_read_transparent_resp;

/* 0x21: records count from 1; length 0 reads the whole record. */
typedef struct __attribute__((packed)) {
    qmi_uim_session session;
    qmi_uim_file_id file;
    uint16_t record;
    uint16_t length;
    uint8_t reserved[16];
} qmi_uim_read_record_req;
#define QMI_UIM_RECORD_CONTENT_MAX 4368
typedef struct __attribute__((packed)) {
    qmi_uim_resp_hdr hdr;
    uint8_t read_result_valid;
    uint32_t content_len;
    uint8_t content[QMI_UIM_RECORD_CONTENT_MAX];
} qmi_uim_read_record_resp;

/* 0x22 */
#define QMI_UIM_WRITE_DATA_MAX 4096
typedef struct __attribute__((packed)) {
    qmi_uim_session session;
    qmi_uim_file_id file;
    uint16_t offset;
    uint32_t data_len;
    uint8_t data[QMI_UIM_WRITE_DATA_MAX];
    uint8_t reserved[14];
} qmi_uim_write_transparent_req;
typedef struct __attribute__((packed)) {
    qmi_uim_resp_hdr hdr;
    uint8_t reserved[5];
} qmi_uim_write_transparent_resp;

/* 0x24 */
typedef struct __attribute__((packed)) {
    qmi_uim_session session;
    qmi_uim_file_id file;
    uint8_t reserved[20];
} qmi_uim_get_file_attributes_req;
#define QMI_UIM_FILE_TRANSPARENT 0u
#define QMI_UIM_FILE_LINEAR_FIXED 2u
typedef struct __attribute__((packed)) {
    qmi_uim_resp_hdr hdr;
    uint8_t file_attributes_valid;
    uint16_t file_size;
    uint16_t file_id;
    uint8_t file_type;
    uint16_t record_size;
    uint16_t record_count;
    uint8_t reserved[3];
} qmi_uim_get_file_attributes_resp;

/* 0x2F: a one-byte request; the card in the slot and its first PIN. */
#define QMI_UIM_CARD_ABSENT 0u
#define QMI_UIM_CARD_PRESENT 1u
#define QMI_UIM_APP_PIN1_OR_UPIN_REQ 2u
#define QMI_UIM_APP_PUK1_OR_PUK_REQ 3u
#define QMI_UIM_APP_READY 7u
#define QMI_UIM_PIN_ENABLED_NOT_VERIFIED 1u
#define QMI_UIM_PIN_ENABLED_VERIFIED 2u
#define QMI_UIM_PIN_BLOCKED 4u
typedef struct __attribute__((packed)) {
    uint8_t reserved;
} qmi_uim_get_card_status_req;
typedef struct __attribute__((packed)) {
    qmi_uim_resp_hdr hdr;
    uint8_t card_status_valid;
    uint8_t card_state;
    uint8_t app_state;
    uint8_t pin1_state;
    uint8_t reserved[2];
} qmi_uim_get_card_status_resp;

#ifdef __cplusplus
}

static_assert(sizeof(qmi_uim_get_card_status_resp) == 17);
static_assert(sizeof(qmi_uim_read_transparent_req) == 76 && sizeof(qmi_uim_read_record_req) == 76);
static_assert(sizeof(qmi_uim_get_file_attributes_req) == 76);
static_assert(sizeof(qmi_uim_read_transparent_resp) == 5164);
static_assert(offsetof(qmi_uim_read_transparent_resp, read_result_valid) == 0xB &&
              offsetof(qmi_uim_read_transparent_resp, content_len) == 0xC &&
              offsetof(qmi_uim_read_transparent_resp, content) == 0x10);
static_assert(sizeof(qmi_uim_read_record_resp) == 4384 &&
              offsetof(qmi_uim_read_record_resp, content) == 0x10);
static_assert(sizeof(qmi_uim_write_transparent_req) == 4172 && sizeof(qmi_uim_write_transparent_resp) == 16);
static_assert(sizeof(qmi_uim_get_file_attributes_resp) == 24);
#endif
