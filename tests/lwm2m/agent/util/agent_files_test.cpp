// The agent's file helpers on a temporary file-system root.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "lwm2m/agent/util/agent_files.h"
#include "platform/efs/efs.h"

namespace fs = std::filesystem;

namespace {

// Runs the agent's file helpers on a file-system root inside a fresh temporary directory, so a
// result can be checked through the helpers and on the host file itself. put and get go through
// the helpers under test, while host_put and host_read go round them to prepare or inspect
// content. A failing rename is armed through a process-wide switch, which the tests turn off after
// use and TearDown turns off again. In these calls 0 means success or yes, -1 a failed operation
// and -2 mostly a refused argument.
class AgentFiles : public ::testing::Test {
   protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable
        // array, and root_ may be taken from it only after the call.
        char tmpl[] = "/tmp/agent_files_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        ASSERT_EQ(efs_set_root((root_ + "/efs").c_str()), 0);
    }
    void TearDown() override {
        // A test that stops at a failed ASSERT while the rename failure is armed would pass the
        // failure on to the next test; -1 disarms it.
        efs_ctl_fail_after(EFS_STEP_RENAME, -1, 0);
        fs::remove_all(root_);
    }
    std::string host(const std::string &p) const { return root_ + "/efs/" + p; }
    // A file that cannot be opened reads as "", so an empty result alone does not prove that the
    // file exists.
    std::string host_read(const std::string &p) const {
        std::ifstream in(host(p), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    void host_put(const std::string &p, const std::string &content) const {
        fs::create_directories(fs::path(host(p)).parent_path());
        // The temporary stream closes at the end of this statement, so the content is written out
        // before the next helper call. It would not make missing directories, hence the line
        // above.
        std::ofstream(host(p), std::ios::binary) << content;
    }
    static int put(const char *path, const std::string &s, int append = 0) {
        zavel_lwm2m_generic_data d{};
        // With an empty s the buffer is left as initialised, size 0, and the file helper has to
        // cope with exactly that.
        if (!s.empty()) zavel_lwm2m_utils_generic_data_set(__FILE__, __LINE__, &d, s.data(), s.size(), 0);
        int rc = zavel_lwm2m_utils_files_setContentOnFileAsValue(path, &d, append);
        zavel_lwm2m_utils_generic_data_reset(__FILE__, __LINE__, &d);
        return rc;
    }
    static int get(const char *path, std::string &out) {
        zavel_lwm2m_generic_data d{};
        int rc = zavel_lwm2m_utils_files_getContentFromFileAsValue(path, &d);
        // out has to be filled before the reset, since d owns the bytes. It is assigned after a
        // failure too, so an old value in out cannot pass for a result.
        out.assign(reinterpret_cast<const char *>(d.bytes), d.size);
        zavel_lwm2m_utils_generic_data_reset(__FILE__, __LINE__, &d);
        return rc;
    }
    std::string root_;
};

TEST_F(AgentFiles, WriteAppendReadAndTheirLimits) {
    EXPECT_EQ(put("lwm2m/VZW/config/x", "abc"), 0);  // directories made
    EXPECT_EQ(put("lwm2m/VZW/config/x", "de", 1), 0);
    std::string got;
    EXPECT_EQ(get("lwm2m/VZW/config/x", got), 0);
    EXPECT_EQ(got, "abcde");
    EXPECT_EQ(zavel_lwm2m_utils_files_get_size("lwm2m/VZW/config/x"), 5);

    EXPECT_EQ(put("lwm2m/empty", ""), 0);  // an empty buffer gives an empty file
    EXPECT_EQ(zavel_lwm2m_utils_files_is_regular_file("lwm2m/empty"), 0);
    // The old text shows that reading an empty file replaces the output instead of leaving it
    // alone.
    got = "stale";
    EXPECT_EQ(get("lwm2m/empty", got), 0);
    EXPECT_EQ(got, "");

    // "lwm2m/" has 6 characters, so p112 is 6 + 106 = 112 long, the longest path accepted here;
    // one more character gives -2.
    std::string p112 = "lwm2m/" + std::string(106, 'a'), p113 = p112 + "b";
    EXPECT_EQ(put(p112.c_str(), "x"), 0);
    EXPECT_EQ(put(p113.c_str(), "x"), -2);
    EXPECT_EQ(zavel_lwm2m_utils_files_setContentOnFileAsValue("lwm2m/y", nullptr, 0), -2);

    EXPECT_EQ(get("lwm2m/missing", got), -1);
    EXPECT_EQ(zavel_lwm2m_utils_files_getContentFromFileAsValue(nullptr, nullptr), -2);
    // Written from the host because a buffer refuses 6145 bytes and put ignores that result, which
    // would leave an empty file. The read limit is 6144: one byte more gives -1.
    host_put("lwm2m/big", std::string(6145, 'z'));
    EXPECT_EQ(get("lwm2m/big", got), -1);
    host_put("lwm2m/fits", std::string(6144, 'z'));
    EXPECT_EQ(get("lwm2m/fits", got), 0);
    EXPECT_EQ(got.size(), 6144u);
}

TEST_F(AgentFiles, AFailedRewriteKeepsThePreviousFile) {
    ASSERT_EQ(put("lwm2m/ATT/config/dtls_timeout", "30"), 0);
    // With the count at 0 the next rename fails. A helper that wrote straight into the existing
    // file would not notice the failure, or would have lost "30" already.
    efs_ctl_fail_after(EFS_STEP_RENAME, 0, 0);
    EXPECT_EQ(put("lwm2m/ATT/config/dtls_timeout", "5000"), -1);
    efs_ctl_fail_after(EFS_STEP_RENAME, -1, 0);
    EXPECT_EQ(host_read("lwm2m/ATT/config/dtls_timeout"), "30");

    // The same for a copy onto an existing file.
    host_put("lwm2m/src", std::string(10000, 'q'));
    // The rename failure must be off by now, since this write of "old" has to succeed before the
    // copy is made to fail.
    ASSERT_EQ(put("lwm2m/dst", "old"), 0);
    efs_ctl_fail_after(EFS_STEP_RENAME, 0, 0);
    EXPECT_EQ(zavel_lwm2m_utils_files_copy("lwm2m/src", "lwm2m/dst"), -1);
    efs_ctl_fail_after(EFS_STEP_RENAME, -1, 0);
    EXPECT_EQ(host_read("lwm2m/dst"), "old");
    EXPECT_EQ(zavel_lwm2m_utils_files_copy("lwm2m/src", "lwm2m/dst"), 0);
    // 10000 bytes is more than the 6144 a value read allows, so the copy is not bound by that
    // limit, and the check has to read from the host.
    EXPECT_EQ(host_read("lwm2m/dst"), std::string(10000, 'q'));
    // Copying a file onto itself is an argument error, -2, while a missing source is a failed
    // operation, -1.
    EXPECT_EQ(zavel_lwm2m_utils_files_copy("lwm2m/dst", "lwm2m/dst"), -2);
    EXPECT_EQ(zavel_lwm2m_utils_files_copy("lwm2m/nothing", "lwm2m/dst"), -1);
}

TEST_F(AgentFiles, PathSplitCreateAndRemove) {
    struct Case {
        std::string path;
        int rc;
        const char *dir, *name;
    };
    // The directory part keeps its trailing slash and may have 31 characters: 30 letters and the
    // slash pass, 31 letters and the slash give -1. A path without a slash is all name, with an
    // empty directory.
    const Case cases[] = {
        {"lwm2m/VZW/srv_cfg", 0, "lwm2m/VZW/", "srv_cfg"},
        {"carrier", 0, "", "carrier"},
        {std::string(31, 'd').replace(30, 1, "/") + "n", 0, "", ""},
        {std::string(32, 'd').replace(31, 1, "/") + "n", -1, "", ""},
        {"d/" + std::string(80, 'n'), -1, "", ""},
        {"", -1, "", ""},
    };
    for (const Case &c : cases) {
        zavel_lwm2m_dir_split s;
        EXPECT_EQ(zavel_lwm2m_utils_files_get_dir(c.path.c_str(), &s), c.rc) << c.path;
        // Rows with an empty expected directory check the return code only; this covers "carrier"
        // and the 31-character row.
        if (c.rc == 0 && c.dir[0]) {
            EXPECT_STREQ(s.dir, c.dir);
            EXPECT_STREQ(s.name, c.name);
        }
    }
    // lwm2m/TMO does not exist yet, so create has to make the directory as well as the file.
    EXPECT_EQ(zavel_lwm2m_utils_files_create("lwm2m/TMO/marker"), 0);
    EXPECT_EQ(zavel_lwm2m_utils_files_is_regular_file("lwm2m/TMO/marker"), 0);
    EXPECT_EQ(zavel_lwm2m_utils_files_is_directory("lwm2m/TMO"), 0);
    EXPECT_EQ(zavel_lwm2m_utils_files_remove("."), -1);
    EXPECT_EQ(zavel_lwm2m_utils_files_remove(".."), -1);
    EXPECT_EQ(zavel_lwm2m_utils_files_remove("lwm2m/TMO/marker"), 0);
    // The size of -1 confirms that the file is gone, so the second remove really meets a missing
    // file and still gives 0.
    EXPECT_EQ(file_size_get("lwm2m/TMO/marker"), -1);
    EXPECT_EQ(zavel_lwm2m_utils_files_remove("lwm2m/TMO/marker"), 0);  // already gone
}

TEST_F(AgentFiles, DirectoryScanAndRemovers) {
    host_put("lwm2m/DCM/a", "1");
    host_put("lwm2m/DCM/b", "2");
    host_put("lwm2m/DCM/sub/c", "3");
    Lwm2mList *names = zavel_lwm2m_utils_files_scan_dir("lwm2m/DCM", 1);
    ASSERT_NE(names, nullptr);
    std::set<std::string> got;
    // The list is a ring whose head carries no entry: the walk starts behind the head and ends on
    // coming back to it. An empty ring would give no rounds.
    for (Lwm2mList *n = names->next; n != names; n = n->next)
        got.insert(Lwm2mList_As<zavel_lwm2m_scan_node>(n)->text);
    zavel_lwm2m_utils_files_deleteScanInfo(names);
    // Comparing sets leaves the scan order open. The subdirectory sub is not among the names.
    EXPECT_EQ(got, (std::set<std::string>{"a", "b"}));
    // A missing directory gives null, not an empty ring, so callers have to test for null before
    // they walk.
    EXPECT_EQ(zavel_lwm2m_utils_files_scan_dir("lwm2m/none", 1), nullptr);

    // Keeping the directory: only its files go.
    EXPECT_EQ(zavel_lwm2m_utils_files_removeDirFromEfs("lwm2m/DCM", 1), 0);
    EXPECT_FALSE(fs::exists(host("lwm2m/DCM/a")));
    EXPECT_TRUE(fs::exists(host("lwm2m/DCM/sub/c")));
    // The directory itself cannot go while it holds a subdirectory.
    EXPECT_EQ(zavel_lwm2m_utils_files_removeDirFromEfs("lwm2m/DCM", 0), -1);

    // The tree remover descends, and removes a link without following it.
    host_put("outside/keep", "k");
    host_put("lwm2m/ZVL/CUR/x/y", "1");
    // The link's target lies outside the removed tree but still under the test's root, so a
    // remover that followed it would delete outside/keep and nothing beyond the temporary
    // directory.
    fs::create_directory_symlink(host("outside"), host("lwm2m/ZVL/CUR/link"));
    EXPECT_EQ(zavel_lwm2m_utils_files_remove_tree("lwm2m/ZVL/CUR"), 0);
    EXPECT_FALSE(fs::exists(host("lwm2m/ZVL/CUR")));
    EXPECT_TRUE(fs::exists(host("outside/keep")));
    EXPECT_EQ(zavel_lwm2m_utils_files_remove_tree("lwm2m/ZVL/none"), 0);
}

}  // namespace
