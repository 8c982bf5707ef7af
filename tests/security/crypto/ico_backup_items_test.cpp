// The operator items' backup area stand-in: unreadable until an image is
// supplied, whose items are walked and checked.
#include "security/backup_items/ico_backup_items.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

void put32(std::vector<uint8_t> &b, uint32_t v) {
    for (int i = 0; i < 4; i++) b.push_back(uint8_t(v >> (8 * i)));
}

std::vector<uint8_t> item(uint32_t head, uint32_t len, uint32_t extra) {
    std::vector<uint8_t> b;
    put32(b, head);
    put32(b, len);
    put32(b, extra);
    put32(b, 0);
    b.resize(b.size() + len + (head + extra - 16), 0xAB);
    return b;
}

TEST(IcoBackupItems, UnreadableUntilAnImageIsSuppliedThenItemsAreChecked) {
    std::vector<uint8_t> buf(256);
    uint32_t count = 9, first = 9;
    ico_backup_items_set_image(nullptr, 0);
    EXPECT_EQ(ico_backup_items_read(buf.data(), 256, &count, &first), ICO_BACKUP_UNREADABLE);
    std::vector<uint8_t> img = item(16, 5, 3), second = item(16, 10, 2);
    img.insert(img.end(), second.begin(), second.end());
    ico_backup_items_set_image(img.data(), img.size());
    ASSERT_EQ(ico_backup_items_read(buf.data(), 256, &count, &first), 0);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(first, 0u);
    // A length that runs past the area is invalid.
    img[4] = 200;
    ico_backup_items_set_image(img.data(), img.size());
    EXPECT_EQ(ico_backup_items_read(buf.data(), 256, &count, &first), ICO_BACKUP_INVALID);
    ico_backup_items_set_image(nullptr, 0);
}

}  // namespace
