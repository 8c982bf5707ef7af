/*
 * HTTP client engine: one HTTP/1.1 exchange at a time on one of three
 * profiles, run by the task "HTTPTask" from the messages of "HTTPQue". It
 * opens the connection on the profile's PDP context (TLS through
 * iphttp_tls.h), writes the request, reads the response head, and streams the
 * request body from the AT port, the response body to the AT port or the
 * response body into the update partition.
 *
 * Owns "HTTPTask", "HTTPQue", three timers per profile, the session's socket,
 * TLS connection and PDP handle. Callers: the #HTTP commands (athttp.h),
 * which install the hooks below and post the requests.
 */
#pragma once

#include <stdint.h>

#include "ovra/ovra_atp.h"
#include "ovra/ovra_fota.h"

#define IPHTTP_PROFILES 3
#define IPHTTP_SERVER_MAX 63
#define IPHTTP_USER_MAX 50
#define IPHTTP_PASSWORD_MAX 250

/* A profile as the engine uses it (the password in clear, in memory only). */
typedef struct {
    char server[IPHTTP_SERVER_MAX + 1];
    uint16_t port;
    uint16_t auth_type;
    char user[IPHTTP_USER_MAX + 1];
    char password[IPHTTP_PASSWORD_MAX + 1];
    uint16_t tls;
    uint16_t timeout_s;
    uint8_t cid;
    uint16_t packet_size;
} IphttpProfile;

/* Request kinds. */
enum {
    IPHTTP_GET = 0,
    IPHTTP_HEAD = 1,
    IPHTTP_DELETE = 2,
    IPHTTP_POST = 3,
    IPHTTP_PUT = 4,
    IPHTTP_RECEIVE = 5,
    IPHTTP_RECEIVE_OTA = 6,
};

/* A request; texts come from ovra_os_malloc and go with the record
 * (iphttp_request_free). */
typedef struct {
    int16_t profile;
    int16_t instance;
    int32_t kind;
    int16_t content_type; /* 0..3 table type, -1 none or custom */
    char *resource;
    char *content_text;
    char *extra_headers;
    uint32_t length; /* body length, or the receive limit (0 none) */
    uint8_t progress;
} IphttpRequest;

/* The response as announced. */
typedef struct {
    int16_t instance;
    int16_t profile;
    uint32_t content_length;
    int16_t status;
    char content_type[100];
} IphttpResponse;

/* Result codes given back to the commands. */
enum {
    IPHTTP_RES_STEP_DONE = 0,
    IPHTTP_RES_BODY_COMPLETE = 1,
    IPHTTP_RES_TRANSFER_ERROR = 2,
    IPHTTP_RES_READY_FOR_BODY = 3,
    IPHTTP_RES_READY_TO_DELIVER = 4,
    IPHTTP_RES_NOT_RESOLVED = 6,
    IPHTTP_RES_NOT_OPENED = 8,
    IPHTTP_RES_TX_TIMEOUT = 9,
    IPHTTP_RES_WRONG_STATE = 10,
    IPHTTP_RES_NOTHING = 12,
    IPHTTP_RES_PDP_LOST = 13,
    IPHTTP_RES_WRONG_PROFILE = 14,
    IPHTTP_RES_ABORTED = 15,
};

/* Installed by the commands; all run on "HTTPTask". */
typedef struct {
    /* The profile's settings, copied out under the commands' lock. */
    int (*profile)(int16_t id, IphttpProfile *out);
    void (*result)(uint32_t code, int16_t profile);
    void (*ring)(const IphttpResponse *response);
} IphttpHooks;

/* The update partition's writer (the update agent's block writer, installed
 * at start-up); the calls and results of ovra_fota.h. */
typedef struct {
    int (*info_get)(uint32_t action, uint32_t *value0, uint32_t *value1, uint32_t *value2);
    int (*write)(ovra_fota_write_ctx *ctx, const void *data, uint32_t length);
    int (*write_last_block)(ovra_fota_write_ctx *ctx);
} IphttpPartitionWriter;

#ifdef __cplusplus
extern "C" {
#endif

/* Without a writer #HTTPRCVOTA gives result 10. */
void iphttp_set_partition_writer(const IphttpPartitionWriter *writer);
/* Creates "HTTPQue" and "HTTPTask" once; 1 when they run. */
int iphttp_start(OVRA_ATP_HANDLE handle, const IphttpHooks *hooks);
/* Posts a request (the engine owns it from then on, also on failure) as
 * open (kinds 0..4), receive start (5) or OTA start (6); 1 posted. */
int iphttp_post_request(IphttpRequest *request);
/* The host typed data, left data mode or the port has room again. */
int iphttp_post_socket_event(int16_t profile);
int iphttp_post_abort(int16_t profile);
void iphttp_request_free(IphttpRequest *request);
/* 1 while a session is open. */
int iphttp_session_active(void);

#ifdef __cplusplus
}
#endif
