// Sealed records under the module's key: what is on disk, tampering, names.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/tz/tz_sealed.h"

namespace {

std::string slurp(const std::string &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

class TzSealed : public ::testing::Test {
   protected:
    void SetUp() override {
        char dir[] = "/tmp/tzseal-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root = dir;
        ASSERT_EQ(tz_sealed_set_root(root.c_str()), 0);
    }
    void TearDown() override { std::filesystem::remove_all(root); }
    std::string root;
};

TEST_F(TzSealed, RecordsComeBackAndNeverLieInClear) {
    ASSERT_EQ(tz_sealed_put("pw_1", "correct horse", 13), 0);
    char out[64] = {};
    size_t n = 0;
    ASSERT_EQ(tz_sealed_get("pw_1", out, sizeof out, &n), 0);
    EXPECT_EQ(std::string(out, n), "correct horse");
    for (const char *f : {"/tz/seal.key", "/tz/pw_1.seal"}) {
        struct stat st {};
        ASSERT_EQ(stat((root + f).c_str(), &st), 0) << f;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
        EXPECT_EQ(slurp(root + f).find("horse"), std::string::npos) << f;
    }
    // Sealed again: a fresh nonce, the same key.
    const std::string key = slurp(root + "/tz/seal.key");
    const std::string first = slurp(root + "/tz/pw_1.seal");
    ASSERT_EQ(tz_sealed_put("pw_1", "correct horse", 13), 0);
    EXPECT_NE(slurp(root + "/tz/pw_1.seal"), first);
    EXPECT_EQ(slurp(root + "/tz/seal.key"), key);
    ASSERT_EQ(tz_sealed_remove("pw_1"), 0);
    EXPECT_EQ(tz_sealed_get("pw_1", out, sizeof out, &n), -2);
}

TEST_F(TzSealed, TamperedOrMovedRecordsAndBadNamesAreRefused) {
    ASSERT_EQ(tz_sealed_put("a", "secret", 6), 0);
    std::string rec = slurp(root + "/tz/a.seal");
    rec.back() ^= 1;
    std::ofstream(root + "/tz/a.seal", std::ios::binary) << rec;
    char out[16];
    size_t n = 0;
    EXPECT_EQ(tz_sealed_get("a", out, sizeof out, &n), -2);
    // A record copied under another name does not open: the name is bound in.
    ASSERT_EQ(tz_sealed_put("b", "secret", 6), 0);
    std::filesystem::copy_file(root + "/tz/b.seal", root + "/tz/c.seal");
    EXPECT_EQ(tz_sealed_get("c", out, sizeof out, &n), -2);
    for (const char *bad : {"", "../x", "a/b", "UPPER", "name.seal"}) {
        EXPECT_EQ(tz_sealed_put(bad, "x", 1), -1) << bad;
        EXPECT_EQ(tz_sealed_get(bad, out, sizeof out, &n), -1) << bad;
    }
}

}  // namespace
