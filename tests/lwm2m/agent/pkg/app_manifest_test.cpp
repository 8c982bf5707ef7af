// Application manifests: parsing with the refusals that keep a package
// inside its directories, and installs that replace a file only once the
// new copy is whole.
#include "lwm2m/agent/pkg/app_manifest.h"

#include <gtest/gtest.h>

#include <string>

#include "bench/firmware_bench.h"
#include "ovra/ovra_trace.h"
#include "platform/efs/efs.h"

using namespace std::chrono_literals;

namespace {

const std::string kSum(64, 'a');
const std::string kSumUpper = "00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff";

std::string entry(const std::string &dest, const std::string &type = "main app",
                  const std::string &src = "app.bin") {
    return R"({"dest":")" + dest + R"(","type":")" + type + R"(","src":")" + src +
           R"(","size":12,"checksum":")" + kSum + R"("})";
}

std::string manifest(const std::string &lists, const std::string &checksum = kSumUpper) {
    return R"({"name":"demo","version":"1.2","executable_baseline":"base","baseUrl":"http://h/p",)"
           R"("package_checksum":")" +
           checksum + R"(")" + (lists.empty() ? "" : "," + lists) + "}";
}

class AppManifest : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_TRUE(fw.boot());
        ovra_trace_enable_all(1);
    }
    void TearDown() override { appManifest_deleteInfo(&m); }
    int parse(const std::string &text) {
        return zavel_lwm2m_utils_appManifest_parse(text.data(), uint32_t(text.size()), &m);
    }
    std::string read(const std::string &path) {
        FILE *f = fopen(fw.host_path(path).c_str(), "rb");
        if (!f) return "<missing>";
        std::string s(256, '\0');
        s.resize(fread(s.data(), 1, s.size(), f));
        fclose(f);
        return s;
    }
    FirmwareBench fw;
    zavel_lwm2m_app_manifest m{};
};

TEST_F(AppManifest, ParsesEveryListAndAcceptsAShortUninstallEntry) {
    std::string text = manifest(
        R"("credentials":{"u":"x"},"files":[)" + entry("app.bin") + "," +
        entry("app.ini", "config", "app.ini") +
        R"(],"uninstall_files":[{"dest":"old.bin","type":"config","src":"old.bin"}],"lwm2m_objects":[)" +
        entry("obj.xml", "lwm2m object", "obj.xml") + "]");
    ASSERT_EQ(parse(text), 0);
    EXPECT_STREQ(m.name, "demo");
    EXPECT_STREQ(m.base_url, "http://h/p");
    EXPECT_EQ(m.package_checksum[0], 0x00);
    EXPECT_EQ(m.package_checksum[5], 0x55);
    EXPECT_EQ(m.package_checksum[10], 0xaa);
    ASSERT_EQ(m.files_count, 2u);
    EXPECT_EQ(m.files[0].type, ZAVEL_APP_FILE_MAIN_APP);
    EXPECT_EQ(m.files[1].type, ZAVEL_APP_FILE_CONFIG);
    EXPECT_EQ(m.files[0].size, 12);
    EXPECT_EQ(m.files[0].checksum[31], 0xaa);
    ASSERT_EQ(m.uninstall_files_count, 1u);
    EXPECT_STREQ(m.uninstall_files[0].src, "old.bin");
    ASSERT_EQ(m.lwm2m_objects_count, 1u);
    EXPECT_EQ(m.lwm2m_objects[0].type, ZAVEL_APP_FILE_LWM2M_OBJECT);
    EXPECT_STREQ(zavel_lwm2m_utils_appManifest_get_main_app(&m), "app.bin");
    EXPECT_TRUE(fw.wait_for_log("WARNING: credentials not supported", 2s));
}

