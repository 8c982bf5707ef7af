// The update state record: defaults, validity, what a state change keeps,
// power cuts inside a record update, the early boot check.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "bench/spawn.h"
#include "fota/agent/fota_events.h"
#include "fota/agent/fota_state.h"
#include "fota/partition/fota_base.h"
#include "ovra/ovra_fota.h"
#include "platform/flash/flash.h"

namespace {

using fota_state::Record;

class StateRecord : public ::testing::Test {
   protected:
    void SetUp() override {
        char dir[] = "/tmp/fotastate-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root_ = dir;
        ASSERT_EQ(flash_set_root(root_.c_str()), 0);
        fota_base_layout_reset();
        ASSERT_EQ(ovra_fota_init(&h_, nullptr, nullptr), 1);
    }
    void TearDown() override {
        ovra_fota_deinit(h_);
        flash_ctl_reset();
        std::filesystem::remove_all(root_);
    }
    // Raw bytes of one copy (0 first, 1 second).
    static Record copy(int which) {
        Record r{};
        EXPECT_EQ(ovra_fota_base_partition_data_read(0, which * 128 * 1024, r.data(), uint32_t(r.size())), 1);
        return r;
    }
    static void put_copy(int which, const Record &r) {
        ASSERT_EQ(ovra_fota_base_partition_block_unlock(0, which * 128 * 1024), 1);
        ASSERT_EQ(ovra_fota_base_partition_data_write(0, which * 128 * 1024, r.data(), uint32_t(r.size())),
                  1);
    }
    static Record record(uint16_t state, uint16_t check) {
        Record r{};
        r.fill(0x11);
        fota_state::put16(r, fota_state::kState, state);
        fota_state::put16(r, fota_state::kCheck, check);
        fota_state::put32(r, fota_state::kMagic, fota_state::kMagicValue);
        return r;
    }
    static Record read() {
        Record r{};
        EXPECT_EQ(ovra_fota_state_get(r.data()), 1);
        return r;
    }
    std::string root_;
    OVRA_FOTA_HANDLE h_ = nullptr;
};

TEST_F(StateRecord, ErasedFlashReadsAsIdleDefaultsAndStaysErased) {
    Record r = read();
    using namespace fota_state;
    EXPECT_EQ(u16(r, kState), 0xFFFF);
    EXPECT_EQ(u16(r, kVerbose), 0);
    EXPECT_EQ(u16(r, kSpeed), 3);
    EXPECT_EQ(u16(r, kSkip), 0x3322);
    EXPECT_EQ(u16(r, kSuppress), 0xAFF3);
    EXPECT_EQ(u32(r, kMagic), kMagicValue);
    EXPECT_EQ(u32(r, kBackup), 0xFFFFFFFFu);  // as read
    EXPECT_EQ(ovra_fota_is_updating(), 0);
    Record erased{};
    erased.fill(0xFF);
    EXPECT_EQ(copy(0), erased);
    EXPECT_EQ(copy(1), erased);
}

TEST_F(StateRecord, ValidOnlyWithTheComplementAndTheMagic) {
    struct Case {
        uint16_t state, check;
        bool magic;
        uint16_t reads;
    };
    for (const Case &c : {Case{0x0005, 0xFFFA, true, 0x0005}, Case{0x0005, 0xFFFB, true, 0xFFFF},
                          Case{0xF000, 0x0FFF, true, 0xF000}, Case{0x0005, 0xFFFA, false, 0xFFFF},
                          Case{0xFF00, 0x00FF, true, 0xFF00}}) {
        SCOPED_TRACE(uint32_t(c.state) << 16 | c.check);
        Record r = record(c.state, c.check);
        if (!c.magic) fota_state::put32(r, fota_state::kMagic, 0);
        put_copy(0, r);
        EXPECT_EQ(fota_state::u16(read(), fota_state::kState), c.reads);
        EXPECT_EQ(ovra_fota_is_updating(), c.reads <= 0xF000 ? 1 : 0);
        uint16_t state = 0;
        ASSERT_EQ(ovra_fota_state_read(h_, &state), 1);
        EXPECT_EQ(state, c.reads);
    }
    // An invalid record keeps the backup offset's bytes as read.
    Record r = record(0x0005, 0xFFFB);
    fota_state::put32(r, fota_state::kBackup, 0x12345678);
    put_copy(0, r);
    uint32_t backup = 0;
    ASSERT_EQ(ovra_fota_state_get_backup_offset(&backup), 1);
    EXPECT_EQ(backup, 0x12345678u);
}

TEST_F(StateRecord, AStateChangeKeepsSettingsAndMarkersAndResetsProgress) {
    using namespace fota_state;
    Record r = record(0xFFFF, 0x0000);
    put16(r, kVerbose, 2);
    put16(r, kSpeed, 5);
    put16(r, kApps, 0xAABB);
    put16(r, kSkip, 0xCCDD);
    for (int i = 0; i < 4; i++) put32(r, kCopies + 4 * i, 0x1000u * (i + 1));
    put32(r, kBackup, 0xABCDEF01);
    put16(r, kSuppress, 0x500C);
    put_copy(0, r);
    ASSERT_EQ(ovra_fota_state_set(h_, 0x0003), 1);
    Record got = read();
    Record want = r;
    set_state(want, 0x0003);
    EXPECT_EQ(got, want);
    EXPECT_EQ(u16(got, kItems), 0xFFFF);
    EXPECT_EQ(u16(got, kFs), 0);
    EXPECT_EQ(u16(got, kCodec), 0xFFFF);
    EXPECT_EQ(u16(got, kEntryCheck), 0xFFFF);
    EXPECT_EQ(u16(got, kVerbose), 2);
    EXPECT_EQ(u32(got, kBackup), 0xABCDEF01u);
    EXPECT_EQ(copy(1), copy(0));  // both copies written

    // Verbose 4 and speed 0 leave both as they are.
    ASSERT_EQ(ovra_fota_config_set(h_, 4, 0), 1);
    uint16_t v = 0, s = 0;
    ASSERT_EQ(ovra_fota_trace_params_get(h_, &v, &s), 1);
    EXPECT_EQ(v, 2);
    EXPECT_EQ(s, 5);
    // The two progress fields of the boot-time procedure.
    ASSERT_EQ(ovra_fota_state_set_copy_phase(0xFFFE), 1);
    ASSERT_EQ(ovra_fota_state_set_resume_index(4), 1);
    uint16_t phase = 0, index = 0;
    ASSERT_EQ(ovra_fota_state_get_copy_phase(&phase), 1);
    ASSERT_EQ(ovra_fota_state_get_resume_index(&index), 1);
    EXPECT_EQ(phase, 0xFFFE);
    EXPECT_EQ(index, 4);
    EXPECT_EQ(u16(read(), kState), 0x0003);
    EXPECT_EQ(ovra_fota_state_get_copy_phase(nullptr), 0);
    // Erasing goes back to idle in both copies.
    ASSERT_EQ(ovra_fota_state_erase(h_), 1);
    EXPECT_EQ(u16(read(), kState), 0xFFFF);
    // Start without a checked package: error 4, no state written.
    EXPECT_EQ(ovra_fota_start(h_), 0);
    uint8_t last = 0;
    ASSERT_EQ(ovra_fota_result_get(h_, &last), 1);
    EXPECT_EQ(last, 4);
    EXPECT_EQ(u16(read(), kState), 0xFFFF);
}

// Run in a child process by the cut test: one record update, cut by
// FW_FLASH_CUT.
TEST_F(StateRecord, DISABLED_CutChild) {
    const char *root = getenv("FOTA_CUT_ROOT");
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(flash_set_root(root), 0);
    ASSERT_EQ(ovra_fota_state_set(h_, 0x0007), 1);
}

TEST_F(StateRecord, APowerCutAtEveryEraseAndWriteLeavesTheOldOrTheNewRecord) {
    // An update erases and writes each copy: four cut points, then none.
    for (int cut = 1; cut <= 5; cut++) {
        SCOPED_TRACE(cut);
        flash_ctl_reset();
        put_copy(1, record(0x0003, 0xFFFC));
        put_copy(0, record(0x0003, 0xFFFC));
        setenv("FOTA_CUT_ROOT", root_.c_str(), 1);
        setenv("FW_FLASH_CUT", std::to_string(cut).c_str(), 1);
        pid_t pid = spawn_program({"/proc/self/exe", "--gtest_also_run_disabled_tests",
                                   "--gtest_filter=StateRecord.DISABLED_CutChild"},
                                  SpawnIo::to_file(root_ + "/child.log"));
        unsetenv("FW_FLASH_CUT");
        unsetenv("FOTA_CUT_ROOT");
        ASSERT_GT(pid, 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (cut < 5) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        const uint16_t state = fota_state::u16(read(), fota_state::kState);
        EXPECT_TRUE(state == 0x0003 || state == 0x0007) << std::hex << state;
        if (cut >= 3) {
            EXPECT_EQ(state, 0x0007);
        }                                         // the second copy was whole
        EXPECT_TRUE(fota_state::valid(copy(0)));  // the reader repaired it
    }
}

TEST_F(StateRecord, TheBootCheckRestoresTheFirstCopyAndNotesAPendingUpdate) {
    put_copy(1, record(0x0002, 0xFFFD));
    EXPECT_EQ(fota_boot_urc_enabled(), 0);
    EXPECT_EQ(ovra_fota_state_boot_check(), 0);
    EXPECT_EQ(fota_state::u16(copy(0), fota_state::kState), 0x0002);
    EXPECT_EQ(fota_boot_urc_enabled(), 1);
}

}  // namespace
