/*
 * Messages of the modem's persistent device configuration service (QMI PDC
 * 0x24, version 1.9): fixed little-endian layouts shared by the firmware's
 * configuration family and the simulated modem. Requests are answered with a
 * bare result; the answer proper of messages 0x22..0x2B follows as an
 * indication with the same id.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QMI_PDC_MAJOR 1u
#define QMI_PDC_MINOR 9u

enum {
    QMI_PDC_MSG_RESET = 0x00,
    QMI_PDC_MSG_GET_SUPPORTED_MSGS = 0x1E,
    QMI_PDC_MSG_INDICATION_REGISTER = 0x20,
    QMI_PDC_IND_CONFIG_CHANGE = 0x21,
    QMI_PDC_MSG_GET_SELECTED_CONFIG = 0x22,
    QMI_PDC_MSG_SET_SELECTED_CONFIG = 0x23,
    QMI_PDC_MSG_LIST_CONFIGS = 0x24,
    QMI_PDC_MSG_GET_CONFIG_INFO = 0x28,
    QMI_PDC_MSG_GET_DEFAULT_CONFIG_INFO = 0x2A,
    QMI_PDC_MSG_DEACTIVATE_CONFIG = 0x2B,
};

#define QMI_PDC_RESULT_SUCCESS 0u
#define QMI_PDC_RESULT_FAILURE 1u
enum {
    QMI_PDC_ERR_NONE = 0,
    QMI_PDC_ERR_MALFORMED = 1,
    QMI_PDC_ERR_INTERNAL = 3,
    QMI_PDC_ERR_NOT_PROVISIONED = 0x10, /* nothing selected */
    QMI_PDC_ERR_INVALID_ID = 0x29,
    QMI_PDC_ERR_INVALID_ARG = 48,
};
typedef struct __attribute__((packed)) {
    uint32_t result;
    uint32_t error;
} qmi_pdc_resp_hdr;

#define QMI_PDC_CONFIG_TYPE_SW 1u
#define QMI_PDC_ID_MAX 124
#define QMI_PDC_DESC_MAX 255
#define QMI_PDC_LIST_MAX 32

typedef struct __attribute__((packed)) {
    uint32_t config_type;
    uint32_t config_id_len;
    uint8_t config_id[QMI_PDC_ID_MAX];
} qmi_pdc_config_id;

/* 0x00 reset, 0x1E supported messages: a 1-byte request, the bare answer. */
typedef struct __attribute__((packed)) {
    uint8_t reserved;
} qmi_pdc_empty_req;

/* 0x20 */
typedef struct __attribute__((packed)) {
    uint8_t reg_config_change_valid;
    uint8_t reg_config_change;
} qmi_pdc_indication_register_req;

/* 0x22 request (28 bytes) */
typedef struct __attribute__((packed)) {
    uint32_t config_type;
    uint8_t token_valid;
    uint32_t token;
    uint8_t subscription_id_valid;
    uint32_t subscription_id;
    uint8_t slot_id_valid;
    uint32_t slot_id;
    uint8_t reserved[9];
} qmi_pdc_get_selected_config_req;

/* 0x23 request (156 bytes) */
typedef struct __attribute__((packed)) {
    qmi_pdc_config_id id;
    uint8_t token_valid;
    uint32_t token;
    uint8_t subscription_id_valid;
    uint32_t subscription_id;
    uint8_t slot_id_valid;
    uint32_t slot_id;
    uint8_t reserved[9];
} qmi_pdc_set_selected_config_req;

/* 0x24 request (16 bytes) */
typedef struct __attribute__((packed)) {
    uint8_t token_valid;
    uint32_t token;
    uint8_t config_type_valid;
    uint32_t config_type;
    uint8_t reserved[6];
} qmi_pdc_list_configs_req;

/* 0x28 request (140 bytes) */
typedef struct __attribute__((packed)) {
    qmi_pdc_config_id id;
    uint8_t token_valid;
    uint32_t token;
    uint8_t reserved[3];
} qmi_pdc_get_config_info_req;

/* 0x2A request (12 bytes) */
typedef struct __attribute__((packed)) {
    uint32_t config_type;
    uint8_t token_valid;
    uint32_t token;
    uint8_t reserved[3];
} qmi_pdc_get_default_config_info_req;

/* 0x2B request (20 bytes) */
typedef struct __attribute__((packed)) {
    uint32_t config_type;
    uint8_t token_valid;
    uint32_t token;
    uint8_t subscription_id_valid;
    uint32_t subscription_id;
    uint8_t reserved[6];
} qmi_pdc_deactivate_config_req;

/* ---- indications ---- */
typedef struct __attribute__((packed)) {
    qmi_pdc_config_id id;
} qmi_pdc_config_change_ind;

typedef struct __attribute__((packed)) {
    uint32_t error;
    uint8_t token_valid;
    uint32_t token;
    uint8_t active_config_id_valid;
    uint32_t active_config_id_len;
    uint8_t active_config_id[QMI_PDC_ID_MAX];
    uint8_t pending_config_id_valid;
    uint32_t pending_config_id_len;
    uint8_t pending_config_id[QMI_PDC_ID_MAX];
} qmi_pdc_get_selected_config_ind;

typedef struct __attribute__((packed)) {
    uint32_t error;
    uint8_t token_valid;
    uint32_t token;
} qmi_pdc_set_selected_config_ind;

typedef struct __attribute__((packed)) {
    uint32_t error;
    uint8_t token_valid;
    uint32_t token;
    uint8_t config_list_valid;
    uint32_t config_list_len;
    qmi_pdc_config_id config_list[QMI_PDC_LIST_MAX];
} qmi_pdc_list_configs_ind;

typedef struct __attribute__((packed)) {
    uint32_t error;
    uint8_t token_valid;
    uint32_t token;
    uint8_t config_size_valid;
    uint32_t config_size;
    uint8_t config_desc_valid;
    uint32_t config_desc_len;
    char config_desc[QMI_PDC_DESC_MAX];
    uint8_t config_version_valid;
    uint32_t config_version;
} qmi_pdc_get_config_info_ind;
typedef qmi_pdc_get_config_info_ind qmi_pdc_get_default_config_info_ind;

typedef struct __attribute__((packed)) {
    uint32_t error;
    uint8_t token_valid;
    uint32_t token;
} qmi_pdc_deactivate_config_ind;

#ifdef __cplusplus
#define QMI_PDC_ASSERT static_assert
#else
#define QMI_PDC_ASSERT _Static_assert
#endif
QMI_PDC_ASSERT(sizeof(qmi_pdc_config_id) == 132, "configuration id");
QMI_PDC_ASSERT(sizeof(qmi_pdc_indication_register_req) == 2, "0x20 request");
QMI_PDC_ASSERT(sizeof(qmi_pdc_get_selected_config_req) == 28, "0x22 request");
QMI_PDC_ASSERT(sizeof(qmi_pdc_set_selected_config_req) == 156, "0x23 request");
QMI_PDC_ASSERT(sizeof(qmi_pdc_list_configs_req) == 16, "0x24 request");
QMI_PDC_ASSERT(sizeof(qmi_pdc_get_config_info_req) == 140, "0x28 request");
QMI_PDC_ASSERT(sizeof(qmi_pdc_get_default_config_info_req) == 12, "0x2A request");
QMI_PDC_ASSERT(sizeof(qmi_pdc_deactivate_config_req) == 20, "0x2B request");
QMI_PDC_ASSERT(offsetof(qmi_pdc_list_configs_ind, config_list) == 14, "0x24 indication");
#undef QMI_PDC_ASSERT

#ifdef __cplusplus
}
#endif
