// A delta package whose delta is a file-system record on the real program:
// this system's port has no file services, so the install life halts with
// "Agent RB Error" (exit 4), again on the next life, and "apps" stays as it
// was.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/firmware_process.h"
#include "e2e/fota/fota_install_fixture.h"
#include "tools/fota_delta/fota_fs.h"

using namespace std::chrono_literals;

namespace {

namespace fd = fota_delta;
constexpr size_t kApps = 8 * fota_e2e::kBlock;

void put(const std::filesystem::path &p, const std::string &text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

TEST(FotaDeltaFs, AFileSystemRecordHaltsTheInstall) {
    fota_e2e::Root root;
    const std::filesystem::path trees = root.path + "/trees";
    put(trees / "old/a.txt", "old text\n");
    put(trees / "new/a.txt", "new text\n");
    put(trees / "new/dir/b.txt", "another\n");
    fd::fs_delta d = fd::make_fs_delta((trees / "old").string(), (trees / "new").string());
    fota_pkg_tool::Entry e;
    e.partition = 1;  // "apps"
    e.agent_type = 2;
    for (uint32_t v : {d.ram, fota_e2e::kBlock, 1u})
        for (int i = 0; i < 4; i++) e.payload.push_back(uint8_t(v >> (8 * i)));
    e.payload.insert(e.payload.end(), d.chain.begin(), d.chain.end());
    const fota_e2e::Bytes before = fota_e2e::partition(root.path, "apps", kApps);
    fota_e2e::write_and_start(root.path, fota_pkg_tool::build({e}));
    for (int life = 0; life < 2; life++) {
        FirmwareProcess fw(
            {"--root", root.path, "--uart1", "none", "--time-scale", fota_e2e::kScale, "--no-restart"});
        EXPECT_EQ(fw.wait_exit(120s), 4) << fw.log();
        EXPECT_NE(fw.log().find("installer result 0x80000002"), std::string::npos) << fw.log();
        EXPECT_NE(fw.log().find("Agent RB Error"), std::string::npos);
    }
    EXPECT_TRUE(fota_e2e::partition(root.path, "apps", kApps) == before);
}

}  // namespace
