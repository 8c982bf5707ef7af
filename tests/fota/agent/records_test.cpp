// Records of the configuration-items partition: the value rules, field
// lookup by kind, and the operator-items record the secure store restores from.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fota/agent/fota_records.h"
#include "fota/partition/fota_base.h"
#include "ovra/ovra_fota.h"
#include "platform/flash/flash.h"

namespace {

void put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = uint8_t(v >> (8 * i));
}

TEST(IcoRecords, ValueRulesOfEveryKind) {
    struct Case {
        uint8_t kind;
        uint16_t id;
        uint32_t value;
        int result;
    };
    for (const Case &c : {Case{0, 0, 0xFEDC, 0},
                          Case{0, 0, 0xFEDD, 1},
                          Case{0, 1, 1, 0},
                          Case{0, 1, 0x80, 1},
                          Case{0, 2, 0x3E0, 0},
                          Case{0, 2, 0x3E1, 1},
                          Case{0, 12, 0, 1},
                          Case{1, 0x1000, 0xDEADBEEF, 0},
                          Case{1, 0x1001, 0, 1},
                          Case{1, 0x1001, 0xFFFFFFFF, 1},
                          Case{1, 0x1002, 4, 0},
                          Case{1, 0x1003, 5, 1},
                          Case{1, 0x1004, 2, 1},
                          Case{3, 0x2000, 0xBACCBEEF, 0},
                          Case{5, 0x2150, 0xC5C5BEEF, 0},
                          Case{2, 0x2110, 0, 1},
                          Case{2, 0x2121, 0x77F4, 0},
                          Case{2, 0x2141, 0x77F5, 1},
                          Case{2, 0x2A01, 0xBFE01, 1},
                          Case{2, 0x2130, 0, 1},
                          Case{7, 0x2B00, 0xA5A5BEEF, 0},
                          Case{7, 0x2B03, 0x20001, 1},
                          Case{7, 0x2B04, 9, 0},
                          Case{4, 0x2000, 0xBACCBEEF, 1},
                          Case{8, 0, 0, 1}}) {
        SCOPED_TRACE(std::to_string(c.kind) + "/" + std::to_string(c.id));
        std::vector<uint8_t> v(4);
        put32(v, 0, c.value);
        EXPECT_EQ(ico_field_is_valid(c.kind, c.id, v.data()), c.result);
    }
    EXPECT_EQ(ico_field_is_valid(7, 0x2B00, nullptr), 1);
}

TEST(IcoRecords, FieldsByKindNeedAValidHeader) {
    std::vector<uint8_t> rec(0x40200, 0);
    put32(rec, 0, 0xBACCBEEF);
    put32(rec, 4, 1);
    uint8_t *f = nullptr;
    ASSERT_EQ(fota_record_get_field(rec.data(), 3, 0x2111, &f), 0);
    EXPECT_EQ(f, rec.data() + 0x780C);
    ASSERT_EQ(fota_record_get_field(rec.data(), 2, 0x2A03, &f), 0);
    EXPECT_EQ(f, rec.data() + 0x3FE00);
    EXPECT_EQ(fota_record_get_field(rec.data(), 2, 0x2B00, &f), 4);
    EXPECT_EQ(fota_record_get_field(rec.data(), 1, 0x1000, &f), 2);
    EXPECT_EQ(fota_record_get_field(rec.data(), 4, 0x2000, &f), 1);
    EXPECT_EQ(fota_record_get_field(nullptr, 2, 0x2000, &f), 1);
    put32(rec, 4, 0);
    EXPECT_EQ(fota_record_get_field(rec.data(), 2, 0x2100, &f), 2);
    // Kind 0: id 9 below version 3, id 11 from it on.
    std::vector<uint8_t> k0(128, 0);
    k0[0] = 0xDC, k0[1] = 0xFE, k0[2] = 2;
    EXPECT_EQ(fota_record_get_field(k0.data(), 0, 9, &f), 0);
    EXPECT_EQ(fota_record_get_field(k0.data(), 0, 11, &f), 4);
    k0[2] = 3;
    EXPECT_EQ(fota_record_get_field(k0.data(), 0, 11, &f), 0);
    EXPECT_EQ(f, k0.data() + 99);
}

