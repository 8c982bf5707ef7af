/*
 * Messages of the modem's wireless data service (QMI service 0x01) that the
 * PDP family sends and the simulated modem answers: fixed little-endian
 * layouts, each written out to its full size with the offsets checked below.
 * In every response the first word is the result (0 success) and the second
 * the QMI error.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QMI_WDS_MAJOR 1u
#define QMI_WDS_MINOR 0u

enum {
    QMI_WDS_MSG_CREATE_PROFILE = 0x27,
    QMI_WDS_MSG_READ_PROFILE_INDEX = 0x2B,
    QMI_WDS_MSG_ATTACH_PARAMS = 0x85,
    QMI_WDS_MSG_MODIFY_PROFILE = 0xEE,
    QMI_WDS_MSG_READ_PROFILE = 0xF0,
    QMI_WDS_MSG_PROFILE_LIST = 0xF1,
};

#define QMI_WDS_ERR_EXTENDED 0x51u
#define QMI_WDS_EXT_NO_PROFILE 5u
#define QMI_WDS_LIST_MAX 30
/* PDP types of the modem's profiles. */
enum {
    QMI_WDS_PDP_IPV4 = 0,
    QMI_WDS_PDP_PPP = 1,
    QMI_WDS_PDP_IPV6 = 2,
    QMI_WDS_PDP_IPV4V6 = 3,
    QMI_WDS_PDP_NON_IP = 4
};
#define QMI_WDS_PDP_UNDEFINED 0xFFu /* a list place without a profile */

typedef struct __attribute__((packed)) {
    uint8_t reserved;
} qmi_wds_empty_req;

/* 0xF1 */
typedef struct __attribute__((packed)) {
    uint32_t pdp_type;
    char apn[152];
} qmi_wds_profile_entry;
typedef struct __attribute__((packed)) {
    uint32_t result;
    uint32_t error;
    uint8_t list_valid;
    uint8_t pad0[3];
    uint32_t count;
    qmi_wds_profile_entry entry[QMI_WDS_LIST_MAX];
    uint8_t ext_error_valid;
    uint8_t pad1[3];
    uint32_t ext_error;
} qmi_wds_profile_list_resp;
static_assert(sizeof(qmi_wds_profile_list_resp) == 4704, "profile list");
static_assert(offsetof(qmi_wds_profile_list_resp, entry) == 16, "profile list entries");
static_assert(offsetof(qmi_wds_profile_list_resp, ext_error_valid) == 0x1258, "profile list ext");

/* 0xF0: the key of a profile is its {PDP type, APN} from the list. */
typedef struct __attribute__((packed)) {
    uint32_t pdp_type;
    uint8_t one;
    char apn[151];
} qmi_wds_profile_key;
static_assert(sizeof(qmi_wds_profile_key) == 156, "profile key");
typedef struct __attribute__((packed)) {
    uint32_t result;
    uint32_t error;
    uint8_t pdp_type_valid;
    uint8_t pad0[3];
    uint32_t pdp_type;
    uint8_t apn_valid;
    char apn[183];
    uint8_t user_valid;
    char user[128];
    uint8_t auth_valid;
    uint8_t auth;
    uint8_t pad1[125];
    uint8_t ext_error_valid;
    uint8_t pad2[3];
    uint32_t ext_error;
    uint8_t pad3[48];
} qmi_wds_read_profile_resp;
static_assert(sizeof(qmi_wds_read_profile_resp) == 512, "read profile");
static_assert(offsetof(qmi_wds_read_profile_resp, apn_valid) == 0x10, "read profile apn");
static_assert(offsetof(qmi_wds_read_profile_resp, user_valid) == 0xC8, "read profile user");
static_assert(offsetof(qmi_wds_read_profile_resp, auth_valid) == 0x149, "read profile auth");
static_assert(offsetof(qmi_wds_read_profile_resp, ext_error) == 0x1CC, "read profile ext");

/* 0xEE */
typedef struct __attribute__((packed)) {
    qmi_wds_profile_key key;
    uint8_t apn_valid;
    char apn[151];
    uint8_t pdp_type_valid;
    uint8_t pad0[3];
    uint32_t pdp_type;
    uint8_t pad1[32];
    uint8_t user_valid;
    char user[128];
    uint8_t password_valid;
    char password[128];
    uint8_t auth_valid;
    uint8_t auth;
    uint8_t pad2[168];
} qmi_wds_modify_profile_req;
static_assert(sizeof(qmi_wds_modify_profile_req) == 776, "modify profile");
static_assert(offsetof(qmi_wds_modify_profile_req, apn_valid) == 0x9C, "modify apn");
static_assert(offsetof(qmi_wds_modify_profile_req, pdp_type_valid) == 0x134, "modify type valid");
static_assert(offsetof(qmi_wds_modify_profile_req, pdp_type) == 0x138, "modify type");
static_assert(offsetof(qmi_wds_modify_profile_req, user_valid) == 0x15C, "modify user");
static_assert(offsetof(qmi_wds_modify_profile_req, password_valid) == 0x1DD, "modify password");
static_assert(offsetof(qmi_wds_modify_profile_req, auth_valid) == 0x25E, "modify auth");
typedef struct __attribute__((packed)) {
    uint32_t result;
    uint32_t error;
    uint8_t ext_error_valid;
    uint8_t pad[3];
    uint32_t ext_error;
} qmi_wds_modify_profile_resp;
static_assert(sizeof(qmi_wds_modify_profile_resp) == 16, "modify profile resp");

/* 0x2B */
typedef struct __attribute__((packed)) {
    uint32_t profile_type;
    uint8_t index;
    uint8_t pad[3];
} qmi_wds_read_index_req;
typedef struct __attribute__((packed)) {
    uint32_t result;
    uint32_t error;
    uint8_t pad0[0x314 - 8];
    uint8_t context_valid;
    uint8_t context_number;
    uint8_t pad1[0xC34 - 0x316];
    uint8_t ext_error_valid;
    uint8_t pad2[3];
    uint32_t ext_error;
    uint8_t pad3[4];
} qmi_wds_read_index_resp;
static_assert(sizeof(qmi_wds_read_index_resp) == 3136, "read by index");
static_assert(offsetof(qmi_wds_read_index_resp, ext_error) == 0xC38, "read by index ext");

/* 0x27 */
typedef struct __attribute__((packed)) {
    uint32_t profile_type;
    uint8_t pad0[0x310 - 4];
    uint8_t context_valid;
    uint8_t context_number;
    uint8_t pad1[0x3DC - 0x312];
    uint8_t secondary_valid;
    uint8_t secondary_cid;
    uint8_t pad2[3120 - 0x3DE];
} qmi_wds_create_profile_req;
static_assert(sizeof(qmi_wds_create_profile_req) == 3120, "create profile");
typedef struct __attribute__((packed)) {
    uint32_t result;
    uint32_t error;
    uint8_t pad0[4];
    uint8_t index;
    uint8_t pad1[11];
} qmi_wds_create_profile_resp;
static_assert(sizeof(qmi_wds_create_profile_resp) == 24, "create profile resp");

/* 0x85 */
typedef struct __attribute__((packed)) {
    uint32_t result;
    uint32_t error;
    uint8_t apn_valid;
    char apn[219];
} qmi_wds_attach_params_resp;
static_assert(sizeof(qmi_wds_attach_params_resp) == 228, "attach params");

#ifdef __cplusplus
}
#endif
