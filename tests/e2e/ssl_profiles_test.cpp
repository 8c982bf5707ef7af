// The SSL profile files across starts of the real program: a fresh root gets
// the default files, and the settings-reset marker brings a changed profile
// back to its defaults at the next start while the security-data flags stay.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/firmware_process.h"

using namespace std::chrono_literals;

namespace {

struct Root {
    std::string dir;
    Root() {
        char t[] = "/tmp/ssl_profiles_XXXXXX";
        dir = mkdtemp(t);
    }
    ~Root() { std::filesystem::remove_all(dir); }
    std::string efs(const std::string &p) const { return dir + "/efs/" + p; }
};

std::string conf(const char *kind, int id) {
    char b[96];
    snprintf(b, sizeof b, "nv/item_files/zavel/ssl_conf/%s_%02d", kind, id);
    return b;
}

// The n-th start on the root, until its main loop runs (the log is the root's).
void boot(const Root &root, int n) {
    FirmwareProcess fw({"--root", root.dir, "--time-scale", "20", "--uart1", "none"});
    ASSERT_TRUE(fw.wait_log_count("Cnt M2M main [0]", n, 30s)) << fw.log() << fw.err();
}

TEST(SslProfiles, ResetMarkerBringsTheDefaultsBackAtTheNextStart) {
    Root root;
    boot(root, 1);
    EXPECT_EQ(FirmwareProcess::read_file(root.efs(conf("sslseccfg2_conf", 10))),
              std::string("\x09\x0A\x04\0\0\0\x01\0\x01\0\x01\0", 12));
    EXPECT_EQ(FirmwareProcess::read_file(root.efs(conf("sslsecCA_conf", 1))),
              std::string("\x00\x01\x02\0\0\0", 6));

    std::ofstream(root.efs(conf("sslseccfg_conf", 1)), std::ios::binary).write("\x00\x01\x05\0\x02\0", 6);
    std::ofstream(root.efs(conf("sslsecdata_conf", 2)), std::ios::binary).write("\x01\x02\x02\0\0\0", 6);
    std::ofstream(root.efs("apps_nvfiles_reset")).put('\n');
    boot(root, 2);
    EXPECT_FALSE(std::filesystem::exists(root.efs("apps_nvfiles_reset")));
    EXPECT_EQ(FirmwareProcess::read_file(root.efs(conf("sslseccfg_conf", 1))),
              std::string("\x00\x01\0\0\0\0", 6));
    EXPECT_EQ(FirmwareProcess::read_file(root.efs(conf("sslsecdata_conf", 2))),
              std::string("\x01\x02\x02\0\0\0", 6));
}

}  // namespace
