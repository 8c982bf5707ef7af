// NTP keys of the host platform: the key-file lines, MACs and random stamps.
#include <gtest/gtest.h>
#include <mbedtls/md.h>

#include <cstring>
#include <string>

#include "platform/ntp/ntp_keys.h"

namespace {

// Holds one reference to the parsed set and gives it back on scope exit, also when an ASSERT
// leaves the test early.
struct Keys {
    ntp_keyset *k;
    explicit Keys(const std::string &text) : k(ntp_keys_parse(text.data(), text.size())) {}
    ~Keys() { ntp_keys_free(k); }
};

// A bad line is skipped and the others still load, which leaves ids 1, 2, 3 and 4294967295. Id 0
// is refused, and 4294967296 is one more than 32 bits can hold.
TEST(NtpKeyFile, LinesOfTheKeyFile) {
    Keys keys(
        "# comment\n\n1 MD5 HEX:0aFF\n2 sha1 ASCII:textkey\n3 md5 plain # trailing comment\n"
        "4 SHA256 HEX:00\n5 MD5 HEX:0g\n6 MD5 HEX:abc\n0 MD5 zero\n4294967296 MD5 big\n7 MD5\n"
        "8 MD5 a b\n1 MD5 duplicate\n4294967295 SHA1 last\n");
    ASSERT_NE(keys.k, nullptr);
    EXPECT_EQ(ntp_keys_count(keys.k), 4);
    for (uint32_t id : {1u, 2u, 3u, 4294967295u}) EXPECT_EQ(ntp_keys_has(keys.k, id), 1) << id;
    for (uint32_t id : {4u, 5u, 6u, 0u, 7u, 8u}) EXPECT_EQ(ntp_keys_has(keys.k, id), 0) << id;
    uint8_t mac[NTP_MAC_MAX];
    const uint8_t data[3] = {9, 9, 9};
    EXPECT_EQ(ntp_keys_make_mac(keys.k, 1, data, 3, mac), 16u);
    // The expected MAC is MD5 over the key bytes followed by the data, and HEX:0aFF decodes to
    // 0x0a 0xff.
    uint8_t in[5] = {0x0a, 0xff, 9, 9, 9}, want[16];
    mbedtls_md(mbedtls_md_info_from_type(MBEDTLS_MD_MD5), in, 5, want);
    EXPECT_EQ(memcmp(mac, want, 16), 0);  // the first "1" line, not the duplicate
    EXPECT_EQ(ntp_keys_make_mac(keys.k, 4294967295u, data, 3, mac), 20u);
    // Text without a usable key gives null, not an empty set.
    EXPECT_EQ(ntp_keys_parse("nothing here\n", 13), nullptr);
    EXPECT_EQ(ntp_keys_parse(nullptr, 0), nullptr);
}

TEST(NtpRandom, StampsDiffer) {
    uint8_t a[8] = {}, b[8] = {};
    ASSERT_EQ(ntp_random_bytes(a, sizeof a), 1);
    ASSERT_EQ(ntp_random_bytes(b, sizeof b), 1);
    // Two independent 8-byte values agree by chance once in 2^64 runs.
    EXPECT_NE(memcmp(a, b, 8), 0);
}

TEST(NtpKeyRefs, ASetLivesUntilItsLastReference) {
    Keys keys("1 MD5 ASCII:k\n");
    // Each reference needs its own free; this one is dropped while the fixture's remains.
    ntp_keyset *second = ntp_keys_ref(keys.k);
    ntp_keys_free(second);
    EXPECT_EQ(ntp_keys_has(keys.k, 1), 1);  // still held by `keys`
}

}  // namespace
