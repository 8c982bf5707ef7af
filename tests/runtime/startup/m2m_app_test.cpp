#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/firmware_bench.h"

using namespace std::chrono_literals;

namespace {

// Every settings file that the reset marker asks to remove.
std::vector<std::string> settings_files() {
    std::vector<std::string> files = {"/settings/sntp/ntp.cfg", "/nv/item_files/zavel/socket_conf/TcpMaxWin",
                                      "/nv/item_files/zavel/socket_conf/custom_dns"};
    for (int id = 0; id < 3; id++)
        files.push_back("nv/item_files/zavel/http_conf/httpcfg_0" + std::to_string(id));
    for (const char *kind : {"sslseccfg_conf", "sslseccfg2_conf", "sslcfg_conf", "sslen_conf"}) {
        for (int id = 1; id <= 10; id++) {
            char name[64];
            snprintf(name, sizeof name, "/nv/item_files/zavel/ssl_conf/%s_%02d", kind, id);
            files.push_back(name);
        }
    }
    return files;
}

size_t pos(const std::string &log, const std::string &text) {
    size_t at = log.find(text);
    EXPECT_NE(at, std::string::npos) << "missing: " << text;
    return at;
}

TEST(M2mApp, BootsToTheMainLoopThroughEveryStepInOrder) {
    FirmwareBench fw;
    ASSERT_TRUE(fw.boot());
    ASSERT_TRUE(fw.wait_for_main_loop());
    ASSERT_TRUE(fw.wait_for_log("Cnt M2M main [0]", 5s)) << fw.diag_log();
    std::string log = fw.diag_log();

    // Services of this build run for real; the others say that they are absent.
    const char *order[] = {
        "m2m_app: start-up",
        "m2m_app: NV item service up",
        "m2m_app: ZQP listener up",
        "m2m_app: virtual serial devices up",
        "m2m_app: OS utility services up",
        "m2m_app: trace service up",
        "m2m_app: update agent boot check up",
        "m2m_app: application settings reset up",
        "m2m_app: service task up",
        "m2m_app: secure store up",
        "m2m_app: power-saving and real-time-clock state absent",
        "m2m_app: AT module registration up",
        "m2m_app: command list file removal up",
        "m2m_app: AT parser up",
        "m2m_app: customer-application manager up",
        "m2m_app: information service and software package version up",
        "m2m_app: start-up done",
        "m2m_app: low-power handling suspend absent",
        "Cnt M2M main [0]",
    };
    size_t last = 0;
    for (const char *text : order) {
        size_t at = pos(log, text);
        EXPECT_GE(at, last) << text << " out of order";
        last = at;
    }
    EXPECT_EQ(log.find("failed"), std::string::npos) << log;
    EXPECT_EQ(log.find("file does NOT exist"), std::string::npos) << "no reset without the marker";
}

TEST(M2mApp, MainLoopSleepsInKernelTime) {
    // Ten passes are ten seconds of kernel time.
    FirmwareBench fw(FirmwareBench::Options{.time_scale = 200});
    ASSERT_TRUE(fw.boot());
    ASSERT_TRUE(fw.wait_for_log("Cnt M2M main [10]", 10s)) << fw.diag_log();
    EXPECT_TRUE(fw.wait_for_log("m2m_app: heap used", 1s));
    EXPECT_EQ(fw.log_count("m2m_app: low-power handling suspend absent"), 1) << "absent loop steps log once";
}

TEST(M2mApp, ResetMarkerRemovesTheSettingsFilesThenTheMarker) {
    FirmwareBench fw;
    auto files = settings_files();
    for (const auto &f : files) fw.put_file(f, "x");
    // Files that the reset keeps.
    fw.put_file("/nv/item_files/zavel/ssl_conf/sslsecdata_conf_01", "keep");
    fw.put_file("/nv/item_files/zavel/ssl_conf/sslsecCA_conf_01", "keep");
    fw.put_file("/nv/item_files/zavel/profile/pIPRset_00", "keep");
    fw.put_file("apps_nvfiles_reset", "");
    fw.put_file("clac.txt", "+CLAC\r\n");

    ASSERT_TRUE(fw.boot());
    ASSERT_TRUE(fw.wait_for_main_loop());
    // A module may write its defaults again after the reset; the old content is gone.
    for (const auto &f : files) {
        std::ifstream in(fw.host_path(f), std::ios::binary);
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(!fw.file_exists(f) || content != "x") << f;
    }
    EXPECT_FALSE(fw.file_exists("apps_nvfiles_reset"));
    EXPECT_FALSE(fw.file_exists("clac.txt"));
    EXPECT_TRUE(fw.file_exists("/nv/item_files/zavel/ssl_conf/sslsecdata_conf_01"));
    EXPECT_TRUE(fw.file_exists("/nv/item_files/zavel/ssl_conf/sslsecCA_conf_01"));
    EXPECT_TRUE(fw.file_exists("/nv/item_files/zavel/profile/pIPRset_00"));
    EXPECT_TRUE(fw.wait_for_log("m2m_app: application settings reset up", 1s)) << fw.diag_log();
}

TEST(M2mApp, ResetMarkerWithMissingFilesLogsThemAndStillFinishes) {
    FirmwareBench fw;
    fw.put_file("apps_nvfiles_reset", "");
    fw.put_file("/nv/item_files/zavel/socket_conf/TcpMaxWin", "12345678");
    ASSERT_TRUE(fw.boot());
    ASSERT_TRUE(fw.wait_for_main_loop());
    std::string log = fw.diag_log();
    EXPECT_NE(log.find("[apps_nvfiles_reset] /settings/sntp/ntp.cfg file does NOT exist"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("TcpMaxWin file does NOT exist"), std::string::npos);
    // Removed by the reset; the socket module may write its default again.
    std::ifstream in(fw.host_path("/nv/item_files/zavel/socket_conf/TcpMaxWin"), std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(content, "12345678");
    EXPECT_FALSE(fw.file_exists("apps_nvfiles_reset"));
}

TEST(M2mApp, ResetMarkerStaysWhenAFileCannotBeRemoved) {
    FirmwareBench fw;
    fw.put_file("apps_nvfiles_reset", "");
    // A directory in place of the NTP file cannot be unlinked.
    fw.put_file("/settings/sntp/ntp.cfg/inner", "x");
    fw.put_file("/nv/item_files/zavel/socket_conf/custom_dns", "x");
    ASSERT_TRUE(fw.boot());
    ASSERT_TRUE(fw.wait_for_main_loop());
    std::string log = fw.diag_log();
    EXPECT_NE(log.find("delete failed, file: /settings/sntp/ntp.cfg"), std::string::npos) << log;
    EXPECT_NE(log.find("m2m_app: application settings reset failed"), std::string::npos) << log;
    // The other files are still removed; the marker is kept for the next start.
    EXPECT_FALSE(fw.file_exists("/nv/item_files/zavel/socket_conf/custom_dns"));
    EXPECT_TRUE(fw.file_exists("apps_nvfiles_reset"));
}

}  // namespace
