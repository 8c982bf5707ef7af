// Item-list requests: block layout, bounded items, and what the trusted side
// does with the secure store's records (sign, seal, key import).
#include "security/crypto/tee_bfr.h"

#include <string.h>

#include "crypto_test_support.h"
#include "platform/tz/tz_app_defs.h"

using namespace crypto_test;

namespace {

struct Seen {
    bytes req, resp;
    int count = 0;
};

void _record(const uint8_t *req, size_t req_len, const uint8_t *resp, size_t resp_len, void *user) {
    auto *s = static_cast<Seen *>(user);
    s->req.assign(req, req + req_len);
    s->resp.assign(resp, resp + resp_len);
    s->count++;
}

// A record image: head (number, flags, L) and the data padded to 16.
bytes record(uint16_t number, uint16_t flags, const bytes &data) {
    bytes img(40 + ((data.size() + 15) & ~size_t(15)), 0);
    img[34] = uint8_t(number);
    img[35] = uint8_t(number >> 8);
    img[36] = uint8_t(flags);
    img[38] = uint8_t(data.size());
    img[39] = uint8_t(data.size() >> 8);
    memcpy(img.data() + 40, data.data(), data.size());
    return img;
}

class TeeBfr : public Crypto {
   protected:
    void SetUp() override {
        Crypto::SetUp();
        ASSERT_EQ(ovra_crypto_aes_init(&store), 1);
        ASSERT_EQ(ovra_crypto_aes_generate_key(store, 256), 1);
    }
    void TearDown() override {
        tz_set_record_hook(nullptr, nullptr);
        ovra_crypto_aes_free(store);
        Crypto::TearDown();
    }
    // Item 9: the image enciphered (flag 0x20) and signed by the trusted side.
    int seal(bytes &img, int32_t *status = nullptr) {
        uint8_t *block = nullptr;
        uint8_t *pos =
            tee_bfr_init(store, nullptr, tee_item_room(uint32_t(img.size())), uint32_t(img.size()), &block);
        pos = tee_bfr_add_item(block, pos, TEE_ITEM_SEAL, uint16_t(img.size()), img.data());
        return tee_send(block, img.data(), status);
    }
    int import(const bytes &img, OVRA_CRYPTO_HANDLE target, uint32_t param) {
        uint8_t *block = nullptr;
        uint8_t *pos =
            tee_bfr_init(store, target, tee_item_room(uint32_t(img.size())) + tee_item_room(4), 0, &block);
        pos = tee_bfr_add_item(block, pos, TEE_ITEM_RECORD, uint16_t(img.size()), img.data());
        tee_bfr_add_item(block, pos, TEE_ITEM_IMPORT, 4, &param);
        return tee_send(block, nullptr, nullptr);
    }
    OVRA_CRYPTO_HANDLE store = nullptr;
};

TEST_F(TeeBfr, BlockLayoutAsTheTrustedSideSeesIt) {
    Seen seen;
    tz_set_record_hook(_record, &seen);
    // No context, one 1-byte item: S = 8, the response area 32 bytes on.
    uint8_t *block = nullptr;
    uint8_t *pos = tee_bfr_init(nullptr, nullptr, 8, 1, &block);
    ASSERT_NE(pos, nullptr);
    EXPECT_EQ(pos, block);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block - 8) % 32, 0u);
    uint16_t size = 32;
    tee_bfr_add_item(block, pos, TEE_ITEM_ALLOC, 2, &size);
    uint8_t slot = 0;
    int32_t st = -5;
    ASSERT_EQ(tee_send(block, &slot, &st), 1);
    EXPECT_EQ(st, 0);
    EXPECT_NE(slot, 0);
    ASSERT_EQ(seen.req.size(), 16u);
    EXPECT_EQ(crypto_rd32(seen.req.data()), TEE_REQUEST_TAG);
    EXPECT_EQ(crypto_rd32(seen.req.data() + 4), 8u);
    EXPECT_EQ(crypto_rd16(seen.req.data() + 8), TEE_ITEM_ALLOC);
    EXPECT_EQ(crypto_rd16(seen.req.data() + 10), 2);
    EXPECT_EQ(seen.resp.size(), 17u);

    // Contexts come first as 8-byte items carrying their ids; a 5-byte item
    // occupies 12 bytes and a zero-length item nothing.
    pos = tee_bfr_init(store, nullptr, 12, 0, &block);
    EXPECT_EQ(pos, block + 8);
    uint8_t *after = tee_bfr_add_item(block, pos, TEE_ITEM_FIND, 0, "");
    EXPECT_EQ(after, pos);
    after = tee_bfr_add_item(block, pos, TEE_ITEM_FIND, 5, "abcd");
    EXPECT_EQ(after, pos + 12);
    tee_send(block, nullptr, nullptr);
    ASSERT_EQ(seen.req.size(), 8u + 20u);
    EXPECT_EQ(crypto_rd16(seen.req.data() + 8), TEE_ITEM_CTX0);
    EXPECT_EQ(crypto_rd32(seen.req.data() + 12), store->id);
}

