/*
 * Messages of the modem's messaging service (QMI WMS 0x05, version 1.25) that
 * the SMS family uses: raw send, write, read, send from storage, delete, tag
 * change, list, the service centre address, routes, storage size, delivery
 * acknowledgement and the indication set-up, and the indications 0x01 (event
 * report), 0x3F (memory full) and 0x61 (memory available again). Fixed
 * little-endian layouts shared by the firmware and the simulated modem.
 *
 * Storage types: 0 SIM, 1 modem (NV). Tags: 0 received read, 1 received
 * unread, 2 sent, 3 not sent. Message mode 0 is 3GPP2 (CDMA), 1 3GPP (GW).
 * PDUs are 3GPP TPDUs without the service-centre address, at most
 * QMI_WMS_PDU_MAX bytes.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The value 0x01 appears twice, as the event report request and as the indication, so the number
   alone does not identify a message; a dispatcher must also know whether it holds an indication. */
enum {
    QMI_WMS_MSG_SET_EVENT_REPORT = 0x01,
    QMI_WMS_IND_EVENT_REPORT = 0x01,
    QMI_WMS_MSG_RAW_SEND = 0x20,
    QMI_WMS_MSG_RAW_WRITE = 0x21,
    QMI_WMS_MSG_RAW_READ = 0x22,
    QMI_WMS_MSG_MODIFY_TAG = 0x23,
    QMI_WMS_MSG_DELETE = 0x24,
    QMI_WMS_MSG_LIST_MESSAGES = 0x31,
    QMI_WMS_MSG_SET_ROUTES = 0x32,
    QMI_WMS_MSG_GET_ROUTES = 0x33,
    QMI_WMS_MSG_GET_SMSC_ADDRESS = 0x34,
    QMI_WMS_MSG_SET_SMSC_ADDRESS = 0x35,
    QMI_WMS_MSG_GET_STORE_MAX_SIZE = 0x36,
    QMI_WMS_MSG_SEND_ACK = 0x37,
    QMI_WMS_IND_MEMORY_FULL = 0x3F,
    QMI_WMS_MSG_SEND_FROM_MEM_STORE = 0x42,
    QMI_WMS_MSG_INDICATION_REGISTER = 0x47,
    QMI_WMS_IND_MEMORY_AVAILABLE = 0x61,
};

#define QMI_WMS_RESULT_SUCCESS 0u
#define QMI_WMS_RESULT_FAILURE 1u
/* Values for the error member of qmi_wms_resp_hdr. The list is not in numeric order (0x19 and 0x2A
   follow 0x30), so look through all of it before adding a code. */
enum {
    QMI_WMS_ERR_NONE = 0,
    QMI_WMS_ERR_MALFORMED = 1,
    QMI_WMS_ERR_INTERNAL = 3,
    QMI_WMS_ERR_INVALID_INDEX = 0x1F,
    QMI_WMS_ERR_INVALID_ARG = 0x30,
    QMI_WMS_ERR_DEVICE_STORAGE_FULL = 0x19,
    QMI_WMS_ERR_INVALID_TRANSACTION = 0x2A,
    QMI_WMS_ERR_NOT_SUPPORTED = 0x5E,
};

#define QMI_WMS_STORAGE_SIM 0u
#define QMI_WMS_STORAGE_NV 1u
/* With all 32 bits set it cannot collide with storage type 0 or 1. */
#define QMI_WMS_STORAGE_NONE 0xFFFFFFFFu
#define QMI_WMS_MODE_CDMA 0u
#define QMI_WMS_MODE_GW 1u
/* Format and message mode are separate numberings: a 3GPP PDU has format 6 but mode 1, while CDMA
   is 0 in both. Mixing them up therefore goes unnoticed with CDMA values. */
#define QMI_WMS_FORMAT_GW_PP 6u
#define QMI_WMS_FORMAT_CDMA 0u
#define QMI_WMS_TAG_MT_READ 0u
#define QMI_WMS_TAG_MT_NOT_READ 1u
#define QMI_WMS_TAG_MO_SENT 2u
#define QMI_WMS_TAG_MO_NOT_SENT 3u

