// The "Callers:" check of scripts/check_callers, on small trees made here and
// on this checkout.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Gives each test its own empty tree under /tmp and removes it afterwards.
class CheckCallers : public testing::Test {
   protected:
    void SetUp() override {
        char tmpl[] = "/tmp/check_callers_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        tree_ = tmpl;
    }
    void TearDown() override { fs::remove_all(tree_); }

    void put(const std::string &path, const std::string &text) {
        fs::create_directories(fs::path(tree_ + "/" + path).parent_path());
        std::ofstream(tree_ + "/" + path) << text;
    }
    // Only the exit status is judged, since the output is discarded. A run that did not exit
    // normally gives -1, which matches no expected status.
    static int run(const std::string &tree) {
        std::string cmd = std::string(SOURCE_ROOT) + "/scripts/check_callers '" + tree + "' >/dev/null 2>&1";
        int st = system(cmd.c_str());
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }

    std::string tree_;
};

// The note runs to the end of its sentence; only the files it names count.
TEST_F(CheckCallers, FilesNamedInTheNoteMustExist) {
    // A bare name such as atp_parser.cpp is found in any folder, but a name with a path must match
    // it: rdm.h is in at/serial, so at/engine/rdm.h fails. The fourth row passes because gone.cpp
    // comes after the sentence has ended.
    const struct {
        const char *note;
        int status;
    } cases[] = {
        {"/*\n * Callers: the parser (atp_parser.cpp), the port map\n * (at/serial/rdm.h).\n */\n", 0},
        {"// Callers: atp_parser.cpp and\n// gone.cpp.\n", 1},
        {"// Callers: at/engine/rdm.h.\n", 1},
        {"// Callers: the start-up. Not a note: gone.cpp.\n", 0},
        {"/* Callers: rdm.h */ int gone_cpp; /* gone.cpp */\n", 0},
        {"// No note names gone.cpp here.\n", 0},
    };
    put("at/engine/atp_parser.cpp", "");
    put("at/serial/rdm.h", "");
    for (const auto &c : cases) {
        // Rewrites the same header each round, so the tree holds one note at a time.
        put("at/engine/atp_core.h", c.note);
        EXPECT_EQ(run(tree_), c.status) << c.note;
    }
}

TEST_F(CheckCallers, ThisCheckoutNamesNoMissingFile) {
    EXPECT_EQ(run(SOURCE_ROOT), 0);
}

}  // namespace
