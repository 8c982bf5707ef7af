/*
 * The trusted-execution client of the chipset, on the host: object references
 * {invoke routine, context}, the client environment, the application loader
 * (class 3), the controller of a loaded trusted application (operation 1
 * unload, 2 get the application object), retain (0xFFFE) and release
 * (0xFFFF), and the crypto-engine bandwidth vote. The trusted application
 * behind it is simulated in this folder (tz_app.cpp, tz_items.cpp) on mbed
 * TLS; what it answers is fixed in tz_app_defs.h.
 *
 * Test seams: a fault can be injected at each step (the step then returns
 * the given code once, or every time), and a recording hook sees every
 * request that reaches the trusted application with its response.
 *
 * Callers: the crypto service transport (security/crypto), the boot (root and
 * factory image). Invocation is thread-safe; the trusted application answers
 * one request at a time.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

union tz_arg;
typedef int32_t (*tz_invoke_fn)(void *ctx, uint32_t op, union tz_arg *args, uint32_t counts);

/* An object reference; both words zero is "none". */
typedef struct tz_obj {
    tz_invoke_fn invoke;
    void *ctx;
} tz_obj;

/* One argument: a buffer (input or output) or an object (input or output). */
typedef union tz_arg {
    struct {
        void *ptr;
        size_t size;
    } b;
    tz_obj o;
} tz_arg;

/* Argument counts of an invocation: input buffers, output buffers, input
 * objects, output objects, four bits each; the arguments come in that order. */
#define TZ_COUNTS(bi, bo, oi, oo) \
    ((uint32_t)(bi) | ((uint32_t)(bo) << 4) | ((uint32_t)(oi) << 8) | ((uint32_t)(oo) << 12))

#define TZ_OP_RELEASE 0xFFFFu
#define TZ_OP_RETAIN 0xFFFEu
#define TZ_CLASS_APP_LOADER 3u

/* Platform results of an invocation. */
#define TZ_OK 0
#define TZ_ERR_GENERIC 1     /* the object failed the operation */
#define TZ_ERR_INVALID 2     /* bad counts or arguments */
#define TZ_ERR_NO_OBJECT 3   /* a none reference, or a released object */
#define TZ_ERR_BAD_IMAGE 4   /* the loader does not accept the image */
#define TZ_ERR_UNAVAILABLE 5 /* the trusted side is down (fault injection) */
#define TZ_ERR_NO_MEMORY 6

/* The client environment (retained: the caller releases it). */
int32_t tz_client_env_get(tz_obj *out);
int32_t tz_invoke(tz_obj obj, uint32_t op, tz_arg *args, uint32_t counts);
int32_t tz_retain(tz_obj obj);
int32_t tz_release(tz_obj obj);

/* Bandwidth vote of the crypto engine, reference-counted. */
int tz_bw_vote(uint8_t level);
int tz_bw_unvote(void);
int tz_bw_votes(void);

/* Fault injection: the named step returns `code` (0 removes the fault); with
 * `once` set only the next time. */
typedef enum {
    TZ_STEP_ENV_GET = 0, /* tz_client_env_get */
    TZ_STEP_ENV_OPEN,    /* client environment operation 0 */
    TZ_STEP_LOAD,        /* application loader operation 0 */
    TZ_STEP_GET_APP,     /* controller operation 2 */
    TZ_STEP_UNLOAD,      /* controller operation 1 */
    TZ_STEP_APP_INVOKE,  /* application operation 0 */
    TZ_STEP_RELEASE,     /* operation 0xFFFF on any object */
    TZ_STEP_COUNT
} tz_step;
void tz_fault_set(tz_step step, int32_t code, int once);
void tz_faults_clear(void);
/* Times each step ran since the last tz_faults_clear (loads, invocations). */
unsigned tz_step_count(tz_step step);
/* Objects alive (not released to zero), for leak checks. */
int tz_live_objects(void);

/* Sees each request the application answered, with its response. */
typedef void (*tz_record_hook)(const uint8_t *req, size_t req_len, const uint8_t *resp, size_t resp_len,
                               void *user);
void tz_set_record_hook(tz_record_hook hook, void *user);

/* The module's trusted state lives in dir/tz (owner-only); the device key is
 * the simulated modem's (dir/device_key). On a module that has never been
 * provisioned, the trusted application image is written into the flash file
 * system at TZ_APP_IMAGE_PATH. 0 or -1. */
#define TZ_APP_IMAGE_PATH "/firmware/image/com_test_app.mbn"
int tz_set_root(const char *dir);
/* The image the loader accepts (what a factory module carries). */
const uint8_t *tz_app_image(size_t *length);
/* Contexts and slots the trusted application holds, for leak checks. */
int tz_app_context_count(void);
int tz_app_slot_count(void);
/* Forgets every trusted-side context and slot, as a reboot does. */
void tz_app_reset(void);

#ifdef __cplusplus
}
#endif
