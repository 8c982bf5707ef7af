// Digests, HMAC and CMAC through the trusted side: known answers from the
// openssl command line (MD2 from its RFC), streaming equal to one-shot.
#include <string.h>

#include "crypto_test_support.h"

using namespace crypto_test;

namespace {

// The name serves both as the openssl option and as the trace label, so it has to be spelled the
// way openssl expects.
struct Md {
    ovra_crypto_md_type type;
    const char *name;
    size_t size;
};

constexpr Md _mds[] = {
    {OVRA_CRYPTO_MD_MD4, "md4", 16},       {OVRA_CRYPTO_MD_MD5, "md5", 16},
    {OVRA_CRYPTO_MD_SHA1, "sha1", 20},     {OVRA_CRYPTO_MD_SHA224, "sha224", 28},
    {OVRA_CRYPTO_MD_SHA256, "sha256", 32}, {OVRA_CRYPTO_MD_SHA384, "sha384", 48},
    {OVRA_CRYPTO_MD_SHA512, "sha512", 64},
};

// OpenSSL 3 keeps MD4 in its legacy provider. Naming a provider stops the default one from loading
// by itself, so both are named.
std::string _legacy(const Md &m) {
    return m.type == OVRA_CRYPTO_MD_MD4 ? " -provider legacy -provider default" : "";
}

TEST_F(Crypto, DigestsMatchOpensslOneShotAndStreaming) {
    const bytes data = pattern(1000, 3);
    for (const Md &m : _mds) {
        SCOPED_TRACE(m.name);
        const bytes want =
            openssl_io(std::string("dgst -") + m.name + _legacy(m) + " -binary -out OUT IN", data);
        // A failed openssl run would give no digest of the right length, so this stops the test
        // before anything is compared with it.
        ASSERT_EQ(want.size(), m.size);
        bytes one(m.size);
        // On success the call returns the output pointer it was given, not a status.
        ASSERT_EQ(ovra_crypto_md(m.type, data.data(), 1000, one.data()), one.data());
        EXPECT_EQ(hex(one), hex(want));

        OVRA_CRYPTO_HANDLE h = nullptr;
        ASSERT_EQ(ovra_crypto_md_init(&h), 1);
        ASSERT_EQ(ovra_crypto_md_setup(h, m.type), 1);
        EXPECT_EQ(h->kind, uint32_t(m.type));
        // The pieces of 1, 600 and 399 bytes add up to 1000 and end inside blocks: 601 is 9 * 64 +
        // 25, or 4 * 128 + 89 for the hashes with 128-byte blocks. The context must therefore
        // carry a partial block from one update to the next.
        ASSERT_EQ(ovra_crypto_md_update(h, data.data(), 1), 1);
        ASSERT_EQ(ovra_crypto_md_update(h, data.data() + 1, 600), 1);
        ASSERT_EQ(ovra_crypto_md_update(h, data.data() + 601, 399), 1);
        bytes streamed(m.size);
        ASSERT_EQ(ovra_crypto_md_final(h, streamed.data()), 1);
        EXPECT_EQ(hex(streamed), hex(want));
        // The algorithm can still be read after the final call, since the context lives until it
        // is freed.
        EXPECT_EQ(ovra_crypto_ctx_get_algo(h), uint32_t(m.type));
        EXPECT_EQ(ovra_crypto_md_free(h), 1);
    }
}

TEST_F(Crypto, Sha256OneShotAtEveryPaddingBoundary) {
    // SHA-256 adds one marker byte and an 8-byte length and fills up to 64 bytes. 55 + 1 + 8 = 64
    // still fits in one block, while 56 needs a second. 119 and 120 are the same border one block
    // later.
    for (size_t n : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u, 16384u}) {
        SCOPED_TRACE(n);
        const bytes data = pattern(n, uint8_t(n));
        uint8_t one[32], none = 0;
        // An empty vector may have a null data pointer, and the module refuses null input. The
        // address of none gives it a valid pointer for a length of 0.
        ASSERT_NE(ovra_crypto_md(OVRA_CRYPTO_MD_SHA256, n ? data.data() : &none, uint32_t(n), one), nullptr);
        EXPECT_EQ(hex(one, 32), hex(openssl_io("dgst -sha256 -binary -out OUT IN", data)));
    }
}