/* Message classes of the routes (0..3, 4 = no class) and receipt actions. */
#define QMI_WMS_CLASS_NONE 4u
/* Classes 0 to 3 plus the no-class value 4 make five, so an array of this size can be indexed by
   the class directly. */
#define QMI_WMS_CLASS_COUNT 5u
enum {
    QMI_WMS_ACTION_DISCARD = 0,
    QMI_WMS_ACTION_STORE_AND_NOTIFY = 1,
    QMI_WMS_ACTION_TRANSFER_ONLY = 2,
    QMI_WMS_ACTION_TRANSFER_AND_ACK = 3,
};

/* Sizes the PDU arrays inside the fixed layouts, so changing it shifts every member behind them.
   In raw write, 12 + 255 ends at 267, and one reserved byte brings the next member to 268. */
#define QMI_WMS_PDU_MAX 255u
/* Counts digits without a terminator. The set request adds one byte for a NUL; the get response
   does not and carries a length instead. */
#define QMI_WMS_SMSC_DIGITS_MAX 21u
#define QMI_WMS_LIST_MAX 255u
#define QMI_WMS_ROUTES_MAX 10u

/* Stands at offset 0 of each response struct below, so result and error can be read before the
   payload is interpreted. Where the reply is 8 bytes, as for delete and tag change, this header is
   the whole message. Indications do not carry it. */
typedef struct __attribute__((packed)) {
    uint32_t result;
    uint32_t error;
} qmi_wms_resp_hdr;

/* 0x01 set event report (6 bytes) */
typedef struct __attribute__((packed)) {
    /* A value byte counts only when the valid byte before it is nonzero, which keeps "set to 0"
       distinct from "not given". */
    uint8_t report_mt_message_valid;
    uint8_t report_mt_message;
    uint8_t report_mwi_message_valid;
    uint8_t report_mwi_message;
    uint8_t report_call_control_info_valid;
    uint8_t report_call_control_info;
} qmi_wms_set_event_report_req;

/* 0x47 indication register (14 bytes) */
typedef struct __attribute__((packed)) {
    uint8_t pair[10]; /* five valid/value pairs */
    uint8_t reserved[4];
} qmi_wms_indication_register_req;

/* 0x20 raw send (308 / 316 bytes) */
typedef struct __attribute__((packed)) {
    uint32_t format;
    /* Number of bytes in use in raw_message. The array keeps its full 255 bytes whatever the PDU
       length, so this must not exceed QMI_WMS_PDU_MAX. */
    uint32_t raw_message_len;
    uint8_t raw_message[QMI_WMS_PDU_MAX];
    /* Fills the gap from 8 + 255 = 263 to 284, where the link timer flag has to sit. */
    uint8_t reserved1[21];
    uint8_t link_timer_valid; /* 284 */
    uint8_t link_timer;
    uint8_t sms_on_ims_valid; /* 286 */
    uint8_t sms_on_ims;
    uint8_t reserved2[20];
} qmi_wms_raw_send_req;
typedef struct __attribute__((packed)) {
    qmi_wms_resp_hdr hdr;
    uint16_t message_id; /* the message reference */
    uint8_t cause_code_valid;
    /* Keeps the reply at its fixed size: 8 + 2 + 1 + 305 = 316 bytes. */
    uint8_t reserved[305];
} qmi_wms_raw_send_resp;

/* 0x21 raw write (276 / 12 bytes) */
typedef struct __attribute__((packed)) {
    uint32_t storage_type;
    uint32_t format;
    uint32_t raw_message_len;
    uint8_t raw_message[QMI_WMS_PDU_MAX];
    uint8_t reserved;
    uint8_t tag_type_valid; /* 268 */
    /* Pads the flag to a full word, so that tag_type lands on 272. */
    uint8_t reserved2[3];
    uint32_t tag_type; /* 272 */
} qmi_wms_raw_write_req;
typedef struct __attribute__((packed)) {
    qmi_wms_resp_hdr hdr;
    /* Identifies the stored message; read, tag change, delete and send from storage take such an
       index together with the storage type. */
    uint32_t storage_index;
} qmi_wms_raw_write_resp;

