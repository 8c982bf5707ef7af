/*
 * NTP client API (family 32): asks an NTP server for the time once per query
 * over a PDP context, optionally with symmetric-key MACs from a key file, and
 * answers through the callback from the worker task "ovra_ntp".
 *
 * One context exists at a time. Functions return 1 on success, 0 on failure
 * and -1 for a missing or uninitialised context or a NULL argument.
 *
 * Callback (handle, result, size, data, user data): result 0 with size 8 and
 * data {uint32 seconds since 1970-01-01 UTC, uint32 microseconds}; otherwise
 * size 0, data NULL and one of the OVRA_NTP_ERR_ values.
 *
 * Host behaviour worth knowing:
 * - Every query that ovra_ntp_queryServerTime accepted is answered exactly
 *   once, even when ovra_ntp_deinit runs meanwhile: the worker then finishes
 *   the queries it holds, answers them and ends by itself.
 * - A key file name longer than 127 characters is refused (0), not cut.
 * - Only replies from the server's address and port are looked at; others are
 *   dropped without using an attempt.
 *
 * Callers: customer applications (through the request manager), #NTP.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ovra_ntp_handle_s *OVRA_NTP_HANDLE;

typedef void (*ovra_ntp_cb)(OVRA_NTP_HANDLE handle, int32_t result, uint32_t size, void *data,
                            void *user_data);

enum {
    OVRA_NTP_OPT_TIMEOUT = 0,  /* uint32_t seconds per attempt, at most 30 used */
    OVRA_NTP_OPT_PORT = 1,     /* uint16_t, 0 means 123 */
    OVRA_NTP_OPT_SERVER = 2,   /* text, at most 1023 characters kept */
    OVRA_NTP_OPT_AUTH = 3,     /* uint8_t 1: keyed requests, authenticated replies */
    OVRA_NTP_OPT_KEY_ID = 4,   /* uint32_t */
    OVRA_NTP_OPT_KEY_FILE = 5, /* text, at most 127 characters */
};

enum {
    OVRA_NTP_OK = 0,
    OVRA_NTP_ERR_RESOURCES = -1,
    OVRA_NTP_ERR_SEND = -2,
    OVRA_NTP_ERR_RESOLVE = -5,
    OVRA_NTP_ERR_TIMEOUT = -11,
    OVRA_NTP_ERR_GENERIC = -20,
    OVRA_NTP_ERR_AUTH = -30,
    OVRA_NTP_ERR_NO_KEY = -31,
};

#define OVRA_NTP_SERVER_MAX 1023
#define OVRA_NTP_KEY_FILE_MAX 127
#define OVRA_NTP_VERSION "NTP.00.9"

int ovra_ntp_init(OVRA_NTP_HANDLE *handle, ovra_ntp_cb callback, void *user_data);
int ovra_ntp_deinit(OVRA_NTP_HANDLE handle);
int ovra_ntp_set_cid(OVRA_NTP_HANDLE handle, uint8_t cid);
int ovra_ntp_setopt(OVRA_NTP_HANDLE handle, int option, const void *value);
int ovra_ntp_queryServerTime(OVRA_NTP_HANDLE handle);
int ovra_ntp_get_version(OVRA_NTP_HANDLE handle, char *buffer, uint32_t size);

/* Family 32 of the request manager: params[0] is the handle's application
 * id (init: params[0] callback, params[1] user context → out[0] id). Results
 * are indications with msg_id 0 and an ovra_ntp_rm_msg body. */
enum {
    OVRA_NTP_SUB_INIT = 0,
    OVRA_NTP_SUB_DEINIT = 1,
    OVRA_NTP_SUB_SET_CID = 2, /* (id, cid) */
    OVRA_NTP_SUB_SETOPT = 3,  /* (id, option, value pointer) */
    OVRA_NTP_SUB_QUERY = 4,   /* (id) */
    OVRA_NTP_SUB_VERSION = 5, /* (id, buffer, size) */
    OVRA_NTP_SUB_COUNT
};
typedef struct {
    uint16_t size;
    uint16_t reserved;
    int32_t result;
    uint32_t seconds;
    uint32_t microseconds;
    uintptr_t app_id;
    void *callback; /* the application's own */
    void *user_context;
} ovra_ntp_rm_msg;

#ifdef __cplusplus
}
#endif
