// The SNTP engine fed bytes and time: the checks of a reply in their order,
// keyed requests and replies, the attempts and the time-out clamp.
#include <gtest/gtest.h>
#include <mbedtls/md.h>

#include <cstring>
#include <string>
#include <vector>

#include "clients/ntp/sntp_engine.h"
#include "platform/ntp/ntp_keys.h"

namespace {

// The transmit stamp of the request, which a reply must echo as its origin stamp in bytes 24 to
// 31. Its bytes all differ, so a shifted copy would not match.
const uint8_t kXmt[8] = {1, 2, 3, 4, 5, 6, 7, 8};

// A good server reply to a request with kXmt.
std::vector<uint8_t> reply(size_t length = 48) {
    std::vector<uint8_t> r(48, 0);
    // Leap indicator in the top two bits, version in the next three, mode in the last three: 0, 4
    // and 4 (server) give 0x24.
    r[0] = 0 << 6 | 4 << 3 | 4;
    r[1] = 2;
    memcpy(&r[12], "LOCL", 4);
    memcpy(&r[24], kXmt, 8);
    // The transmit stamp is big-endian: byte 40 leads the seconds and byte 44 the fraction, where
    // 0x80 means half a second.
    r[40] = 0xCE;
    r[44] = 0x80;
    // A length of 47 cuts the last byte of the stamp; longer ones add zeros, so 52 bytes end in a
    // key id of 0.
    r.resize(length, 0);
    return r;
}

// Appends the symmetric-key trailer: the key id, high byte first, then the digest of the key
// followed by the 48-byte header. The packet becomes 68 bytes with MD5 and 72 with SHA1. Header
// changes must be made before signing.
void sign(std::vector<uint8_t> &r, uint32_t id, mbedtls_md_type_t type, const std::string &key) {
    std::vector<uint8_t> in(key.begin(), key.end());
    in.insert(in.end(), r.begin(), r.begin() + 48);
    uint8_t mac[20];
    const mbedtls_md_info_t *info = mbedtls_md_info_from_type(type);
    mbedtls_md(info, in.data(), in.size(), mac);
    r.resize(48);
    for (int i = 3; i >= 0; --i) r.push_back(uint8_t(id >> (8 * i)));
    r.insert(r.end(), mac, mac + mbedtls_md_get_size(info));
}

// Owns the parsed keyset and frees it at the end of the test.
struct Keys {
    ntp_keyset *k;
    explicit Keys(const std::string &text) : k(ntp_keys_parse(text.data(), text.size())) {}
    ~Keys() { ntp_keys_free(k); }
};

TEST(SntpChecks, RepliesAreJudgedInOrder) {
    using V = sntp_verdict;
    struct Row {
        const char *what;
        std::vector<uint8_t> r;
        V want;
    };
    // Applies a change to a good reply, so the verdict can be traced to that change.
    auto with = [](auto change) {
        auto r = reply();
        change(r);
        return r;
    };
    std::vector<Row> rows = {
        {"good", reply(), V::accepted},
        {"47 bytes", reply(47), V::packet_unusable},
        {"50 bytes", reply(50), V::packet_unusable},
        {"empty", {}, V::packet_unusable},
        {"key id alone", reply(52), V::accepted},
        {"three words: 3DES", reply(60), V::packet_unusable},
        {"extension shorter than 16", reply(76), V::packet_unusable},
        {"two words", reply(56), V::packet_unusable},
        {"extension of 16 then nothing", with([](auto &r) {
             // The extension's length sits in bytes 50 and 51. At 16 it ends at byte 64 of 96, and
             // the 32 zero bytes after it hold no further valid field.
             r.resize(48 + 4 + 16 + 4 * 7, 0);
             r[51] = 16;
         }),
         V::packet_unusable},
        {"extension past the end", with([](auto &r) {
             r.resize(48 + 28, 0);
             // Makes the length 0x7F00, or 32512, with 28 bytes left after the header.
             r[50] = 0x7F;
         }),
         V::packet_unusable},
        {"version 0", with([](auto &r) { r[0] = 0 << 3 | 4; }), V::server_unusable},
        {"version 5", with([](auto &r) { r[0] = 5 << 3 | 4; }), V::server_unusable},
        {"version 1", with([](auto &r) { r[0] = 1 << 3 | 4; }), V::accepted},
        {"mode 3", with([](auto &r) { r[0] = 4 << 3 | 3; }), V::server_unusable},
        {"mode 2", with([](auto &r) { r[0] = 4 << 3 | 2; }), V::accepted},
        {"DENY", with([](auto &r) { r[1] = 0, memcpy(&r[12], "DENY", 4); }), V::kiss_of_death},
        {"RSTR", with([](auto &r) { r[1] = 0, memcpy(&r[12], "RSTR", 4); }), V::kiss_of_death},
        {"RATE", with([](auto &r) { r[1] = 0, memcpy(&r[12], "RATE", 4); }), V::kiss_of_death},
        {"other kiss", with([](auto &r) { r[1] = 0, memcpy(&r[12], "INIT", 4); }), V::accepted},
        {"X refid", with([](auto &r) { r[1] = 0, memcpy(&r[12], "XRAT", 4); }), V::accepted},
        {"LI 3", with([](auto &r) { r[0] = 3 << 6 | 4 << 3 | 4; }), V::server_unusable},
        {"LI 3 after a bad version", with([](auto &r) { r[0] = 3 << 6 | 6 << 3 | 4; }), V::server_unusable},
        {"wrong origin", with([](auto &r) { r[31] ^= 1; }), V::packet_unusable},
        {"kiss before origin", with([](auto &r) { r[1] = 0, memcpy(&r[12], "RATE", 4), r[31] ^= 1; }),
         V::kiss_of_death},
    };
    for (auto &row : rows) {
        sntp_stamp t{};
        // An exact-size copy, so that a read past the datagram is caught.
        std::vector<uint8_t> exact(row.r);
        // No keyset is passed, so authentication plays no part. The last row has both a kiss code
        // and a wrong origin, and its verdict shows which check comes first.
        EXPECT_EQ(sntp_check_reply(exact.data(), exact.size(), kXmt, nullptr, &t), row.want) << row.what;
    }
    sntp_stamp t{};
    ASSERT_EQ(sntp_check_reply(reply().data(), 48, kXmt, nullptr, &t), V::accepted);
    EXPECT_EQ(t.seconds, 0xCE000000u);
    EXPECT_EQ(t.fraction, 0x80000000u);
}

TEST(SntpChecks, KeyedRepliesMustCarryTheRightMac) {
    Keys keys("5 MD5 ASCII:secret5\n6 SHA1 HEX:000102030405060708090a0b0c0d0e0f10111213\n");
    ASSERT_NE(keys.k, nullptr);
    // The explicit length is needed: the key starts with a zero byte, at which a plain C string
    // would end.
    std::string key6("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13", 20);
    struct Row {
        const char *what;
        uint32_t id;
        mbedtls_md_type_t type;
        std::string key;
        bool damage;
        sntp_verdict want;
    };
    // Besides the digest, the key id must be known and the digest type must be the one listed for
    // it: a SHA1 digest over the right secret still fails for key 5, which is MD5.
    const Row rows[] = {
        {"MD5", 5, MBEDTLS_MD_MD5, "secret5", false, sntp_verdict::accepted},
        {"SHA1", 6, MBEDTLS_MD_SHA1, key6, false, sntp_verdict::accepted},
        {"damaged", 6, MBEDTLS_MD_SHA1, key6, true, sntp_verdict::not_authenticated},
        {"other key", 5, MBEDTLS_MD_MD5, "secret6", false, sntp_verdict::not_authenticated},
        {"unknown id", 7, MBEDTLS_MD_MD5, "secret5", false, sntp_verdict::not_authenticated},
        {"digest of the other type", 5, MBEDTLS_MD_SHA1, "secret5", false, sntp_verdict::not_authenticated},
    };
    for (const Row &row : rows) {
        auto r = reply();
        sign(r, row.id, row.type, row.key);
        if (row.damage) r.back() ^= 1;
        EXPECT_EQ(sntp_check_reply(r.data(), r.size(), kXmt, keys.k, nullptr), row.want) << row.what;
    }
    // With a keyset, an unsigned reply is refused, though the same 48 and 52 bytes pass without
    // one.
    EXPECT_EQ(sntp_check_reply(reply().data(), 48, kXmt, keys.k, nullptr), sntp_verdict::not_authenticated);
    EXPECT_EQ(sntp_check_reply(reply(52).data(), 52, kXmt, keys.k, nullptr), sntp_verdict::not_authenticated);
}

TEST(SntpRequests, PlainAndKeyedRequests) {
    Keys keys("5 MD5 ASCII:secret5\n6 SHA1 ASCII:secret6\n");
    uint8_t out[SNTP_PACKET + 4 + NTP_MAC_MAX];
    // Key id -1 asks for a plain request even though a keyset is given.
    ASSERT_EQ(sntp_build_request(out, kXmt, -1, keys.k), 48u);
    // 0xE3 is 11 100 011 in binary: leap indicator 3 (clock not synchronized), version 4, mode 3
    // (client).
    EXPECT_EQ(out[0], 0xE3);
    EXPECT_EQ(out[2], 8);
    EXPECT_EQ(memcmp(out + 40, kXmt, 8), 0);
    for (int i : {1, 3, 4, 12, 16, 24, 32}) EXPECT_EQ(out[i], 0) << i;
    // 48 bytes of header, 4 of key id and 16 of MD5 digest; SHA1 below has 20 and makes 72.
    ASSERT_EQ(sntp_build_request(out, kXmt, 5, keys.k), 68u);
    EXPECT_EQ(out[51], 5);
    EXPECT_EQ(ntp_keys_check_mac(keys.k, 5, out, 48, out + 52, 16), 1);
    ASSERT_EQ(sntp_build_request(out, kXmt, 6, keys.k), 72u);
    EXPECT_EQ(ntp_keys_check_mac(keys.k, 6, out, 48, out + 52, 20), 1);
    EXPECT_EQ(sntp_build_request(out, kXmt, 9, keys.k), 48u);  // no such key: plain
}

// Time is passed in as milliseconds, so the test steps through whole time-outs without waiting.
// sntp_engine_next() opens an attempt and sets its deadline; a datagram or sntp_engine_expired()
// then closes it.
TEST(SntpAttempts, ThreeAttemptsOthersIgnoredAndTheTimeoutClamped) {
    sntp_engine e;
    sntp_engine_init(&e, 60, -1, nullptr);
    auto o = sntp_engine_next(&e, 1000, kXmt);
    ASSERT_EQ(o.step, sntp_step::send);
    EXPECT_EQ(e.deadline_ms, 31000u);  // 60 s asked, 30 s waited
    EXPECT_EQ(sntp_engine_left(&e, 21000), 10000u);
    // Another sender: still waiting, no attempt used.
    auto good = reply();
    EXPECT_EQ(sntp_engine_datagram(&e, good.data(), good.size(), false).step, sntp_step::wait);
    EXPECT_EQ(e.attempts, 1u);
    sntp_engine_expired(&e);
    ASSERT_EQ(sntp_engine_next(&e, 31000, kXmt).step, sntp_step::send);
    auto bad = reply(47);
    // A bad packet from the right server, unlike one from a stranger, ends the attempt: the engine
    // asks to send again at once instead of waiting for the deadline.
    EXPECT_EQ(sntp_engine_datagram(&e, bad.data(), bad.size(), true).step, sntp_step::send);
    ASSERT_EQ(sntp_engine_next(&e, 32000, kXmt).step, sntp_step::send);
    EXPECT_EQ(e.attempts, 3u);
    sntp_engine_expired(&e);
    // Three attempts are used up, so the next call ends the exchange instead of sending a fourth.
    o = sntp_engine_next(&e, 62000, kXmt);
    EXPECT_EQ(o.step, sntp_step::done);
    EXPECT_EQ(o.result, sntp_result::no_reply);

    sntp_engine_init(&e, 5, -1, nullptr);
    // Opens the attempt that the datagram below answers. Five seconds is under the limit, so the
    // deadline is 0 + 5000.
    sntp_engine_next(&e, 0, kXmt);
    EXPECT_EQ(e.deadline_ms, 5000u);
    o = sntp_engine_datagram(&e, good.data(), good.size(), true);
    EXPECT_EQ(o.step, sntp_step::done);
    EXPECT_EQ(o.result, sntp_result::ok);
}

}  // namespace
