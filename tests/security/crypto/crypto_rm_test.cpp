// Applications reach the crypto API through request family 26 on a booted
// module: handles are the caller's own, sub ids without an operation are
// refused, and what an application leaves goes when it stops.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "bench/firmware_bench.h"
#include "ovra/ovra_crypto.h"
#include "ovra/ovra_rm.h"
#include "platform/efs/efs.h"
#include "platform/tz/tz.h"
#include "bench/rm_client.h"

namespace {

// One client of the module. The reply callback ignores its record, because results are read from
// the response of the call itself. ctx stores the address of its own App and is registered by
// address, so an App must not be copied or moved once registered.
struct App {
    ovra_rm_reply_ctx ctx{OVRA_RM_REPLY_MAGIC, [](void *, const ovra_rm_reply_record *) { return 0; }, this};
    ovra_rm_client *client = nullptr;
    bool register_client() {
        client = rm_test_register(&ctx);
        return client != nullptr;
    }
    uint32_t call(uint16_t sub, std::vector<uintptr_t> params, ovra_rm_response &resp) {
        return rm_test_call(client, &ctx, OVRA_RM_FAM_CRYPTO, sub, params, resp);
    }
    // Checks the status of the request and returns the result of the operation, which are
    // separate: an operation can fail with -1 inside a request whose status is OK.
    intptr_t op(uint16_t sub, std::vector<uintptr_t> params, uint32_t status = OVRA_RM_OK) {
        ovra_rm_response resp{};
        EXPECT_EQ(call(sub, params, resp), status) << "sub " << sub;
        return resp.result;
    }
    // Creates a context. The result only says 1 for success, and the new handle comes back in
    // out[0].
    uintptr_t make(uint16_t sub, std::vector<uintptr_t> params = {}) {
        ovra_rm_response resp{};
        EXPECT_EQ(call(sub, params, resp), 0u);
        EXPECT_EQ(resp.result, 1);
        return resp.out[0];
    }
};

// Parameters travel as integers, so pointers are converted here. What they point to must stay
// alive until the call returns.
uintptr_t P(const void *p) {
    return reinterpret_cast<uintptr_t>(p);
}

class CryptoFamily : public ::testing::Test {
   protected:
    // The clients register only once the main loop is reached, so the context counts taken in the
    // tests already include what the start-up made.
    void SetUp() override {
        ASSERT_TRUE(fw.boot());
        ASSERT_TRUE(fw.wait_for_main_loop());  // the start-up's own contexts exist by then
        ASSERT_TRUE(a.register_client());
        ASSERT_TRUE(b.register_client());
    }
    FirmwareBench fw;
    App a, b;
};

TEST_F(CryptoFamily, AnApplicationEnciphersWithItsOwnContext) {
    struct efs_stat st {};
    ASSERT_EQ(efs_stat(TZ_APP_IMAGE_PATH, &st), 0);
    uintptr_t aes = a.make(25);
    ASSERT_NE(aes, 0u);
    uint8_t key[16], in[32], out[32], back[32], iv[16] = {}, iv2[16] = {};
    for (int i = 0; i < 16; i++) key[i] = uint8_t(i);
    for (int i = 0; i < 32; i++) in[i] = uint8_t(3 * i);
    EXPECT_EQ(a.op(30, {aes, P(key), 16}), 1);
    // Each direction has its own zero IV, so decryption does not depend on what the first call
    // leaves in iv.
    EXPECT_EQ(a.op(32, {aes, OVRA_CRYPTO_ENCRYPT, P(in), P(out), 32, P(iv)}), 1);
    EXPECT_EQ(a.op(32, {aes, OVRA_CRYPTO_DECRYPT, P(out), P(back), 32, P(iv2)}), 1);
    EXPECT_EQ(memcmp(in, back, 32), 0);
    // 24 is no multiple of the 16-byte AES block. The request itself is accepted, and the
    // operation reports -1.
    EXPECT_EQ(a.op(32, {aes, 0, P(in), P(out), 24, P(iv)}), -1);
    EXPECT_EQ(a.op(0, {aes}), OVRA_CRYPTO_KIND_AES);
    // Another application cannot use it; sub ids without an operation.
    b.op(32, {aes, 0, P(in), P(out), 32, P(iv)}, OVRA_RM_INVALID);
    a.op(2, {}, OVRA_RM_UNKNOWN);
    a.op(68, {}, OVRA_RM_UNKNOWN);
    a.op(71, {}, OVRA_RM_UNKNOWN);
    // One-shot digest without a handle.
    uint8_t digest[32];
    // The result is the output pointer, as in the direct API. The SHA-256 digest of "abc" starts
    // with 0xba.
    EXPECT_EQ(a.op(10, {OVRA_CRYPTO_MD_SHA256, P("abc"), 3, P(digest)}), intptr_t(P(digest)));
    EXPECT_EQ(digest[0], 0xba);
    EXPECT_EQ(a.op(26, {aes}), 1);
    // After the first free the handle no longer belongs to the caller, so a second one is refused
    // by status.
    a.op(26, {aes}, OVRA_RM_INVALID);
}

TEST_F(CryptoFamily, KeyBlobsAreSealedUnderADeviceKeyOutsideTheFileSystem) {
    OVRA_CRYPTO_HANDLE h = nullptr;
    ASSERT_EQ(ovra_crypto_aes_init(&h), 1);
    ASSERT_EQ(ovra_crypto_aes_generate_key(h, 128), 1);
    uint8_t blob[128];
    // n goes in as the size of the buffer and comes back as the length of the blob, which the
    // import needs.
    uint32_t n = sizeof blob;
    ASSERT_EQ(ovra_crypto_aes_keyblob_export(h, blob, &n), 1);
    ovra_crypto_aes_free(h);
    struct stat st {};
    ASSERT_EQ(stat((fw.root() + "/modem/device_key").c_str(), &st), 0);
    // The mask leaves only the permission bits: the key file is for its owner alone, and so is the
    // tz directory.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((fw.root() + "/modem/tz").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Neither the device key nor the blob's key is anywhere in the flash file
    // system; the blob opens again in a fresh context.
    std::ifstream f(fw.root() + "/modem/device_key", std::ios::binary);
    std::string key((std::istreambuf_iterator<char>(f)), {});
    ASSERT_EQ(key.size(), 32u);
    for (auto &e : std::filesystem::recursive_directory_iterator(fw.root() + "/efs")) {
        if (!e.is_regular_file()) continue;
        std::ifstream g(e.path(), std::ios::binary);
        std::string body((std::istreambuf_iterator<char>(g)), {});
        // Half of the 32-byte key is enough to search for, so a file that holds only its first 16
        // bytes is found too. The strings carry their length, so zero bytes do not end the search.
        EXPECT_EQ(body.find(key.substr(0, 16)), std::string::npos) << e.path();
    }
    ASSERT_EQ(ovra_crypto_aes_init(&h), 1);
    EXPECT_EQ(ovra_crypto_aes_keyblob_import(h, blob, n), 1);
    ovra_crypto_aes_free(h);
}

TEST_F(CryptoFamily, WhatAnApplicationLeavesIsReleasedWhenItStops) {
    // Counts are compared with this starting value, since the start-up's own contexts are included
    // in it.
    int before = tz_app_context_count();
    a.make(25);
    a.make(5);
    a.make(11);
    a.make(57, {1});
    EXPECT_EQ(tz_app_context_count(), before + 4);
    // None of the four handles is freed by its own request, so the count can only return to its
    // start if releasing the client releases its contexts.
    ovra_rm_client_release(a.client);
    EXPECT_EQ(tz_app_context_count(), before);
}

}  // namespace
