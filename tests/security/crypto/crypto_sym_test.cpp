// AES and DES through the trusted side against the openssl command line.
#include <string.h>

#include "crypto_test_support.h"

using namespace crypto_test;

namespace {

// Compares AES and DES done on the trusted side with the openssl command line, and checks wrapped
// and device-bound keys across a restart. A context goes through init, a key import or generation,
// any number of cipher calls and free; direction 0 enciphers. The AES and DES calls answer 1 when
// done, 0 when the trusted side refuses and -1 when an argument check stops them first. Restart
// tests reset both the service link and the trusted application, since either one alone would
// leave state behind in the other.
struct AesCase {
    size_t key_len;
    const char *cipher;
};

class Aes : public Crypto, public ::testing::WithParamInterface<AesCase> {};

TEST_P(Aes, CbcMatchesOpensslBothWaysAndChainsTheIv) {
    const AesCase c = GetParam();
    // pattern counts up from its seed in steps of 7 modulo 256, so seed 3 gives 3, 10, 17.
    // Different seeds keep key, IV and data apart. The 96 bytes are six whole blocks, as -nopad
    // requires.
    const bytes key = pattern(c.key_len, 3), iv0 = pattern(16, 9), plain = pattern(96, 42);
    OVRA_CRYPTO_HANDLE h = nullptr;
    ASSERT_EQ(ovra_crypto_aes_init(&h), 1);
    ASSERT_EQ(ovra_crypto_aes_externalkey_import(h, key.data(), uint32_t(key.size())), 1);
    const bytes want =
        openssl(std::string("enc -") + c.cipher + " -nopad -K " + hex(key) + " -iv " + hex(iv0), plain);
    ASSERT_EQ(want.size(), plain.size());

    // One call, then the same data in two calls continuing through the IV.
    bytes out(plain.size()), iv = iv0;
    ASSERT_EQ(ovra_crypto_aes_cbc_encdec(h, OVRA_CRYPTO_ENCRYPT, plain.data(), out.data(), 96, iv.data()), 1);
    EXPECT_EQ(hex(out), hex(want));
    // The call leaves the last ciphertext block, bytes 80 to 95, in iv, ready for a call that
    // continues the message.
    EXPECT_EQ(hex(iv), hex(bytes(want.end() - 16, want.end())));
    bytes split(96);
    iv = iv0;
    ASSERT_EQ(ovra_crypto_aes_cbc_encdec(h, OVRA_CRYPTO_ENCRYPT, plain.data(), split.data(), 32, iv.data()),
              1);
    // iv is deliberately not set back here: it now holds ciphertext bytes 16 to 31, which is what
    // the third block must be chained to.
    ASSERT_EQ(ovra_crypto_aes_cbc_encdec(h, OVRA_CRYPTO_ENCRYPT, plain.data() + 32, split.data() + 32, 64,
                                         iv.data()),
              1);
    EXPECT_EQ(hex(split), hex(want));

    bytes back(96);
    // The split run moved iv on, and deciphering the first block needs the IV the message began
    // with.
    iv = iv0;
    ASSERT_EQ(ovra_crypto_aes_cbc_encdec(h, OVRA_CRYPTO_DECRYPT, want.data(), back.data(), 96, iv.data()), 1);
    EXPECT_EQ(hex(back), hex(plain));
    EXPECT_EQ(ovra_crypto_aes_free(h), 1);
}

TEST_P(Aes, EcbMatchesOpenssl) {
    const AesCase c = GetParam();
    const bytes key = pattern(c.key_len, 5), block = pattern(16, 77);
    OVRA_CRYPTO_HANDLE h = nullptr;
    ASSERT_EQ(ovra_crypto_aes_init(&h), 1);
    ASSERT_EQ(ovra_crypto_aes_externalkey_import(h, key.data(), uint32_t(key.size())), 1);
    std::string ecb = c.cipher;
    // The parameter names the CBC cipher, so aes-128-cbc becomes aes-128-ecb and one list of cases
    // serves both tests.
    ecb.replace(ecb.find("cbc"), 3, "ecb");
    const bytes want = openssl("enc -" + ecb + " -nopad -K " + hex(key), block);
    bytes out(16), back(16);
    ASSERT_EQ(ovra_crypto_aes_ecb_encdec(h, OVRA_CRYPTO_ENCRYPT, block.data(), out.data()), 1);
    EXPECT_EQ(hex(out), hex(want));
    ASSERT_EQ(ovra_crypto_aes_ecb_encdec(h, OVRA_CRYPTO_DECRYPT, out.data(), back.data()), 1);
    EXPECT_EQ(hex(back), hex(block));
    ovra_crypto_aes_free(h);
}

INSTANTIATE_TEST_SUITE_P(KeySizes, Aes,
                         ::testing::Values(AesCase{16, "aes-128-cbc"}, AesCase{24, "aes-192-cbc"},
                                           AesCase{32, "aes-256-cbc"}),
                         [](const auto &i) { return "Aes" + std::to_string(i.param.key_len * 8); });

TEST_F(Crypto, AesArgumentChecksSendNothing) {
    // The counter is read before any call and again after init.
    unsigned before = tz_step_count(TZ_STEP_APP_INVOKE);
    OVRA_CRYPTO_HANDLE h = nullptr;
    uint8_t key[20] = {}, buf[32] = {};
    EXPECT_EQ(ovra_crypto_aes_init(nullptr), -1);
    EXPECT_EQ(ovra_crypto_aes_externalkey_import(nullptr, key, 16), -1);
    ASSERT_EQ(ovra_crypto_aes_init(&h), 1);
    // Read again after the successful init, so that nothing init sends is counted against the
    // refused calls below.
    before = tz_step_count(TZ_STEP_APP_INVOKE);
    // A key of 20 bytes fits no AES size, and 24 bytes of data are not whole blocks. The last
    // call's length is a multiple of 16, so only the upper limit can refuse it.
    EXPECT_EQ(ovra_crypto_aes_externalkey_import(h, key, 20), -1);
    EXPECT_EQ(ovra_crypto_aes_cbc_encdec(h, 0, buf, buf, 24, nullptr), -1);
    EXPECT_EQ(ovra_crypto_aes_cbc_encdec(h, 0, nullptr, buf, 16, nullptr), -1);
    EXPECT_EQ(ovra_crypto_aes_cbc_encdec(h, 0, buf, buf, OVRA_CRYPTO_MAX_DATA + 16, nullptr), -1);
    EXPECT_EQ(tz_step_count(TZ_STEP_APP_INVOKE), before);
    // Without a key the trusted side refuses: 0, output and IV untouched.
    uint8_t iv[16], iv_before[16];
    // The fill values make a stray write visible: the output half of buf starts at offset 16 and
    // must still read 0x11.
    memset(iv, 0xA5, 16);
    memcpy(iv_before, iv, 16);
    memset(buf, 0x11, sizeof buf);
    EXPECT_EQ(ovra_crypto_aes_cbc_encdec(h, 0, buf, buf + 16, 16, iv), 0);
    EXPECT_EQ(memcmp(iv, iv_before, 16), 0);
    EXPECT_EQ(buf[16], 0x11);
    // Length 0 passes the check.
    ASSERT_EQ(ovra_crypto_aes_externalkey_import(h, key, 16), 1);
    // The key has to be imported first, or the trusted side would refuse this call as it did the
    // one above.
    EXPECT_EQ(ovra_crypto_aes_cbc_encdec(h, 0, buf, buf, 0, iv), 1);
    ovra_crypto_aes_free(h);
}

TEST_F(Crypto, AesKeyBlobComesBackAfterARestartOfTheTrustedSide) {
    OVRA_CRYPTO_HANDLE h = nullptr;
    ASSERT_EQ(ovra_crypto_aes_init(&h), 1);
    ASSERT_EQ(ovra_crypto_aes_generate_key(h, 256), 1);
    EXPECT_EQ(h->word[0], 256u);
    uint32_t need = 0;
    // With a null buffer the call only reports the size needed. In the second call len goes in as
    // the room available and comes back as the length written.
    ASSERT_EQ(ovra_crypto_aes_keyblob_export(h, nullptr, &need), 1);
    // The blob must be longer than the 32-byte key it wraps. This also guarantees that byte 30,
    // changed further down, exists.
    ASSERT_GT(need, 32u);
    bytes blob(need);
    uint32_t len = need;
    ASSERT_EQ(ovra_crypto_aes_keyblob_export(h, blob.data(), &len), 1);
    EXPECT_EQ(len, need);
    const bytes plain = pattern(32);
    bytes c1(32), c2(32);
    // A null IV acts as sixteen zero bytes, which the openssl comparison at the end of this test
    // confirms.
    ASSERT_EQ(ovra_crypto_aes_cbc_encdec(h, 0, plain.data(), c1.data(), 32, nullptr), 1);
    ovra_crypto_aes_free(h);

    // A restart forgets every context; the blob still opens under the device key.
    crypto_service_reset();
    // The handle was freed before this point, because the context it names does not outlive the
    // reset. Only the blob bytes, held by the test, cross the restart.
    tz_app_reset();
    ASSERT_EQ(ovra_crypto_aes_init(&h), 1);
    ASSERT_EQ(ovra_crypto_aes_keyblob_import(h, blob.data(), len), 1);
    ASSERT_EQ(ovra_crypto_aes_cbc_encdec(h, 0, plain.data(), c2.data(), 32, nullptr), 1);
    EXPECT_EQ(hex(c1), hex(c2));
    // A tampered blob is refused.
    blob[30] ^= 1;
    EXPECT_EQ(ovra_crypto_aes_keyblob_import(h, blob.data(), len), 0);
    // A bare 16-byte value is a raw key.
    const bytes raw = pattern(16, 8);
    ASSERT_EQ(ovra_crypto_aes_keyblob_import(h, raw.data(), 16), 1);
    bytes c3(16);
    ASSERT_EQ(ovra_crypto_aes_cbc_encdec(h, 0, plain.data(), c3.data(), 16, nullptr), 1);
    // The 32 zero digits are a 16-byte zero IV in hex. Only the first block of plain was
    // enciphered, so openssl gets only that block.
    EXPECT_EQ(hex(c3), hex(openssl("enc -aes-128-cbc -nopad -K " + hex(raw) + " -iv " + std::string(32, '0'),
                                   bytes(plain.begin(), plain.begin() + 16))));
    ovra_crypto_aes_free(h);
}

TEST_F(Crypto, DesMatchesOpensslForEachKeyLength) {
    struct {
        int type;
        size_t len;
        const char *cipher;
    } cases[] = {{1, 8, "des-cbc"}, {2, 16, "des-ede-cbc"}, {3, 24, "des-ede3-cbc"}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.cipher);
        OVRA_CRYPTO_HANDLE h = nullptr;
        ASSERT_EQ(ovra_crypto_des_init(&h, uint32_t(c.type)), 1);
        const bytes key = pattern(c.len, 21), plain = pattern(24, 4);
        // The import calls take no length, so each key size has its own function and the choice
        // must agree with the type given to init.
        int rc = c.len == 8    ? ovra_crypto_des_externalkey_import(h, key.data())
                 : c.len == 16 ? ovra_crypto_des_externalkey16_import(h, key.data())
                               : ovra_crypto_des_externalkey24_import(h, key.data());
        ASSERT_EQ(rc, 1);
        // A DES block has 8 bytes, so only the first half of this buffer is filled and only those
        // 8 bytes are handed to openssl.
        bytes iv(16, 0);
        memcpy(iv.data(), pattern(8, 99).data(), 8);
        const bytes want =
            openssl(std::string("enc -") + c.cipher + " -provider legacy -provider default -nopad -K " +
                        hex(key) + " -iv " + hex(iv.data(), 8),
                    plain);
        bytes out(24);
        ASSERT_EQ(ovra_crypto_des_cbc_encdec(h, 0, plain.data(), out.data(), 24, iv.data()), 1);
        EXPECT_EQ(hex(out), hex(want));
        // 12 is not a multiple of the 8-byte block, so the argument check answers -1.
        EXPECT_EQ(ovra_crypto_des_cbc_encdec(h, 0, plain.data(), out.data(), 12, iv.data()), -1);
        ovra_crypto_des_free(h);
    }
}

