// A compressed-image delta installed in place on the real program: a raw
// entry puts the deflate-chunked image OUT.old into "apps", then the delta
// package re-encodes it into OUT.new over the boot lives; a power cut at a
// spread of flash writes of the install life still ends in OUT.new byte for
// byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e/fota/fota_apps_packages.h"
#include "tools/fota_delta/fota_cimage.h"

namespace {

using fota_e2e::Bytes;
namespace fd = fota_delta;

constexpr uint32_t kBuffers = 4;
constexpr size_t kApps = 8 * fota_e2e::kBlock;

// Plain images of 32 KB chunks, text and noise taking turns (noise chunks are
// stored), about three flash blocks compressed; the new one has bytes
// inserted near the front and a few edits, so every later chunk changes and
// its sources move.
struct Images {
    fd::compressed_delta d;
    Images() {
        Bytes a;
        for (uint32_t k = 0; k < 20; k++) {
            Bytes part = k % 2 ? fota_e2e::pattern(32768, k) : fota_e2e::text_image(32768);
            a.insert(a.end(), part.begin(), part.end());
        }
        Bytes b = a;
        Bytes ins = fota_e2e::pattern(5000, 77);
        b.insert(b.begin() + 10000, ins.begin(), ins.end());
        for (size_t i = 99; i < b.size(); i += 50021) b[i] ^= 0x5A;
        fd::image_options o;
        o.sector_size = fota_e2e::kBlock;
        o.buffers = kBuffers;
        d = fd::make_compressed_delta(a, b, fd::image_codec::deflate, 32768, o);
    }
    const Bytes &old_img() const { return d.old_c.image; }
    const Bytes &new_img() const { return d.new_c.image; }
};

using fota_e2e::install;

std::vector<uint8_t> raw_package(const Bytes &image) {
    return fota_e2e::raw_apps_package(image);
}
std::vector<uint8_t> delta_package(const fd::image_delta &d) {
    return fota_e2e::delta_apps_package(d, kBuffers);
}

Bytes apps(const fota_e2e::Root &root) {
    return fota_e2e::partition(root.path, "apps", kApps);
}
Bytes padded(Bytes b) {
    b.resize(kApps, 0xFF);
    return b;
}

TEST(FotaCompressedDeltaInstall, ARawOldImageThenTheDeltaEndInTheNewImage) {
    const Images im;
    ASSERT_GT(im.old_img().size(), 2 * fota_e2e::kBlock);
    fota_e2e::Root root;
    std::string out;
    ASSERT_GT(install(root, raw_package(im.old_img()), &out), 0) << out;
    ASSERT_TRUE(apps(root) == padded(im.old_img()));
    const std::vector<uint8_t> pkg = delta_package(im.d.delta);
    ASSERT_GT(install(root, pkg, &out), 0) << out;
    EXPECT_TRUE(apps(root) == padded(im.new_img()));
    // Again on the new image: nothing changes.
    out.clear();
    ASSERT_GT(install(root, pkg, &out), 0) << out;
    EXPECT_TRUE(apps(root) == padded(im.new_img()));
}

// A cut at the k-th flash write or erase of the delta's install life.
class FotaCompressedDeltaCut : public ::testing::TestWithParam<int> {};

TEST_P(FotaCompressedDeltaCut, TheInstallResumesToTheNewImage) {
    const Images im;
    fota_e2e::Root root;
    std::string out;
    ASSERT_GT(install(root, raw_package(im.old_img()), &out), 0) << out;
    std::filesystem::remove(root.path + "/efs/FOTA_SUCCESS");
    fota_e2e::write_and_start(root.path, delta_package(im.d.delta));
    EXPECT_EQ(fota_e2e::cut_life(root.path, GetParam(), &out), -1) << "no cut at " << GetParam() << "\n"
                                                                   << out;
    ASSERT_GT(fota_e2e::walk(root.path, &out), 0) << out;
    EXPECT_TRUE(apps(root) == padded(im.new_img()));
}

INSTANTIATE_TEST_SUITE_P(Spread, FotaCompressedDeltaCut, ::testing::Values(2, 4, 6, 8, 10, 12, 16, 20));

}  // namespace
