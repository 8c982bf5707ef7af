// The boot procedure's dispatch and install walk on the in-process flash:
// what each state leads to, the check-items and marker rules of the walk, and
// what the call before the AT parser leaves for the call after it.
#include <filesystem>

#include "fota/agent/fota_agent.h"
#include "fota/agent/fota_area.h"
#include "fota/boot/boot_fixture.h"

namespace {

using namespace fota_boot_test;

class BootStates : public Boot {
   protected:
    static fota_state::Record record() {
        fota_state::Record r{};
        EXPECT_EQ(ovra_fota_state_get(r.data()), 1);
        return r;
    }
    static uint16_t state() { return fota_state::u16(record(), fota_state::kState); }
    bool marker() const { return std::filesystem::exists(root_ + "/efs/FOTA_SUCCESS"); }
};

TEST_F(BootStates, EachStateLeadsToItsNextStateAndExit) {
    struct Case {
        uint16_t state;
        bool after_parser;
        int rc;
        uint16_t next;
    };
    const Case cases[] = {
        {0xFFFF, false, 0, 0xFFFF},
        {0xFF60, true, 0, 0xFF60},
        {0xF001, false, -7, 0xF001},
        {0xFF00, false, FOTA_BOOT_REBOOTED, 0xFFFF},
        {0xFF10, false, FOTA_BOOT_REBOOTED, 0xFF20},
        {0xFF13, false, FOTA_BOOT_REBOOTED, 0xFF20},
        {0xFF20, false, FOTA_BOOT_REBOOTED, 0xFF17},
        {0xFF15, false, FOTA_BOOT_REBOOTED, 0xFF17},
        {0xFF30, false, FOTA_BOOT_REBOOTED, 0xFF17},
        {0xFF33, false, FOTA_BOOT_REBOOTED, 0xFF37},
        {0xFF37, false, FOTA_BOOT_REBOOTED, 0xFF40},  // no backup offset: nothing to restore
        // The report waits for the AT parser.
        {0xFF17, false, 0, 0xFF17},
        {0xFF40, false, 0, 0xFF40},
        {0xFF50, false, 0, 0xFF50},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.state << (c.after_parser ? " after" : " before"));
        set_state(c.state);
        const fota_state::Record before = record();
        EXPECT_EQ(fota_main_update(c.after_parser), c.rc);
        EXPECT_EQ(state(), c.next);
        if (c.rc == 0 || c.rc == -7) {
            EXPECT_EQ(record(), before);
        }
        EXPECT_FALSE(marker());
    }
}

TEST_F(BootStates, TheCallAfterTheParserReportsMarksAndClearsUnlessTheUrcIsSuppressed) {
    for (uint16_t suppress : {uint16_t(0xAFF3), uint16_t(0x500C)}) {
        SCOPED_TRACE(suppress);
        std::filesystem::remove(root_ + "/efs/FOTA_SUCCESS");
        set_state(0xFF17);
        fota_state_edit([&](fota_state::Record &r) {
            fota_state::put16(r, fota_state::kSuppress, suppress);
            return 0;
        });
        write(FOTA_INDEX_PACKAGE, 0, fota_pkg_tool::build({}));
        diag_capture_begin();
        EXPECT_EQ(fota_main_update(true), 0);
        const std::string log = texts(diag_capture_end());
        EXPECT_TRUE(marker());
        EXPECT_EQ(state(), 0xFFFF);
        // No AT parser here: the URC is offered and fails, unless suppressed.
        EXPECT_EQ(log.find("Failed sending URC") != std::string::npos, suppress != 0x500C) << log;
        // The package header is gone.
        EXPECT_TRUE(read(FOTA_INDEX_PACKAGE, 0, 3 * kBlock) == Bytes(3 * kBlock, 0xFF));
    }
}

TEST_F(BootStates, TheItemsRestoreStatesCompareRestoreAndMoveOn) {
    const Bytes image = items_image();
    Bytes backup = image;
    backup[5000] ^= 0x55;
    backup[6000] ^= 0x55;
    write(FOTA_INDEX_ITEMS, 0, image);
    uint32_t at = 0, blocks = 0;
    write(FOTA_INDEX_PACKAGE, 0, fota_pkg_tool::build({}));
    ASSERT_EQ(fota_items_backup_place(&at, &blocks), 0);
    write(4, at, backup);
    ASSERT_EQ(ovra_fota_backup_offset_set(&at), 1);
    // Two bytes differ: restore, and the state stays for the check next time.
    set_state(0xFF37);
    EXPECT_EQ(fota_main_update(false), FOTA_BOOT_REBOOTED);
    EXPECT_EQ(state(), 0xFF37);
    Bytes first(backup.begin(), backup.begin() + kBlock);
    EXPECT_TRUE(read(FOTA_INDEX_ITEMS, 0, kBlock) == first);
    EXPECT_EQ(fota_main_update(false), FOTA_BOOT_REBOOTED);
    EXPECT_EQ(state(), 0xFF40);
    // One differing byte counts as equal.
    Bytes near = backup;
    near[7000] ^= 1;
    write(FOTA_INDEX_ITEMS, 0, near);
    EXPECT_EQ(fota_items_backup_match(), 1);
    near[7001] ^= 1;
    write(FOTA_INDEX_ITEMS, 0, near);
    EXPECT_EQ(fota_items_backup_match(), 0);
}