/* 0x42 send from storage (16 / 48 bytes) */
typedef struct __attribute__((packed)) {
    uint32_t storage_type;
    uint32_t storage_index;
    /* Mandatory here and without a flag, unlike the read, delete, tag change, list and storage
       size requests, where message_mode_valid precedes it. */
    uint32_t message_mode;
    uint8_t sms_on_ims_valid; /* 12 */
    uint8_t sms_on_ims;
    uint8_t reserved[2];
} qmi_wms_send_from_mem_req;
typedef struct __attribute__((packed)) {
    qmi_wms_resp_hdr hdr;
    uint16_t message_id;
    uint8_t reserved[38];
} qmi_wms_send_from_mem_resp;

/* 0x37 send acknowledgement (40 / 16 bytes) */
typedef struct __attribute__((packed)) {
    /* Carries the transaction_id of the event report indication being answered, which ties the
       acknowledgement to its message. */
    uint32_t transaction_id;
    uint32_t message_protocol; /* 1 */
    uint8_t success;
    uint8_t reserved1[3];
    uint8_t wms_3gpp2_failure_valid; /* 12 */
    uint8_t reserved2[3];
    /* One flag covers a pair of values: wms_3gpp2_failure_valid stands for error_class and
       error_status, wms_3gpp_failure_valid for rp_cause and tp_cause. */
    uint32_t error_class;           /* 16 */
    uint32_t error_status;          /* 20 */
    uint8_t wms_3gpp_failure_valid; /* 24 */
    uint8_t reserved3[3];
    uint32_t rp_cause;        /* 28 */
    uint32_t tp_cause;        /* 32 */
    uint8_t sms_on_ims_valid; /* 36 */
    uint8_t sms_on_ims;
    uint8_t reserved4[2];
} qmi_wms_send_ack_req;
typedef struct __attribute__((packed)) {
    qmi_wms_resp_hdr hdr;
    uint8_t failure_cause_valid;
    uint8_t reserved[3];
    uint32_t failure_cause;
} qmi_wms_send_ack_resp;

/* 0x22 raw read (20 / 276 bytes) */
typedef struct __attribute__((packed)) {
    uint32_t storage_type;
    uint32_t storage_index;
    uint8_t message_mode_valid;
    uint8_t reserved1[3];
    uint32_t message_mode;
    uint8_t sms_on_ims_valid; /* 16 */
    uint8_t sms_on_ims;
    uint8_t reserved2[2];
} qmi_wms_raw_read_req;
typedef struct __attribute__((packed)) {
    qmi_wms_resp_hdr hdr;
    /* Unlike in raw write, the tag comes before the format and has no flag. The PDU therefore
       starts at 8 + 3 * 4 = 20, and 20 + 255 + 1 gives 276 bytes. */
    uint32_t tag_type;
    uint32_t format;
    uint32_t data_len;
    uint8_t data[QMI_WMS_PDU_MAX];
    uint8_t reserved;
} qmi_wms_raw_read_resp;

/* 0x24 delete (28 / 8 bytes) */
typedef struct __attribute__((packed)) {
    uint32_t storage_type;
    /* The flags separate an absent index or tag from one whose value is 0; tag 0, for instance, is
       a real tag (received read). */
    uint8_t index_valid;
    uint8_t reserved1[3];
    uint32_t index;
    uint8_t tag_type_valid;
    uint8_t reserved2[3];
    uint32_t tag_type;
    uint8_t message_mode_valid;
    uint8_t reserved3[3];
    uint32_t message_mode;
} qmi_wms_delete_req;

/* 0x23 modify tag (20 / 8 bytes) */
typedef struct __attribute__((packed)) {
    uint32_t storage_type;
    uint32_t storage_index;
    uint32_t tag_type;
    uint8_t message_mode_valid;
    uint8_t reserved[3];
    uint32_t message_mode;
} qmi_wms_modify_tag_req;

