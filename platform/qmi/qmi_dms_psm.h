/*
 * Power-saving mode messages of the modem's device management service (QMI
 * DMS 0x02): the indication registration, the configuration read and write,
 * and the two indications. Fixed little-endian layouts shared by the
 * firmware's PSM family and the simulated modem. Timers are in seconds; a
 * field is meaningful only while its presence flag is 1.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/qmi/qmi_dms.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    QMI_DMS_MSG_SET_EVENT_REPORT = 0x03,
    QMI_DMS_MSG_GET_PSM_CONFIG = 0x60,
    QMI_DMS_IND_PSM_STATUS = 0x62,
    QMI_DMS_MSG_SET_PSM_CONFIG = 0x66,
    QMI_DMS_IND_PSM_CFG_CHANGE = 0x67,
};

/* 0x03: one call per indication; a flag present with value 1 turns it on,
 * with value 0 off. Answer: qmi_dms_resp_hdr. */
typedef struct __attribute__((packed)) {
    uint8_t report_psm_status_valid;
    uint8_t report_psm_status;
    uint8_t report_psm_cfg_change_valid;
    uint8_t report_psm_cfg_change;
    uint8_t reserved[8];
} qmi_dms_set_event_report_req;

/* 0x60: the request is qmi_dms_empty_req. */
typedef struct __attribute__((packed)) {
    qmi_dms_resp_hdr hdr;
    uint8_t psm_enabled_valid;
    uint8_t psm_enabled;
    uint8_t active_timer_valid;
    uint32_t active_timer;
    uint8_t periodic_timer_valid;
    uint32_t periodic_timer;
    uint8_t reserved[36];
} qmi_dms_get_psm_config_resp;

/* 0x66: only the fields being set are present. Answer: qmi_dms_resp_hdr. */
typedef struct __attribute__((packed)) {
    uint8_t psm_enabled_valid;
    uint8_t psm_enabled;
    uint8_t active_timer_valid;
    uint32_t active_timer;
    uint8_t periodic_timer_valid;
    uint32_t periodic_timer;
    uint8_t reserved[4];
} qmi_dms_set_psm_config_req;

/* 0x62: status 0 means the modem entered power saving. */
typedef struct __attribute__((packed)) {
    uint32_t status;
    uint8_t periodic_timer_valid;
    uint32_t periodic_timer;
    uint8_t reserved[19];
} qmi_dms_psm_status_ind;

/* 0x67 */
typedef struct __attribute__((packed)) {
    uint8_t active_timer_valid;
    uint32_t active_timer;
    uint8_t periodic_timer_valid;
    uint32_t periodic_timer;
    uint8_t reserved[6];
} qmi_dms_psm_cfg_change_ind;

#define QMI_DMS_PSM_ERR_INVALID_ARG 0x30u

#ifdef __cplusplus
}

static_assert(sizeof(qmi_dms_set_event_report_req) == 12);
static_assert(sizeof(qmi_dms_get_psm_config_resp) == 56);
static_assert(sizeof(qmi_dms_set_psm_config_req) == 16);
static_assert(sizeof(qmi_dms_psm_status_ind) == 28);
static_assert(sizeof(qmi_dms_psm_cfg_change_ind) == 16);
#endif