TEST_F(Crypto, Md2KnownAnswers) {
    struct {
        const char *text, *digest;
    } rows[] = {{"abc", "da853b0d3f88d99b30283a69e6ded6bb"},
                {"message digest", "ab4f496bfb2a530b219ff33031fe06b0"},
                {"abcdefghijklmnopqrstuvwxyz", "4e8ddff3650292ab5a4108c3aa47940b"}};
    for (auto &r : rows) {
        // Without an output buffer the digest is returned in storage that the caller does not own.
        // It is compared here before the next row calls the function again.
        const uint8_t *out = ovra_crypto_md(OVRA_CRYPTO_MD_MD2, reinterpret_cast<const uint8_t *>(r.text),
                                            uint32_t(strlen(r.text)), nullptr);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(hex(out, 16), r.digest);
    }
}

TEST_F(Crypto, DigestRefusals) {
    const uint8_t d[3] = {1, 2, 3};
    // The invocation count must not move: a missing algorithm or null input is refused without
    // calling the trusted side.
    unsigned before = tz_step_count(TZ_STEP_APP_INVOKE);
    EXPECT_EQ(ovra_crypto_md(OVRA_CRYPTO_MD_NONE, d, 3, nullptr), nullptr);
    EXPECT_EQ(ovra_crypto_md(OVRA_CRYPTO_MD_SHA256, nullptr, 3, nullptr), nullptr);
    EXPECT_EQ(tz_step_count(TZ_STEP_APP_INVOKE), before);
    OVRA_CRYPTO_HANDLE h = nullptr;
    ASSERT_EQ(ovra_crypto_md_init(&h), 1);
    // Failures differ in value: an empty update gives -1, a null handle gives 0. Only 1 means
    // success here.
    EXPECT_EQ(ovra_crypto_md_update(h, d, 0), -1);
    EXPECT_EQ(ovra_crypto_md_setup(nullptr, OVRA_CRYPTO_MD_SHA1), 0);
    // A type never selected: the trusted side refuses, nothing is copied.
    uint8_t out[4] = {9, 9, 9, 9};
    EXPECT_EQ(ovra_crypto_md_final(h, out), 0);
    EXPECT_EQ(out[0], 9);
    ovra_crypto_md_free(h);
}

TEST_F(Crypto, HmacMatchesOpensslOneShotStreamingAndAfterReset) {
    const bytes data = pattern(300, 8), key = pattern(40, 2);
    for (const Md &m : _mds) {
        // MD4 is skipped because the openssl call below does not load the legacy provider it would
        // need.
        if (m.type == OVRA_CRYPTO_MD_MD4) continue;
        SCOPED_TRACE(m.name);
        const bytes want = openssl_io(
            std::string("dgst -") + m.name + " -mac HMAC -macopt hexkey:" + hex(key) + " -binary -out OUT IN",
            data);
        bytes one(m.size);
        ASSERT_NE(ovra_crypto_hmac(m.type, data.data(), 300, key.data(), 40, one.data()), nullptr);
        EXPECT_EQ(hex(one), hex(want));
        OVRA_CRYPTO_HANDLE h = nullptr;
        ASSERT_EQ(ovra_crypto_hmac_init(&h), 1);
        ASSERT_EQ(ovra_crypto_hmac_setup(h, m.type, key.data(), 40), 1);
        // The second round runs without another setup, so it matches only if the reset keeps the
        // key and the algorithm and drops the data of the first round. Each round feeds 100 + 200
        // = 300 bytes.
        for (int round = 0; round < 2; round++) {
            ASSERT_EQ(ovra_crypto_hmac_update(h, data.data(), 100), 1);
            ASSERT_EQ(ovra_crypto_hmac_update(h, data.data() + 100, 200), 1);
            bytes streamed(m.size);
            ASSERT_EQ(ovra_crypto_hmac_final(h, streamed.data()), 1);
            EXPECT_EQ(hex(streamed), hex(want));
            ASSERT_EQ(ovra_crypto_hmac_reset(h), 1);
        }
        ovra_crypto_hmac_free(h);
    }
    // An empty message is refused with null here, even though the algorithm and key are valid.
    EXPECT_EQ(ovra_crypto_hmac(OVRA_CRYPTO_MD_SHA256, data.data(), 0, key.data(), 4, nullptr), nullptr);
}

