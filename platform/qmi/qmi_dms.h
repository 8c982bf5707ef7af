/*
 * Messages of the modem's device management service (QMI DMS 0x02, version
 * 1.75) that the information family asks: identity texts and the software
 * versions. Fixed little-endian layouts shared by the firmware and the
 * simulated modem. Every request is one zero byte; every answer starts with
 * {result, error}. Texts are NUL-terminated inside their field when shorter
 * than it; a reader bounds every text by its field.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    QMI_DMS_MSG_GET_MANUFACTURER = 0x21,
    QMI_DMS_MSG_GET_MODEL = 0x22,
    QMI_DMS_MSG_GET_REVISION = 0x23,
    QMI_DMS_MSG_GET_MSISDN = 0x24,
    QMI_DMS_MSG_GET_SERIAL_NUMBERS = 0x25,
    QMI_DMS_MSG_GET_SW_VERSION = 0x51,
};

#define QMI_DMS_RESULT_SUCCESS 0u
#define QMI_DMS_RESULT_FAILURE 1u
enum {
    QMI_DMS_ERR_NONE = 0,
    QMI_DMS_ERR_INTERNAL = 3,
    QMI_DMS_ERR_NOT_PROVISIONED = 0x10, /* no subscriber number */
    QMI_DMS_ERR_DEVICE_NOT_READY = 0x34,
    QMI_DMS_ERR_INFO_UNAVAILABLE = 0x5D,
};

typedef struct __attribute__((packed)) {
    uint8_t reserved;
} qmi_dms_empty_req;

typedef struct __attribute__((packed)) {
    uint32_t result;
    uint32_t error;
} qmi_dms_resp_hdr;

/* 0x21 */
typedef struct __attribute__((packed)) {
    qmi_dms_resp_hdr hdr;
    char manufacturer[132];
} qmi_dms_manufacturer_resp;
/* 0x22 */
typedef struct __attribute__((packed)) {
    qmi_dms_resp_hdr hdr;
    char model[260];
} qmi_dms_model_resp;
/* 0x23 */
typedef struct __attribute__((packed)) {
    qmi_dms_resp_hdr hdr;
    char revision[532];
} qmi_dms_revision_resp;
/* 0x24: error 0x10 when the modem knows no number. */
typedef struct __attribute__((packed)) {
    qmi_dms_resp_hdr hdr;
    char voice_number[104];
} qmi_dms_msisdn_resp;
/* 0x25: the IMEI and, after it, the software version number (SVN). */
typedef struct __attribute__((packed)) {
    qmi_dms_resp_hdr hdr;
    uint8_t esn_valid;
    char esn[33];
    uint8_t imei_valid;
    char imei[67];
    uint8_t imeisv_svn_valid;
    char imeisv_svn[257];
} qmi_dms_serial_numbers_resp;
/* 0x51: package version, CR LF, firmware version. */
#define QMI_DMS_SW_VERSION_LEN 259
typedef struct __attribute__((packed)) {
    qmi_dms_resp_hdr hdr;
    uint8_t reserved[0x1131 - 8];
    char sw_version[QMI_DMS_SW_VERSION_LEN];
} qmi_dms_sw_version_resp;

#ifdef __cplusplus
}

static_assert(sizeof(qmi_dms_manufacturer_resp) == 140 &&
              offsetof(qmi_dms_manufacturer_resp, manufacturer) == 8);
static_assert(sizeof(qmi_dms_model_resp) == 268 && offsetof(qmi_dms_model_resp, model) == 8);
static_assert(sizeof(qmi_dms_revision_resp) == 540 && offsetof(qmi_dms_revision_resp, revision) == 8);
static_assert(sizeof(qmi_dms_msisdn_resp) == 112 && offsetof(qmi_dms_msisdn_resp, voice_number) == 8);
static_assert(sizeof(qmi_dms_serial_numbers_resp) == 368);
static_assert(offsetof(qmi_dms_serial_numbers_resp, imei_valid) == 0x2A &&
              offsetof(qmi_dms_serial_numbers_resp, imei) == 0x2B);
static_assert(offsetof(qmi_dms_serial_numbers_resp, imeisv_svn_valid) == 0x6E &&
              offsetof(qmi_dms_serial_numbers_resp, imeisv_svn) == 0x6F);
static_assert(sizeof(qmi_dms_sw_version_resp) == 4660 &&
              offsetof(qmi_dms_sw_version_resp, sw_version) == 0x1131);
#endif
