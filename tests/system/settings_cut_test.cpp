// Settings files rewritten by AT commands, with the process cut (as by a kill)
// at each write, flush and rename of the rewrite: the file keeps its old
// content or gets the new one, never a short one; what the cut left behind
// goes at the next boot.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/at_terminal.h"
#include "bench/firmware_bench.h"
#include "clients/ntp/ntp_at_common.h"
#include "platform/efs/efs.h"
#include "security/ssl/ssl_profile_store.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Temporary files anywhere under dir.
std::vector<std::string> temps_under(const std::string &dir) {
    std::vector<std::string> out;
    std::string suffix = EFS_TEMP_SUFFIX;
    for (const auto &e : fs::recursive_directory_iterator(dir)) {
        std::string name = e.path().filename().string();
        if (name.size() > suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            out.push_back(e.path().string());
    }
    return out;
}

std::string ca_path() {
    char path[64] = {};
    atssl_utils_get_sec_data_path(1, ATSSL_DATA_CA_CERT, path, 63);
    return path;
}

std::string pem(const std::string &body) {
    return "-----BEGIN CERTIFICATE-----\n" + body + "\n-----END CERTIFICATE-----\n";
}

class SettingsCut : public ::testing::Test {
   protected:
    void TearDown() override { efs_ctl_fail_after(EFS_STEP_WRITE, -1, 0); }
    void boot() {
        // The customization that has #FPLMN.
        std::string scenario = fw.root() + "/scenario.ini";
        std::ofstream(scenario) << "[nv]\n50107 = \"ATT\"\n";
        fw.set_modem_file(scenario);
        ASSERT_TRUE(at_terminals_bind_mem());
        ASSERT_TRUE(fw.boot());
        ASSERT_TRUE(fw.wait_for_main_loop());
        ASSERT_EQ(run({"AT+CMEE=1\r", ""}), "OK");
    }
    struct Line {
        std::string text;
        std::string data;  // sent after the "> " prompt, ended with Ctrl-Z
    };
    // Sends a command and returns its final result: "OK", "ERROR" or "timeout".
    std::string run(const Line &l) {
        term.read_all(10ms, 200ms);
        EXPECT_TRUE(term.send(l.text));
        if (!l.data.empty()) {
            EXPECT_TRUE(term.expect(">", 5s)) << l.text << " got: " << term.pending();
            term.send(l.data + "\x1a");
        }
        auto until = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < until) {
            const std::string &p = term.pending();
            if (p.find("\r\nOK\r\n") != std::string::npos) return "OK";
            if (p.find("ERROR") != std::string::npos && p.rfind("\r\n") > p.find("ERROR")) return "ERROR";
            std::this_thread::sleep_for(5ms);
        }
        return "timeout";
    }
    std::string file(const std::string &fs_path) const { return slurp(fw.host_path(fs_path)); }

    FirmwareBench fw;
    AtTerminal term{1};
};

TEST_F(SettingsCut, ACutRewriteLeavesTheOldOrTheNewFileAndItsLeftoversGoAtBoot) {
    boot();
    ASSERT_EQ(run({"AT#SSLEN=1,1\r", ""}), "OK");
    struct Case {
        const char *what;
        std::string file;
        Line old_value, new_value;
    };
    const std::vector<Case> cases = {
        {"#HTTPCFG profile",
         "nv/item_files/zavel/http_conf/httpcfg_00",
         {"AT#HTTPCFG=0,\"old.example\",8080,0,\"ann\"\r", ""},
         {"AT#HTTPCFG=0,\"new.example\",9090,0,\"bob\"\r", ""}},
        {"#NTPCFG settings",
         NTP_AT_SETTINGS_FILE,
         {"AT#NTPCFG=1,1,5,\"/keys/old\"\r", ""},
         {"AT#NTPCFG=2,1,7,\"/keys/new\"\r", ""}},
        {"#FPLMN period", "/NET/FPLMN_period", {"AT#FPLMN=1,5\r", ""}, {"AT#FPLMN=1,17\r", ""}},
        {"#SSLSECDATA CA certificate",
         ca_path(),
         {"AT#SSLSECDATA=1,1,1," + std::to_string(pem(std::string(300, 'A')).size()) + "\r",
          pem(std::string(300, 'A'))},
         {"AT#SSLSECDATA=1,1,1," + std::to_string(pem(std::string(900, 'B')).size()) + "\r",
          pem(std::string(900, 'B'))}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Both contents, written cleanly, then back to the old one.
        ASSERT_EQ(run(c.old_value), "OK");
        const std::string old_bytes = file(c.file);
        ASSERT_EQ(run(c.new_value), "OK");
        const std::string new_bytes = file(c.file);
        ASSERT_FALSE(old_bytes.empty());
        ASSERT_NE(old_bytes, new_bytes);
        ASSERT_EQ(run(c.old_value), "OK");
        ASSERT_EQ(file(c.file), old_bytes);

        // Every write, flush and rename of the rewrite in turn.
        for (int step : {EFS_STEP_WRITE, EFS_STEP_FSYNC, EFS_STEP_RENAME}) {
            for (int n = 0; n < 8; n++) {
                SCOPED_TRACE("step " + std::to_string(step) + " #" + std::to_string(n));
                efs_ctl_fail_after(step, n, 1);
                run(c.new_value);
                bool struck = !efs_ctl_fault_armed();
                efs_ctl_fail_after(step, -1, 0);
                std::string now = file(c.file);
                EXPECT_TRUE(now == old_bytes || now == new_bytes)
                    << now.size() << " bytes, old " << old_bytes.size() << ", new " << new_bytes.size();
                // The next boot mounts the file system again: leftovers go.
                ASSERT_EQ(efs_set_root(fw.efs_path().c_str()), 0);
                EXPECT_EQ(temps_under(fw.efs_path()), std::vector<std::string>{});
                EXPECT_EQ(file(c.file), now);
                // Back to the old content for the next cut.
                run(c.new_value);
                ASSERT_EQ(run(c.old_value), "OK");
                ASSERT_EQ(file(c.file), old_bytes);
                if (!struck) break;  // the rewrite has no more steps of this kind
            }
        }
    }
}

TEST_F(SettingsCut, TemporaryFilesLeftByAKillAreRemovedAtBoot) {
    const std::string keep = "a user's file.tmp";
    fw.put_file("nv/item_files/zavel/http_conf/httpcfg_00" EFS_TEMP_SUFFIX, "half");
    fw.put_file("settings/sntp/ntp.cfg" EFS_TEMP_SUFFIX, "1,1");
    fw.put_file("mod/big.bin" EFS_TEMP_SUFFIX "/.lfs", "sector 1048576\n");  // a large download
    fw.put_file("mod/big.bin" EFS_TEMP_SUFFIX "/0000", std::string(4096, 'x'));
    fw.put_file("mod/" + keep, "mine");
    fw.put_file("mod/big.bin", "old download");
    fs::create_directories(fw.root() + "/modem/tz");
    for (const char *host :
         {"/modem/tz/seal.key" EFS_TEMP_SUFFIX, "/modem/pdp" EFS_TEMP_SUFFIX, "/rtc_offset" EFS_TEMP_SUFFIX})
        std::ofstream(fw.root() + host) << "junk";
    boot();
    EXPECT_EQ(temps_under(fw.root()), std::vector<std::string>{});
    EXPECT_EQ(file("mod/" + keep), "mine");
    EXPECT_EQ(file("mod/big.bin"), "old download");
}

}  // namespace