TEST_F(Crypto, CmacMatchesOpensslForEachKeyLength) {
    const bytes data = pattern(77, 4);
    for (size_t k : {16u, 24u, 32u}) {
        SCOPED_TRACE(k);
        const bytes key = pattern(k, 31);
        // openssl picks the key size by cipher name: 16 bytes * 8 gives AES-128-CBC. The tag is
        // one AES block of 16 bytes for every key length.
        const std::string cipher = "AES-" + std::to_string(k * 8) + "-CBC";
        const bytes want = openssl_io(
            "mac -cipher " + cipher + " -macopt hexkey:" + hex(key) + " -binary -in IN -out OUT CMAC", data);
        ASSERT_EQ(want.size(), 16u);
        uint8_t one[16];
        ASSERT_NE(ovra_crypto_cmac(OVRA_CRYPTO_CMAC_AES, data.data(), 77, key.data(), uint32_t(k), one),
                  nullptr);
        EXPECT_EQ(hex(one, 16), hex(want));
        OVRA_CRYPTO_HANDLE h = nullptr;
        ASSERT_EQ(ovra_crypto_cmac_init(&h), 1);
        ASSERT_EQ(ovra_crypto_cmac_setup(h, key.data(), uint32_t(k)), 1);
        // word[0] holds a key size code: 16 bytes give 16 / 8 - 1 = 1, 24 give 2 and 32 give 3.
        EXPECT_EQ(h->word[0], uint32_t(k / 8 - 1));
        // The first piece ends inside a block, as 50 is 3 * 16 + 2. The whole message is 4 * 16 +
        // 13 bytes, so its last block is incomplete and the padded case of CMAC is used.
        ASSERT_EQ(ovra_crypto_cmac_update(h, data.data(), 50), 1);
        ASSERT_EQ(ovra_crypto_cmac_update(h, data.data() + 50, 27), 1);
        uint8_t streamed[16];
        ASSERT_EQ(ovra_crypto_cmac_final(h, streamed), 1);
        EXPECT_EQ(hex(streamed, 16), hex(want));
        ovra_crypto_cmac_free(h);
    }
    OVRA_CRYPTO_HANDLE h = nullptr;
    ASSERT_EQ(ovra_crypto_cmac_init(&h), 1);
    // 20 bytes is no AES key length, so setup answers -1. The message only serves as a source of
    // readable bytes.
    EXPECT_EQ(ovra_crypto_cmac_setup(h, data.data(), 20), -1);
    ovra_crypto_cmac_free(h);
}

TEST_F(Crypto, RandomDataIsBoundedAndFresh) {
    uint8_t a[32] = {}, b[32] = {};
    // The return value is the number of bytes delivered, so a zero length and a null buffer both
    // give 0.
    EXPECT_EQ(ovra_crypto_prng_get_data(a, 0), 0u);
    EXPECT_EQ(ovra_crypto_prng_get_data(nullptr, 8), 0u);
    ASSERT_EQ(ovra_crypto_prng_get_data(a, 32), 32u);
    ASSERT_EQ(ovra_crypto_prng_get_data(b, 32), 32u);
    // Two honest draws of 256 bits are equal with a chance of 1 in 2^256, so equal buffers mean
    // that nothing new was delivered.
    EXPECT_NE(memcmp(a, b, 32), 0);
    uint32_t id = 0;
    // The call returns 4, the size of an id, even when both pointers are null. The id itself comes
    // back only through the second argument.
    EXPECT_EQ(ovra_crypto_ctx_get_id(nullptr, nullptr), 4);
    OVRA_CRYPTO_HANDLE h = nullptr;
    ASSERT_EQ(ovra_crypto_aes_init(&h), 1);
    EXPECT_EQ(ovra_crypto_ctx_get_id(h, &id), 4);
    EXPECT_EQ(id, h->id);
    EXPECT_EQ(ovra_crypto_ctx_get_algo(h), uint32_t(OVRA_CRYPTO_KIND_AES));
    ovra_crypto_aes_free(h);
}

}  // namespace
