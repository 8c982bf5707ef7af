// File-system deltas from the generator installed through the test port.
#include <sys/wait.h>

#include "tests/bench/spawn.h"
#include "upi_fs_fixture.h"

namespace {

// Sizes scale with `k` KB units.
fs_tree old_tree(size_t k = 10) {
    std::string grow = fs_noise(20 * k * 1000, 1), shrink = fs_noise(30 * k * 1000, 2),
                edit = fs_noise(10 * k * 1000, 3);
    return {{"keep.txt", "same bytes\n"},
            {"grow.bin", grow},
            {"shrink.bin", shrink},
            {"edit.bin", edit},
            {"gone.txt", "deleted\n"},
            {"moved/", ""},
            {"moved/a.dat", fs_noise(5000, 4)},
            {"olddir/", ""},
            {"olddir/x", "in a folder that goes\n"},
            {"lnk_old", "->keep.txt"},
            {"lnk_same", "->keep.txt"}};
}

fs_tree new_tree(size_t k = 10) {
    std::string grow = fs_noise(20 * k * 1000, 1), shrink = fs_noise(30 * k * 1000, 2),
                edit = fs_noise(10 * k * 1000, 3);
    grow.insert(7 * k * 1000, fs_noise(3 * k * 1000, 9));
    grow += "tail";
    shrink.erase(10 * k * 1000, 12 * k * 1000);
    edit[5] ^= 1;
    edit[5 * k * 1000] ^= 0x40;
    edit.back() ^= 2;
    return {{"keep.txt", "same bytes\n"},
            {"grow.bin", grow},
            {"shrink.bin", shrink},
            {"edit.bin", edit},
            {"b/", ""},
            {"b/a2.dat", fs_noise(5000, 4)},
            {"moved/", ""},
            {"dir/", ""},
            {"dir/sub/", ""},
            {"dir/sub/ins.txt", "a new file\n"},
            {"dir/empty", ""},
            {"dir/big", fs_noise(7 * k * 1000, 5)},
            {"lnk_same", "->keep.txt"},
            {"lnk_new", "->dir/sub/ins.txt"}};
}

TEST_F(FsDeltaTest, TreeTurnsIntoTheNewOneAndASecondRunFindsItDone) {
    make(old_tree(), new_tree());
    ASSERT_EQ(run(), 0u) << port.trace;
    EXPECT_EQ(target_tree(), want_tree());
    EXPECT_FALSE(port.file_exists("tmp"));
    uint32_t writes = port.file_writes;
    ASSERT_EQ(run(), 0u) << port.trace;
    EXPECT_EQ(target_tree(), want_tree());
    EXPECT_EQ(port.file_writes, writes) << "an updated tree is left alone";
    EXPECT_FALSE(port.file_exists("tmp"));
}

}  // namespace

namespace {

// Free space per run: statvfs, none (every patch in place with its work
// file), and generous; data stored or LZMA; CRC-32 or CRC-32C.
struct variant {
    const char *name;
    int64_t free_space;
    bool stored, crc32c;
};
const variant kVariants[] = {
    {"separate files", -1, false, false},
    {"in place", 0, false, false},
    {"in place, stored, CRC-32C", 0, true, true},
    {"separate, stored", -1, true, false},
};

TEST_F(FsDeltaTest, EveryVariantGivesTheNewTree) {
    for (const variant &v : kVariants) {
        SCOPED_TRACE(v.name);
        reset();
        fdl::fs_options opt;
        opt.stored = v.stored;
        opt.crc32c = v.crc32c;
        make(old_tree(), new_tree(), opt);
        port.free_space = v.free_space;
        ASSERT_EQ(run(), 0u) << port.trace;
        EXPECT_EQ(target_tree(), want_tree());
        EXPECT_FALSE(port.file_exists("tmp"));
    }
}

// A power cut at the k-th change of the file system, then a run cut again
// early in its recovery, then a run to the end: the flags file and the work
// files lead to the same tree every time.
TEST_F(FsDeltaTest, PowerCutAtAnyChangeResumesToTheSameTree) {
    auto fresh = [&](int64_t space) {
        reset();
        make(old_tree(3), new_tree(3));
        port.free_space = space;
    };
    for (int64_t space : {int64_t(-1), int64_t(0)}) {
        fresh(space);
        ASSERT_EQ(run(), 0u) << port.trace;
        uint32_t total = port.changes;
        ASSERT_GT(total, 30u);
        for (uint32_t k = 1; k <= total; k += 1 + k / 8) {
            SCOPED_TRACE("space " + std::to_string(space) + " cut at change " + std::to_string(k));
            fresh(space);
            port.fail_change = k;
            EXPECT_NE(run(), 0u);
            port.changes = 0;
            port.fail_change = 2 + k % 5;
            run();
            port.fail_change = 0;
            port.trace.clear();
            ASSERT_EQ(run(), 0u) << port.trace;
            ASSERT_EQ(target_tree(), want_tree());
            EXPECT_FALSE(port.file_exists("tmp"));
        }
    }
}

}  // namespace

namespace {

// Files handed to processes of their own (the program whose main builds one
// file): 0, 2 and 4 processes give the same tree; a count the port cannot
// give RAM for is refused before any file changes.
TEST_F(FsDeltaTest, ProcessCountsGiveTheSameTree) {
    for (uint32_t count : {0u, 2u, 4u}) {
        SCOPED_TRACE(count);
        reset();
        make(old_tree(), new_tree());
        port.max_processes = count;
        port.process_program = UPI_FS_PROCESS_BIN;
        ASSERT_EQ(run(), 0u) << port.trace;
        EXPECT_EQ(target_tree(), want_tree());
        EXPECT_EQ(port.processes_started, count ? 6u : 0u);  // three diffs, three inserts
        EXPECT_FALSE(port.file_exists("tmp"));
    }
    reset();
    make(old_tree(), new_tree());
    port.max_processes = 2;
    port.process_program = UPI_FS_PROCESS_BIN;
    port.process_ram = 0x10000;
    std::string before = port.tree("root");
    EXPECT_EQ(run(), UPI_ERR_NO_RAM) << port.trace;
    EXPECT_EQ(port.tree("root"), before);
    EXPECT_EQ(port.processes_started, 0u);
}

}  // namespace

namespace {

// The command line writes the generator's chain with its options.
TEST_F(FsDeltaTest, CommandLineWritesTheChainTheEngineInstalls) {
    fdl::fs_options opt;
    opt.stored = true;
    opt.crc32c = true;
    opt.optional = {"dir/big"};
    make(old_tree(2), new_tree(2), opt);
    auto tool = [&](std::vector<std::string> args) {
        args.insert(args.begin(), FOTA_DELTA_BIN);
        pid_t pid = spawn_program(args, SpawnIo::to_file("/dev/null"));
        int status = 0;
        return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    std::string out = port.folder + "/d.bin";
    ASSERT_EQ(tool({"--fs", root, ref, out, "--stored", "--crc32c", "--optional", "dir/big"}), 0);
    port.delta = port.file("d.bin");
    EXPECT_EQ(port.delta, delta.chain);
    ASSERT_EQ(run(), 0u) << port.trace;
    EXPECT_EQ(target_tree(), want_tree());
    EXPECT_EQ(tool({"--fs", root, ref, out, "--unit", "1000"}), 1);
}

}  // namespace
