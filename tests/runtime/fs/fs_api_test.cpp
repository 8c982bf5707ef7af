// File API: open flags, reads at the end, stat, directories, rename, streams, errors.
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "tests/runtime/fs/fs_fixture.h"

namespace {

struct FlagCase {
    const char *name;
    int flags;
    bool exists;
    bool opens;
    int err;              // error value when the open fails
    const char *content;  // after writing "X" (when writable) and closing
};

const FlagCase _flag_cases[] = {
    {"ReadMissing", 0x0, false, false, OVRA_FS_ENOENT, nullptr},
    {"ReadExisting", 0x0, true, true, 0, "old"},
    {"WriteOverwritesFromStart", 0x1, true, true, 0, "Xld"},
    {"WriteMissingWithoutCreate", 0x1, false, false, OVRA_FS_ENOENT, nullptr},
    {"CreateMissing", 0x41, false, true, 0, "X"},
    {"CreateExistingKeeps", 0x41, true, true, 0, "Xld"},
    {"CreateTruncate", 0x241, true, true, 0, "X"},
    {"CreateExclusiveExisting", 0xC1, true, false, OVRA_FS_EEXIST, "old"},
    {"CreateExclusiveMissing", 0xC1, false, true, 0, "X"},
    {"Append", 0x441, true, true, 0, "oldX"},
    {"BadAccessMode", 0x3, true, false, OVRA_FS_EINVAL, "old"},
};

class FsFlags : public FsTest, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(FsFlags, OpenHonoursFlags) {
    const FlagCase &c = GetParam();
    if (c.exists) {
        ASSERT_TRUE(Put("/f", "old"));
    }
    int fd = ovra_fs_open("f", c.flags, 0660);
    if (!c.opens) {
        EXPECT_EQ(fd, -1);
        EXPECT_EQ(ovra_fs_get_errno_value(), c.err);
    } else {
        ASSERT_GT(fd, 0);
        int expected = (c.flags & OVRA_FS_O_ACCMODE) != OVRA_FS_O_RDONLY ? 1 : -1;
        EXPECT_EQ(ovra_fs_write(fd, "X", 1), expected);
        EXPECT_EQ(ovra_fs_close(fd), 0);
    }
    if (c.content) {
        EXPECT_EQ(Get("/f"), c.content);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, FsFlags, ::testing::ValuesIn(_flag_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(FsTest, ReadsGetFewerBytesAtTheEndThenZero) {
    ASSERT_TRUE(Put("nv/../ten", "0123456789"));
    int fd = ovra_fs_open("/ten", OVRA_FS_O_RDONLY, 0);
    ASSERT_GT(fd, 0);
    char buf[100];
    EXPECT_EQ(ovra_fs_read(fd, buf, 4), 4);
    EXPECT_EQ(ovra_fs_read(fd, buf, sizeof buf), 6);
    EXPECT_EQ(std::string(buf, 6), "456789");
    EXPECT_EQ(ovra_fs_read(fd, buf, sizeof buf), 0);
    EXPECT_EQ(ovra_fs_lseek(fd, -3, OVRA_FS_SEEK_END), 7);
    EXPECT_EQ(ovra_fs_read(fd, buf, sizeof buf), 3);
    EXPECT_EQ(ovra_fs_close(fd), 0);
    EXPECT_EQ(ovra_fs_read(fd, buf, 1), -1);
    EXPECT_EQ(ovra_fs_get_errno_value(), OVRA_FS_EBADF);
}

TEST_F(FsTest, StatGivesTypeBitsAndSize) {
    ASSERT_EQ(ovra_fs_mkdir("/config", 0x1b0), 0);
    ASSERT_TRUE(Put("config/extUrcEn", "12345"));
    OVRA_FS_STAT st{};
    ASSERT_EQ(ovra_fs_stat("/config/extUrcEn", &st), 0);
    EXPECT_EQ(st.st_mode & OVRA_FS_S_IFMT, (uint32_t)OVRA_FS_S_IFREG);
    EXPECT_EQ(st.st_size, 5);
    ASSERT_EQ(ovra_fs_stat("config", &st), 0);
    EXPECT_EQ(st.st_mode & OVRA_FS_S_IFMT, (uint32_t)OVRA_FS_S_IFDIR);
    EXPECT_EQ(ovra_fs_stat("/config/none", &st), -1);
    EXPECT_EQ(ovra_fs_get_errno_value(), OVRA_FS_ENOENT);

    int fd = ovra_fs_open("/config/extUrcEn", OVRA_FS_O_RDONLY, 0);
    ASSERT_GT(fd, 0);
    OVRA_FS_STAT fst{};
    EXPECT_EQ(ovra_fs_fstat(fd, &fst), 0);
    EXPECT_EQ(fst.st_size, 5);
    ovra_fs_close(fd);
    EXPECT_EQ(ovra_fs_fstat(fd, &fst), -1);

    OVRA_FS_STATVFS v{};
    ASSERT_EQ(ovra_fs_statvfs("/", &v), 0);
    EXPECT_GT(v.f_bsize, 0u);
    EXPECT_GT(v.f_blocks, 0u);
    EXPECT_LE(v.f_bfree, v.f_blocks);
}

TEST_F(FsTest, PathsThatLeaveTheRootFailWithoutTouchingOutside) {
    for (const char *p : {"../x", "/a/../../x", ".."}) {
        SCOPED_TRACE(p);
        EXPECT_EQ(ovra_fs_open(p, 0x241, 0660), -1);
        EXPECT_EQ(ovra_fs_get_errno_value(), OVRA_FS_EACCES);
        EXPECT_EQ(ovra_fs_mkdir(p, 0777), -1);
        EXPECT_EQ(ovra_fs_fopen(p, "w"), nullptr);
    }
    EXPECT_FALSE(std::filesystem::exists(outer_ / "x"));
    EXPECT_EQ(ovra_fs_open(nullptr, 0, 0), -1);
    EXPECT_EQ(ovra_fs_open("", 0, 0), -1);
}

TEST_F(FsTest, DirectoryListingAndDirectoryErrors) {
    ASSERT_EQ(ovra_fs_mkdir("/d", 0666), 0);
    ASSERT_TRUE(Put("/d/a", "1"));
    ASSERT_TRUE(Put("/d/b", "2"));
    ASSERT_EQ(ovra_fs_mkdir("/d/c", 0777), 0);

    OVRA_FS_DIR *dir = ovra_fs_opendir("d");
    ASSERT_NE(dir, nullptr);
    std::set<std::string> names;
    while (OVRA_FS_DIRENT *e = ovra_fs_readdir(dir)) names.insert(e->d_name);
    EXPECT_EQ(ovra_fs_closedir(dir), 0);
    EXPECT_EQ(names, (std::set<std::string>{".", "..", "a", "b", "c"}));

    EXPECT_EQ(ovra_fs_mkdir("/d", 0777), -1);
    EXPECT_EQ(ovra_fs_get_errno_value(), 17);
    EXPECT_EQ(ovra_fs_rmdir("/d"), -1);
    EXPECT_EQ(ovra_fs_get_errno_value(), OVRA_FS_ENOTEMPTY);
    EXPECT_EQ(ovra_fs_opendir("/d/a"), nullptr);
    EXPECT_EQ(ovra_fs_get_errno_value(), OVRA_FS_ENOTDIR);
    EXPECT_EQ(ovra_fs_opendir("/none"), nullptr);
    EXPECT_EQ(ovra_fs_get_errno_value(), OVRA_FS_ENOENT);
    EXPECT_EQ(ovra_fs_rmdir("/d/c"), 0);
    EXPECT_EQ(ovra_fs_remove("/d/a"), 0);
    EXPECT_EQ(ovra_fs_unlink("/d/a"), -1);
    EXPECT_EQ(ovra_fs_get_errno_value(), OVRA_FS_ENOENT);
}

TEST_F(FsTest, RenameReplacesFilesAndMovesDirectories) {
    ASSERT_TRUE(Put("lwm2m_skip_temp", "new"));
    ASSERT_TRUE(Put("lwm2m_skip", "old"));
    ASSERT_EQ(ovra_fs_rename("lwm2m_skip_temp", "/lwm2m_skip"), 0);
    EXPECT_EQ(Get("lwm2m_skip"), "new");
    OVRA_FS_STAT st;
    EXPECT_EQ(ovra_fs_stat("lwm2m_skip_temp", &st), -1);

    ASSERT_EQ(ovra_fs_mkdir("CUR_DM", 0777), 0);
    ASSERT_TRUE(Put("CUR_DM/0_0_STS", "s"));
    ASSERT_EQ(ovra_fs_rename("CUR_DM/", "CUR/"), 0);
    EXPECT_EQ(Get("/CUR/0_0_STS"), "s");
    EXPECT_EQ(ovra_fs_rename("/missing", "/x"), -1);
    EXPECT_EQ(ovra_fs_get_errno_value(), OVRA_FS_ENOENT);
}

TEST_F(FsTest, TruncateShortensAndExtends) {
    ASSERT_TRUE(Put("t", "abcdef"));
    ASSERT_EQ(ovra_fs_truncate("t", 2), 0);
    EXPECT_EQ(Get("t"), "ab");
    ASSERT_EQ(ovra_fs_truncate("/t", 4), 0);
    EXPECT_EQ(Get("t"), std::string("ab\0\0", 4));
    EXPECT_EQ(ovra_fs_truncate("/t", -1), -1);
}

TEST_F(FsTest, ErrorValueIsPerTask) {
    EXPECT_EQ(ovra_fs_open("/missing", 0, 0), -1);
    std::thread([] {
        EXPECT_TRUE(Put("/here", "x"));
        EXPECT_EQ(ovra_fs_mkdir("/here", 0777), -1);
        EXPECT_EQ(ovra_fs_get_errno_value(), OVRA_FS_EEXIST);
    }).join();
    EXPECT_EQ(ovra_fs_get_errno_value(), OVRA_FS_ENOENT);
}

// ---- streams ----

TEST_F(FsTest, FgetsReadsAtMostNMinusOneCharacters) {
    ASSERT_TRUE(Put("/lwm2m_enabled", "1234567890\nsecond\n"));
    OVRA_FS_FILE *f = ovra_fs_fopen("lwm2m_enabled", "r");
    ASSERT_NE(f, nullptr);
    char buf[8];
    ASSERT_NE(ovra_fs_fgets(buf, 5, f), nullptr);
    EXPECT_STREQ(buf, "1234");
    ASSERT_NE(ovra_fs_fgets(buf, sizeof buf, f), nullptr);
    EXPECT_STREQ(buf, "567890\n");
    ASSERT_NE(ovra_fs_fgets(buf, sizeof buf, f), nullptr);
    EXPECT_STREQ(buf, "second\n");
    EXPECT_EQ(ovra_fs_fgets(buf, sizeof buf, f), nullptr);
    EXPECT_EQ(ovra_fs_fgetc(f), EOF);
    EXPECT_EQ(ovra_fs_fclose(f), 0);
}

TEST_F(FsTest, StreamModesWriteTruncateAndAppend) {
    OVRA_FS_FILE *f = ovra_fs_fopen("/w", "w");
    ASSERT_NE(f, nullptr);
    EXPECT_GE(ovra_fs_fputs("ab", f), 0);
    EXPECT_EQ(ovra_fs_fputc('c', f), 'c');
    EXPECT_EQ(ovra_fs_fprintf(f, "%d", 42), 2);
    EXPECT_EQ(ovra_fs_fwrite("xyz", 1, 3, f), 3u);
    ASSERT_EQ(ovra_fs_fclose(f), 0);
    EXPECT_EQ(Get("w"), "abc42xyz");

    f = ovra_fs_fopen("w", "a");
    ASSERT_NE(f, nullptr);
    ovra_fs_fputs("+", f);
    ovra_fs_fclose(f);
    EXPECT_EQ(Get("w"), "abc42xyz+");

    f = ovra_fs_fopen("w", "w+");
    ASSERT_NE(f, nullptr);
    ovra_fs_fputs("new", f);
    ASSERT_EQ(ovra_fs_fseek(f, 0, OVRA_FS_SEEK_END), 0);
    EXPECT_EQ(ovra_fs_ftell(f), 3);
    ASSERT_EQ(ovra_fs_fseek(f, 1, OVRA_FS_SEEK_SET), 0);
    char buf[4] = {};
    EXPECT_EQ(ovra_fs_fread(buf, 1, sizeof buf, f), 2u);
    EXPECT_STREQ(buf, "ew");
    ovra_fs_fclose(f);

    EXPECT_EQ(ovra_fs_fopen("/none", "r"), nullptr);
    EXPECT_EQ(ovra_fs_get_errno_value(), OVRA_FS_ENOENT);
    EXPECT_EQ(ovra_fs_fopen("/w", "q"), nullptr);
    EXPECT_EQ(ovra_fs_remove("/w"), 0);
    EXPECT_EQ(ovra_fs_fopen("/w", "r"), nullptr);
}

}  // namespace
