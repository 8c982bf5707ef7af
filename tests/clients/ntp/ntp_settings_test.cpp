// The #NTP settings file: the lines it accepts and the context they leave,
// saving into a fresh root, and the saves that must fail.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "bench/at_terminal.h"
#include "bench/firmware_bench.h"
#include "clients/ntp/ntp_at_common.h"
#include "ovra/ovra_os.h"

using namespace std::chrono_literals;

namespace {

// Boots a new firmware for each test and checks the settings text on disk separately from the
// context in memory. set() fills the context through its setters, settings() reads the raw file
// from the host side, and the save and load calls in the tests carry values between the two. A
// failed ASSERT in SetUp() makes gtest skip the test body, so no test runs on a half-started
// bench.
class NtpSettings : public ::testing::Test {
   protected:
    void SetUp() override {
        fw = std::make_unique<FirmwareBench>();
        ASSERT_TRUE(at_terminals_bind_mem());
        ASSERT_TRUE(fw->boot());
        ASSERT_TRUE(fw->wait_for_main_loop());
    }
    // Returns the file's bytes unparsed, so a comparison also catches a stray newline. A file that
    // cannot be opened gives "".
    std::string settings() const {
        std::ifstream in(fw->host_path(NTP_AT_SETTINGS_FILE));
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
    void set(uint8_t cid, uint16_t auth, int32_t key, const char *keys) {
        ntp_at_ctx *c = ntp_at_get_ctx();
        ntp_at_set_cid(c, cid);
        ntp_at_set_auth_type(c, auth);
        ntp_at_set_key_id(c, key);
        ntp_at_set_keys_file(c, keys);
    }
    std::unique_ptr<FirmwareBench> fw;
};

// Rows run from the same starting context, 2,1,4,"before", which differs from what the files hold,
// so a load that changed nothing can be told from one that applied its values.
TEST_F(NtpSettings, LoadTable) {
    struct Row {
        const char *content;  // nullptr: no file
        // 1 does not mean that values were applied: a missing file and the out-of-range cid 7 also
        // give 1. Text that does not parse gives 0.
        int result;
        unsigned cid, auth;
        int key;
        const char *keys;
    };
    const Row rows[] = {
        {"3,1,5,\"keys.txt\"", 1, 3, 1, 5, "keys.txt"},
        {"3,0,0,\"\"", 1, 3, 0, 0, ""},
        {"7,1,9,\"x\"", 1, 2, 1, 4, "before"},  // parsed, nothing applied
        {nullptr, 1, 2, 1, 4, "before"},
        {"garbage", 0, 2, 1, 4, "before"},
        {"3,1,5,\"k\"tail", 0, 2, 1, 4, "before"},
        {"3,1,5,\"unterminated", 0, 2, 1, 4, "before"},
        {"6,1,5,\"a\"", 1, 6, 1, 5, "a"},
    };
    // Well formed apart from its length: 250 characters between the quotes, 258 in all.
    std::string too_long = "3,1,5,\"" + std::string(250, 'k') + "\"";
    for (const Row &r : rows) {
        set(2, 1, 4, "before");
        // Without this the no-file row would load the file of the row before it, which gives the
        // same result and context, and would pass without testing anything.
        std::filesystem::remove(fw->host_path(NTP_AT_SETTINGS_FILE));
        if (r.content) fw->put_file(NTP_AT_SETTINGS_FILE, r.content);
        EXPECT_EQ(ntp_at_load_settings(), r.result) << (r.content ? r.content : "(none)");
        const ntp_at_ctx *c = ntp_at_get_ctx();
        EXPECT_EQ(ntp_at_get_cid(c), r.cid) << (r.content ? r.content : "(none)");
        EXPECT_EQ(ntp_at_get_auth_type(c), r.auth);
        EXPECT_EQ(ntp_at_get_key_id(c), r.key);
        EXPECT_STREQ(ntp_at_get_keys_file(c), r.keys);
    }
    fw->put_file(NTP_AT_SETTINGS_FILE, too_long);
    EXPECT_EQ(ntp_at_load_settings(), 0);
}

TEST_F(NtpSettings, SaveMakesTheFoldersAndLoadsBack) {
    std::filesystem::remove_all(fw->host_path("settings"));
    set(4, 1, 77, "/keys/ntp.keys");
    ASSERT_EQ(ntp_at_save_settings(), 1);
    EXPECT_EQ(settings(), "4,1,77,\"/keys/ntp.keys\"");
    set(1, 0, -1, "");
    // The new text is shorter than the first one, so the exact comparison below also shows that no
    // tail of the old file is left. The key id -1 must be written with its sign.
    ASSERT_EQ(ntp_at_save_settings(), 1);
    EXPECT_EQ(settings(), "1,0,-1,\"\"");
    set(2, 0, 0, "x");
    // The context was just set to 2 and "x", so the cid 1 and the empty name checked below must
    // come from the file.
    ASSERT_EQ(ntp_at_load_settings(), 1);
    EXPECT_EQ(ntp_at_get_cid(ntp_at_get_ctx()), 1);
    EXPECT_STREQ(ntp_at_get_keys_file(ntp_at_get_ctx()), "");
}

TEST_F(NtpSettings, FailedSavesSayZero) {
    set(3, 0, 0, "");
    ASSERT_EQ(ntp_at_save_settings(), 1);
    // Names that would not parse back are refused and the file stays.
    for (const char *bad : {"a\"b", "a\nb", "a\rb"}) {
        set(5, 1, 1, bad);
        EXPECT_EQ(ntp_at_save_settings(), 0) << bad;
        // The context now holds cid 5 while the file still reads 3: a refused save must not
        // truncate or partly rewrite the last good settings.
        EXPECT_EQ(settings(), "3,0,0,\"\"");
    }
    // The file cannot be opened: a directory stands in its place.
    std::filesystem::remove(fw->host_path(NTP_AT_SETTINGS_FILE));
    fw->put_file("/settings/sntp/ntp.cfg/inner", "x");
    set(5, 0, 0, "");
    EXPECT_EQ(ntp_at_save_settings(), 0);
    // The same failure seen from a terminal, with the directory still in the way. AT+CMEE=1
    // selects numeric error codes, which the expected answer needs.
    AtTerminal term{1};
    ASSERT_TRUE(term.send("AT+CMEE=1\r"));
    ASSERT_TRUE(term.expect("OK\r\n", 5s));
    ASSERT_TRUE(term.send("AT#NTPCFG=2\r"));
    EXPECT_TRUE(term.expect("+CME ERROR: 3\r\n", 5s)) << term.pending();
    // The folder itself cannot be made: a file holds its name.
    std::filesystem::remove_all(fw->host_path("settings"));
    fw->put_file("settings", "x");
    EXPECT_EQ(ntp_at_save_settings(), 0);
}

// The table has room for one context, found by its owner. A second store is refused with 0 until
// the first context is released.
TEST_F(NtpSettings, SlotTableHoldsOneContext) {
    auto *a = static_cast<ntp_slot_ctx *>(ovra_os_calloc(sizeof(ntp_slot_ctx)));
    auto *b = static_cast<ntp_slot_ctx *>(ovra_os_calloc(sizeof(ntp_slot_ctx)));
    a->owner = 7;
    b->owner = 8;
    ASSERT_EQ(ntp_store_handle(a), 1);
    EXPECT_EQ(ntp_store_handle(b), 0);
    EXPECT_EQ(ntp_get_handle(7), a);
    EXPECT_EQ(ntp_get_handle(8), nullptr);
    ntp_release_handle(b);  // not in the table: left alone
    EXPECT_EQ(ntp_get_handle(7), a);
    ntp_release_handle(a);
    EXPECT_EQ(ntp_get_handle(7), nullptr);
    // b is used again after the release that did not find it, so that call must leave the block
    // itself intact, not just the table.
    ASSERT_EQ(ntp_store_handle(b), 1);
    ntp_release_handle(b);
}

}  // namespace