TEST(IcoRecords, SettingFieldsRebuildsAHeaderAndChecksValues) {
    std::vector<uint8_t> rec(0x40200, 0);
    uint32_t v = 0;
    EXPECT_EQ(fota_record_set_field(rec.data(), 2, 0x2100, &v), 2);  // header not valid yet
    v = 0xBACCBEEF;
    ASSERT_EQ(fota_record_set_field(rec.data(), 2, 0x2000, &v), 0);
    v = 0;
    EXPECT_EQ(fota_record_set_field(rec.data(), 2, 0x2001, &v), 6);
    v = 7;
    ASSERT_EQ(fota_record_set_field(rec.data(), 2, 0x2001, &v), 0);
    v = 0x77F5;
    EXPECT_EQ(fota_record_set_field(rec.data(), 3, 0x2111, &v), 5);
    v = 3;
    ASSERT_EQ(fota_record_set_field(rec.data(), 3, 0x2111, &v), 0);
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    rec[0x7814 + 3] = 0;  // stale slot byte
    ASSERT_EQ(fota_record_set_field(rec.data(), 3, 0x2113, data), 0);
    EXPECT_EQ(rec[0x7814], 1);
    EXPECT_EQ(rec[0x7814 + 2], 3);
    EXPECT_EQ(rec[0x7814 + 3], 0xFF);  // past the slot's length: erased
    EXPECT_EQ(rec[0x7814 + 0x77F3], 0xFF);
    EXPECT_EQ(rec[0x7814 + 0x77F4], 0);  // the next slot untouched
    EXPECT_EQ(fota_record_set_field(rec.data(), 4, 0x2000, &v), 3);
    EXPECT_EQ(fota_record_set_field(rec.data(), 2, 0x2B00, &v), 4);
    EXPECT_EQ(fota_record_set_field(rec.data(), 2, 0x2000, nullptr), 3);
}

TEST(IcoRecords, TheOperatorItemsRecordOfTheItemsPartition) {
    char dir[] = "/tmp/icorec-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    ASSERT_EQ(flash_set_root(dir), 0);
    fota_base_layout_reset();
    std::vector<uint8_t> buf(0x20000);
    uint32_t count = 0, first = 0;
    EXPECT_EQ(fota_oe_items_record_read(buf.data(), uint32_t(buf.size()), &count, &first), -4);  // erased
    std::vector<uint8_t> rec(600, 0xAB);
    put32(rec, 0, 0xA5A5BEEF);
    put32(rec, 4, 1);
    put32(rec, 8, 5);
    ASSERT_EQ(
        ovra_fota_base_partition_data_write(FOTA_INDEX_ITEMS, 0x100000, rec.data(), uint32_t(rec.size())), 1);
    ASSERT_EQ(fota_oe_items_record_read(buf.data(), uint32_t(buf.size()), &count, &first), 0);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(first, 512u);
    EXPECT_EQ(buf[599], 0xAB);
    EXPECT_EQ(fota_oe_items_record_read(nullptr, 10, &count, &first), -1);
    EXPECT_EQ(fota_oe_items_record_read(buf.data(), uint32_t(buf.size()), nullptr, &first), -5);
    EXPECT_EQ(fota_oe_items_record_read(buf.data(), 0x40001, &count, &first), -2);  // past the partition
    flash_ctl_fail_after(FLASH_OP_READ, 0);
    EXPECT_EQ(fota_oe_items_record_read(buf.data(), uint32_t(buf.size()), &count, &first), -3);
    flash_ctl_reset();
    std::filesystem::remove_all(dir);
}

}  // namespace