TEST_F(Crypto, RefusedDesCreationStillHandsBackAContext) {
    OVRA_CRYPTO_HANDLE h = nullptr;
    // The type is refused with 0, yet h is set to a context whose id is 0. The caller still has to
    // free it.
    EXPECT_EQ(ovra_crypto_des_init(&h, 7), 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->id, 0u);
    ovra_crypto_des_free(h);
}

}  // namespace

namespace {

// Encipher-then-MAC under the module's device-bound key of one label.
bytes seal_at_rest(const bytes &plain, const bytes &iv) {
    // The magic followed by a label is not key material: the import takes it as the name of a key
    // that the trusted side derives.
    const std::string blob = std::string(OVRA_CRYPTO_DEVICE_KEY_MAGIC) + "dtls";
    OVRA_CRYPTO_HANDLE h = nullptr;
    EXPECT_EQ(ovra_crypto_aes_init(&h), 1);
    EXPECT_EQ(ovra_crypto_aes_keyblob_import(h, reinterpret_cast<const uint8_t *>(blob.data()),
                                             uint32_t(blob.size())),
              1);
    // The result is IV, ciphertext and MAC in that order, so 48 plain bytes give 16 + 48 + 16 =
    // 80. The cipher call advances its IV, hence the separate copy ivc.
    bytes out = iv, ct(plain.size()), ivc = iv;
    EXPECT_EQ(ovra_crypto_aes_cbc_encdec(h, 0, plain.data(), ct.data(), uint32_t(plain.size()), ivc.data()),
              1);
    ovra_crypto_aes_free(h);
    out.insert(out.end(), ct.begin(), ct.end());
    uint8_t mac[16];
    // The MAC runs over the IV as well as the ciphertext, so it must come after both are in out
    // and before the MAC itself is appended.
    EXPECT_NE(ovra_crypto_cmac(OVRA_CRYPTO_CMAC_DEVICE_AES, out.data(), uint32_t(out.size()),
                               reinterpret_cast<const uint8_t *>("dtls"), 4, mac),
              nullptr);
    out.insert(out.end(), mac, mac + 16);
    return out;
}

TEST_F(Crypto, TheDeviceBoundKeyIsTheSameAfterARestartAndNeverLeaves) {
    const bytes plain = pattern(48, 6), iv = pattern(16, 2);
    const bytes a = seal_at_rest(plain, iv);
    crypto_service_reset();
    tz_app_reset();
    // Same plain text, IV and label must give the same 80 bytes, which holds only if both the
    // cipher key and the MAC key survive the restart.
    EXPECT_EQ(hex(seal_at_rest(plain, iv)), hex(a));
    // Another label is another key; the key cannot be exported.
    OVRA_CRYPTO_HANDLE h = nullptr;
    ASSERT_EQ(ovra_crypto_aes_init(&h), 1);
    const std::string other = std::string(OVRA_CRYPTO_DEVICE_KEY_MAGIC) + "other";
    ASSERT_EQ(ovra_crypto_aes_keyblob_import(h, reinterpret_cast<const uint8_t *>(other.data()),
                                             uint32_t(other.size())),
              1);
    bytes ct(16), ivc = iv;
    ASSERT_EQ(ovra_crypto_aes_cbc_encdec(h, 0, plain.data(), ct.data(), 16, ivc.data()), 1);
    // Bytes 16 to 31 of a are its first ciphertext block, just after the IV. Plain text and IV are
    // equal here, so a difference can only come from the key.
    EXPECT_NE(hex(ct), hex(bytes(a.begin() + 16, a.begin() + 32)));
    uint32_t n = 0;
    ASSERT_EQ(ovra_crypto_aes_keyblob_export(h, nullptr, &n), 1);
    bytes blob(n);
    // The export itself succeeds, but what it hands out is a blob that starts with the tag TZB1.
    ASSERT_EQ(ovra_crypto_aes_keyblob_export(h, blob.data(), &n), 1);
    EXPECT_EQ(std::string(blob.begin(), blob.begin() + 4), "TZB1");
    ovra_crypto_aes_free(h);
}

}  // namespace
