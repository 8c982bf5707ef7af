// The codec's command line: variants 1, 2 and 4 encoded and decoded back
// through the program, and the entry payloads it writes.
#include <sys/wait.h>

#include "bench/scratch.h"
#include "bench/spawn.h"
#include "clade_fixture.h"

namespace {

using namespace clade_test;

// Returns the program's exit code, or -1 if it could not be started, waited for or did not exit by
// itself, so a crash cannot pass for one of the expected codes 0, 1 and 2.
int run_tool(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {FOTA_CLADE_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_t pid = spawn_program(argv, SpawnIo::to_file("/dev/null"));
    int status = 0;
    // The order matters: status is looked at only after waitpid has filled it in for this child.
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST(FotaCladeCli, VariantsOneTwoAndFourRoundTrip) {
    const std::string dir = scratch_dir("fota-clade-cli");
    ASSERT_FALSE(dir.empty());
    const bytes first = sample(150000, 21), second = sample(70001, 22), extra = sample(999, 23);
    tool::write_file(dir + "/first", first);
    tool::write_file(dir + "/second", second);
    ASSERT_EQ(0, run_tool({"dictionaries", dir + "/first", dir + "/second", dir + "/unc"}));
    bytes unc = tool::read_file(dir + "/unc");
    ASSERT_EQ(CLADE_DICT_BYTES, unc.size());
    // The uncompressed part may be longer than the dictionaries at its start. The extra 999 bytes
    // must come back unchanged in front of the two streams.
    unc.insert(unc.end(), extra.begin(), extra.end());
    tool::write_file(dir + "/unc", unc);
    bytes joined = unc;
    joined.insert(joined.end(), first.begin(), first.end());
    joined.insert(joined.end(), second.begin(), second.end());
    for (const char *v : {"1", "4"}) {
        const std::string enc = dir + "/v" + v;
        ASSERT_EQ(0, run_tool({"encode", v, dir + "/unc", dir + "/first", dir + "/second", enc}));
        // The encoder leaves the layout beside its output as a file with .layout added, and the
        // decoder cannot work without it.
        ASSERT_EQ(0, run_tool({"decode", v, enc, enc + ".layout", enc + ".out"}));
        EXPECT_EQ(joined, tool::read_file(enc + ".out")) << "variant " << v;
        EXPECT_LT(tool::read_file(enc).size(), joined.size()) << "variant " << v;
    }
    bytes img = sample(64 * 2000, 24);
    tool::write_file(dir + "/img", img);
    const std::string v2 = dir + "/v2";
    ASSERT_EQ(0, run_tool({"encode", "2", dir + "/img", v2, "1", "2", "3", "4", "--gap", "4096"}));
    ASSERT_EQ(0, run_tool({"decode", "2", v2, v2 + ".layout", v2 + ".out"}));
    EXPECT_EQ(img, tool::read_file(v2 + ".out"));
    // The exit codes keep two failures apart: 1 for input that is refused, such as a zero seed or
    // a layout of another variant, and 2 for encode with variant 3.
    EXPECT_EQ(1, run_tool({"encode", "2", dir + "/img", v2, "0", "2", "3", "4"})) << "a seed of 0";
    EXPECT_EQ(1, run_tool({"decode", "1", v2, v2 + ".layout", v2 + ".out"})) << "not a variant-1 image";
    EXPECT_EQ(2, run_tool({"encode", "3", dir + "/img", v2}));
}

TEST(FotaCladeCli, EntryPayloads) {
    const std::string dir = scratch_dir("fota-clade-payloads");
    ASSERT_FALSE(dir.empty());
    // The three inputs are filled with 1, 2 and 3 so that their order in the payload can be seen.
    tool::write_file(dir + "/old", bytes(CLADE_LONG_HEADER, 1));
    tool::write_file(dir + "/new", bytes(CLADE_LONG_HEADER, 2));
    tool::write_file(dir + "/di", bytes(20, 3));
    ASSERT_EQ(0, run_tool({"configure", "2", dir + "/old", dir + "/new", dir + "/di", dir + "/cfg",
                           "--staged", "0x5000", "--target", "0x100", "--image-area", "0x200000",
                           "--second-area", "0x100000"}));
    const bytes cfg = tool::read_file(dir + "/cfg");
    // The payload is a header of 0x4C bytes, the old layout, the new layout and the delta entry.
    // The header ends with the two layout lengths at 0x44 and 0x48, and the byte 2 just after the
    // first layout shows that the new one comes second.
    ASSERT_EQ(0x4C + 2 * CLADE_LONG_HEADER + 20, cfg.size());
    EXPECT_EQ(0u, clade_get32(cfg.data()));
    EXPECT_EQ(0x5000u, clade_get32(cfg.data() + 0x08));
    EXPECT_EQ(0x100u, clade_get32(cfg.data() + 0x0C));
    EXPECT_EQ(0x200000u, clade_get32(cfg.data() + 0x1C));
    EXPECT_EQ(0x100000u, clade_get32(cfg.data() + 0x20));
    EXPECT_EQ(CLADE_LONG_HEADER, clade_get32(cfg.data() + 0x44));
    EXPECT_EQ(CLADE_LONG_HEADER, clade_get32(cfg.data() + 0x48));
    EXPECT_EQ(2, cfg[0x4C + CLADE_LONG_HEADER]);
    // Numbers are given in decimal and in hex on purpose of coverage: 77 and 0x1000 must both be
    // read correctly. The last field checked starts at 0x28 and fills the 44-byte payload to its
    // end.
    ASSERT_EQ(0, run_tool({"update", "3", dir + "/upd", "--length", "77", "--source", "0x1000", "--target",
                           "8", "--buffer", "0x20000"}));
    const bytes upd = tool::read_file(dir + "/upd");
    ASSERT_EQ(44u, upd.size());
    EXPECT_EQ(77u, clade_get32(upd.data() + 0x10));
    EXPECT_EQ(0x1000u, clade_get32(upd.data() + 0x14));
    EXPECT_EQ(8u, clade_get32(upd.data() + 0x18));
    EXPECT_EQ(0x20000u, clade_get32(upd.data() + 0x28));
}

}  // namespace
