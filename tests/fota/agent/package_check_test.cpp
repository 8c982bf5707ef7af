// The package check over packages of the package tool: tag, body digest,
// entry digests (type 3 over "ico"), record counts, backup copies, the
// lengths that would leave bytes undigested; and what a check allows.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fota/agent/fota_agent.h"
#include "fota/agent/fota_pkg_layout.h"
#include "fota/partition/fota_base.h"
#include "ovra/ovra_fota.h"
#include "platform/flash/flash.h"
#include "tools/fota_pkg/fota_pkg.h"

namespace {

using fota_pkg_tool::Entry;
using Bytes = std::vector<uint8_t>;

Bytes bytes(size_t n, uint8_t seed) {
    Bytes v(n);
    for (size_t i = 0; i < n; i++) v[i] = uint8_t(seed + i * 13);
    return v;
}

void put32(Bytes &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = uint8_t(v >> (8 * i));
}

class PackageCheck : public ::testing::Test {
   protected:
    void SetUp() override {
        char dir[] = "/tmp/fotacheck-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root_ = dir;
        ASSERT_EQ(flash_set_root(root_.c_str()), 0);
        fota_base_layout_reset();
        fota_check_set_yield(false);
        ASSERT_EQ(ovra_fota_init(&h_, nullptr, nullptr), 1);
    }
    void TearDown() override {
        fota_check_set_yield(true);
        ovra_fota_deinit(h_);
        flash_ctl_reset();
        std::filesystem::remove_all(root_);
    }
    static void put(uint16_t index, uint32_t offset, const Bytes &b) {
        ASSERT_EQ(ovra_fota_base_partition_data_write(index, offset, b.data(), uint32_t(b.size())), 1);
    }
    // The check's result: 0 passed, else its error number.
    int check(uint8_t action) {
        if (ovra_fota_update_package_check(h_, action) == 1) return 0;
        uint8_t last = 0;
        EXPECT_EQ(ovra_fota_result_get(h_, &last), 1);
        return last;
    }
    // Every partition erased again.
    void erase_all() {
        flash_ctl_reset();
        fota_base_layout_reset();
        for (const auto &f : std::filesystem::directory_iterator(root_))
            if (f.path().extension() == ".bin") std::filesystem::remove(f.path());
    }
    // A valid slot record in "ico" with `slots` filled slots.
    static void items(int slots) {
        Bytes rec(0x400 + 8 + 5 * 0x7800, 0xFF);
        put32(rec, 0x400, 0xBACCBEEF);
        put32(rec, 0x404, 1);
        for (int k = 0; k < slots; k++) put32(rec, 0x408 + 0x7800 * k, 0xC5C5BEEF);
        put(FOTA_INDEX_ITEMS, 0, rec);
    }
    std::string root_;
    OVRA_FOTA_HANDLE h_ = nullptr;
};

TEST_F(PackageCheck, PackagesOfEveryKind) {
    const Bytes tz = bytes(70000, 3), ico = bytes(5000, 9), apps = bytes(100, 1);
    Entry src;  // source of "tz" must match
    src.partition = 12;
    src.check_source = true;
    src.source = tz;
    src.payload = bytes(3000, 5);
    Entry bad_src = src;
    bad_src.source.back() ^= 1;
    Entry type3;  // hashed from 1044 of "ico", whatever its own index
    type3.partition = 1;
    type3.agent_type = 3;
    type3.check_source = true;
    type3.source = ico;
    Entry counted = type3;
    counted.count_items = 1;
    Entry target;  // only a target check reads it
    target.partition = 12;
    target.check_target = true;
    target.target = tz;
    target.source = bytes(10, 0);
    Entry skipped = bad_src;
    skipped.check_source = false;

    using Edit = std::function<void(Bytes &)>;
    const Edit none = [](Bytes &) {};
    const auto set_length = [](uint32_t l) { return [l](Bytes &p) { put32(p, fota_pkg::kBodyOffset, l); }; };
    struct Case {
        const char *what;
        std::vector<Entry> entries;
        Edit edit;
        bool reseal;
        int slots;  // configuration-item slots; -1 no record
        uint8_t action;
        int result;
    };
    const std::vector<Case> cases = {
        {"no entries", {}, none, false, -1, 0, 0},
        {"source matches", {src}, none, false, -1, 0, 0},
        {"source differs", {bad_src}, none, false, -1, 0, 21},
        {"both flags 0 are skipped", {skipped}, none, false, -1, 0, 0},
        {"type 3 over ico from 1044", {type3}, none, false, -1, 0, 0},
        {"target check", {target, bad_src}, none, false, -1, 1, 0},
        {"target differs", {target}, [](Bytes &p) { p[fota_pkg::kHeaderSize + 0x3A] ^= 1; }, true, -1, 1, 21},
        {"header only for another action", {bad_src}, none, false, -1, 7, 0},
        {"tag with a tail", {}, [](Bytes &p) { p[fota_pkg::kTagOffset + 7] = 'X'; }, false, -1, 0, 10},
        {"body digest differs", {src}, [](Bytes &p) { p.back() ^= 1; }, false, -1, 0, 21},
        {"records not countable", {counted}, none, false, -1, 0, 15},
        {"record count differs", {counted, type3, type3}, none, false, 5, 0, 16},
        {"record count agrees", {counted, type3}, none, false, 2, 0, 0},
        // Lengths that would leave bytes undigested or read past the area.
        {"L = 4", {}, set_length(4), true, -1, 0, 21},
        {"L short of the entry table", {src}, set_length(0x22 + 0x80), true, -1, 0, 21},
        {"L past the area", {}, set_length(16 * 1024 * 1024 - FOTA_PACKAGE_BASE_MIN), false, -1, 0, 21},
        {"L of all ones", {}, set_length(0xFFFFFFFF), false, -1, 0, 21},
        {"N above 0xF000",
         {},
         [](Bytes &p) { p[fota_pkg::kCountOffset] = 1, p[fota_pkg::kCountOffset + 1] = 0xF0; },
         false,
         -1,
         0,
         21},
        {"payload past the body",
         {src},
         [](Bytes &p) { put32(p, fota_pkg::kHeaderSize + 0xDE, uint32_t(p.size()) - 100); },
         true,
         -1,
         0,
         21},
        {"payload offset wraps",
         {src},
         [](Bytes &p) { put32(p, fota_pkg::kHeaderSize + 0xDE, 0xFFFFFF00u); },
         true,
         -1,
         0,
         21},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        erase_all();
        put(12, 0, tz);
        put(FOTA_INDEX_ITEMS, 1044, ico);
        put(1, 0, apps);
        if (c.slots >= 0) items(c.slots);
        Bytes pkg = fota_pkg_tool::build(c.entries);
        c.edit(pkg);
        if (c.reseal) fota_pkg_tool::seal(pkg);
        put(FOTA_INDEX_PACKAGE, 0, pkg);
        EXPECT_EQ(check(c.action), c.result);
        if (c.result != 0) {
            EXPECT_EQ(ovra_fota_start(h_), 0);
        }
    }
}

TEST_F(PackageCheck, ASourceCheckCopiesTheBootPartitionsAndAllowsTheStart) {
    const Bytes apps = bytes(200000, 1), tz = bytes(5000, 2);
    put(1, 0, apps);
    put(12, 0, tz);
    Bytes pkg = fota_pkg_tool::build({});
    put(FOTA_INDEX_PACKAGE, 0, pkg);
    ASSERT_EQ(check(0), 0);
    uint32_t tz_copy = 0;
    ASSERT_EQ(ovra_fota_base_scrub_offset_get(6, &tz_copy), 1);
    Bytes got(apps.size());
    ASSERT_EQ(ovra_fota_base_partition_data_read(2, 0, got.data(), uint32_t(got.size())), 1);
    EXPECT_EQ(got, apps);
    got.resize(tz.size());
    ASSERT_EQ(ovra_fota_base_partition_data_read(2, tz_copy, got.data(), uint32_t(got.size())), 1);
    EXPECT_EQ(got, tz);
    uint8_t rec[OVRA_FOTA_STATE_RECORD_SIZE];
    ASSERT_EQ(ovra_fota_state_get(rec), 1);
    EXPECT_EQ(rec[0x18] | rec[0x19] << 8 | rec[0x1A] << 16, int(tz_copy));  // the tz copy's offset
    ASSERT_EQ(ovra_fota_start(h_), 1);
    uint16_t state = 0xFFFF;
    ASSERT_EQ(ovra_fota_state_read(h_, &state), 1);
    EXPECT_EQ(state, 0);

    // A download write into the area after the check: the start fails again.
    ASSERT_EQ(check(0), 0);
    ovra_fota_write_ctx ctx{};
    ASSERT_EQ(ovra_fota_ftp_write_partition(&ctx, pkg.data(), uint32_t(pkg.size())), 0);
    ASSERT_EQ(ovra_fota_ftp_write_last_block(&ctx), 0);
    EXPECT_EQ(ovra_fota_start(h_), 0);
    ASSERT_EQ(check(0), 0);
    Bytes block(128 * 1024, 0xFF);
    ASSERT_EQ(ovra_fota_update_package_write(h_, 0x40000, block.data()), 1);
    EXPECT_EQ(ovra_fota_start(h_), 0);

    // Blocks of another size than the copies' area: the copy fails, 14.
    ASSERT_EQ(flash_ctl_set_geometry("tz", 4, 64, 16), 0);
    fota_base_layout_reset();
    put(FOTA_INDEX_PACKAGE, 0, pkg);
    EXPECT_EQ(check(0), 14);
    EXPECT_EQ(check(1), 0);  // a target check makes no copies
}

TEST_F(PackageCheck, WhileAnAsynchronousCheckRunsEverythingElseIsBusy) {
    fota_check_set_yield(true);  // 15 ms per 32 KB: about 2 s for 4 MB
    Entry big;
    big.payload = bytes(4 * 1024 * 1024, 7);
    const Bytes pkg = fota_pkg_tool::build({big});
    put(FOTA_INDEX_PACKAGE, 0, pkg);
    OVRA_FOTA_HANDLE h = nullptr;
    static std::atomic<int> result{-1};
    ASSERT_EQ(ovra_fota_init(
                  &h,
                  [](OVRA_FOTA_HANDLE, uint32_t event, uint32_t size, void *payload, void *) {
                      if (event == 2 && size == 1) result = *static_cast<uint8_t *>(payload);
                  },
                  nullptr),
              1);
    int user = 0;
    ASSERT_EQ(ovra_fota_update_package_check_async(h, 0, &user), 1);
    EXPECT_EQ(ovra_fota_update_package_check_async(h, 0, &user), 0);  // one at a time
    EXPECT_EQ(ovra_fota_start(h_), 0);
    uint8_t last = 0;
    EXPECT_EQ(ovra_fota_result_get(h, &last), 0);  // busy too
    EXPECT_EQ(ovra_fota_update_package_check(h_, 0), 0);
    EXPECT_EQ(ovra_fota_deinit(h), 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (result < 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(result, 0);
    uint16_t state = 0;
    ASSERT_EQ(ovra_fota_state_read(h_, &state), 1);
    EXPECT_EQ(state, 0xFFFF);           // the refused start wrote nothing
    EXPECT_EQ(ovra_fota_start(h_), 1);  // the asynchronous check passed
    EXPECT_EQ(ovra_fota_update_package_check_async(h, 0, nullptr), -1);
    EXPECT_EQ(ovra_fota_deinit(h), 1);
}

}  // namespace
