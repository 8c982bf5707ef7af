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

// Gives each test its own tree under /tmp, filled by put() and judged by run(). The tests write
// only the including files, not the headers they name, so the verdict rests on the paths alone.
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
        // The quotes keep the tree path one shell word, and the output is dropped because only the
        // exit status counts.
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

// The serial ports sit below the AT engine: the engine calls down, never back.
TEST_F(CheckLayers, FailsOnASerialFileThatIncludesTheEngine) {
    // Both files are under at/, so the layers are finer than the top folders: at/serial may not
    // include at/engine, while the opposite direction passes in the next test.
    put("at/serial/vsd.cpp", "#include \"at/serial/at_pipe.h\"\n#include \"at/engine/atp_routing.h\"\n");
    EXPECT_EQ(run(tree_), 1);
}

TEST_F(CheckLayers, PassesIncludesThatPointDownOrSideways) {
    // All four files are checked in a single run, so one refused include would fail the test. They
    // also cover an angle-bracket include, spaces around the # and a path that starts with
    // include/.
    put("net/pdp/pdp.cpp", "#include \"at/modem/extatp.h\"\n#include \"net/pdp/pdp.h\"\n#include <string>\n");
    put("system/startup_table.cpp", "#include \"clients/ftp/ftpc.h\"\n");
    put("platform/kernel/kernel.cpp", "  #  include \"include/ovra/ovra_os.h\"\n");
    put("at/engine/atp_io.cpp", "#include \"at/serial/vsd.h\"\n");
    EXPECT_EQ(run(tree_), 0);
}

// A commands/ header (an AT face) may be included from commands/ folders and
// from system/ only, whatever the layers.
TEST_F(CheckLayers, CommandsHeadersStayWithCommandsAndSystem) {
    // Sharing a top folder does not help: clients/ftp may not include clients/commands. The folder
    // decides, not the file name, so clients/ftp/commands_table.h is accepted.
    const struct {
        const char *file;
        const char *include;
        int status;
    } cases[] = {
        {"clients/ftp/ftpc.cpp", "clients/commands/atftp.h", 1},
        {"net/pdp/pdp.cpp", "at/commands/atm2m.h", 1},
        {"security/ssl/ssl.h", "security/commands/atssl_utils.h", 1},
        {"host/boot.cpp", "at/commands/at_modules.h", 1},
        {"clients/commands/atftp.cpp", "security/commands/atssl_utils.h", 0},
        {"net/commands/atpdp.cpp", "at/commands/atm2m.h", 0},
        {"system/subsystems.cpp", "clients/commands/atftp.h", 0},
        {"clients/ftp/ftpc.cpp", "clients/ftp/commands_table.h", 0},
        {"security/ipssl/ipssl.cpp", "security/commands/atssl_cmds.h", 1},
    };
    for (const auto &c : cases) {
        // Starts each row from an empty tree. A refused file left from an earlier row would keep
        // the status at 1 and fail the rows that expect 0.
        fs::remove_all(tree_);
        fs::create_directories(tree_);
        put(c.file, std::string("#include \"") + c.include + "\"\n");
        EXPECT_EQ(run(tree_), c.status) << c.file << " includes " << c.include;
    }
}

TEST_F(CheckLayers, ThisCheckoutHasNoUpwardInclude) {
    EXPECT_EQ(run(SOURCE_ROOT), 0);
}

}  // namespace