TEST_F(BootStates, ACheckRequestStartsAnUpdateOnlyForASoundPackage) {
    set_state(0xF800);
    EXPECT_EQ(fota_main_update(false), FOTA_BOOT_REBOOTED);
    EXPECT_EQ(state(), 0xFFFF);  // nothing in the package area
    fota_pkg_tool::Entry e;
    e.partition = 12;
    e.payload.assign(10, 1);
    place({e});
    set_state(0xF800);
    EXPECT_EQ(fota_main_update(false), FOTA_BOOT_REBOOTED);
    EXPECT_EQ(state(), 0);
}

class BootWalk : public BootStates {};

TEST_F(BootWalk, APackageWithoutEntriesGoesStraightToTheFinishAndClearsTheCopyArea) {
    write(2, 0, Bytes(1000, 0x12));
    write(FOTA_INDEX_PACKAGE, 0, fota_pkg_tool::build({}));
    set_state(0);
    EXPECT_EQ(fota_main_update(false), FOTA_BOOT_REBOOTED);
    EXPECT_EQ(state(), 0xFF10);
    EXPECT_TRUE(read(2, 0, 1000) == Bytes(1000, 0xFF));
}

TEST_F(BootWalk, CheckItemsSkipsAnEntryWhosePartitionLeftItsSourceAndMarkersAreKept) {
    write(12, 0, Bytes(5000, 0x21));
    fota_pkg_tool::Entry match;
    match.partition = 12;
    match.payload.assign(5000, 0x31);
    match.verify_source = 1;
    match.source.assign(5000, 0x21);
    match.apps_marker = 0xAABB;
    fota_pkg_tool::Entry moved = match;
    moved.partition = 15;
    moved.apps_marker = 0;
    moved.skip_marker = 0xCCDD;
    moved.source.assign(5000, 0x22);  // "rpm" does not hold it
    place({match, moved});
    set_state(0);
    EXPECT_EQ(fota_main_update(false), FOTA_BOOT_REBOOTED);
    EXPECT_TRUE(read(12, 0, 5000) == Bytes(5000, 0x31));
    EXPECT_TRUE(read(15, 0, 5000) == Bytes(5000, 0xFF));
    const fota_state::Record r = record();
    EXPECT_EQ(fota_state::u16(r, fota_state::kState), 0xFF15);  // an entry asked to skip the restore
    EXPECT_EQ(fota_state::u16(r, fota_state::kApps), 0xAABB);
    EXPECT_EQ(fota_state::u16(r, fota_state::kSkip), 0xCCDD);
}

TEST_F(BootWalk, ARebootAfterTheLastEntryLeavesTheFinishToTheNextStart) {
    fota_pkg_tool::Entry e;
    e.partition = 12;
    e.payload.assign(100, 0x41);
    e.reboot_after = 1;
    e.check_target = true;
    e.target = e.payload;
    place({e});
    set_state(0);
    EXPECT_EQ(fota_main_update(false), FOTA_BOOT_REBOOTED);
    EXPECT_EQ(state(), 1);
    EXPECT_EQ(fota_main_update(false), FOTA_BOOT_REBOOTED);
    EXPECT_EQ(state(), 0xFF10);
}

TEST_F(BootWalk, AFailingEntryHaltsWithTheRecordOnItAndAFailedDestinationCheckToo) {
    fota_pkg_tool::Entry good;
    good.partition = 12;
    good.payload.assign(100, 0x51);
    fota_pkg_tool::Entry bad = good;
    bad.partition = 9;  // no such partition
    place({good, bad});
    set_state(0);
    diag_capture_begin();
    EXPECT_EQ(fota_main_update(false), FOTA_BOOT_HALTED);
    EXPECT_NE(texts(diag_capture_end()).find("Agent RAW Error -3"), std::string::npos);
    EXPECT_EQ(state(), 1);
    EXPECT_EQ(fota_main_update(false), FOTA_BOOT_HALTED);
    EXPECT_EQ(state(), 1);
    // A target that the install did not leave.
    good.check_target = true;
    good.target.assign(100, 0x52);
    place({good});
    set_state(0);
    EXPECT_EQ(fota_main_update(false), FOTA_BOOT_HALTED);
    EXPECT_EQ(state(), 1);
}

TEST_F(BootStates, AreaMaintenanceRefusesABusyAgentAndAMisplacedBlockAndErasesNothingThen) {
    write(2, 0, Bytes(1000, 0x12));
    EXPECT_EQ(ovra_fota_state_is_idle(), 1);
    set_state(0);
    EXPECT_EQ(ovra_fota_state_is_idle(), 0);
    h_->shared->busy = true;
    EXPECT_EQ(ovra_fota_area_erase(h_, 2), 0);
    h_->shared->busy = false;
    EXPECT_EQ(fota_area_block_fill(2, 4096), 0);
    EXPECT_TRUE(read(2, 0, 1000) == Bytes(1000, 0x12));
    EXPECT_EQ(ovra_fota_area_erase(h_, 2), 1);
    EXPECT_TRUE(read(2, 0, 1000) == Bytes(1000, 0xFF));
    // The clean-up fills the first three blocks of the package area only.
    write(FOTA_INDEX_PACKAGE, 0, Bytes(4 * kBlock, 0x34));
    EXPECT_EQ(fota_package_area_cleanup(), 1);
    EXPECT_TRUE(read(FOTA_INDEX_PACKAGE, 0, 3 * kBlock) == Bytes(3 * kBlock, 0xFF));
    EXPECT_TRUE(read(FOTA_INDEX_PACKAGE, 3 * kBlock, kBlock) == Bytes(kBlock, 0x34));
}

}  // namespace
