// File-system deltas from the generator installed through the test port.
#include "upi_fs_fixture.h"

namespace {

fs_tree old_tree() {
    std::string grow = fs_noise(200000, 1), shrink = fs_noise(300000, 2), edit = fs_noise(100000, 3);
    return {{"keep.txt", "same bytes\n"},
            {"grow.bin", grow},
            {"shrink.bin", shrink},
            {"edit.bin", edit},
            {"gone.txt", "deleted\n"},
            {"moved/", ""},
            {"moved/a.dat", fs_noise(5000, 4)},
            {"olddir/", ""},
            {"olddir/x", "in a folder that goes\n"},
            {"lnk_old", "->keep.txt"},
            {"lnk_same", "->keep.txt"}};
}

fs_tree new_tree() {
    std::string grow = fs_noise(200000, 1), shrink = fs_noise(300000, 2), edit = fs_noise(100000, 3);
    grow.insert(70000, fs_noise(30000, 9));
    grow += "tail";
    shrink.erase(100000, 120000);
    edit[5] ^= 1;
    edit[50000] ^= 0x40;
    edit[99999] ^= 2;
    return {{"keep.txt", "same bytes\n"},
            {"grow.bin", grow},
            {"shrink.bin", shrink},
            {"edit.bin", edit},
            {"b/", ""},
            {"b/a2.dat", fs_noise(5000, 4)},
            {"moved/", ""},
            {"dir/", ""},
            {"dir/sub/", ""},
            {"dir/sub/ins.txt", "a new file\n"},
            {"dir/empty", ""},
            {"dir/big", fs_noise(70000, 5)},
            {"lnk_same", "->keep.txt"},
            {"lnk_new", "->dir/sub/ins.txt"}};
}

TEST_F(FsDeltaTest, TreeTurnsIntoTheNewOneAndASecondRunFindsItDone) {
    make(old_tree(), new_tree());
    ASSERT_EQ(run(), 0u) << port.trace;
    EXPECT_EQ(target_tree(), want_tree());
    EXPECT_FALSE(port.file_exists("tmp"));
    uint32_t writes = port.file_writes;
    ASSERT_EQ(run(), 0u) << port.trace;
    EXPECT_EQ(target_tree(), want_tree());
    EXPECT_EQ(port.file_writes, writes) << "an updated tree is left alone";
    EXPECT_FALSE(port.file_exists("tmp"));
}

}  // namespace
