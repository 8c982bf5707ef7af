/*
 * Information service: the module's and the SIM's identities as texts (IMEI,
 * software versions, manufacturer, model, revision, subscriber numbers, IMSI,
 * ICCID, the hardware identifier, the factory serial number), the module
 * customization (NV item 50107), and the SIM's forbidden-PLMN file.
 *
 * A handle owns a DMS and a UIM client (opened at init, released at deinit)
 * and one result buffer: ovra_info_get and ovra_info_get_customization hand
 * back a pointer into it, valid until the next request on the same handle or
 * ovra_info_deinit. Requests are synchronous, bounded by
 * OVRA_QMI_SYNC_TIMEOUT_MS each; one thread uses a handle at a time. A failed
 * request leaves the previous text in place. Results: 1 success, 0 failure.
 *
 * Callers: the start-up task (it logs the software package version), AT
 * handlers (#FPLMN, non-IP data, #FIRSTNET), the LwM2M code, customer
 * applications (request family 10).
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ovra_info_handle_s *OVRA_INFO_HANDLE;

typedef enum {
    OVRA_INFO_GET_IMEI = 0,
    OVRA_INFO_GET_FW_VERSION = 1,      /* second line of the version text */
    OVRA_INFO_GET_SW_VERSION_FULL = 2, /* the whole version text */
    OVRA_INFO_GET_MANUFACTURER = 3,
    OVRA_INFO_GET_MODEL = 4,
    OVRA_INFO_GET_REVISION = 5,
    OVRA_INFO_GET_MSISDN_MODEM = 6, /* "" when the modem knows none */
    OVRA_INFO_GET_IMSI = 7,
    OVRA_INFO_GET_IMEISV_SVN = 8,
    OVRA_INFO_GET_UNDEFINED = 9, /* "undefined" */
    OVRA_INFO_GET_SIM_FILE_6F43 = 10,
    OVRA_INFO_GET_TID_AND_TYPE = 11, /* 32 characters, ",1" or ",0" */
    OVRA_INFO_GET_ICCID = 12,
    OVRA_INFO_GET_SERIAL_NUM_FACTORY = 13,
    OVRA_INFO_GET_SW_VERSION = 14, /* first line: the software package version */
    /* One line per EF_MSISDN record: "alpha","number",type CR LF (type 145
     * international, 129 otherwise); "" without SIM, with a PIN pending or
     * without numbers. */
    OVRA_INFO_GET_MSISDN = 15,
    OVRA_INFO_GET_COUNT = 16,
} ovra_info_id;

/* 1 with a new handle in *out; 0 with *out NULL (both clients released). */
int ovra_info_init(OVRA_INFO_HANDLE *out);
/* 1 when the handle was closed (the UIM client's release); 0 when it is not a
 * live handle. */
int ovra_info_deinit(OVRA_INFO_HANDLE handle);
/* 1 with *out pointing at the text; 0 for a NULL handle or out pointer, an id
 * above 15, or a failed request. */
int ovra_info_get(OVRA_INFO_HANDLE handle, uint32_t id, char **out);
/* Makes the result buffer hold at least size zeroed bytes: 1, or 0 (NULL
 * handle, size 0, no memory). */
int ovra_info_alloc_buffer(OVRA_INFO_HANDLE handle, uint16_t size);

/* The module customization text (NV item 50107), e.g. a customer name that
 * AT modules compare against. 1 with *out pointing at the text; 0 when the
 * item cannot be read. Blocks until the NV read ends (success or not), at
 * most OVRA_INFO_NV_WAIT_MS of kernel time. */
#define OVRA_INFO_NV_WAIT_MS 15000u
#define OVRA_INFO_NV_CUSTOMIZATION 50107u
int ovra_info_get_customization(OVRA_INFO_HANDLE handle, char **out);

/* Forbidden PLMNs (SIM file 6F7B). Each opens and closes a handle of its own.
 *
 * ovra_info_fplmn_read: the used entries of the file (an entry of FF FF FF is
 * unused) as MCC and MNC digits, in file order, separated by commas, e.g.
 * "310410,23415"; out gets at most length - 1 characters and a NUL. An empty
 * file gives "" and 1. 0 when the file cannot be read or holds less than 12
 * bytes, for a NULL out or a length of 0.
 *
 * ovra_info_fplmn_clear: writes FF over the whole file (its size from the
 * SIM's file attributes, 12 bytes when they cannot be read). 1 when the SIM
 * took the write; 0 otherwise, also for a file larger than one write. */
int ovra_info_fplmn_read(char *out, uint32_t length);
int ovra_info_fplmn_clear(void);

/* Start-up step: opens the service and logs the software package version
 * (id 14) as "m2m_app: software package version <text>". 1 when logged. */
int ovra_info_startup(void);

/* Request family 10 (customer applications): params[0] is the application id
 * of the handle except for subs 0, 4 and 5. */
enum {
    OVRA_INFO_SUB_INIT = 0,              /* () → out[0] id */
    OVRA_INFO_SUB_DEINIT = 1,            /* (id) */
    OVRA_INFO_SUB_GET = 2,               /* (id, info id, char **out) */
    OVRA_INFO_SUB_GET_CUSTOMIZATION = 3, /* (id, char **out) */
    OVRA_INFO_SUB_FPLMN_READ = 4,        /* (char *out, length) */
    OVRA_INFO_SUB_FPLMN_CLEAR = 5,       /* () */
    OVRA_INFO_SUB_COUNT
};

#ifdef __cplusplus
}
#endif