TEST_F(TeeBfr, AMiscountedBlockIsRefusedNeverOverrun) {
    unsigned before = tz_step_count(TZ_STEP_APP_INVOKE);
    uint8_t *block = nullptr;
    uint8_t *pos = tee_bfr_init(nullptr, nullptr, 8, 0, &block);
    EXPECT_EQ(tee_bfr_add_item(block, pos, TEE_ITEM_FIND, 5, "abcd"), nullptr);
    int32_t st = 0;
    EXPECT_EQ(tee_send(block, nullptr, &st), 0);
    EXPECT_EQ(st, -1);
    EXPECT_EQ(tee_send(nullptr, nullptr, &st), 0);
    EXPECT_EQ(st, -1);
    EXPECT_EQ(tz_step_count(TZ_STEP_APP_INVOKE), before);
}

TEST_F(TeeBfr, SealedRecordsCarryTheSignatureAndDecipherUnderTheStoreKey) {
    const bytes data = pattern(20, 60);
    bytes enc = record(7, TZ_REC_FLAG_ENCRYPTED, data), clear = record(8, 0, data);
    const bytes enc_before = enc, clear_before = clear;
    ASSERT_EQ(seal(enc), 1);
    ASSERT_EQ(seal(clear), 1);
    // The head stays; clear data stays clear, encrypted data does not.
    EXPECT_EQ(hex(bytes(enc.begin() + 32, enc.begin() + 40)),
              hex(bytes(enc_before.begin() + 32, enc_before.begin() + 40)));
    EXPECT_EQ(hex(bytes(clear.begin() + 32, clear.end())),
              hex(bytes(clear_before.begin() + 32, clear_before.end())));
    EXPECT_NE(hex(bytes(enc.begin() + 40, enc.end())), hex(bytes(enc_before.begin() + 40, enc_before.end())));
    // The store's read: AES-CBC under the store context with the fixed IV.
    bytes back(32);
    uint8_t iv[16];
    memset(iv, TZ_STORE_IV_BYTE, sizeof iv);
    ASSERT_EQ(ovra_crypto_aes_cbc_encdec(store, OVRA_CRYPTO_DECRYPT, enc.data() + 40, back.data(), 32, iv),
              1);
    EXPECT_EQ(hex(bytes(back.begin(), back.begin() + 20)), hex(data));
    // Item 8: the signature over bytes 32 on equals the one the seal wrote.
    uint8_t sig[32];
    uint8_t *block = nullptr;
    const uint32_t n = uint32_t(enc.size() - 32);
    uint8_t *pos = tee_bfr_init(store, nullptr, tee_item_room(n), 32, &block);
    tee_bfr_add_item(block, pos, TEE_ITEM_SIGN, uint16_t(n), enc.data() + 32);
    ASSERT_EQ(tee_send(block, sig, nullptr), 1);
    EXPECT_EQ(hex(sig, 32), hex(enc.data(), 32));
}

TEST_F(TeeBfr, RecordDataBecomesAKeyOnlyWhenTheRecordIsIntact) {
    const bytes key = pattern(16, 5);
    bytes img = record(3, TZ_REC_FLAG_ENCRYPTED, key);
    ASSERT_EQ(seal(img), 1);
    OVRA_CRYPTO_HANDLE k = nullptr;
    ASSERT_EQ(ovra_crypto_aes_init(&k), 1);
    bytes tampered = img;
    tampered[45] ^= 0x40;
    EXPECT_EQ(import(tampered, k, TZ_IMPORT_RAW), 0);
    ASSERT_EQ(import(img, k, TZ_IMPORT_RAW), 1);
    const bytes block = pattern(16, 1);
    bytes out(16);
    ASSERT_EQ(ovra_crypto_aes_ecb_encdec(k, OVRA_CRYPTO_ENCRYPT, block.data(), out.data()), 1);
    EXPECT_EQ(hex(out), hex(openssl("enc -aes-128-ecb -nopad -K " + hex(key), block)));
    ovra_crypto_aes_free(k);
}

}  // namespace
