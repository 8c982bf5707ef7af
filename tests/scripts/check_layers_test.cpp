// The layer check of scripts/check_layers, on small trees made here and on
// this checkout.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

class CheckLayers : public testing::Test {
   protected:
    void SetUp() override {
        char tmpl[] = "/tmp/check_layers_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        tree_ = tmpl;
    }
    void TearDown() override { fs::remove_all(tree_); }

    void put(const std::string &path, const std::string &text) {
        fs::create_directories(fs::path(tree_ + "/" + path).parent_path());
        std::ofstream(tree_ + "/" + path) << text;
    }
    // The script's exit status on `tree`.
    static int run(const std::string &tree) {
        std::string cmd = std::string(SOURCE_ROOT) + "/scripts/check_layers '" + tree + "' >/dev/null 2>&1";
        int st = system(cmd.c_str());
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }

    std::string tree_;
};

TEST_F(CheckLayers, FailsOnAnIncludeThatPointsUp) {
    put("runtime/startup/steps.cpp", "#include \"ovra/ovra_os.h\"\n#include \"at/serial/vsd.h\"\n");
    EXPECT_EQ(run(tree_), 1);
}

TEST_F(CheckLayers, PassesIncludesThatPointDownOrSideways) {
    put("net/pdp/pdp.cpp", "#include \"at/modem/extatp.h\"\n#include \"net/pdp/pdp.h\"\n#include <string>\n");
    put("system/startup_table.cpp", "#include \"clients/ftp/ftpc.h\"\n");
    put("platform/kernel/kernel.cpp", "  #  include \"include/ovra/ovra_os.h\"\n");
    EXPECT_EQ(run(tree_), 0);
}

TEST_F(CheckLayers, ThisCheckoutHasNoUpwardInclude) {
    EXPECT_EQ(run(SOURCE_ROOT), 0);
}

}  // namespace