TEST_F(AppManifest, RefusesBadManifestsAndLeavesAClearedRecord) {
    std::string many = "[";
    for (int k = 0; k < 520; k++) many += (k ? ",1" : "1");
    many += "]";
    struct Case {
        std::string text;
        const char *log;
    };
    const Case cases[] = {
        {manifest(""), "No files found in Manifest"},
        {manifest(R"("files":[])"), "No files found in Manifest"},
        {manifest(R"("files":)" + entry("a")), "ERROR: files expected a list"},
        {manifest(R"("files":[1])"), "ERROR: files expected to contain JSON objects"},
        {manifest(R"("files":[)" + entry("a") + "]", std::string(63, 'a')),
         "package_checksum unexpected size 63 (instead of 64)"},
        {manifest(R"("files":[)" + entry("a") + "]", std::string(65, 'a')),
         "package_checksum unexpected size 65 (instead of 64)"},
        {manifest(R"("files":[)" + entry("a") + "]", std::string(63, 'a') + "g"),
         "package_checksum unable to convert from hex"},
        {manifest(R"("files":[)" + entry("../x") + "]"), "WARNING: dest refused: ../x"},
        {manifest(R"("files":[)" + entry("/x") + "]"), "WARNING: dest refused: /x"},
        {manifest(R"("files":[)" + entry("a/../../x") + "]"), "WARNING: dest refused: a/../../x"},
        {manifest(R"("files":[)" + entry("a", "main app", "../../etc/x") + "]"), "WARNING: src refused"},
        {manifest(R"("lwm2m_objects":[)" + entry("a", "script") + "]"), "WARNING: type unknown"},
        {manifest(R"("files":[{"dest":"a","type":"config","src":"a"}])"),
         "WARNING: size expected a primitive"},
        {manifest(R"("uninstall_files":[{"type":"config"}])"), "ERROR: dest not found"},
        {manifest(R"("files":[)" + entry("a") + "]," + R"("x":)" + many),
         "ERROR: deserialising JSON, malformed"},
        {R"(["name"])", "ERROR: deserialising JSON, root object not found"},
        {R"({"name":1})", "ERROR: name expected a string"},
        {R"({"name":"a","version":"b","executable_baseline":"c"})", "ERROR: baseUrl not found"},
    };
    for (const Case &c : cases) {
        int before = fw.log_count(c.log);
        EXPECT_EQ(parse(c.text), -1) << c.log;
        EXPECT_EQ(m.name, nullptr) << c.log;
        EXPECT_EQ(m.files, nullptr) << c.log;
        EXPECT_TRUE(fw.wait_for_log(c.log, 2s) && fw.log_count(c.log) > before) << c.log;
    }
    // A manifest read from a file parses like the text.
    fw.put_file("/temp_app_dwnl/manifest.json", manifest(R"("files":[)" + entry("app.bin") + "]"));
    EXPECT_EQ(zavel_lwm2m_utils_appManifest_parse_file("/temp_app_dwnl/manifest.json", &m), 0);
    EXPECT_EQ(m.files_count, 1u);
}

TEST_F(AppManifest, InstallReplacesTheTargetOnlyWhenTheCopyIsWhole) {
    ASSERT_EQ(parse(manifest(R"("files":[)" + entry("app.bin") + R"(],"lwm2m_objects":[)" +
                             entry("obj.xml", "lwm2m object", "obj.xml") + "]")),
              0);
    fw.put_file("/mod/app.bin", "old");
    fw.put_file("/XML/keep", "");
    EXPECT_EQ(zavel_lwm2m_utils_appManifest_install_files(&m), -1);
    EXPECT_TRUE(fw.wait_for_log("temp_app_dwnl folder does not exist", 2s));
    fw.put_file("/temp_app_dwnl/app.bin", "new content");
    fw.put_file("/temp_app_dwnl/obj.xml", "<xml/>");

    // A write fault in the copy: the installed file stays, no temporary is left.
    efs_ctl_fail_after_here(EFS_STEP_WRITE, 0);
    EXPECT_EQ(zavel_lwm2m_utils_appManifest_install_files(&m), -1);
    efs_ctl_fail_after(EFS_STEP_WRITE, -1, 0);
    EXPECT_EQ(read("/mod/app.bin"), "old");
    EXPECT_FALSE(fw.file_exists("/mod/app.bin.inst"));
    EXPECT_TRUE(fw.file_exists("/temp_app_dwnl/app.bin"));
    // A failed rename over the target: the same.
    efs_ctl_fail_after_here(EFS_STEP_RENAME, 1);
    EXPECT_EQ(zavel_lwm2m_utils_appManifest_install_files(&m), -1);
    efs_ctl_fail_after(EFS_STEP_RENAME, -1, 0);
    EXPECT_EQ(read("/mod/app.bin"), "old");

    EXPECT_EQ(zavel_lwm2m_utils_appManifest_install_files(&m), 0);
    EXPECT_EQ(read("/mod/app.bin"), "new content");
    EXPECT_FALSE(fw.file_exists("/temp_app_dwnl/app.bin"));
    EXPECT_FALSE(fw.file_exists("/mod/app.bin.inst"));
    EXPECT_EQ(zavel_lwm2m_utils_appManifest_install_objects(&m), 0);
    EXPECT_EQ(read("/XML/obj.xml"), "<xml/>");
}

TEST_F(AppManifest, UninstallRemovesListedFilesAndSkipsMissingOnes) {
    ASSERT_EQ(parse(manifest(R"("uninstall_files":[{"dest":"a","type":"config","src":"gone.bin"},)"
                             R"({"dest":"b","type":"config","src":"old.bin"}])")),
              0);
    fw.put_file("/mod/old.bin", "x");
    fw.put_file("/mod/other.bin", "y");
    EXPECT_EQ(zavel_lwm2m_utils_appManifest_uninstall_files(&m), 0);
    EXPECT_FALSE(fw.file_exists("/mod/old.bin"));
    EXPECT_TRUE(fw.file_exists("/mod/other.bin"));
    // Without a main app entry nothing is stopped; an app that is not listed
    // is not running.
    EXPECT_EQ(zavel_lwm2m_utils_appManifest_stop_app(&m), 0);
    appManifest_deleteInfo(&m);
    ASSERT_EQ(parse(manifest(R"("files":[)" + entry("absent.bin") + "]")), 0);
    EXPECT_EQ(zavel_lwm2m_utils_appManifest_stop_app(&m), 0);
    EXPECT_TRUE(fw.wait_for_log("App handle not found, app not running", 2s));
}

}  // namespace
