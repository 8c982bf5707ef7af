#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "ovra/ovra_secure_ms.h"
#include "security/secure_store/secure_ms.h"
#include "security/secure_store/secure_ms_backup.h"
#include "tests/security/crypto/crypto_test_support.h"

namespace {

using crypto_test::bytes;

class Store : public crypto_test::Crypto {
   protected:
    void SetUp() override {
        Crypto::SetUp();
        secure_ms_reset_for_restart();
        ASSERT_EQ(1, ovra_secure_ms_module_init());
    }
    void TearDown() override {
        secure_ms_set_backup_reader(nullptr);
        secure_ms_reset_for_restart();
        Crypto::TearDown();
    }
    // What a reboot forgets: the store's memory and every trusted-side context.
    int restart() {
        secure_ms_reset_for_restart();
        crypto_service_reset();
        tz_app_reset();
        return ovra_secure_ms_module_init();
    }
    std::string host(const std::string &fs) const { return root + "/efs/" + fs; }

    // Creates (or rewrites) a record; 1 or 0.
    int put(int8_t folder, uint16_t number, uint16_t flags, const bytes &data) {
        OVRA_SECURE_MS_HANDLE h = nullptr;
        if (ovra_secure_ms_open(&h, folder, number, flags, 0) != 1) return 0;
        int ok = ovra_secure_ms_write(h, data.data(), uint32_t(data.size()));
        return ovra_secure_ms_close(h) == 1 ? ok : 0;
    }
    bytes get(int8_t folder, uint16_t number, int32_t *error = nullptr) {
        OVRA_SECURE_MS_HANDLE h = nullptr;
        if (ovra_secure_ms_open(&h, folder, number, OVRA_SECURE_MS_O_PRIVILEGED, 0) != 1) {
            int32_t e = ovra_secure_ms_get_last_error(nullptr);
            if (error) *error = e;
            return {};
        }
        uint8_t buf[512];
        uint32_t n = 0;
        bytes out;
        if (ovra_secure_ms_read(h, sizeof buf, buf, &n) == 1)
            out.assign(buf, buf + n);
        else if (error)
            *error = ovra_secure_ms_get_last_error(h);
        ovra_secure_ms_close(h);
        return out;
    }
};

constexpr uint16_t CREATE = OVRA_SECURE_MS_O_CREATE;
constexpr uint16_t CLEAR = OVRA_SECURE_MS_O_CLEAR;

TEST_F(Store, ClearAndEncryptedRecordsSurviveARestart) {
    EXPECT_TRUE(std::filesystem::exists(host("SDA/TSD/1")));  // the store key's record
    bytes clear = crypto_test::pattern(20, 3), secret = crypto_test::pattern(33, 9);
    ASSERT_EQ(1, put(-1, 3, CREATE | CLEAR, clear));
    ASSERT_EQ(1, put(1, 7, CREATE, secret));
    // The clear record carries its data as they are; the other does not.
    bytes f3 = crypto_test::read_file(host("SDA/TSD/3")), f7 = crypto_test::read_file(host("SDA/USD1/7"));
    ASSERT_EQ(40u + 32, f3.size());
    EXPECT_TRUE(std::equal(clear.begin(), clear.end(), f3.begin() + 40));
    ASSERT_EQ(40u + 48, f7.size());
    EXPECT_EQ(3, f3[34]);
    EXPECT_EQ(33, f7[38]);
    EXPECT_EQ(std::string::npos,
              std::string(f7.begin(), f7.end()).find(std::string(secret.begin(), secret.end())));
    ASSERT_EQ(1, restart());
    EXPECT_EQ(clear, get(-1, 3));
    EXPECT_EQ(secret, get(1, 7));
    EXPECT_EQ(0, secure_ms_open_count());
}

TEST_F(Store, ReadersExcludeTheWriterAndSizeClassesHold) {
    ASSERT_EQ(1, put(2, 9, CREATE, bytes(10, 1)));
    OVRA_SECURE_MS_HANDLE r1 = nullptr, r2 = nullptr, w = nullptr;
    ASSERT_EQ(1, ovra_secure_ms_open(&r1, 2, 9, 0, 0));
    ASSERT_EQ(1, ovra_secure_ms_open(&r2, 2, 9, 0, 0));
    EXPECT_EQ(0, ovra_secure_ms_open(&w, 2, 9, OVRA_SECURE_MS_O_WRITE, 0));
    EXPECT_EQ(OVRA_SECURE_MS_DENIED, ovra_secure_ms_get_last_error(nullptr));
    EXPECT_EQ(0, ovra_secure_ms_erase(2));  // busy while objects are open
    EXPECT_EQ(OVRA_SECURE_MS_BUSY, ovra_secure_ms_get_last_error(nullptr));
    ovra_secure_ms_close(r1);
    ovra_secure_ms_close(r2);
    ASSERT_EQ(1, ovra_secure_ms_open(&w, 2, 9, OVRA_SECURE_MS_O_WRITE, 0));
    bytes twenty(20, 2), twelve(12, 3);
    EXPECT_EQ(0, ovra_secure_ms_write(w, twenty.data(), 20));  // size class 32, not 16
    EXPECT_EQ(OVRA_SECURE_MS_NO_MEMORY, ovra_secure_ms_get_last_error(w));
    EXPECT_EQ(1, ovra_secure_ms_write(w, twelve.data(), 12));
    ASSERT_EQ(1, ovra_secure_ms_close(w));
    EXPECT_EQ(twelve, get(2, 9));
    ASSERT_EQ(1, ovra_secure_ms_erase(2));
    EXPECT_FALSE(std::filesystem::exists(host("SDA/USD2/9")));
}

TEST_F(Store, RefusedOpensGiveTheirCodes) {
    struct Case {
        int8_t folder;
        uint16_t number;
        uint16_t flags;
        uint8_t internal;
        int32_t error;
    };
    ASSERT_EQ(1, put(-1, 5, CREATE | OVRA_SECURE_MS_O_PRIVILEGED, bytes(4, 1)));
    const Case cases[] = {
        {-1, 1, 0, 0, OVRA_SECURE_MS_BAD_ARG},  // the store's own records
        {-1, 2, 0, 0, OVRA_SECURE_MS_BAD_ARG},
        {12, 3, 0, 0, OVRA_SECURE_MS_BAD_ARG},
        {-2, 3, 0, 0, OVRA_SECURE_MS_BAD_ARG},
        {1, 0, 0, 1, OVRA_SECURE_MS_BAD_ARG},
        {1, 3, 0, 0, OVRA_SECURE_MS_NOT_FOUND},
        {-1, 5, CREATE, 0, OVRA_SECURE_MS_EXISTS},
        {-1, 5, 0, 0, OVRA_SECURE_MS_DENIED},  // protected, not privileged
        {-1, 1, OVRA_SECURE_MS_O_WRITE | OVRA_SECURE_MS_O_PRIVILEGED, 1, OVRA_SECURE_MS_DENIED},  // fixed
    };
    for (const Case &c : cases) {
        OVRA_SECURE_MS_HANDLE h = nullptr;
        EXPECT_EQ(0, ovra_secure_ms_open(&h, c.folder, c.number, c.flags, c.internal)) << int(c.number);
        EXPECT_EQ(c.error, ovra_secure_ms_get_last_error(nullptr)) << int(c.folder) << "/" << int(c.number);
    }
    EXPECT_EQ(0, ovra_secure_ms_read(nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(OVRA_SECURE_MS_NULL_OBJECT, ovra_secure_ms_get_last_error(nullptr));
    EXPECT_EQ(0, secure_ms_open_count());
}

TEST_F(Store, SecretRecordsStayUnreadAndComparesLockAfterFourMisses) {
    bytes pin = {'1', '2', '3', '4'}, wrong = {'0', '0', '0', '0'};
    ASSERT_EQ(1, put(3, 4, CREATE | OVRA_SECURE_MS_O_SECRET | OVRA_SECURE_MS_O_COMPARABLE, pin));
    int32_t e = 0;
    EXPECT_TRUE(get(3, 4, &e).empty());
    EXPECT_EQ(OVRA_SECURE_MS_DENIED, e);
    OVRA_SECURE_MS_HANDLE h = nullptr;
    ASSERT_EQ(1, ovra_secure_ms_open(&h, 3, 4, 0, 0));
    const bytes before = pin;
    EXPECT_EQ(1, ovra_secure_ms_compare(h, pin.data(), 4));
    EXPECT_EQ(before, pin);  // the caller's bytes are never enciphered in place
    for (int i = 0; i < 3; i++) EXPECT_EQ(0, ovra_secure_ms_compare(h, wrong.data(), 4));
    EXPECT_EQ(1, ovra_secure_ms_crypto_compare(h, pin.data(), 4));  // a match resets the count
    for (int i = 0; i < 4; i++) EXPECT_EQ(0, ovra_secure_ms_compare(h, wrong.data(), 4));
    EXPECT_EQ(0, ovra_secure_ms_compare(h, pin.data(), 4));
    EXPECT_EQ(OVRA_SECURE_MS_DENIED, ovra_secure_ms_get_last_error(h));
    ovra_secure_ms_close(h);
}

TEST_F(Store, BadFilesAreSkippedAtStartUp) {
    ASSERT_EQ(1, put(4, 10, CREATE | CLEAR, bytes(16, 5)));
    ASSERT_EQ(1, put(4, 11, CREATE, bytes(16, 6)));
    bytes f = crypto_test::read_file(host("SDA/USD4/10"));
    f[45] ^= 1;  // tampered data
    crypto_test::write_file(host("SDA/USD4/10"), f);
    crypto_test::write_file(host("SDA/USD4/12"), bytes(55, 0));
    EXPECT_EQ(0, restart());  // loads, but reports the failures
    int32_t e = 0;
    EXPECT_TRUE(get(4, 10, &e).empty());
    EXPECT_EQ(OVRA_SECURE_MS_NOT_FOUND, e);
    EXPECT_EQ(bytes(16, 6), get(4, 11));
    EXPECT_TRUE(std::filesystem::exists(host("SDA/USD4/10")));  // left on disk
}

TEST_F(Store, MemoryFolderAndUnwrittenCreatesLeaveNothing) {
    ASSERT_EQ(1, put(0, 3, CREATE, bytes(8, 1)));
    EXPECT_EQ(bytes(8, 1), get(0, 3));
    OVRA_SECURE_MS_HANDLE h = nullptr;
    ASSERT_EQ(1, ovra_secure_ms_open(&h, 5, 3, CREATE, 0));
    ASSERT_EQ(1, ovra_secure_ms_close(h));
    EXPECT_FALSE(std::filesystem::exists(host("SDA/USD5/3")));
    EXPECT_FALSE(std::filesystem::exists(host("SDA/USD0")));
    ASSERT_EQ(1, restart());
    int32_t e = 0;
    EXPECT_TRUE(get(0, 3, &e).empty());
    EXPECT_EQ(OVRA_SECURE_MS_NOT_FOUND, e);
}

TEST_F(Store, LayersSealDiscardAndAreRecomputedAfterRestart) {
    uint8_t state = 9;
    EXPECT_EQ(0, ovra_secure_ms_layer_op(OVRA_SECURE_MS_LAYER_DISCARD_CSD, &state));
    EXPECT_EQ(OVRA_SECURE_MS_LAYER_STATE, ovra_secure_ms_get_last_error(nullptr));
    EXPECT_EQ(-1, ovra_secure_ms_layer_op(7, &state));
    ASSERT_EQ(1, put(-1, 5, CREATE, bytes(4, 1)));
    ASSERT_EQ(1, ovra_secure_ms_layer_op(OVRA_SECURE_MS_LAYER_SEAL_TSD, &state));
    EXPECT_EQ(1, state);
    EXPECT_TRUE(std::filesystem::exists(host("SDA/TSD/2")));
    // The sealed record cannot go through -1, but a new value hides it.
    OVRA_SECURE_MS_HANDLE h = nullptr;
    ASSERT_EQ(1, ovra_secure_ms_open(&h, -1, 5, OVRA_SECURE_MS_O_WRITE, 0));
    EXPECT_EQ(0, ovra_secure_ms_delete(h));
    EXPECT_EQ(OVRA_SECURE_MS_SEALED, ovra_secure_ms_get_last_error(h));
    ovra_secure_ms_close(h);
    ASSERT_EQ(1, put(-1, 5, OVRA_SECURE_MS_O_WRITE, bytes(4, 2)));
    EXPECT_TRUE(std::filesystem::exists(host("SDA/CSD/5")));
    ASSERT_EQ(1, restart());
    ASSERT_EQ(1, ovra_secure_ms_layer_op(OVRA_SECURE_MS_LAYER_QUERY, &state));
    EXPECT_EQ(1, state);
    EXPECT_EQ(bytes(4, 2), get(-1, 5));
    // A tampered TSD record breaks the seal: the layer is no longer sealed.
    ASSERT_EQ(1, ovra_secure_ms_layer_op(OVRA_SECURE_MS_LAYER_DISCARD_CSD, &state));
    EXPECT_EQ(1, state);
    EXPECT_FALSE(std::filesystem::exists(host("SDA/CSD/5")));
    EXPECT_EQ(bytes(4, 1), get(-1, 5));
    std::filesystem::remove(host("SDA/TSD/5"));
    ASSERT_EQ(1, restart());
    ASSERT_EQ(1, ovra_secure_ms_layer_op(OVRA_SECURE_MS_LAYER_QUERY, &state));
    EXPECT_EQ(0, state);
}

TEST_F(Store, ThreeLayersHideAndUncoverTheirNumbers) {
    uint8_t state = 0;
    ASSERT_EQ(1, put(-1, 6, CREATE, bytes(4, 1)));  // TSD
    ASSERT_EQ(1, ovra_secure_ms_layer_op(OVRA_SECURE_MS_LAYER_SEAL_TSD, &state));
    ASSERT_EQ(1, put(-1, 6, OVRA_SECURE_MS_O_WRITE, bytes(4, 2)));  // CSD hides it
    ASSERT_EQ(1, put(-1, 7, CREATE, bytes(4, 7)));
    ASSERT_EQ(1, ovra_secure_ms_layer_op(OVRA_SECURE_MS_LAYER_SEAL_CSD, &state));
    EXPECT_EQ(2, state);
    ASSERT_EQ(1, put(-1, 6, OVRA_SECURE_MS_O_WRITE, bytes(4, 3)));  // OSD hides both
    EXPECT_TRUE(std::filesystem::exists(host("SDA/OSD/6")));
    ASSERT_EQ(1, restart());
    ASSERT_EQ(1, ovra_secure_ms_layer_op(OVRA_SECURE_MS_LAYER_QUERY, &state));
    EXPECT_EQ(2, state);
    EXPECT_EQ(bytes(4, 3), get(-1, 6));
    EXPECT_EQ(bytes(4, 7), get(-1, 7));
    // Deleting the top copy uncovers the sealed one below it.
    OVRA_SECURE_MS_HANDLE h = nullptr;
    ASSERT_EQ(1, ovra_secure_ms_open(&h, -1, 6, OVRA_SECURE_MS_O_WRITE, 0));
    ASSERT_EQ(1, ovra_secure_ms_delete(h));
    ASSERT_EQ(1, ovra_secure_ms_close(h));
    EXPECT_FALSE(std::filesystem::exists(host("SDA/OSD/6")));
    EXPECT_EQ(bytes(4, 2), get(-1, 6));
    ASSERT_EQ(1, put(-1, 8, CREATE, bytes(4, 8)));
    ASSERT_EQ(1, ovra_secure_ms_layer_op(OVRA_SECURE_MS_LAYER_DISCARD_OSD, &state));
    EXPECT_EQ(2, state);
    EXPECT_FALSE(std::filesystem::exists(host("SDA/OSD/8")));
    int32_t e = 0;
    EXPECT_TRUE(get(-1, 8, &e).empty());
    EXPECT_EQ(bytes(4, 2), get(-1, 6));
    // A layer change waits for open objects.
    ASSERT_EQ(1, ovra_secure_ms_open(&h, -1, 7, 0, 0));
    EXPECT_EQ(0, ovra_secure_ms_layer_op(OVRA_SECURE_MS_LAYER_DISCARD_OSD, &state));
    EXPECT_EQ(OVRA_SECURE_MS_BUSY, ovra_secure_ms_get_last_error(nullptr));
    ovra_secure_ms_close(h);
}

TEST_F(Store, ItemsDifferingFromTheirBackupAreRestored) {
    static bytes image;
    image.clear();
    auto add = [](const std::string &name, const bytes &data) {
        auto w32 = [](uint32_t v) {
            for (int i = 0; i < 4; i++) image.push_back(uint8_t(v >> (8 * i)));
        };
        w32(16);
        w32(uint32_t(data.size()));
        w32(uint32_t(name.size() + 1));
        w32(0);
        image.insert(image.end(), data.begin(), data.end());
        image.insert(image.end(), name.begin(), name.end());
        image.push_back(0);
    };
    add("/SDA/oe_perso_data.ini", bytes(32, 'p'));
    add("/SDA/TSD/1", crypto_test::read_file(host("SDA/TSD/1")));
    add("/SDA/TSD/2", bytes(72, 2));
    add("/SDA/TSD/3", bytes(56, 3));
    secure_ms_set_backup_reader([](uint8_t *buf, uint32_t size, uint32_t *count, uint32_t *offset) {
        if (image.size() > size) return -1;
        memcpy(buf, image.data(), image.size());
        *count = 4;
        *offset = 0;
        return 0;
    });
    restart();
    EXPECT_EQ(bytes(32, 'p'), crypto_test::read_file(host("SDA/oe_perso_data.ini")));
    EXPECT_EQ(bytes(56, 3), crypto_test::read_file(host("SDA/TSD/3")));
    // A TSD record the backup does not list stops the store.
    crypto_test::write_file(host("SDA/TSD/9"), bytes(56, 0));
    EXPECT_EQ(0, restart());
}

}  // namespace
