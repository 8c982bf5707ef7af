// The crypto service transport: the one path of every crypto, secure-store
// and credential request to the trusted application. It loads the trusted
// application image at the first request of the boot (once: a failed opening
// stays failed until the module restarts), sends each request block as one
// object invocation with the crypto-engine bandwidth vote held around it, and
// restarts the module when an invocation fails.
//
// Owns the static service link record. Callers: the crypto modules of this
// folder, the item-list sender (tee_bfr.h), the secure store.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ovra/ovra_crypto.h"
#include "ovra/ovra_trace.h"
#include "platform/tz/tz.h"

#define CRYPTO_APP_IMAGE "/firmware/image/com_test_app.mbn"
#define CRYPTO_OPEN_FAILED (-999)
#define CRYPTO_NO_APP_OBJECT (-888)
// The largest image the loader is handed.
#define OVRA_CRYPTO_IMAGE_MAX (4u << 20)

int32_t crypto_service_request(const void *request, uint32_t request_length, void *response,
                               uint32_t response_length);
int32_t crypto_service_open(void);
int32_t ovra_crypto_load_file(tz_obj loader, const char *path, tz_obj *controller);
int32_t send_cmdLog_to_tz(void);
void crypto_log_error(int32_t code, const char *routine);
void crypto_resp_status(uint32_t status, int32_t result, const char *routine);

// Test seams: the command-log switch, and forgetting the link as a restart
// does (releases what it holds).
void crypto_service_set_cmdlog(uint8_t on);
void crypto_service_reset(void);

// ---- the standard exchange of the crypto_ routines ----

// A request block under construction (little-endian words).
struct crypto_req {
    uint8_t *p = nullptr;
    uint32_t n = 0;
    uint32_t at = 0;
    // Allocates n bytes (zeroed with calloc); false when there is no memory.
    bool alloc(uint32_t size, bool zeroed = false);
    void u32(uint32_t v);
    void u16(uint16_t v);
    void u8(uint8_t v);
    void bytes(const void *d, uint32_t k);
    ~crypto_req();
};

// A response block of 12 + payload bytes.
struct crypto_resp {
    uint8_t *p = nullptr;
    uint32_t n = 0;
    bool alloc(uint32_t payload);
    const uint8_t *payload() const { return p + 12; }
    uint8_t *payload() { return p + 12; }
    ~crypto_resp();
};

// Sends req and reads the answer: 1 for status 0 and result 1; 0 for a
// transport failure or a status other than 0; else the result value
// (sign-extended byte). Logs failures under the routine's name.
int crypto_exchange(crypto_req &req, crypto_resp &resp, const char *routine);
// As crypto_exchange, but success needs the whole result word to be 1.
int crypto_exchange_strict(crypto_req &req, crypto_resp &resp, const char *routine);

inline uint32_t crypto_rd32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint16_t crypto_rd16(const uint8_t *p) {
    return uint16_t(p[0] | p[1] << 8);
}
inline void crypto_wr32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// Error line of the crypto modules: level Error, class TC_GENERIC, no text.
#define CRYPTO_FAIL() OVRA_TRACE(TC_GENERIC, TL_ERROR, "%s", "")

// What the context families share: the NULL check with its error line, a
// request carrying only the command and the context's id, a new context of a
// kind, and the init of a streaming context (md, HMAC, CMAC): the trusted
// side gives the id, and a context it refused is freed with free_cmd.
bool crypto_bad(const void *p);
int crypto_id_only(uint32_t cmd, OVRA_CRYPTO_HANDLE ctx, const char *routine);
// The command, the id and length bytes of data (an update, a key blob).
int crypto_id_bytes(uint32_t cmd, OVRA_CRYPTO_HANDLE ctx, const uint8_t *data, uint32_t length,
                    const char *routine);
// The command and the id, answered by size bytes into out (a final).
int crypto_id_answer(uint32_t cmd, OVRA_CRYPTO_HANDLE ctx, uint8_t *out, uint32_t size, const char *routine);
// The free of a streaming context: the trusted side's free, then the record.
int crypto_id_free(uint32_t cmd, OVRA_CRYPTO_HANDLE ctx, const char *routine);
OVRA_CRYPTO_HANDLE crypto_new_ctx(uint32_t kind);
int crypto_stream_init(OVRA_CRYPTO_HANDLE *ctx, uint32_t kind, uint32_t init_cmd, const char *init_routine,
                       uint32_t free_cmd, const char *free_routine);
