// Large files: a file past one sector becomes a directory of sector files and
// still behaves as one regular file.
#include <string>

#include "tests/runtime/fs/fs_fixture.h"

namespace fs = std::filesystem;

namespace {

// Writes files longer than S through the ovra_fs calls and looks at them from two sides: through
// the API, where they must act as one regular file, and on the host under root_, where they are a
// directory of numbered sector files. Pattern supplies the content, WriteInPieces or the fixture's
// Put stores it, and Get reads it back for comparison. Sizes and offsets sit close to multiples of
// S so that reads, writes and cuts meet the sector borders.
constexpr int64_t S = OVRA_FS_LARGE_SECTOR_SIZE;

// Letters only, so no byte of the pattern can pass for the zeros of a hole. The i / 4096 term
// shifts the sequence by one letter per 4096 bytes: index 1 gives 'h', and index 4096 gives 'v'
// where the plain sequence would give 'u'.
std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = (char)('a' + (i * 7 + i / 4096) % 26);
    return s;
}

// Writes DATA in odd-sized pieces so that pieces straddle sector borders.
bool WriteInPieces(int fd, const std::string &data) {
    const size_t piece = 100003;
    for (size_t off = 0; off < data.size(); off += piece) {
        // The last piece is cut to what remains. A short write counts as a failure and is not
        // retried.
        size_t n = std::min(piece, data.size() - off);
        if (ovra_fs_write(fd, data.data() + off, n) != (int)n) return false;
    }
    return true;
}

TEST_F(FsTest, LargeFileRoundTripsAndStatsAsOneFile) {
    // Two full sectors and a half one, which gives the sector files 0000, 0001 and 0002 checked
    // below.
    const std::string data = Pattern((size_t)(2 * S + S / 2));
    int fd = ovra_fs_open("/mod/app.bin", 0x241, 0660);
    ASSERT_EQ(fd, -1);  // no such directory yet
    ASSERT_EQ(ovra_fs_mkdir("/mod", 0777), 0);
    fd = ovra_fs_open("/mod/app.bin", 0x242, 0660);
    ASSERT_GT(fd, 0);
    ASSERT_TRUE(WriteInPieces(fd, data));

    // Still usable through the same descriptor after it changed form.
    EXPECT_EQ(ovra_fs_lseek(fd, 0, OVRA_FS_SEEK_END), (int64_t)data.size());
    // Ten bytes from S - 5 take five from sector 0000 and five from 0001, so one read has to join
    // two sector files.
    EXPECT_EQ(ovra_fs_lseek(fd, S - 5, OVRA_FS_SEEK_SET), S - 5);
    char buf[10];
    ASSERT_EQ(ovra_fs_read(fd, buf, sizeof buf), 10);
    EXPECT_EQ(std::string(buf, 10), data.substr((size_t)S - 5, 10));
    OVRA_FS_STAT st{};
    ASSERT_EQ(ovra_fs_fstat(fd, &st), 0);
    EXPECT_EQ(st.st_size, (int64_t)data.size());
    ASSERT_EQ(ovra_fs_close(fd), 0);

    ASSERT_EQ(ovra_fs_stat("mod/app.bin", &st), 0);
    EXPECT_EQ(st.st_mode & OVRA_FS_S_IFMT, (uint32_t)OVRA_FS_S_IFREG);
    EXPECT_EQ(st.st_size, (int64_t)data.size());
    EXPECT_EQ(Get("/mod/app.bin"), data);

    auto dir = root_ / "mod" / "app.bin";
    EXPECT_TRUE(fs::is_directory(dir));
    for (const char *part : {".lfs", "0000", "0001", "0002"})
        EXPECT_TRUE(fs::is_regular_file(dir / part)) << part;
    EXPECT_EQ(fs::file_size(dir / "0000"), (uintmax_t)S);
    EXPECT_EQ(fs::file_size(dir / "0002"), (uintmax_t)(S / 2));

    // A stream reads it as one file too.
    OVRA_FS_FILE *f = ovra_fs_fopen("/mod/app.bin", "r");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(ovra_fs_fseek(f, 0, OVRA_FS_SEEK_END), 0);
    EXPECT_EQ(ovra_fs_ftell(f), (long)data.size());
    ovra_fs_fclose(f);

    // Unlinking the one name has to take the whole host directory with it.
    ASSERT_EQ(ovra_fs_unlink("/mod/app.bin"), 0);
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_EQ(ovra_fs_stat("/mod/app.bin", &st), -1);
}

