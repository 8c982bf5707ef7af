// The folder rule of scripts/check_tests_mirror, on small trees made here.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

int run(const std::string &tree) {
    std::string cmd = std::string(SOURCE_ROOT) + "/scripts/check_tests_mirror '" + tree + "' >/dev/null 2>&1";
    int st = system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// A test folder must name a source folder; the bench, e2e, fuzz and peer
// folders and a fixture's data folder need none.
TEST(CheckTestsMirror, EveryTestFolderNamesItsSourceFolder) {
    const struct {
        const char *test_file;
        int status;
    } cases[] = {
        {"tests/at/engine/x_test.cpp", 0}, {"tests/at/commands/x_test.cpp", 1},
        {"tests/bench/x_test.cpp", 0},     {"tests/e2e/apps/x_test.cpp", 0},
        {"tests/fuzz/x_test.cpp", 0},      {"tests/e2e/peers/x_test.cpp", 0},
        {"tests/at/engine/data/x.bin", 0},
    };
    for (const auto &c : cases) {
        char tmpl[] = "/tmp/check_mirror_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        std::string tree = tmpl;
        fs::create_directories(tree + "/at/engine");
        fs::create_directories(fs::path(tree + "/" + c.test_file).parent_path());
        std::ofstream(tree + "/" + c.test_file) << "";
        EXPECT_EQ(run(tree), c.status) << c.test_file;
        fs::remove_all(tree);
    }
}

}  // namespace