/* 0x35 set SMSC address (29 / 8 bytes) */
typedef struct __attribute__((packed)) {
    char smsc_address_digits[QMI_WMS_SMSC_DIGITS_MAX + 1];
    uint8_t smsc_address_type_valid;
    /* Three characters fill this array and leave no room for a NUL, whereas the get response has a
       fourth byte for it. Handle it by length, not as a C string. */
    char smsc_address_type[3];
    uint8_t smsc_address_index_valid;
    /* Sits at the odd offset 22 + 1 + 3 + 1 = 27, so the struct depends on being packed: natural
       alignment would move this member to 28 and grow the struct from 29 to 30 bytes. */
    uint16_t smsc_address_index;
} qmi_wms_set_smsc_req;

/* 0x34 get SMSC address (2 / 40 bytes) */
typedef struct __attribute__((packed)) {
    uint8_t reserved[2];
} qmi_wms_get_smsc_req;
typedef struct __attribute__((packed)) {
    qmi_wms_resp_hdr hdr;
    char smsc_address_type[4]; /* 3 characters and a NUL */
    /* Needed because 21 digits fill the array below completely, leaving no terminator to search
       for. */
    uint32_t smsc_address_digits_len;
    char smsc_address_digits[QMI_WMS_SMSC_DIGITS_MAX];
    uint8_t reserved[3];
} qmi_wms_get_smsc_resp;

/* 0x36 get storage maximum size (12 / 20 bytes) */
typedef struct __attribute__((packed)) {
    uint32_t storage_type;
    uint8_t message_mode_valid;
    uint8_t reserved[3];
    uint32_t message_mode;
} qmi_wms_get_store_max_req;
typedef struct __attribute__((packed)) {
    qmi_wms_resp_hdr hdr;
    uint32_t mem_store_max_size;
    /* Applies to free_slots only; the maximum size is mandatory and has no flag. */
    uint8_t free_slots_valid;
    uint8_t reserved[3];
    uint32_t free_slots;
} qmi_wms_get_store_max_resp;

/* 0x31 list messages (20 / 2052 bytes) */
typedef struct __attribute__((packed)) {
    uint32_t storage_type;
    uint8_t tag_type_valid;
    uint8_t reserved1[3];
    uint32_t tag_type;
    uint8_t message_mode_valid;
    uint8_t reserved2[3];
    uint32_t message_mode;
} qmi_wms_list_req;
typedef struct __attribute__((packed)) {
    uint32_t message_index;
    uint32_t tag_type;
} qmi_wms_list_entry;
typedef struct __attribute__((packed)) {
    qmi_wms_resp_hdr hdr;
    /* Counts entries, not bytes, and so is at most QMI_WMS_LIST_MAX. Entries beyond it are unused,
       yet the struct keeps its full 12 + 255 * 8 = 2052 bytes. */
    uint32_t message_tuple_len;
    qmi_wms_list_entry message_tuple[QMI_WMS_LIST_MAX];
} qmi_wms_list_resp;

/* Routes (0x32 / 0x33) */
typedef struct __attribute__((packed)) {
    uint32_t message_type; /* 0 point to point */
    uint32_t message_class;
    uint32_t route_storage; /* storage type, QMI_WMS_STORAGE_NONE */
    uint32_t receipt_action;
} qmi_wms_route;
typedef struct __attribute__((packed)) {
    uint32_t route_list_len;
    /* Ten routes of 16 bytes after the 4-byte count end at 164, where the next flag belongs. */
    qmi_wms_route route_list[QMI_WMS_ROUTES_MAX];
    uint8_t transfer_ind_valid; /* 164 */
    uint8_t reserved[3];
    uint32_t transfer_ind;
} qmi_wms_set_routes_req;
typedef struct __attribute__((packed)) {
    uint8_t reserved;
} qmi_wms_get_routes_req;
typedef struct __attribute__((packed)) {
    qmi_wms_resp_hdr hdr;
    uint32_t route_list_len;
    qmi_wms_route route_list[QMI_WMS_ROUTES_MAX];
    uint8_t reserved[8];
} qmi_wms_get_routes_resp;

/* Indication 0x01: a new message, stored (mt_message) or handed over
 * (transfer_route_mt_message; the modem waits for 0x37 when ack_indicator
 * is 0). */
