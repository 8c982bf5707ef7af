// An image delta installed in place on the real program: a raw entry puts
// image A into "apps", then a delta package turns it into B over the boot
// lives; a power cut at a spread of flash writes of the install life still
// ends in B; the same package again on B completes without changing it; a
// delta made for another source halts (exit 4) and leaves "apps" alone.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "bench/firmware_process.h"
#include "e2e/fota/fota_apps_packages.h"
#include "tools/fota_delta/fota_delta.h"

using namespace std::chrono_literals;

namespace {

using fota_e2e::Bytes;
using fota_e2e::partition;
namespace fd = fota_delta;

constexpr uint32_t kBuffers = 3;
constexpr size_t kApps = 8 * fota_e2e::kBlock;

// A: firmware-like text; B: a block moved backwards, edits, a longer tail.
struct Images {
    Bytes a = fota_e2e::text_image(5 * fota_e2e::kBlock + 1000), b;
    Images() {
        b.assign(a.begin() + 3 * fota_e2e::kBlock, a.end());
        b.insert(b.end(), a.begin(), a.begin() + 3 * fota_e2e::kBlock);
        for (size_t i = 77; i < b.size(); i += 4099) b[i] ^= 0x3C;
        Bytes tail = fota_e2e::pattern(20000, 5);
        b.insert(b.end(), tail.begin(), tail.end());
    }
};

using fota_e2e::install;

std::vector<uint8_t> raw_package(const Bytes &image) {
    return fota_e2e::raw_apps_package(image);
}

std::vector<uint8_t> delta_package(const Bytes &from, const Bytes &to) {
    fd::image_options o;
    o.sector_size = fota_e2e::kBlock;
    o.buffers = kBuffers;
    return fota_e2e::delta_apps_package(fd::make_image_delta(from, to, o), kBuffers);
}

Bytes apps(const fota_e2e::Root &root) {
    return partition(root.path, "apps", kApps);
}
Bytes padded(Bytes b) {
    b.resize(kApps, 0xFF);
    return b;
}

TEST(FotaDeltaInstall, ARawImageThenADeltaEndInBAndTheSamePackageAgainChangesNothing) {
    const Images im;
    fota_e2e::Root root;
    std::string out;
    ASSERT_GT(install(root, raw_package(im.a), &out), 0) << out;
    Bytes with_a = apps(root);
    ASSERT_TRUE(std::equal(im.a.begin(), im.a.end(), with_a.begin()));
    const std::vector<uint8_t> pkg = delta_package(im.a, im.b);
    ASSERT_GT(install(root, pkg, &out), 0) << out;
    Bytes with_b = apps(root);
    EXPECT_TRUE(std::equal(im.b.begin(), im.b.end(), with_b.begin()));
    out.clear();
    ASSERT_GT(install(root, pkg, &out), 0) << out;
    EXPECT_TRUE(apps(root) == with_b);
}

TEST(FotaDeltaInstall, ADeltaForAnotherSourceHaltsAndLeavesAppsAlone) {
    const Images im;
    fota_e2e::Root root;
    std::string out;
    ASSERT_GT(install(root, raw_package(im.a), &out), 0) << out;
    const Bytes before = apps(root);
    Bytes other = fota_e2e::pattern(im.a.size(), 9);
    std::filesystem::remove(root.path + "/efs/FOTA_SUCCESS");
    fota_e2e::write_and_start(root.path, delta_package(other, im.b));
    for (int life = 0; life < 2; life++) {
        FirmwareProcess fw(
            {"--root", root.path, "--uart1", "none", "--time-scale", fota_e2e::kScale, "--no-restart"});
        EXPECT_EQ(fw.wait_exit(120s), 4) << fw.log();
        EXPECT_NE(fw.log().find("installer result 0x8000000E"), std::string::npos) << fw.log();
        EXPECT_NE(fw.log().find("Agent RB Error"), std::string::npos);
    }
    EXPECT_TRUE(apps(root) == before);
}

// A cut at the k-th flash write or erase of the delta's install life.
class FotaDeltaCut : public ::testing::TestWithParam<int> {};

TEST_P(FotaDeltaCut, TheDeltaInstallResumesToB) {
    const Images im;
    fota_e2e::Root root;
    std::string out;
    ASSERT_GT(install(root, raw_package(im.a), &out), 0) << out;
    std::filesystem::remove(root.path + "/efs/FOTA_SUCCESS");
    fota_e2e::write_and_start(root.path, delta_package(im.a, im.b));
    EXPECT_EQ(fota_e2e::cut_life(root.path, GetParam(), &out), -1) << "no cut at " << GetParam() << "\n"
                                                                   << out;
    ASSERT_GT(fota_e2e::walk(root.path, &out), 0) << out;
    EXPECT_TRUE(apps(root) == padded(im.b));
}

INSTANTIATE_TEST_SUITE_P(Spread, FotaDeltaCut, ::testing::Values(2, 6, 10, 14, 18, 24, 30, 40));

}  // namespace
