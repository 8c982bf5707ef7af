// File-system deltas from the generator installed through the test port.
#include <sys/wait.h>

#include <functional>

#include "tests/bench/spawn.h"
#include "tools/fota_delta/fota_cimage.h"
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

// A power cut at the k-th change of the file system (k spread over all of
// them), then a run cut again early in its recovery, then a run to the end:
// the flags file and the work files lead to the same tree every time.
void cut_and_resume(FsDeltaTest &t, const std::function<void()> &fresh, uint32_t spread) {
    fresh();
    ASSERT_EQ(t.run(), 0u) << t.port.trace;
    uint32_t total = t.port.changes;
    ASSERT_GT(total, 30u);
    for (uint32_t k = 1; k <= total; k += 1 + k / spread) {
        SCOPED_TRACE("cut at change " + std::to_string(k));
        fresh();
        t.port.fail_change = k;
        EXPECT_NE(t.run(), 0u);
        t.port.changes = 0;
        t.port.fail_change = 2 + k % 5;
        t.run();
        t.port.fail_change = 0;
        t.port.trace.clear();
        ASSERT_EQ(t.run(), 0u) << t.port.trace;
        ASSERT_EQ(t.target_tree(), t.want_tree());
        EXPECT_FALSE(t.port.file_exists("tmp"));
    }
}

TEST_F(FsDeltaTest, PowerCutAtAnyChangeResumesToTheSameTree) {
    for (int64_t space : {int64_t(-1), int64_t(0)}) {
        SCOPED_TRACE("space " + std::to_string(space));
        cut_and_resume(
            *this,
            [&] {
                reset();
                make(old_tree(3), new_tree(3));
                port.free_space = space;
            },
            8);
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
    // Files that are not compressed images keep the plain diff.
    std::string out2 = port.folder + "/d2.bin";
    ASSERT_EQ(tool({"--fs", root, ref, out2, "--stored", "--crc32c", "--optional", "dir/big", "--file-codec",
                    "deflate:4096"}),
              0);
    EXPECT_EQ(port.file("d2.bin"), delta.chain);
    EXPECT_EQ(tool({"--fs", root, ref, out2, "--file-codec", "deflate:1000"}), 1);
    ASSERT_EQ(run(), 0u) << port.trace;
    EXPECT_EQ(target_tree(), want_tree());
    EXPECT_EQ(tool({"--fs", root, ref, out, "--unit", "1000"}), 1);
}

}  // namespace

namespace {

// A file that holds a deflate image of 4096-byte chunks (two of them stored,
// since noise does not shrink), and the same image after edits, an insert
// that shifts the later chunks and a longer tail.
std::string image_plain(bool edited) {
    std::string s;
    for (int i = 0; s.size() < 60000; i++)
        s += "record " + std::to_string(i) + " value " + std::to_string(i * 7) + "\n";
    s.replace(16384, 8192, fs_noise(8192, 11));
    if (edited) {
        s[5000] = '#';
        s.insert(30000, std::string(300, 'x'));
        s += "appended tail\n";
    }
    return s;
}
std::string image_file(bool edited) {
    std::string plain = image_plain(edited);
    fdl::bytes img =
        fdl::compress_image(fdl::bytes(plain.begin(), plain.end()), fdl::image_codec::deflate, 4096).image;
    return {img.begin(), img.end()};
}
fs_tree with_image(fs_tree t, bool edited) {
    t["app.img"] = image_file(edited);
    return t;
}

// The changed image is patched over its plain bytes and re-encoded on the
// device to the new file's exact bytes; the other files (not images) take
// the plain diff. A power cut at a spread of changes still ends at the new tree.
TEST_F(FsDeltaTest, CompressedFileImageIsPatchedOverItsPlainBytes) {
    fdl::fs_options opt;
    opt.file_chunk = 4096;
    make(with_image(old_tree(3), false), with_image(new_tree(3), true), opt);
    size_t plain_diff = fdl::make_fs_delta(root, ref, {}).record.size();
    EXPECT_LT(delta.record.size() + 5000, plain_diff) << "the image is not patched over its plain bytes";
    fdl::fs_options odd = opt;
    odd.file_chunk = 3000;
    EXPECT_THROW(fdl::make_fs_delta(root, ref, odd), std::runtime_error) << "not a power of two";
    for (bool stored : {false, true})
        for (int64_t space : {int64_t(-1), int64_t(0)}) {
            SCOPED_TRACE("space " + std::to_string(space) + (stored ? " stored" : ""));
            opt.stored = stored;
            cut_and_resume(
                *this,
                [&] {
                    reset();
                    make(with_image(old_tree(3), false), with_image(new_tree(3), true), opt);
                    port.free_space = space;
                },
                4);
        }
}

}  // namespace