typedef struct __attribute__((packed)) {
    /* This flag covers the storage type and index; transfer_route_mt_message_valid covers the
       members from ack_indicator to data. A receiver must test the flags to learn which form
       arrived. */
    uint8_t mt_message_valid;
    /* Packing puts this word at offset 1, where natural alignment would move it to 4 and shift
       everything after it. The packed members add up to 288 bytes. */
    uint32_t storage_type;
    uint32_t storage_index;
    uint8_t transfer_route_mt_message_valid;
    uint32_t ack_indicator; /* 0 ack needed, 1 not */
    uint32_t transaction_id;
    uint32_t format;
    uint32_t data_len;
    uint8_t data[QMI_WMS_PDU_MAX];
    uint8_t message_mode_valid;
    uint32_t message_mode;
    uint8_t sms_on_ims_valid;
    uint8_t sms_on_ims;
} qmi_wms_event_report_ind;

/* Indications 0x3F and 0x61 (8 bytes): the storage concerned. */
typedef struct __attribute__((packed)) {
    uint32_t storage_type;
    uint32_t message_mode;
} qmi_wms_memory_ind;

#ifdef __cplusplus
}

/* These checks stand inside the C++ guard, so a unit compiled as C does not verify the layouts. */
static_assert(sizeof(qmi_wms_set_event_report_req) == 6 && sizeof(qmi_wms_indication_register_req) == 14);
/* Offsets are checked besides the size because moving a byte from reserved1 to reserved2 would
   shift both flags and still leave 308 bytes. */
static_assert(sizeof(qmi_wms_raw_send_req) == 308 &&
              offsetof(qmi_wms_raw_send_req, link_timer_valid) == 284 &&
              offsetof(qmi_wms_raw_send_req, sms_on_ims_valid) == 286);
static_assert(sizeof(qmi_wms_raw_send_resp) == 316);
static_assert(sizeof(qmi_wms_raw_write_req) == 276 &&
              offsetof(qmi_wms_raw_write_req, tag_type_valid) == 268 &&
              offsetof(qmi_wms_raw_write_req, tag_type) == 272);
static_assert(sizeof(qmi_wms_raw_write_resp) == 12);
static_assert(sizeof(qmi_wms_send_from_mem_req) == 16 &&
              offsetof(qmi_wms_send_from_mem_req, sms_on_ims_valid) == 12);
static_assert(sizeof(qmi_wms_send_from_mem_resp) == 48);
/* The flags and their values are pinned one by one, since reordering equal-sized members would not
   change the total of 40. */
static_assert(sizeof(qmi_wms_send_ack_req) == 40 &&
              offsetof(qmi_wms_send_ack_req, wms_3gpp2_failure_valid) == 12 &&
              offsetof(qmi_wms_send_ack_req, error_class) == 16 &&
              offsetof(qmi_wms_send_ack_req, error_status) == 20 &&
              offsetof(qmi_wms_send_ack_req, wms_3gpp_failure_valid) == 24 &&
              offsetof(qmi_wms_send_ack_req, rp_cause) == 28 &&
              offsetof(qmi_wms_send_ack_req, tp_cause) == 32 &&
              offsetof(qmi_wms_send_ack_req, sms_on_ims_valid) == 36);
static_assert(sizeof(qmi_wms_send_ack_resp) == 16);
static_assert(sizeof(qmi_wms_raw_read_req) == 20 && offsetof(qmi_wms_raw_read_req, sms_on_ims_valid) == 16);
static_assert(sizeof(qmi_wms_raw_read_resp) == 276);
static_assert(sizeof(qmi_wms_delete_req) == 28 && sizeof(qmi_wms_modify_tag_req) == 20);
static_assert(sizeof(qmi_wms_set_smsc_req) == 29 && sizeof(qmi_wms_get_smsc_resp) == 40);
static_assert(sizeof(qmi_wms_get_store_max_req) == 12 && sizeof(qmi_wms_get_store_max_resp) == 20);
static_assert(sizeof(qmi_wms_list_req) == 20 && sizeof(qmi_wms_list_resp) == 2052);
static_assert(sizeof(qmi_wms_set_routes_req) == 172 &&
              offsetof(qmi_wms_set_routes_req, transfer_ind_valid) == 164);
static_assert(sizeof(qmi_wms_get_routes_resp) == 180);
static_assert(sizeof(qmi_wms_memory_ind) == 8);
#endif
