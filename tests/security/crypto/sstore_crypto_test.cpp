// Slots of the secure-storage crypto operations, with a small stand-in for
// the store's objects (the store installs the real ones).
#include <string.h>

#include "crypto_test_support.h"
#include "ovra/ovra_secure_ms_crypto.h"
#include "platform/tz/tz_app_defs.h"
#include "security/crypto/sstore_crypto.h"
#include "security/crypto/tee_bfr.h"

using namespace crypto_test;

// Exercises slots, buffers held on the trusted side, and their exchange with store records, using
// a small object in place of the store's. The slot calls reach that object only through the
// installed hooks, which give its key context, image bytes and status and let a write resize the
// image. Data goes from plain bytes to a slot, is enciphered, hashed or combined there, and may
// move on into a sealed record. Refusals return 0 and leave a status in the slot, or in the shared
// last error when there is no slot.
struct ovra_secure_ms_object {
    bytes image;
    OVRA_CRYPTO_HANDLE ctx;
    int32_t status;
};

namespace {

int32_t _last;

const sstore_crypto_hooks _hooks = {
    [](OVRA_SECURE_MS_HANDLE o) { return o && o->ctx ? 1 : 0; },
    [](OVRA_SECURE_MS_HANDLE o, uint32_t *n) {
        *n = uint32_t(o->image.size());
        // An empty vector may still return a non-null pointer, so the empty image is reported as
        // null explicitly.
        return o->image.empty() ? nullptr : o->image.data();
    },
    [](OVRA_SECURE_MS_HANDLE o) { return o->ctx; },
    [](OVRA_SECURE_MS_HANDLE o, int32_t st) { o->status = st; },
    [](OVRA_SECURE_MS_HANDLE o, uint32_t len) {
        // A record is a 40-byte header plus the data rounded up to whole 16-byte blocks: 32 bytes
        // give 72, and 20 bytes would give 72 as well.
        o->image.assign(40 + ((len + 15) & ~15u), 0);
        o->image[34] = 9;
        o->image[36] = TZ_REC_FLAG_ENCRYPTED;
        // The length before rounding is kept in two bytes, low byte first, because the image size
        // alone no longer tells it.
        o->image[38] = uint8_t(len);
        o->image[39] = uint8_t(len >> 8);
        return 1;
    },
    [](int32_t e) { _last = e; },
    []() { return _last; },
};

class Slots : public Crypto {
   protected:
    void SetUp() override {
        // The base must run first: it resets the service and the trusted side, which would drop a
        // key generated earlier.
        Crypto::SetUp();
        sstore_crypto_install(&_hooks);
        _last = 0;
        ASSERT_EQ(ovra_crypto_aes_init(&store), 1);
        ASSERT_EQ(ovra_crypto_aes_generate_key(store, 256), 1);
        // Without a context the first hook answers 0 for this object.
        obj.ctx = store;
    }
    void TearDown() override {
        // The context is freed while the link and the trusted side still know it; the base class
        // resets both afterwards.
        ovra_crypto_aes_free(store);
        sstore_crypto_install(nullptr);
        Crypto::TearDown();
    }
    OVRA_SECURE_MS_CRYPTO_HANDLE slot(uint16_t n) {
        OVRA_SECURE_MS_CRYPTO_HANDLE h = nullptr;
        EXPECT_EQ(ovra_secure_ms_crypto_alloc(n, &h), 1);
        return h;
    }
    OVRA_CRYPTO_HANDLE store = nullptr;
    ovra_secure_ms_object obj{};
};

TEST_F(Slots, PlainBytesGoInAndComeOutAndRangesAreChecked) {
    auto s = slot(64);
    const bytes data = pattern(64, 2);
    ASSERT_EQ(ovra_secure_ms_crypto_load_plain(data.data(), 64, s, 0), 1);
    uint32_t n = 0;
    // Without a buffer the read only reports the size of the slot.
    EXPECT_EQ(ovra_secure_ms_crypto_read(s, 0, 0, nullptr, &n), 1);
    EXPECT_EQ(n, 64u);
    bytes out(100);
    // A read is cut at the end of the slot: from offset 40 only 64 - 40 = 24 of the 100 bytes
    // asked for exist.
    ASSERT_EQ(ovra_secure_ms_crypto_read(s, 40, 100, out.data(), &n), 1);
    EXPECT_EQ(n, 24u);
    EXPECT_EQ(hex(out.data(), 24), hex(data.data() + 40, 24));
    // The alternative read returns the bytes in reverse order, so four bytes from offset 0 arrive
    // as 3, 2, 1, 0.
    ASSERT_EQ(ovra_secure_ms_crypto_read_alt(s, 0, 4, out.data(), &n), 1);
    EXPECT_EQ(hex(out.data(), 4), hex(bytes{data[3], data[2], data[1], data[0]}));
    // One byte beyond the slot is refused before any request; exactly at the
    // end is sent.
    unsigned before = tz_step_count(TZ_STEP_APP_INVOKE);
    // 32 + 33 = 65 passes the 64-byte slot by one, while 32 + 32 = 64 further down just fits.
    EXPECT_EQ(ovra_secure_ms_crypto_load_plain(data.data(), 33, s, 32), 0);
    EXPECT_EQ(ovra_secure_ms_crypto_get_status(s), 6);
    EXPECT_EQ(tz_step_count(TZ_STEP_APP_INVOKE), before);
    EXPECT_EQ(ovra_secure_ms_crypto_load_plain(data.data(), 32, s, 32), 1);
    EXPECT_EQ(ovra_secure_ms_crypto_load_plain(data.data(), 1, nullptr, 0), 0);
    // Without a slot the status comes from the last error, left at 5 by the refused load. Reading
    // it clears it, so the second call gives 0.
    EXPECT_EQ(ovra_secure_ms_crypto_get_status(nullptr), 5);
    EXPECT_EQ(ovra_secure_ms_crypto_get_status(nullptr), 0);
    // XOR of length 0 inside both slots is sent; a search that cannot fit
    // answers offset 0 without a request.
    auto d = slot(16);
    EXPECT_EQ(ovra_secure_ms_crypto_xor(s, 0, 0, d, 0), 1);
    // The XOR above did send a request, so the counter is read again before the search.
    before = tz_step_count(TZ_STEP_APP_INVOKE);
    // The offset is input as well as output: a search from 10 for 7 characters would need 17
    // bytes, and the slot has 16.
    uint32_t off = 10;
    EXPECT_EQ(ovra_secure_ms_crypto_find(d, "seven77", &off), 1);
    EXPECT_EQ(off, 0u);
    EXPECT_EQ(tz_step_count(TZ_STEP_APP_INVOKE), before);
    EXPECT_EQ(ovra_secure_ms_crypto_free(s), 1);
    EXPECT_EQ(ovra_secure_ms_crypto_free(d), 1);
    EXPECT_EQ(tz_app_slot_count(), 0);
}

TEST_F(Slots, EncryptInPlaceWriteIntoARecordAndOpenItAgain) {
    const bytes data = pattern(32, 70), key = pattern(16, 4);
    OVRA_CRYPTO_HANDLE agreed = nullptr;
    ASSERT_EQ(ovra_crypto_aes_init(&agreed), 1);
    ASSERT_EQ(ovra_crypto_aes_externalkey_import(agreed, key.data(), 16), 1);
    auto s = slot(32);
    ASSERT_EQ(ovra_secure_ms_crypto_load_plain(data.data(), 32, s, 0), 1);
    const uint8_t zero_iv[16] = {};
    // Source and destination are the same slot and offset, so the ciphertext replaces the plain
    // bytes.
    ASSERT_EQ(ovra_secure_ms_crypto_encrypt(s, 0, 32, agreed, zero_iv, s, 0), 1);
    bytes out(32);
    ASSERT_EQ(ovra_secure_ms_crypto_read(s, 0, 32, out.data(), nullptr), 1);
    EXPECT_EQ(hex(out),
              hex(openssl("enc -aes-128-cbc -nopad -K " + hex(key) + " -iv " + std::string(32, '0'), data)));
    // Into a sealed record, then back into a fresh slot: the bytes stay on
    // the trusted side (no read gives them back).
    ASSERT_EQ(ovra_secure_ms_crypto_write(s, 0, 32, &obj), 1);
    EXPECT_EQ(obj.status, 0);
    ASSERT_EQ(obj.image.size(), 72u);
    EXPECT_NE(hex(bytes(obj.image.begin() + 40, obj.image.end())), hex(out));
    auto t = slot(32);
    ASSERT_EQ(ovra_secure_ms_crypto_load_object(&obj, t, 0), 1);
    // The load succeeded, but a slot filled from a sealed record refuses to be read, unlike one
    // filled with plain bytes.
    EXPECT_EQ(ovra_secure_ms_crypto_read(t, 0, 32, out.data(), nullptr), 0);
    EXPECT_NE(ovra_secure_ms_crypto_get_status(t), 0);
    // The record's data as a key: enciphering with it equals openssl.
    OVRA_CRYPTO_HANDLE k = nullptr;
    ASSERT_EQ(ovra_crypto_aes_init(&k), 1);
    ASSERT_EQ(ovra_secure_ms_crypto_import(&obj, k, TZ_IMPORT_RAW), 1);
    const bytes block = pattern(16, 3);
    bytes c(16);
    ASSERT_EQ(ovra_crypto_aes_ecb_encdec(k, 0, block.data(), c.data()), 1);
    // The slot held the ciphertext of data when it was written, so the key is that ciphertext and
    // not data itself. Its 32 bytes make it an AES-256 key.
    const bytes rec_key =
        openssl("enc -aes-128-cbc -nopad -K " + hex(key) + " -iv " + std::string(32, '0'), data);
    EXPECT_EQ(hex(c), hex(openssl("enc -aes-256-ecb -nopad -K " + hex(rec_key), block)));
    // An RSA context with an IV: status 5 in both, nothing sent.
    OVRA_CRYPTO_HANDLE rsa = nullptr;
    ASSERT_EQ(ovra_crypto_rsa_init(&rsa, 0, 0), 1);
    EXPECT_EQ(ovra_secure_ms_crypto_encrypt(s, 0, 16, rsa, zero_iv, t, 0), 0);
    EXPECT_EQ(s->status, 5);
    EXPECT_EQ(t->status, 5);
    ovra_crypto_rsa_free(rsa);
    ovra_crypto_aes_free(k);
    ovra_crypto_aes_free(agreed);
    ovra_secure_ms_crypto_free(s);
    ovra_secure_ms_crypto_free(t);
}

TEST_F(Slots, DigestXorRotateAndFind) {
    auto s = slot(64), d = slot(32);
    const char text[] = "name=alpha;key=bravo";
    ASSERT_EQ(
        ovra_secure_ms_crypto_load_plain(reinterpret_cast<const uint8_t *>(text), sizeof text - 1, s, 0), 1);
    uint32_t off = 0;
    ASSERT_EQ(ovra_secure_ms_crypto_find(s, "key=", &off), 1);
    // name=alpha takes offsets 0 to 9 and the semicolon 10, so key= begins at 11.
    EXPECT_EQ(off, 11u);
    // Algorithm 6 matches openssl's SHA-256 below, and its 32 bytes fill slot d exactly.
    ASSERT_EQ(ovra_secure_ms_crypto_md(6, s, 0, sizeof text - 1, d, 0), 1);
    bytes got(32);
    ASSERT_EQ(ovra_secure_ms_crypto_read(d, 0, 32, got.data(), nullptr), 1);
    EXPECT_EQ(hex(got),
              hex(openssl_io("dgst -sha256 -binary -out OUT IN", bytes(text, text + sizeof text - 1))));
    // 60 + 8 = 68 runs past the 64-byte source, so the call is refused and the source slot gets
    // status 6.
    EXPECT_EQ(ovra_secure_ms_crypto_md(6, s, 60, 8, d, 0), 0);
    EXPECT_EQ(s->status, 6);
    const bytes ones(4, 0xFF);
    auto x = slot(4);
    ASSERT_EQ(ovra_secure_ms_crypto_load_plain(ones.data(), 4, x, 0), 1);
    ASSERT_EQ(ovra_secure_ms_crypto_xor(x, 0, 4, d, 0), 1);
    // Rotating by one moves each byte one place towards the start and the first byte to the end.
    // The XOR inverted bytes 0 to 3 beforehand, so inverted byte 0 lands at 31 and inverted byte 1
    // at 0.
    ASSERT_EQ(ovra_secure_ms_crypto_rotate(d, 1), 1);
    bytes after(32);
    ASSERT_EQ(ovra_secure_ms_crypto_read(d, 0, 32, after.data(), nullptr), 1);
    EXPECT_EQ(after[31], uint8_t(got[0] ^ 0xFF));
    EXPECT_EQ(after[0], uint8_t(got[1] ^ 0xFF));
    for (auto h : {s, d, x}) ovra_secure_ms_crypto_free(h);
}

}  // namespace
