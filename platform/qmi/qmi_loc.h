/*
 * Messages of the modem's location service (LOC, 0x50) as the host framework
 * carries them: fixed little-endian layouts, copied as they stand.
 *
 * 0x21 event registration, 0x22 start, 0x23 stop (synchronous requests with
 * the 8-byte response); 0x24 position report (indication, one per fix interval
 * of a started session to a client that registered for position reports);
 * 0x4E XTRA data injection (request, response, then one indication per part).
 */
#pragma once

#include <stdint.h>

#define QMI_LOC_REG_EVENTS 0x21u
#define QMI_LOC_START 0x22u
#define QMI_LOC_STOP 0x23u
#define QMI_LOC_POSITION_REPORT_IND 0x24u
#define QMI_LOC_INJECT_XTRA 0x4Eu

#define QMI_LOC_EVENT_POSITION 0x1ull /* bit 0 of the registration mask */

/* Every response: result 0 success, error the reason otherwise. */
typedef struct {
    uint32_t result;
    uint32_t error;
} qmi_loc_resp;

/* 0x21: 16 bytes. */
typedef struct {
    uint64_t mask;
    uint8_t reserved[8];
} qmi_loc_reg_events_req;

/* 0x22: 76 bytes; bytes 0, 1/4, 16/20, 24/28 and 58, 59 carry values. */
#define QMI_LOC_START_LEN 76u
#define QMI_LOC_START_SESSION 0u
#define QMI_LOC_START_RECURRENCE_VALID 1u
#define QMI_LOC_START_RECURRENCE 4u /* 32 bits, 1 periodic */
#define QMI_LOC_START_INTERMEDIATE_VALID 16u
#define QMI_LOC_START_INTERMEDIATE 20u /* 32 bits */
#define QMI_LOC_START_INTERVAL_VALID 24u
#define QMI_LOC_START_INTERVAL 28u /* 32 bits, ms */

/* 0x23: 1 byte, the session id. */

/* 0x24: 2448 bytes; the fields at these offsets (valid bytes ahead of them). */
#define QMI_LOC_REPORT_LEN 2448u
#define QMI_LOC_REPORT_STATUS 0u  /* 32 bits, 0 success */
#define QMI_LOC_REPORT_SESSION 4u /* byte */
#define QMI_LOC_REPORT_LAT_VALID 5u
#define QMI_LOC_REPORT_LAT 8u /* double */
#define QMI_LOC_REPORT_LON_VALID 16u
#define QMI_LOC_REPORT_LON 24u /* double */
#define QMI_LOC_REPORT_HUNC_VALID 32u
#define QMI_LOC_REPORT_HUNC 36u /* float */
#define QMI_LOC_REPORT_HSPEED_VALID 72u
#define QMI_LOC_REPORT_HSPEED 76u /* float */
#define QMI_LOC_REPORT_ALT_VALID 96u
#define QMI_LOC_REPORT_ALT 100u /* float */
#define QMI_LOC_REPORT_HEADING_VALID 120u
#define QMI_LOC_REPORT_HEADING 124u /* float */
#define QMI_LOC_REPORT_VSPEED 132u  /* float, under the horizontal speed's flag */
#define QMI_LOC_REPORT_NINTH_VALID 160u
#define QMI_LOC_REPORT_NINTH 164u /* float */
#define QMI_LOC_REPORT_TIME_VALID 176u
#define QMI_LOC_REPORT_TIME 184u       /* 64 bits, ms since 1970 */
#define QMI_LOC_REPORT_FIX_SOURCE 244u /* 32 bits */

/* 0x4E request: 1044 bytes. */
#define QMI_LOC_XTRA_PART_MAX 1024u
typedef struct {
    uint32_t total_size;
    uint16_t total_parts;
    uint16_t part;
    uint32_t part_length;
    uint8_t data[QMI_LOC_XTRA_PART_MAX];
    uint8_t reserved[8];
} qmi_loc_inject_xtra_req;

/* 0x4E indication: 24 bytes. */
typedef struct {
    uint32_t status; /* 0: the part was taken */
    uint8_t part_valid;
    uint8_t reserved0;
    uint16_t part;
    uint8_t reserved[16];
} qmi_loc_inject_xtra_ind;

#ifdef __cplusplus
static_assert(sizeof(qmi_loc_reg_events_req) == 16, "0x21 request");
static_assert(sizeof(qmi_loc_inject_xtra_req) == 1044, "0x4E request");
static_assert(sizeof(qmi_loc_inject_xtra_ind) == 24, "0x4E indication");
#endif
