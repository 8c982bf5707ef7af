/*
 * SNTP exchange engine: builds the client request (plain or keyed), checks a
 * reply and counts the three attempts of one query. Pure: it is fed the time
 * (milliseconds), the random transmit stamp and the datagrams, and answers
 * with what to do next; the adapter (sntp_exchange.cpp) owns the socket.
 *
 * Callers: the NTP worker (ovra_ntp.cpp), the table test and the fuzz target.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/ntp/ntp_keys.h"

// Internal results of one exchange; the API maps them to its callback codes.
enum class sntp_result : int {
    ok = 0,
    no_memory = 1,
    send_refused = 2,  // stack error 34
    no_socket = 3,
    context_down = 4,
    no_reply = 5,
    not_authenticated = 6,
    bad_args = 7,
    server_unusable = 8,
    packet_unusable = 9,
    no_pdp = 11,
    pdp_unreadable = 12,
    wrong_socket = 13,
    short_send = 14,
    send_error15 = 15,  // stack errors 8, 13, 14, 21
    send_error16 = 16,  // 9
    send_error17 = 17,  // 10
    send_error18 = 18,  // 26
    not_resolved = 19,
    generic = 20,
};

// Verdict on one received datagram.
enum class sntp_verdict : uint8_t {
    accepted,
    packet_unusable,
    server_unusable,
    not_authenticated,
    kiss_of_death
};

constexpr size_t SNTP_PACKET = 48;
constexpr size_t SNTP_MAX_PACKET = 1972;
constexpr uint32_t SNTP_ATTEMPTS = 3;
constexpr uint32_t SNTP_TIMEOUT_MAX_S = 30;

struct sntp_stamp {
    uint32_t seconds;
    uint32_t fraction;
};

// Checks a reply against the transmit stamp of the request as sent (bytes
// 40-47). keys: the loaded keys (NULL when authentication is off). On
// acceptance *transmit receives the server's transmit stamp.
sntp_verdict sntp_check_reply(const uint8_t *reply, size_t length, const uint8_t sent_xmt[8],
                              const ntp_keyset *keys, sntp_stamp *transmit);

// Writes the request into out (room SNTP_PACKET + 4 + NTP_MAC_MAX): LI 3,
// version 4, mode 3, poll 8, the given transmit stamp; with a key id >= 0 and
// keys that hold it, the key id and the MAC follow. Its length.
size_t sntp_build_request(uint8_t *out, const uint8_t xmt[8], int32_t key_id, const ntp_keyset *keys);

// One query's attempts.
struct sntp_engine {
    int32_t key_id = -1;
    const ntp_keyset *keys = nullptr;
    uint32_t timeout_ms = 10000;
    uint32_t attempts = 0;
    uint64_t deadline_ms = 0;
    bool replied = false;
    uint8_t sent[SNTP_PACKET + 4 + NTP_MAC_MAX] = {};
    size_t sent_length = 0;
    sntp_result last = sntp_result::no_reply;
};

enum class sntp_step : uint8_t {
    send,  // send engine.sent (sent_length bytes), then wait until deadline_ms
    wait,  // keep waiting until deadline_ms
    done,  // finished: see the result
};

struct sntp_outcome {
    sntp_step step;
    sntp_result result;   // for done
    sntp_stamp transmit;  // for done with ok
};

// Prepares the query: the time-out in seconds is clamped to 30.
void sntp_engine_init(sntp_engine *e, uint32_t timeout_s, int32_t key_id, const ntp_keyset *keys);
// Starts an attempt with a fresh random stamp: send, or done when all three
// attempts are used (with the last attempt's result).
sntp_outcome sntp_engine_next(sntp_engine *e, uint64_t now_ms, const uint8_t xmt[8]);
// The send of the current attempt failed with that result: done.
sntp_outcome sntp_engine_send_failed(sntp_engine *e, sntp_result r);
// A datagram arrived. from_server false: another sender, ignored (wait).
// Accepted: done ok. Otherwise the attempt failed: the caller asks next.
sntp_outcome sntp_engine_datagram(sntp_engine *e, const uint8_t *data, size_t length, bool from_server);
// The deadline passed (or the wait failed): the attempt failed with no_reply.
void sntp_engine_expired(sntp_engine *e);
// Milliseconds left until the deadline of the current attempt.
uint32_t sntp_engine_left(const sntp_engine *e, uint64_t now_ms);
