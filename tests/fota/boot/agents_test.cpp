// The install agents on the in-process flash: what each writes, what each
// refuses before it writes, and where the resumable ones pick up again.
#include <functional>

#include "fota/agent/fota_area.h"
#include "fota/agent/fota_records.h"
#include "fota/boot/fota_agents.h"
#include "fota/boot/boot_fixture.h"
#include "ovra/ovra_fs.h"

namespace {

using namespace fota_boot_test;
using fota_pkg_tool::FileItem;

Bytes pattern(size_t n, uint32_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = uint8_t((i * 131 + seed * 7) ^ (i >> 9));
    return b;
}

void put32(Bytes &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = uint8_t(v >> (8 * i));
}

class Agents : public Boot {};

TEST_F(Agents, CompressorWritesWholeBlocksPadsTheLastAndRefusesUnsoundChunksBeforeWriting) {
    const Bytes image = pattern(kBlock + 5000, 1);
    const Bytes good = fota_pkg_tool::lzo_payload(image, kBlock);
    // A short chunk followed by another.
    Bytes short_first = fota_pkg_tool::lzo_payload(pattern(5000, 7), kBlock);
    const Bytes more = fota_pkg_tool::lzo_payload(pattern(kBlock, 8), kBlock);
    short_first.resize(short_first.size() - 8);
    short_first.insert(short_first.end(), more.begin() + 16, more.end());
    struct Case {
        const char *name;
        std::function<void(Bytes &)> damage;
        int rc;
        bool first_block_written;
    };
    const Case cases[] = {
        {"whole", [](Bytes &) {}, 0, true},
        {"header byte 11", [](Bytes &p) { p[11] = 'X'; }, -3, false},
        {"header byte 0", [](Bytes &p) { p[0] = 'c'; }, -3, false},
        {"chunk above the block", [](Bytes &p) { put32(p, 16, kBlock + 1); }, -8, false},
        {"decoded length off", [](Bytes &p) { put32(p, 16, kBlock - 1); }, -8, false},
        {"compressed length past the payload", [](Bytes &p) { put32(p, 20, 0x7FFFFFF0); }, -7, false},
        {"record cut", [](Bytes &p) { p.resize(p.size() - 4); }, -4, true},
        {"short chunk not last", [&](Bytes &p) { p = short_first; }, -8, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        write(15, 0, Bytes(2 * kBlock, 0xA5));  // "rpm" holds something else first
        fota_pkg_tool::Entry e;
        e.partition = 15;
        e.agent_type = 1;
        e.payload = good;
        c.damage(e.payload);
        place({e});
        uint8_t *p = entry(0);
        EXPECT_EQ(fota_agent_compressor(&p), c.rc);
        Bytes want = image;
        want.resize(2 * kBlock, 0xFF);
        if (c.rc == 0) {
            EXPECT_TRUE(read(15, 0, 2 * kBlock) == want);
        }
        if (!c.first_block_written) {
            EXPECT_TRUE(read(15, 0, 2 * kBlock) == Bytes(2 * kBlock, 0xA5));
        }
    }
}

TEST_F(Agents, RawPadsItsTailAndRefusesAnEmptyEntryOrAMissingPartition) {
    const Bytes image = pattern(kBlock + 77, 2);
    fota_pkg_tool::Entry e;
    e.partition = 12;
    e.payload = image;
    fota_pkg_tool::Entry empty = e, nine = e;
    empty.payload.clear();
    nine.partition = 9;
    place({e, empty, nine});
    uint8_t *p = entry(0);
    ASSERT_EQ(fota_agent_raw(&p), 0);
    Bytes want = image;
    want.resize(2 * kBlock, 0xFF);
    EXPECT_TRUE(read(12, 0, 2 * kBlock) == want);
    p = entry(1);
    EXPECT_EQ(fota_agent_raw(&p), -2);
    p = entry(2);
    EXPECT_EQ(fota_agent_raw(&p), -3);
}

class ItemsAgents : public Boot {
   protected:
    void SetUp() override {
        Boot::SetUp();
        image_ = items_image();
        write(FOTA_INDEX_ITEMS, 0, image_);
    }
    uint8_t *slot(Bytes &image, int k) { return image.data() + kSlots + 8 + k * 0x7800; }
    Bytes image_;
};

TEST_F(ItemsAgents, AnItemsEntryFillsItsSlotFlipsTheSecondModeByteAndClearsItsBackup) {
    const Bytes data = pattern(100, 3);
    fota_pkg_tool::Entry e;
    e.partition = 3;  // the slot
    e.agent_type = 3;
    e.payload = data;
    place({e});
    uint8_t *p = entry(0);
    ASSERT_EQ(fota_agent_xqcn(&p), 0);
    Bytes ico = read(FOTA_INDEX_ITEMS, 0, kImage);
    uint8_t *s = slot(ico, 3);
    EXPECT_EQ(le32(s), 0xC5C5BEEFu);
    EXPECT_EQ(le32(s + 4), 100u);
    EXPECT_TRUE(Bytes(s + 12, s + 112) == data);
    EXPECT_TRUE(Bytes(s + 112, s + 12 + 0x77F4) == Bytes(0x77F4 - 100, 0xFF));
    EXPECT_EQ(ico[kKind1 + 9], 4);  // 0x1002 equalled 0x1003
    // Everything else as it was.
    Bytes rest = ico;
    std::copy(image_.begin() + long(s - ico.data()), image_.begin() + long(s - ico.data()) + 0x7800,
              rest.begin() + long(s - ico.data()));
    rest[kKind1 + 9] = image_[kKind1 + 9];
    EXPECT_TRUE(rest == image_);
    uint32_t backup = 0, blocks = 0;
    ASSERT_EQ(fota_items_backup_place(&backup, &blocks), 0);
    EXPECT_EQ(blocks, 3u);
    EXPECT_TRUE(read(4, backup, 3 * kBlock) == Bytes(3 * kBlock, 0xFF));
    uint32_t stored = 0;
    ASSERT_EQ(ovra_fota_state_get_backup_offset(&stored), 1);
    EXPECT_EQ(stored, backup);
    EXPECT_EQ(field(fota_state::kItems), 0x2000);
}

TEST_F(ItemsAgents, AnItemsEntryResumesAtItsRecordedPhase) {
    fota_pkg_tool::Entry e;
    e.partition = 1;
    e.agent_type = 3;
    e.payload = pattern(50, 4);
    place({e});
    // Interrupted after "Phase 2": the merge is not done again.
    set_field(fota_state::kItems, 0x1000);
    diag_capture_begin();
    uint8_t *p = entry(0);
    EXPECT_EQ(fota_agent_xqcn(&p), 0);
    const std::string log = texts(diag_capture_end());
    EXPECT_EQ(log.find("Phase 1"), std::string::npos) << log;
    EXPECT_EQ(log.find("Phase 2"), std::string::npos) << log;
    EXPECT_NE(log.find("Phase 3"), std::string::npos) << log;
    EXPECT_TRUE(read(FOTA_INDEX_ITEMS, 0, kImage) == image_);
    set_field(fota_state::kItems, 0x4321);
    EXPECT_EQ(fota_agent_xqcn(&p), -9);
}

TEST_F(ItemsAgents, AnItemsEntryThatCannotBeMergedLeavesThePartitionAlone) {
    struct Case {
        const char *name;
        uint16_t slot;
        size_t length;
        int rc;
    };
    for (const Case &c :
         {Case{"slot 5", 5, 10, -7}, Case{"data above the slot", 0, 0x77F5, -7}, Case{"no data", 0, 0, -2}}) {
        SCOPED_TRACE(c.name);
        set_state(0);  // progress back to its start
        fota_pkg_tool::Entry e;
        e.partition = c.slot;
        e.agent_type = 3;
        e.payload = pattern(c.length, 5);
        place({e});
        uint8_t *p = entry(0);
        EXPECT_EQ(fota_agent_xqcn(&p), c.rc);
        EXPECT_TRUE(read(FOTA_INDEX_ITEMS, 0, kImage) == image_);
    }
    // A slot record without its header cannot take the slot either.
    Bytes broken = image_;
    broken[kSlots] = 0;
    write(FOTA_INDEX_ITEMS, 0, broken);
    set_state(0);
    fota_pkg_tool::Entry e;
    e.partition = 0;
    e.agent_type = 3;
    e.payload = pattern(10, 6);
    place({e});
    uint8_t *p = entry(0);
    EXPECT_EQ(fota_agent_xqcn(&p), -7);
    EXPECT_TRUE(read(FOTA_INDEX_ITEMS, 0, kImage) == broken);
}

TEST_F(ItemsAgents, AnItemsBackupThatWouldOverlapThePackageIsRefused) {
    // A package whose body reaches into the last blocks of "scrub".
    uint32_t base = 0, block = 0, area = 0;
    ASSERT_EQ(ovra_fota_base_scrub_offset_get(FOTA_INDEX_PACKAGE, &base), 1);
    ASSERT_EQ(ovra_fota_base_partition_info_get(FOTA_INDEX_PACKAGE, &block, &area), 1);
    fota_pkg_tool::Entry e;
    e.agent_type = 3;
    e.payload.assign(area - fota_pkg::kHeaderSize - 2 * fota_pkg::kEntrySize - 4 - 2 * kBlock, 0);
    fota_pkg_tool::Entry s;
    s.agent_type = 5;
    s.payload.assign(4, 0);
    place({e, s});
    uint8_t *p = entry(0);
    EXPECT_EQ(fota_agent_xqcn(&p), -5);
    p = entry(1);
    EXPECT_EQ(fota_agent_special_cases(&p), -1);
    EXPECT_TRUE(read(FOTA_INDEX_ITEMS, 0, kImage) == image_);
}

TEST_F(ItemsAgents, SpecialCasesEraseTheSlotsFromTheFirstOnAndNothingFromFive) {
    Bytes filled = image_;
    for (int k = 0; k < 5; k++) {
        uint8_t *s = slot(filled, k);
        put32(filled, size_t(s - filled.data()), 0xC5C5BEEF);
        put32(filled, size_t(s - filled.data()) + 4, 20);
        std::fill(s + 12, s + 32, uint8_t(0x10 + k));
    }
    struct Case {
        int16_t first;
        uint16_t disable;
        int rc;
        int erased_from;  // 5: nothing erased
    };
    for (const Case &c : {Case{2, 0, 0, 2}, Case{5, 0, 0, 5}, Case{0, 1, 0, 5}, Case{6, 0, -1, 5}}) {
        SCOPED_TRACE(c.first);
        write(FOTA_INDEX_ITEMS, 0, filled);
        set_state(0);
        fota_pkg_tool::Entry e;
        e.agent_type = 5;
        e.first_slot = c.first;
        e.count_items = c.disable;
        e.payload.assign(4, 0);
        place({e});
        uint8_t *p = entry(0);
        EXPECT_EQ(fota_agent_special_cases(&p), c.rc);
        Bytes want = filled;
        for (int k = c.erased_from; k < 5; k++) {
            uint8_t *s = slot(want, k);
            std::fill(s, s + 8, 0);  // header and length
            std::fill(s + 12, s + 12 + 0x77F4, 0);
        }
        EXPECT_TRUE(read(FOTA_INDEX_ITEMS, 0, kImage) == want);
    }
    // A damaged header is rebuilt before the erase.
    Bytes damaged = filled;
    damaged[0] = 0;
    damaged[kSlots + 4] = 0;
    damaged[kSlots + 5] = damaged[kSlots + 6] = damaged[kSlots + 7] = 0;
    write(FOTA_INDEX_ITEMS, 0, damaged);
    set_state(0);
    fota_pkg_tool::Entry e;
    e.agent_type = 5;
    e.first_slot = 4;
    e.payload.assign(4, 0);
    place({e});
    uint8_t *p = entry(0);
    ASSERT_EQ(fota_agent_special_cases(&p), 0);
    const Bytes ico = read(FOTA_INDEX_ITEMS, 0, kImage);
    EXPECT_EQ(ico[0] | ico[1] << 8, 0xFEDC);
    EXPECT_EQ(ico[2], 11);
    EXPECT_EQ(le32(ico.data() + kSlots), 0xBACCBEEFu);
    EXPECT_EQ(le32(ico.data() + kSlots + 4), 1u);
}

class FileAgent : public Boot {
   protected:
    static std::string file(const std::string &path) {
        const int fd = ovra_fs_open(path.c_str(), OVRA_FS_O_RDONLY, 0);
        if (fd < 0) return "<none>";
        std::string s;
        char b[256];
        for (int n; (n = ovra_fs_read(fd, b, sizeof b)) > 0;) s.append(b, size_t(n));
        ovra_fs_close(fd);
        return s;
    }
    static Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }
};

TEST_F(FileAgent, AFailedItemKeepsTheProgressAndTheRestartRedoesOnlyIt) {
    // Item 3 cannot make its directory while a file holds the name.
    ASSERT_EQ(ovra_fs_mkdir("/data", 0770), 0);
    const int fd = ovra_fs_open("/data/blocked", OVRA_FS_O_WRONLY | OVRA_FS_O_CREAT, 0660);
    ASSERT_GE(fd, 0);
    ovra_fs_close(fd);
    fota_pkg_tool::Entry e;
    e.agent_type = 4;
    e.payload = fota_pkg_tool::fs_payload({{1, 1, "/data/one/", "a", text("1")},
                                           {1, 1, "/data/two/", "b", text(std::string(20000, '2'))},
                                           {1, 1, "/data/blocked/", "c", text("3")},
                                           {1, 1, "/data/four/", "d", text("4")},
                                           {0, 0, "/data/two/", "b", {}}});
    place({e});
    uint8_t *p = entry(0);
    EXPECT_EQ(fota_agent_filesystem(&p), -4);
    EXPECT_EQ(field(fota_state::kFs), 2);
    EXPECT_EQ(file("/data/two/b"), std::string(20000, '2'));
    EXPECT_EQ(file("/data/four/d"), "<none>");
    // The restart skips items 1 and 2 (removed here: they are not made again).
    ASSERT_EQ(ovra_fs_unlink("/data/blocked"), 0);
    ASSERT_EQ(ovra_fs_unlink("/data/one/a"), 0);
    EXPECT_EQ(fota_agent_filesystem(&p), 0);
    EXPECT_EQ(field(fota_state::kFs), 5);
    EXPECT_EQ(file("/data/one/a"), "<none>");
    EXPECT_EQ(file("/data/blocked/c"), "3");
    EXPECT_EQ(file("/data/four/d"), "4");
    EXPECT_EQ(file("/data/two/b"), "<none>");
    // Created for owner and group, never executable, never for others.
    OVRA_FS_STAT st{};
    ASSERT_EQ(ovra_fs_stat("/data/four/d", &st), 0);
    EXPECT_EQ(st.st_mode & 0117, 0u);
}

TEST_F(FileAgent, ItemsThatBreakThePathRulesAreRefusedAndWriteNothing) {
    struct Case {
        const char *name;
        std::function<void(Bytes &)> make;
    };
    auto one = [](FileItem it) { return fota_pkg_tool::fs_payload({it}); };
    const Case cases[] = {
        {"dot-dot in the path",
         [&](Bytes &p) {
             p = one({1, 1, "/data/../../etc/", "x", text("x")});
         }},
        {"dot-dot as the name",
         [&](Bytes &p) {
             p = one({1, 1, "/data/", "..", text("x")});
         }},
        {"slash in the name",
         [&](Bytes &p) {
             p = one({1, 1, "/data/", "a/b", text("x")});
         }},
        {"path length 0",
         [&](Bytes &p) {
             p = one({1, 1, "", "x", text("x")});
         }},
        {"path without its NUL",
         [&](Bytes &p) {
             p = one({1, 1, "/data/q/", "x", text("x")});
             p[4 + 86 + 8] = 'z';  // the path's terminator
         }},
        {"item past the payload",
         [&](Bytes &p) {
             p = one({1, 1, "/data/q/", "x", text("xyz")});
             p.resize(p.size() - 1);
         }},
        {"delete with dot-dot",
         [&](Bytes &p) {
             p = one({1, 0, "/data/../", "x", {}});
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        set_state(0);
        fota_pkg_tool::Entry e;
        e.agent_type = 4;
        c.make(e.payload);
        place({e});
        uint8_t *p = entry(0);
        EXPECT_EQ(fota_agent_filesystem(&p), -4);
        EXPECT_EQ(field(fota_state::kFs), 0);
        EXPECT_FALSE(std::filesystem::exists(root_ + "/efs/data/q"));
        EXPECT_FALSE(std::filesystem::exists(root_ + "/etc"));
    }
    // Deleting what is not there succeeds.
    set_state(0);
    fota_pkg_tool::Entry e;
    e.agent_type = 4;
    e.payload = one({1, 0, "/data/", "missing", {}});
    place({e});
    diag_capture_begin();
    uint8_t *p = entry(0);
    EXPECT_EQ(fota_agent_filesystem(&p), 0);
    EXPECT_NE(texts(diag_capture_end()).find("Item does not exist"), std::string::npos);
}

}  // namespace
