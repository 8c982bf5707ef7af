// Shared by the #SSL command files: the handlers of the command table, the
// forms every handler checks first, the SSL_ID parameter, the requests to the
// SSL socket service and the per-instance data input of the prompted
// commands.
#pragma once

#include <stdint.h>
#include <string.h>

#include "at/engine/at_kit.h"
#include "ovra/ovra_trace.h"
#include "security/ssl/ssl_profile_store.h"
#include "security/ipssl/ipssl.h"

#define ATSSL_CMD_LOG(level, ...) ovra_trace_emit("atssl_cmds", __LINE__, TC_SOCKET, (level), __VA_ARGS__)

namespace atssl_at {

// ---- handlers of the table (atssl_cmds.cpp) ----
void en(at_cmd &c);
void cfg(at_cmd &c);
void seccfg(at_cmd &c);
void seccfg2(at_cmd &c);
// atssl_input.cpp
void secdata(at_cmd &c);
void secca(at_cmd &c);
void send(at_cmd &c);
void sendext(at_cmd &c);
void input_data(OVRA_ATP_HANDLE h, uint16_t at, uint8_t kind, uint16_t size, void *value);
// atssl_conn_cmds.cpp
void sd(at_cmd &c);
void so(at_cmd &c);
void sh(at_cmd &c);
void ss(at_cmd &c);
void si(at_cmd &c);
void recv(at_cmd &c);
// atssl_online.cpp
void online_data(OVRA_ATP_HANDLE h, uint16_t at, uint8_t kind, uint16_t size, void *value);
// CONNECT and the host's data to the service; +CME 1002 when the port refuses.
void enter_online(at_cmd &c, uint8_t id);
// The service's hooks for the end of an online session and the ring URC.
void install_service_hooks();

// ---- forms and parameters ----

// The wait for an answer beyond the request's own time-out.
constexpr uint32_t answer_margin_ms = 15000;

// The test form answers its line; the set form, and the read and execute
// forms where allowed, go on (true); any other form is +CME ERROR: 4.
bool begin(at_cmd &c, const char *test_line, bool read_ok = true, bool exec_ok = false);

// Decimal digits only, at most `digits` of them, lo..hi.
template <class T>
bool in(at_cmd &c, int i, uint32_t lo, uint32_t hi, T *out, size_t digits = 10) {
    return strlen(c.item(i)) <= digits && c.number(i, out, lo, hi);
}

atssl_profile *profile(uint8_t id);
// Held by #SSL (AT#SSLEN=<id>,1).
bool enabled(uint8_t id);
bool any_enabled();
// The SSL_ID parameter: 1..10 with a record (else +CME 4), enabled (else 1000).
atssl_profile *ssl_id(at_cmd &c, int index, uint8_t *id, bool must_be_enabled = true);

// ---- requests to the service ----

// The wait for a request with a time-out in 100 ms (0: the profile's default).
uint32_t wait_ms(uint32_t timeout_100ms, const atssl_profile *p);
// Posts and waits: 1 with *reply, 0 not posted (+CME 23 given), -1 no answer
// (+CME 1002 given).
int call(at_cmd &c, ipssl_request *req, uint32_t wait_ms, ipssl_reply *reply);
// The service's view of a connection (item 4 the state, 5 the mode).
uint8_t state(uint8_t id, uint8_t item = 4);
// Connected and in command mode.
bool command_mode_conn(uint8_t id);

// ---- per-instance data input ----

enum class input_kind : uint8_t { none, secdata, secca, send, sendext };

struct input {
    input_kind kind = input_kind::none;
    uint8_t *buf = nullptr;
    uint32_t size = 0, count = 0;
    uint8_t id = 0, type = 0, action = 0, mode = 0;
    uint32_t timeout = 0;
};
input &input_of(uint16_t at);
void input_drop(input &in);
// A buffer of size bytes and the prompt; false when answered.
bool input_start(at_cmd &c, input_kind kind, uint32_t size, uint8_t mode);

}  // namespace atssl_at
