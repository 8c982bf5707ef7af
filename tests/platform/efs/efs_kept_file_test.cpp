// A kept descriptor: the same one while its file stays, a new one on the
// file that replaced or followed a removed one, and on a new root.
#include "platform/efs/efs_kept_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace {

class EfsKeptFileTest : public ::testing::Test {
   protected:
    void SetUp() override {
        char tmpl[] = "/tmp/efs_kept_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        outer_ = tmpl;
        ASSERT_EQ(efs_set_root((outer_ + "/a").c_str()), 0);
    }
    void TearDown() override { std::filesystem::remove_all(outer_); }
    static void put(const std::string &text) {
        ASSERT_EQ(efs_replace("f", text.data(), text.size(), 0600), 0);
    }
    // What the kept descriptor reads from the start.
    std::string read_kept() {
        struct efs_stat st;
        int fd = kept_.get("f", EFS_O_RDONLY, 0, &st);
        if (fd <= 0) return "<none>";
        char buf[16];
        long n = efs_read(fd, buf, sizeof buf);
        efs_lseek(fd, 0, EFS_SEEK_SET);
        return n < 0 ? "<failed>" : std::string(buf, size_t(n));
    }
    std::string outer_;
    EfsKeptFile kept_;
};

TEST_F(EfsKeptFileTest, FollowsTheFileThatNowHasTheName) {
    EXPECT_EQ(read_kept(), "<none>");
    put("one");
    struct efs_stat st;
    int fd = kept_.get("f", EFS_O_RDONLY, 0, &st);
    EXPECT_EQ(kept_.get("f", EFS_O_RDONLY, 0, &st), fd);
    EXPECT_EQ(st.st_size, 3);
    put("two!");
    EXPECT_EQ(read_kept(), "two!");
    ASSERT_EQ(efs_unlink("f"), 0);
    EXPECT_EQ(read_kept(), "<none>");
    put("three");
    EXPECT_EQ(read_kept(), "three");
    ASSERT_EQ(efs_set_root((outer_ + "/b").c_str()), 0);
    put("other root");
    EXPECT_EQ(read_kept(), "other root");
    EXPECT_EQ(kept_.root(), outer_ + "/b");
}

}  // namespace
