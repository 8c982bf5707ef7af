// The SNTP request and the checks of a reply, in the order the exchange
// applies them; the first failing check decides.
#include "clients/ntp/sntp_engine.h"

#include <cstring>

namespace {

uint32_t _be32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
void _put_be32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

constexpr uint8_t _li_unsync = 3, _version = 4, _mode_client = 3;
constexpr uint8_t _mode_server = 4, _mode_passive = 2;

}  // namespace

size_t sntp_build_request(uint8_t *out, const uint8_t xmt[8], int32_t key_id, const ntp_keyset *keys) {
    memset(out, 0, SNTP_PACKET);
    out[0] = uint8_t(_li_unsync << 6 | _version << 3 | _mode_client);
    out[2] = 8;  // poll
    memcpy(out + 40, xmt, 8);
    if (key_id < 0 || !keys) return SNTP_PACKET;
    uint8_t mac[NTP_MAC_MAX];
    size_t n = ntp_keys_make_mac(keys, uint32_t(key_id), out, SNTP_PACKET, mac);
    if (n == 0) return SNTP_PACKET;  // no digest: the plain request goes out
    _put_be32(out + SNTP_PACKET, uint32_t(key_id));
    memcpy(out + SNTP_PACKET + 4, mac, n);
    return SNTP_PACKET + 4 + n;
}

sntp_verdict sntp_check_reply(const uint8_t *p, size_t length, const uint8_t sent_xmt[8],
                              const ntp_keyset *keys, sntp_stamp *transmit) {
    // 1. length
    if (!p || length < SNTP_PACKET || length % 4) return sntp_verdict::packet_unusable;
    // 2. extension fields while more than a MAC's worth remains
    size_t at = SNTP_PACKET;
    while (length - at > 24) {
        size_t ext = _be32(p + at) & 0xFFFF;
        ext = (ext + 3) & ~size_t(3);
        if (ext < 16 || ext > length - at - 4) return sntp_verdict::packet_unusable;
        at += 4 + ext;
    }
    // 3. the MAC part
    size_t words = (length - at) / 4;
    bool authentic = false;
    switch (words) {
        case 0:
        case 1:  // no digest, or a key id alone
            break;
        case 5:
        case 6: {
            uint32_t id = _be32(p + at);
            authentic = ntp_keys_check_mac(keys, id, p, SNTP_PACKET, p + at + 4, (words - 1) * 4) == 1;
            break;
        }
        default:  // 3 words: key id + 3DES MAC, unsupported; any other count unexpected
            return sntp_verdict::packet_unusable;
    }
    // 4. keys loaded: only an authenticated reply counts
    if (keys && !authentic) return sntp_verdict::not_authenticated;
    uint8_t li = p[0] >> 6, version = (p[0] >> 3) & 7, mode = p[0] & 7, stratum = p[1];
    // 5. version, 6. mode
    if (version < 1 || version > 4) return sntp_verdict::server_unusable;
    if (mode != _mode_server && mode != _mode_passive) return sntp_verdict::server_unusable;
    // 7. kiss codes
    if (stratum == 0 && p[12] != 'X') {
        if (!memcmp(p + 12, "DENY", 4) || !memcmp(p + 12, "RSTR", 4) || !memcmp(p + 12, "RATE", 4))
            return sntp_verdict::kiss_of_death;
    }
    // 8. not synchronised
    if (li == 3) return sntp_verdict::server_unusable;
    // 9. the origin echoes our transmit stamp
    if (memcmp(p + 24, sent_xmt, 8) != 0) return sntp_verdict::packet_unusable;
    if (transmit) *transmit = sntp_stamp{_be32(p + 40), _be32(p + 44)};
    return sntp_verdict::accepted;
}

void sntp_engine_init(sntp_engine *e, uint32_t timeout_s, int32_t key_id, const ntp_keyset *keys) {
    *e = sntp_engine{};
    if (timeout_s > SNTP_TIMEOUT_MAX_S) timeout_s = SNTP_TIMEOUT_MAX_S;
    e->timeout_ms = timeout_s * 1000;
    e->key_id = key_id;
    e->keys = keys;
}

sntp_outcome sntp_engine_next(sntp_engine *e, uint64_t now_ms, const uint8_t xmt[8]) {
    if (e->attempts >= SNTP_ATTEMPTS) return {sntp_step::done, e->last, {}};
    e->attempts++;
    e->sent_length = sntp_build_request(e->sent, xmt, e->key_id, e->keys);
    e->deadline_ms = now_ms + e->timeout_ms;
    return {sntp_step::send, sntp_result::ok, {}};
}

sntp_outcome sntp_engine_send_failed(sntp_engine *e, sntp_result r) {
    e->last = r;
    return {sntp_step::done, r, {}};
}

sntp_outcome sntp_engine_datagram(sntp_engine *e, const uint8_t *data, size_t length, bool from_server) {
    if (!from_server) return {sntp_step::wait, sntp_result::ok, {}};
    if (length == 0) {
        e->last = sntp_result::generic;
        return {sntp_step::send, e->last, {}};
    }
    sntp_stamp t{};
    switch (sntp_check_reply(data, length, e->sent + 40, e->keys, &t)) {
        case sntp_verdict::accepted:
            e->replied = true;
            e->last = sntp_result::ok;
            return {sntp_step::done, sntp_result::ok, t};
        case sntp_verdict::not_authenticated:
            e->last = sntp_result::not_authenticated;
            break;
        case sntp_verdict::packet_unusable:
            e->last = sntp_result::packet_unusable;
            break;
        case sntp_verdict::server_unusable:
            e->last = sntp_result::server_unusable;
            break;
        case sntp_verdict::kiss_of_death:
            e->last = sntp_result::generic;
            break;
    }
    // The attempt is spent; the caller starts the next one.
    return {sntp_step::send, e->last, {}};
}

void sntp_engine_expired(sntp_engine *e) {
    e->last = sntp_result::no_reply;
}

uint32_t sntp_engine_left(const sntp_engine *e, uint64_t now_ms) {
    return now_ms >= e->deadline_ms ? 0 : uint32_t(e->deadline_ms - now_ms);
}
