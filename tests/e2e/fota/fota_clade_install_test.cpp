// The block-codec partitions on the real program: a raw entry puts an encoded
// image into "qdsp", then a configure and update pair rewrites it into the
// encoded new image over the boot lives, also after a power cut at a spread
// of flash writes of the install life.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e/fota/fota_install_fixture.h"
#include "fota/clade/clade_pair.h"

namespace {

using namespace clade_test;

std::vector<uint8_t> raw_package(const bytes &image) {
    fota_pkg_tool::Entry e;
    e.partition = 16;  // "qdsp"
    e.payload = image;
    return fota_pkg_tool::build({e});
}

int install(const fota_e2e::Root &root, const std::vector<uint8_t> &pkg, std::string *out) {
    std::filesystem::remove(root.path + "/efs/FOTA_SUCCESS");
    fota_e2e::write_and_start(root.path, pkg);
    return fota_e2e::walk(root.path, out);
}

bytes qdsp(const fota_e2e::Root &root) {
    return fota_e2e::partition(root.path, "qdsp", kPart);
}

// The old image in "qdsp", the pair's package started.
void start(const fota_e2e::Root &root, const Pair &p) {
    std::string out;
    ASSERT_GT(install(root, raw_package(p.old_enc.data), &out), 0) << out;
    const bytes with_old = qdsp(root);
    ASSERT_TRUE(std::equal(p.old_enc.data.begin(), p.old_enc.data.end(), with_old.begin()));
    std::filesystem::remove(root.path + "/efs/FOTA_SUCCESS");
    fota_e2e::write_and_start(root.path, fota_pkg_tool::build({p.configure(), p.update()}));
}

TEST(FotaCladeInstall, AConfigureAndUpdatePairRewritesQdsp) {
    const Pair p(0, 61);
    fota_e2e::Root root;
    start(root, p);
    std::string out;
    ASSERT_GT(fota_e2e::walk(root.path, &out), 0) << out;
    EXPECT_NE(out.find("Starting agent clade configure 0"), std::string::npos) << out;
    EXPECT_NE(out.find("Starting agent compressor2 update, type 0"), std::string::npos) << out;
    EXPECT_EQ(p.new_decoded, tool::decode(qdsp(root), p.new_enc.layout, false).joined());
}

class FotaCladeCut : public ::testing::TestWithParam<int> {};

TEST_P(FotaCladeCut, TheInstallResumesToTheNewImage) {
    const Pair p(0, 62);
    fota_e2e::Root root;
    start(root, p);
    std::string out;
    EXPECT_EQ(fota_e2e::cut_life(root.path, GetParam(), &out), -1) << "no cut at " << GetParam() << "\n"
                                                                   << out;
    ASSERT_GT(fota_e2e::walk(root.path, &out), 0) << out;
    EXPECT_EQ(p.new_decoded, tool::decode(qdsp(root), p.new_enc.layout, false).joined());
}

INSTANTIATE_TEST_SUITE_P(Spread, FotaCladeCut, ::testing::Values(3, 8, 12, 16, 20, 26, 34, 44));

}  // namespace
