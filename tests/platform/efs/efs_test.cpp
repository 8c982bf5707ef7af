// Host flash file system: confinement to the root, directory modes, error
// values, the change count and kept descriptors.
#include "platform/efs/efs.h"
#include "platform/efs/efs_kept_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

class EfsTest : public ::testing::Test {
   protected:
    void SetUp() override {
        char tmpl[] = "/tmp/efs_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        outer_ = tmpl;
        root_ = outer_ / "efs";
        ASSERT_EQ(efs_set_root(root_.c_str()), 0);
        std::ofstream(outer_ / "victim") << "keep";
    }
    void TearDown() override { fs::remove_all(outer_); }

    std::set<std::string> OuterEntries() {
        std::set<std::string> names;
        for (auto &e : fs::recursive_directory_iterator(outer_)) {
            auto rel = e.path().lexically_relative(outer_).string();
            if (rel.rfind("efs", 0) != 0) names.insert(rel);
        }
        return names;
    }
    std::string ReadOuterVictim() {
        std::ifstream in(outer_ / "victim");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static std::string ReadAll(const char *path) {
        int fd = efs_open(path, EFS_O_RDONLY, 0);
        if (fd < 0) return "<open failed>";
        char buf[64];
        long n = efs_read(fd, buf, sizeof buf);
        efs_close(fd);
        return n < 0 ? "<read failed>" : std::string(buf, (size_t)n);
    }

    fs::path outer_, root_;
};

TEST_F(EfsTest, SetRootCreatesMissingTree) {
    auto deep = outer_ / "a" / "b" / "efs";
    ASSERT_EQ(efs_set_root(deep.c_str()), 0);
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_STREQ(efs_root(), deep.c_str());
}

TEST_F(EfsTest, RelativeAndAbsoluteSpellingsMeetAtOneFile) {
    ASSERT_EQ(efs_mkdir("nv", 0777), 0);
    ASSERT_EQ(efs_mkdir("/nv/item_files", 0777), 0);
    int fd = efs_open("nv/item_files/x", EFS_O_WRONLY | EFS_O_CREAT, 0660);
    ASSERT_GT(fd, 0);
    ASSERT_EQ(efs_write(fd, "hello", 5), 5);
    ASSERT_EQ(efs_close(fd), 0);

    for (const char *spelling :
         {"/nv/item_files/x", "nv/item_files/x", "//nv/./item_files//x", "/nv/other/../item_files/x"})
        EXPECT_EQ(ReadAll(spelling), "hello") << spelling;
    EXPECT_TRUE(fs::is_regular_file(root_ / "nv" / "item_files" / "x"));
}

TEST_F(EfsTest, DotDotAboveRootIsRefusedAndNothingOutsideChanges) {
    auto before = OuterEntries();
    struct efs_stat st;
    for (const char *p : {"../escape", "/../escape", "a/../../escape", "/nv/../../escape", ".."}) {
        SCOPED_TRACE(p);
        EXPECT_EQ(efs_open(p, EFS_O_WRONLY | EFS_O_CREAT, 0666), -1);
        EXPECT_EQ(efs_errno(), EFS_EACCES);
        EXPECT_EQ(efs_mkdir(p, 0777), -1);
        EXPECT_EQ(efs_stat(p, &st), -1);
        EXPECT_EQ(efs_fopen(p, "w"), nullptr);
    }
    EXPECT_EQ(efs_unlink("../victim"), -1);
    EXPECT_EQ(efs_truncate("/../victim", 0), -1);
    int fd = efs_open("inside", EFS_O_WRONLY | EFS_O_CREAT, 0666);
    ASSERT_GT(fd, 0);
    efs_close(fd);
    EXPECT_EQ(efs_rename("inside", "../moved"), -1);
    EXPECT_EQ(efs_rename("../victim", "stolen"), -1);

    EXPECT_EQ(OuterEntries(), before);
    EXPECT_EQ(ReadOuterVictim(), "keep");
}

TEST_F(EfsTest, SymlinksLeadingOutOfTheRootAreRefused) {
    auto before = OuterEntries();
    fs::create_directory_symlink(outer_, root_ / "dirlink");
    fs::create_symlink(outer_ / "victim", root_ / "filelink");

    EXPECT_EQ(efs_open("dirlink/new", EFS_O_WRONLY | EFS_O_CREAT, 0666), -1);
    EXPECT_EQ(efs_errno(), EFS_ELOOP);
    EXPECT_EQ(efs_open("filelink", EFS_O_RDWR | EFS_O_TRUNC, 0), -1);
    EXPECT_EQ(efs_errno(), EFS_ELOOP);
    EXPECT_EQ(efs_mkdir("/dirlink/d", 0777), -1);
    EXPECT_EQ(efs_opendir("dirlink"), nullptr);
    EXPECT_EQ(efs_unlink("dirlink/victim"), -1);
    EXPECT_EQ(efs_truncate("filelink", 0), -1);
    EXPECT_EQ(efs_fopen("filelink", "a"), nullptr);

    EXPECT_EQ(OuterEntries(), before);
    EXPECT_EQ(ReadOuterVictim(), "keep");
}

TEST_F(EfsTest, DirectoriesAndFilesStayUsableWhateverModeIsNamed) {
    ASSERT_EQ(efs_mkdir("d", 0666), 0);
    int fd = efs_open("d/f", EFS_O_WRONLY | EFS_O_CREAT, 0);
    ASSERT_GT(fd, 0);
    efs_close(fd);
    EXPECT_EQ(ReadAll("d/f"), "");
    struct efs_stat st;
    ASSERT_EQ(efs_stat("d", &st), 0);
    EXPECT_EQ(st.st_mode & EFS_S_IFMT, (uint32_t)EFS_S_IFDIR);
    EXPECT_EQ(st.st_mode & 0700, 0700u);
    EXPECT_EQ(efs_mkdir("d", 0777), -1);
    EXPECT_EQ(efs_errno(), EFS_EEXIST);
}

TEST_F(EfsTest, OpeningADirectoryAsAFileIsRefused) {
    ASSERT_EQ(efs_mkdir("d", 0777), 0);
    EXPECT_EQ(efs_open("d", EFS_O_RDONLY, 0), -1);
    EXPECT_EQ(efs_errno(), EFS_EISDIR);
    EXPECT_EQ(efs_open("/", EFS_O_RDONLY, 0), -1);
}

TEST_F(EfsTest, ErrorValueIsKeptPerThread) {
    EXPECT_EQ(efs_open("missing", EFS_O_RDONLY, 0), -1);
    ASSERT_EQ(efs_errno(), EFS_ENOENT);
    std::thread([] {
        EXPECT_EQ(efs_close(77), -1);
        EXPECT_EQ(efs_errno(), EFS_EBADF);
    }).join();
    EXPECT_EQ(efs_errno(), EFS_ENOENT);
}

TEST_F(EfsTest, StreamsReadLinesOfAtMostNMinusOne) {
    EFS_FILE *f = efs_fopen("/s.txt", "w+");
    ASSERT_NE(f, nullptr);
    EXPECT_GE(efs_fprintf(f, "abcdef\n%d\n", 42), 0);
    ASSERT_EQ(efs_fseek(f, 0, EFS_SEEK_SET), 0);
    char buf[8];
    ASSERT_NE(efs_fgets(buf, 4, f), nullptr);
    EXPECT_STREQ(buf, "abc");
    ASSERT_NE(efs_fgets(buf, sizeof buf, f), nullptr);
    EXPECT_STREQ(buf, "def\n");
    ASSERT_NE(efs_fgets(buf, sizeof buf, f), nullptr);
    EXPECT_STREQ(buf, "42\n");
    EXPECT_EQ(efs_fgets(buf, sizeof buf, f), nullptr);
    EXPECT_EQ(efs_fclose(f), 0);
    EXPECT_EQ(efs_fopen("/s.txt", "rw"), nullptr);
    EXPECT_EQ(efs_errno(), EFS_EINVAL);
}

TEST_F(EfsTest, DescriptorsStartAtOneAndClosedOnesAreRefused) {
    int fd = efs_open("f", EFS_O_RDWR | EFS_O_CREAT, 0660);
    ASSERT_GE(fd, 1);
    ASSERT_EQ(efs_close(fd), 0);
    char c;
    EXPECT_EQ(efs_read(fd, &c, 1), -1);
    EXPECT_EQ(efs_errno(), EFS_EBADF);
    EXPECT_EQ(efs_close(fd), -1);
    EXPECT_EQ(efs_close(0), -1);
}

TEST_F(EfsTest, ReplaceWritesTheWholeFileThroughATemporaryOneInTheSameFolder) {
    ASSERT_EQ(efs_mkdir("/mod", 0777), 0);
    ASSERT_EQ(efs_replace("/mod/appcfg.ini", "first version\n", 14, 0660), 0);
    ASSERT_EQ(efs_replace("mod/appcfg.ini", "second\n", 7, 0660), 0);
    EXPECT_EQ(ReadAll("/mod/appcfg.ini"), "second\n");
    EXPECT_EQ(fs::file_size(root_ / "mod/appcfg.ini"), 7u);
    EXPECT_FALSE(fs::exists(root_ / ("mod/appcfg.ini" EFS_TEMP_SUFFIX)))
        << "the temporary file is renamed away";
    ASSERT_EQ(efs_replace("/mod/empty", "", 0, 0600), 0);
    EXPECT_EQ(fs::file_size(root_ / "mod/empty"), 0u);

    // Refused replacements leave what was there.
    struct Case {
        const char *path;
        int err;
    };
    for (const Case &c :
         {Case{"/mod", EFS_EISDIR}, Case{"../victim", EFS_EACCES}, Case{"/none/x", EFS_ENOENT}}) {
        EXPECT_EQ(efs_replace(c.path, "x", 1, 0600), -1) << c.path;
        EXPECT_EQ(efs_errno(), c.err) << c.path;
    }
    EXPECT_EQ(ReadOuterVictim(), "keep");
    EXPECT_EQ(ReadAll("/mod/appcfg.ini"), "second\n");

    std::string host = (outer_ / "modem_state").string();
    ASSERT_EQ(efs_host_replace(host.c_str(), "abc", 3, 0600), 0);
    EXPECT_EQ(fs::file_size(host), 3u);
    EXPECT_EQ(fs::status(host).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(efs_host_replace((outer_ / "none/x").c_str(), "abc", 3, 0600), -1);
}

TEST_F(EfsTest, AFailedOrCutReplacementLeavesTheOldFileAndACutStopsEveryChangeUntilTheNextMount) {
    const std::string tmp = (root_ / ("cfg" EFS_TEMP_SUFFIX)).string();
    struct Case {
        int step;
        int cut;
        const char *left;  // what the temporary file holds after the fault, or nullptr
    };
    const Case cases[] = {
        {EFS_STEP_WRITE, 0, nullptr}, {EFS_STEP_FSYNC, 0, nullptr},    {EFS_STEP_RENAME, 0, nullptr},
        {EFS_STEP_WRITE, 1, "new-"},  {EFS_STEP_FSYNC, 1, "new-data"}, {EFS_STEP_RENAME, 1, "new-data"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("step " + std::to_string(c.step) + " cut " + std::to_string(c.cut));
        ASSERT_EQ(efs_replace("cfg", "old", 3, 0600), 0);
        efs_ctl_fail_after(c.step, 0, c.cut);
        EXPECT_EQ(efs_replace("cfg", "new-data", 8, 0600), -1);
        EXPECT_EQ(efs_errno(), EFS_EIO);
        EXPECT_EQ(efs_ctl_fault_armed(), 0);
        EXPECT_EQ(ReadAll("cfg"), "old");
        if (c.left) {
            std::ifstream in(tmp, std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.left);
            // As after a kill: nothing changes any more.
            EXPECT_EQ(efs_replace("cfg", "other", 5, 0600), -1);
            EXPECT_EQ(efs_unlink("cfg"), -1);
            EXPECT_EQ(efs_open("f", EFS_O_WRONLY | EFS_O_CREAT, 0600), -1);
            EXPECT_EQ(efs_mkdir("d", 0700), -1);
            EXPECT_EQ(efs_errno(), EFS_EIO);
            EXPECT_EQ(ReadAll("cfg"), "old");
            ASSERT_EQ(efs_set_root(root_.c_str()), 0);
        }
        EXPECT_FALSE(fs::exists(tmp));
        ASSERT_EQ(efs_replace("cfg", "new-data", 8, 0600), 0);
        EXPECT_EQ(ReadAll("cfg"), "new-data");
    }

    // The n-th plain write: the ones before it land whole, a cut one half.
    int fd = efs_open("log", EFS_O_WRONLY | EFS_O_CREAT | EFS_O_TRUNC, 0600);
    ASSERT_GE(fd, 1);
    efs_ctl_fail_after(EFS_STEP_WRITE, 1, 1);
    EXPECT_EQ(efs_write(fd, "abcd", 4), 4);
    EXPECT_EQ(efs_ctl_fault_armed(), 1);
    EXPECT_EQ(efs_write(fd, "efgh", 4), -1);
    EXPECT_EQ(efs_write(fd, "ijkl", 4), -1);
    efs_close(fd);
    EXPECT_EQ(ReadAll("log"), "abcdef");
    ASSERT_EQ(efs_set_root(root_.c_str()), 0);
    // Disarmed: renames go through.
    efs_ctl_fail_after(EFS_STEP_RENAME, 0, 0);
    EXPECT_EQ(efs_rename("log", "log2"), -1);
    efs_ctl_fail_after(EFS_STEP_RENAME, -1, 0);
    EXPECT_EQ(efs_rename("log", "log2"), 0);
}

TEST_F(EfsTest, MountingRemovesTemporaryFilesAndFoldersOnly) {
    fs::create_directories(root_ / "a/b" / ("big" EFS_TEMP_SUFFIX));
    for (const char *f : {"a/x" EFS_TEMP_SUFFIX, "a/b/y" EFS_TEMP_SUFFIX, "a/b/big" EFS_TEMP_SUFFIX "/0000",
                          "a/keep.tmp", "a/b/keep", EFS_TEMP_SUFFIX})
        std::ofstream(root_ / f) << "x";
    fs::create_symlink(outer_ / "victim", root_ / ("link" EFS_TEMP_SUFFIX));
    ASSERT_EQ(efs_set_root(root_.c_str()), 0);
    std::set<std::string> left;
    for (auto &e : fs::recursive_directory_iterator(root_))
        left.insert(e.path().lexically_relative(root_).string());
    // A name that is the suffix alone is nobody's temporary file.
    EXPECT_EQ(left, (std::set<std::string>{"a", "a/b", "a/keep.tmp", "a/b/keep", EFS_TEMP_SUFFIX}));
    EXPECT_EQ(ReadOuterVictim(), "keep");

    // Host stores: the folder itself, or its whole tree.
    fs::create_directories(outer_ / "st/sub");
    for (const char *f : {"st/s" EFS_TEMP_SUFFIX, "st/sub/t" EFS_TEMP_SUFFIX})
        std::ofstream(outer_ / f) << "x";
    ASSERT_EQ(efs_host_remove_temps((outer_ / "st").c_str(), 0), 0);
    EXPECT_FALSE(fs::exists(outer_ / ("st/s" EFS_TEMP_SUFFIX)));
    EXPECT_TRUE(fs::exists(outer_ / ("st/sub/t" EFS_TEMP_SUFFIX)));
    ASSERT_EQ(efs_host_remove_temps((outer_ / "st").c_str(), 1), 0);
    EXPECT_FALSE(fs::exists(outer_ / ("st/sub/t" EFS_TEMP_SUFFIX)));
    EXPECT_EQ(efs_host_remove_temps((outer_ / "none").c_str(), 1), -1);
}

TEST_F(EfsTest, TheChangeCountRisesWithEveryStepThatCanChangeAFile) {
    const std::string data = "x";
    ASSERT_EQ(efs_replace("a", data.data(), data.size(), 0600), 0);
    int fd = efs_open("a", EFS_O_RDONLY, 0);
    ASSERT_GT(fd, 0);
    char c;
    struct efs_stat st;
    uint64_t before = efs_change_count();
    EXPECT_EQ(efs_read(fd, &c, 1), 1);
    EXPECT_EQ(efs_fstat(fd, &st), 0);
    EXPECT_EQ(efs_stat("a", &st), 0);
    EXPECT_EQ(efs_change_count(), before) << "reads change nothing";
    struct Step {
        const char *what;
        std::function<bool()> run;
    };
    const Step steps[] = {
        {"close", [&] { return efs_close(fd) == 0; }},
        {"open to write", [&] { return (fd = efs_open("a", EFS_O_WRONLY, 0)) > 0; }},
        {"truncate", [&] { return efs_ftruncate(fd, 0) == 0; }},
        {"replace", [&] { return efs_replace("a", data.data(), data.size(), 0600) == 0; }},
        {"rename", [&] { return efs_rename("a", "b") == 0; }},
        {"unlink", [&] { return efs_unlink("b") == 0; }},
        {"new root", [&] { return efs_set_root(root_.c_str()) == 0; }},
    };
    for (const Step &s : steps) {
        before = efs_change_count();
        ASSERT_TRUE(s.run()) << s.what;
        EXPECT_GT(efs_change_count(), before) << s.what;
    }
    efs_close(fd);
}

// A kept descriptor: the same one while its file stays, a new one on the
// file that replaced or followed a removed one, and on a new root.
TEST_F(EfsTest, AKeptFileFollowsTheFileThatNowHasTheName) {
    EfsKeptFile kept;
    auto put = [](const std::string &text) { return efs_replace("f", text.data(), text.size(), 0600) == 0; };
    auto read_kept = [&] {
        struct efs_stat st;
        int fd = kept.get("f", EFS_O_RDONLY, 0, &st);
        if (fd <= 0) return std::string("<none>");
        char buf[16];
        long n = efs_read(fd, buf, sizeof buf);
        efs_lseek(fd, 0, EFS_SEEK_SET);
        return n < 0 ? std::string("<failed>") : std::string(buf, size_t(n));
    };
    EXPECT_EQ(read_kept(), "<none>");
    ASSERT_TRUE(put("one"));
    struct efs_stat st;
    int fd = kept.get("f", EFS_O_RDONLY, 0, &st);
    EXPECT_EQ(kept.get("f", EFS_O_RDONLY, 0, &st), fd);
    EXPECT_EQ(st.st_size, 3);
    ASSERT_TRUE(put("two!"));
    EXPECT_EQ(read_kept(), "two!");
    ASSERT_EQ(efs_unlink("f"), 0);
    EXPECT_EQ(read_kept(), "<none>");
    ASSERT_TRUE(put("three"));
    EXPECT_EQ(read_kept(), "three");
    const std::string other = (outer_ / "other").string();
    ASSERT_EQ(efs_set_root(other.c_str()), 0);
    ASSERT_TRUE(put("other root"));
    EXPECT_EQ(read_kept(), "other root");
    EXPECT_EQ(kept.root(), other);
}

}  // namespace