TEST_F(FsTest, LargeFileAppendTruncateAndHoles) {
    const std::string head = Pattern((size_t)S + 10);
    ASSERT_TRUE(Put("/big", head));
    int fd = ovra_fs_open("big", OVRA_FS_O_WRONLY | OVRA_FS_O_APPEND, 0);
    ASSERT_GT(fd, 0);
    ASSERT_EQ(ovra_fs_write(fd, "tail", 4), 4);
    ovra_fs_close(fd);
    EXPECT_EQ(Get("big"), head + "tail");

    // A write past the end leaves a hole that reads as zeros.
    fd = ovra_fs_open("big", OVRA_FS_O_RDWR, 0);
    ASSERT_GT(fd, 0);
    // Head and tail end at S + 14, so this seek skips the rest of sector 1 and the whole of sector
    // 2. One byte at 3 * S + 1 then makes the size 3 * S + 2.
    ASSERT_EQ(ovra_fs_lseek(fd, 3 * S + 1, OVRA_FS_SEEK_SET), 3 * S + 1);
    ASSERT_EQ(ovra_fs_write(fd, "Z", 1), 1);
    ovra_fs_close(fd);
    std::string all = Get("big");
    ASSERT_EQ(all.size(), (size_t)(3 * S + 2));
    EXPECT_EQ(all.substr(0, head.size() + 4), head + "tail");
    // The first non-zero byte after the tail must be the Z itself; an earlier hit would mean that
    // the hole holds other data.
    EXPECT_EQ(all.find_first_not_of('\0', head.size() + 4), (size_t)(3 * S + 1));

    // The cut falls eight bytes before the end of head, so tail and Z both go and sector 0003 must
    // vanish from the host.
    ASSERT_EQ(ovra_fs_truncate("/big", S + 2), 0);
    OVRA_FS_STAT st{};
    ASSERT_EQ(ovra_fs_stat("/big", &st), 0);
    EXPECT_EQ(st.st_size, S + 2);
    EXPECT_FALSE(fs::exists(root_ / "big" / "0003"));
    EXPECT_EQ(Get("big"), head.substr(0, (size_t)S + 2));

    // Opening with truncation makes it a plain file again.
    EXPECT_EQ(ovra_fs_open("big", 0xC1, 0660), -1);
    EXPECT_EQ(ovra_fs_get_errno_value(), OVRA_FS_EEXIST);
    ASSERT_TRUE(Put("big", "small"));
    EXPECT_TRUE(fs::is_regular_file(root_ / "big"));
    EXPECT_EQ(Get("big"), "small");
}

TEST_F(FsTest, LargeFileIsListedAsOneEntryAndRenamesWhole) {
    ASSERT_EQ(ovra_fs_mkdir("d", 0777), 0);
    ASSERT_TRUE(Put("d/big", Pattern((size_t)S + 1)));
    ASSERT_TRUE(Put("d/other", "x"));
    // On the host this is a directory, yet the directory calls must refuse it as they would a
    // file.
    EXPECT_EQ(ovra_fs_opendir("d/big"), nullptr);
    EXPECT_EQ(ovra_fs_rmdir("d/big"), -1);
    // The target is an existing plain file of one byte; the rename must put the whole sector
    // directory in its place.
    ASSERT_EQ(ovra_fs_rename("d/big", "d/other"), 0);
    OVRA_FS_STAT st{};
    ASSERT_EQ(ovra_fs_stat("d/other", &st), 0);
    EXPECT_EQ(st.st_size, S + 1);
    EXPECT_EQ(ovra_fs_stat("d/big", &st), -1);
}

}  // namespace
