// The block-codec agents on the bench: configure and update pairs of the
// three formats, their refusals, and the staged copy cut at every write.
#include <cstring>
#include <set>

#include "clade_pair.h"
#include "fota/boot/boot_fixture.h"
#include "fota/clade/clade_agent.h"
#include "fota/clade/clade_v2.h"
#include "platform/flash/flash.h"

namespace {

using namespace clade_test;
using fota_boot_test::Boot;

class CladeAgent : public Boot {
   protected:
    int configure(size_t i, int variant) {
        uint8_t *e = entry(i);
        return fota_agent_cp2_configure(&e, variant);
    }
    int update(size_t i, int variant) {
        uint8_t *e = entry(i);
        return fota_agent_cp2_update(&e, variant);
    }
    static uint16_t progress() {
        uint16_t p = 0;
        EXPECT_EQ(1, ovra_fota_state_get_copy_phase(&p));
        return p;
    }
};

TEST_F(CladeAgent, ConfigureAndUpdateRewriteTheImageOfEachFormat) {
    for (int v : {0, 1, 3}) {
        const Pair p(v, uint32_t(40 + v));
        write(p.partition, 0, p.old_enc.data);
        place({p.configure(), p.update()});
        ASSERT_EQ(0, configure(0, v)) << "variant index " << v;
        EXPECT_EQ(p.new_enc.data, read(CLADE_STAGE_INDEX, 0, uint32_t(p.new_enc.data.size()))) << v;
        const uint32_t rest = kBlock - uint32_t(p.new_enc.data.size() % kBlock);
        EXPECT_EQ(bytes(rest, 0), read(CLADE_STAGE_INDEX, uint32_t(p.new_enc.data.size()), rest))
            << "the last staged block is padded with zeros";
        ASSERT_EQ(0, update(1, v)) << v;
        const bytes flash = read(p.partition, 0, kPart);
        if (v == 1)
            EXPECT_EQ(p.new_decoded, tool::decode_v2(flash, p.new_enc.layout));
        else
            EXPECT_EQ(p.new_decoded, tool::decode(flash, p.new_enc.layout, v == 3).joined());
    }
}

TEST_F(CladeAgent, ConfigureRefusals) {
    const Pair p(0, 7);
    write(p.partition, 0, p.old_enc.data);
    uint32_t base = 0;
    ASSERT_EQ(1, ovra_fota_base_scrub_offset_get(FOTA_INDEX_PACKAGE, &base));
    struct Case {
        const char *what;
        void (*edit)(bytes &payload, uint32_t base);
        int rc;
    } cases[] = {
        {"image area past the simulated bank", [](bytes &b, uint32_t) { put32(b, 0x1C, 0x3000000); }, -2},
        {"image area 0", [](bytes &b, uint32_t) { put32(b, 0x1C, 0); }, -2},
        {"decode layout shorter than its header", [](bytes &b, uint32_t) { put32(b, 0x44, 16); }, -5},
        {"staged image longer than its area", [](bytes &b, uint32_t) { put32(b, 0x00, kImageArea); }, -8},
        {"encode layout without a block stream",
         [](bytes &b, uint32_t) { put32(b, 0x4C + CLADE_LONG_HEADER + 4, 0); }, -9},
        {"staging area over the package",
         [](bytes &b, uint32_t base) {
             put32(b, 0x00, base + kBlock);
             put32(b, 0x1C, base + 4 * kBlock);
         },
         -10},
    };
    for (const Case &c : cases) {
        fota_pkg_tool::Entry e = p.configure();
        c.edit(e.payload, base);
        place({e});
        EXPECT_EQ(c.rc, configure(0, 0)) << c.what;
    }
    EXPECT_EQ(-1, configure(0, 2)) << "variant 3 has no configure entry";
}

TEST_F(CladeAgent, ConfigureBackupsMustEndBelowThePackage) {
    // With 512 KB blocks in "scrub", 20 backups from its start reach past
    // the package base (6.5 MB).
    ASSERT_EQ(0, flash_ctl_set_geometry("scrub", 4, 512, 32));
    const Pair p(0, 5);
    write(p.partition, 0, p.old_enc.data);
    fota_pkg_tool::Entry e = p.configure();
    put32(e.payload, 0x4C + 2 * CLADE_LONG_HEADER + 8, 20);
    place({e});
    EXPECT_EQ(-6, configure(0, 0));
}

TEST_F(CladeAgent, VariantTwoRefusedBlockFailsTheConfigure) {
    const Pair p(1, 9);
    bytes image = p.old_enc.data;
    clade_v2_layout l;
    clade_v2_layout_parse(p.old_enc.layout.data(), l);
    // Block 0 moved to offset 48 as a 32-byte piece: refused with error 5.
    image[l.index_pos] = 3, image[l.index_pos + 1] = 0, image[l.index_pos + 2] = 0x40;
    write(p.partition, 0, image);
    const bytes staged = read(CLADE_STAGE_INDEX, 0, kBlock);
    place({p.configure()});
    EXPECT_EQ(-5, configure(0, 1));
    EXPECT_EQ(staged, read(CLADE_STAGE_INDEX, 0, kBlock)) << "nothing staged";
}

TEST_F(CladeAgent, UpdateRefusals) {
    const Pair p(0, 3);
    fota_pkg_tool::Entry small = p.update();
    put32(small.payload, 0x28, kBlock - 1);
    fota_pkg_tool::Entry outside = p.update();
    put32(outside.payload, 0x04, kPart - 100);
    place({p.update(), small, outside});
    EXPECT_EQ(-3, update(0, 4));
    EXPECT_EQ(-2, update(1, 0)) << "a copy buffer below one block";
    EXPECT_EQ(-4, update(2, 0)) << "a region past the target";
    EXPECT_EQ(CLADE_COPY_IDLE, progress());
}

// The staged copy of a region with a partial first and last block, cut at
// every flash write and restarted: the target always ends as expected.
TEST_F(CladeAgent, StagedCopySurvivesACutAtEveryWrite) {
    const uint32_t target = kBlock - 0x300, length = 2 * kBlock + 0x500;
    bytes old_target = sample(kPart, 1), staged = sample(length, 2);
    std::vector<fota_pkg_tool::Entry> none;
    place(none);
    bytes expect = old_target;
    std::copy(staged.begin(), staged.end(), expect.begin() + target);
    std::set<uint16_t> seen;
    for (int k = 0;; k++) {
        write(16, 0, old_target);
        write(CLADE_STAGE_INDEX, 0, staged);
        ASSERT_EQ(1, ovra_fota_state_set_copy_phase(CLADE_COPY_IDLE));
        bytes buf(kBlock);
        flash_ctl_fail_write_after(k);
        const int rc = clade_staged_copy(0, target, length, buf.data(), 0);
        flash_ctl_fail_write_after(-1);
        if (rc == 0) {
            EXPECT_EQ(expect, read(16, 0, kPart));
            break;
        }
        ASSERT_LT(k, 200);
        seen.insert(progress());
        ASSERT_EQ(0, clade_staged_copy(0, target, length, buf.data(), 0)) << "restart after cut " << k;
        ASSERT_EQ(expect, read(16, 0, kPart)) << "cut " << k;
    }
    EXPECT_TRUE(seen.count(CLADE_COPY_FIRST)) << "a cut while the first block was rewritten";
    EXPECT_TRUE(seen.count(CLADE_COPY_LAST)) << "a cut while the last block was rewritten";
}

TEST_F(CladeAgent, RecoveryRestoresTheSavedBlockBeforeCopyingAgain) {
    // A region from a block boundary ending inside a block: the last block
    // is saved, progress 0xFFFD; a torn last block is restored first.
    const uint32_t length = kBlock + 100;
    bytes old_target = sample(kPart, 3), staged = sample(length, 4);
    place({});
    write(16, 0, old_target);
    write(CLADE_STAGE_INDEX, 0, staged);
    bytes buf(kBlock);
    ASSERT_EQ(0, clade_staged_copy(0, 0, length, buf.data(), 0));
    EXPECT_EQ(CLADE_COPY_LAST, progress());
    write(16, kBlock, bytes(kBlock, 0x00));  // the last block torn
    ASSERT_EQ(0, clade_staged_copy(0, 0, length, buf.data(), 0));
    bytes expect = old_target;
    std::copy(staged.begin(), staged.end(), expect.begin());
    EXPECT_EQ(expect, read(16, 0, kPart));
}

}  // namespace
