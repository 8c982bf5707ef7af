// What the file-system update refuses and where it decides to start: unsafe
// names, the flags file, optional files, the bad-input codes, list mode and
// separate roots.
#include <lzma.h>

#include "upi_fs_fixture.h"

namespace {

// Runs file-system updates from this old tree to the one new_tree returns and checks the return
// code together with what is left on disk. Each FsDeltaTest case builds a delta with make,
// optionally damages the delta, the port or the device data, and then calls run, comparing
// directory listings taken before and after. The other tests call the flags-file reader and the
// number conversions directly. Names ending in a slash are directories and contents starting with
// an arrow are links. Loops call reset first so that no case inherits the tree or settings of the
// one before.
const fs_tree kOld = {
    {"a.txt", "old a\n"}, {"b.bin", fs_noise(9000, 7)}, {"gone.txt", "bye\n"}, {"opt.bin", fs_noise(3000, 8)},
    {"d/", ""},           {"d/l", "->../a.txt"}};
// Covers every kind of change at once: a.txt stays the same, b.bin and opt.bin are patched,
// gone.txt and the link d/l disappear, and n/ arrives with a file and a link. The noise is
// generated again with the same seeds, so b.bin differs from the old one in a single byte plus
// four appended ones.
fs_tree new_tree() {
    std::string b = fs_noise(9000, 7), opt = fs_noise(3000, 8);
    b[100] ^= 1;
    b += "more";
    opt[7] ^= 1;
    return {{"a.txt", "old a\n"},   {"b.bin", b},          {"opt.bin", opt}, {"n/", ""},
            {"n/new.txt", "new\n"}, {"n/l", "->../b.bin"}, {"d/", ""}};
}

// Names that lead out of the root, or do not fit a path buffer, are refused
// before anything changes.
TEST_F(FsDeltaTest, UnsafeNamesAreRefusedBeforeAnyChange) {
    const struct {
        const char *name;
        std::string from, to;
    } cases[] = {
        {"dot-dot component", "n/new.txt", "n/../../escape"},
        {"leading slash and dot-dot", "n/new.txt", "/../escape"},
        {"dot-dot only", "gone.txt", ".."},
        {"link out of the root", "../b.bin", "../../outside"},
        {"absolute link", "../b.bin", "/etc/passwd"},
        {"name longer than a path buffer", "n/new.txt", "n/" + std::string(1100, 'x')},
        {"root and name longer than a path buffer", "gone.txt", std::string(1000, 'x')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        fdl::fs_options opt;
        // The hook is applied to link targets as well as names, which is how the cases starting
        // from "../b.bin" reach the link n/l.
        opt.rename = [&](const std::string &s) { return s == c.from ? c.to : s; };
        make(kOld, new_tree(), opt);
        // The listing starts above the update root: root/n/../../escape would land right beside
        // root and show up here.
        std::string before = port.tree("");
        EXPECT_EQ(run(), UPI_ERR_PARAM) << port.trace;
        EXPECT_EQ(port.tree(""), before);
        EXPECT_EQ(port.changes, 0u);
    }
}

// Every case starts from a good delta and tree and breaks one thing, so the expected code can be
// tied to that one cause.
TEST_F(FsDeltaTest, BadInputEndsWithItsCodeAndLeavesTheTree) {
    const struct {
        const char *name;
        uint32_t code;
        std::function<void(FsDeltaTest &)> damage;
    } cases[] = {
        {"no temporary path", UPI_ERR_PARAM, [](FsDeltaTest &t) { t.dd.temp_path = nullptr; }},
        {"a source that matches neither side", UPI_ERR_NOT_SOURCE,
         [](FsDeltaTest &t) {
             t.port.put_file("root/b.bin", {1, 2, 3});
         }},
        {"target check of the old tree", UPI_ERR_NOT_TARGET, [](FsDeltaTest &t) { t.dd.mode = 6; }},
        {"33 processes", UPI_ERR_DECODE, [](FsDeltaTest &t) { t.port.max_processes = 33; }},
        {"background run without processes", UPI_ERR_DECODE, [](FsDeltaTest &t) { t.dd.mode = 5; }},
        {"background run without a flags file", UPI_ERR_BGU,
         [](FsDeltaTest &t) {
             // Two processes get past the check that stops the previous case, leaving the absent
             // flags file as the reason for the refusal.
             t.dd.mode = 5;
             t.port.max_processes = 2;
         }},
        {"metadata decoding to another size", UPI_ERR_DECODE,
         [](FsDeltaTest &t) {
             // The metadata block follows the header and the CRC words; its
             // ".lzma" header states the decoded size at byte 5.
             size_t at = 100 + 4 * (t.delta.copies + t.delta.inserts + 2 * t.delta.diffs);
             t.port.delta[at + 5]++;
             // Signing again is needed after the edit; otherwise the record's own check could fail
             // first and the size mismatch would not be reached.
             fdl::sign_record(t.port.delta);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        make(kOld, new_tree());
        c.damage(*this);
        // Taken after the damage, because one case replaces b.bin itself.
        std::string before = port.tree("root");
        // Passes on the mode that the damage may have set, such as 5 or 6.
        EXPECT_EQ(run(dd.mode), c.code) << port.trace;
        EXPECT_EQ(port.tree("root"), before);
        EXPECT_EQ(port.refused_paths, 0u);
    }
}

// The order matters: 300 must leave the tree old, 0 then updates it, and only after that can 6
// succeed, since on the old tree it ends with UPI_ERR_NOT_TARGET.
TEST_F(FsDeltaTest, OperationSixAcceptsTheNewTreeAndThreeHundredOnlyLists) {
    make(kOld, new_tree());
    std::string before = port.tree("");
    ASSERT_EQ(run(300), 0u) << port.trace;
    EXPECT_EQ(port.tree(""), before);
    EXPECT_EQ(port.changes, 0u);
    for (const char *line : {"update b.bin -> b.bin", "install n/new.txt attr 644", "del file: gone.txt",
                             "mkdir: n attr 755", "symlink n/l -> ../b.bin attr None", "copy a.txt -> a.txt"})
        EXPECT_NE(port.trace.find(line), std::string::npos) << line << "\n" << port.trace;
    ASSERT_EQ(run(0), 0u) << port.trace;
    ASSERT_EQ(target_tree(), want_tree());
    EXPECT_EQ(run(6), 0u) << port.trace;
}

// An optional file whose source differs is dropped: the rest updates, the
// flags file lists it, and a resumed run skips it without a check.
TEST_F(FsDeltaTest, OptionalFileWithAnotherSourceIsDroppedAndListed) {
    fdl::fs_options opt;
    opt.optional = {"opt.bin"};
    make(kOld, new_tree(), opt);
    port.put_file("root/opt.bin", {'m', 'i', 'n', 'e'});
    // Cut the power at the first change after the flags file was written.
    port.fail_change = 7;
    EXPECT_NE(run(), 0u);
    std::vector<uint8_t> flags = port.file("tmp/backup");
    // A header of 28 bytes and one two-byte entry.
    ASSERT_EQ(flags.size(), 30u);
    EXPECT_EQ(flags[20], 1);                   // num_optional_diff
    EXPECT_EQ(flags[28] | flags[29] << 8, 1);  // the entry of opt.bin (diffs: b.bin, opt.bin)
    port.fail_change = 0;
    // Without this the search below would also find lines from the interrupted run.
    port.trace.clear();
    ASSERT_EQ(run(), 0u) << port.trace;
    EXPECT_EQ(port.trace.find("opt.bin"), std::string::npos) << port.trace;
    EXPECT_EQ(port.file("root/opt.bin"), std::vector<uint8_t>({'m', 'i', 'n', 'e'}));
    EXPECT_EQ(port.file("root/b.bin"), port.file("ref/b.bin"));
    EXPECT_EQ(port.file("root/n/new.txt"), port.file("ref/n/new.txt"));
}

// With a separate target root the source root keeps every file.
TEST_F(FsDeltaTest, SeparateRootsLeaveTheSourceAlone) {
    // With -1 the update is expected to succeed; 5000 bytes cannot hold the new b.bin of 9004.
    for (int64_t space : {int64_t(-1), int64_t(5000)}) {
        SCOPED_TRACE(space);
        reset();
        make(kOld, new_tree());
        port.free_space = space;
        part.target_path = "out";
        dd.separate_target = 1;
        std::string old = port.tree("root");
        if (space >= 0) {
            // Room for nothing but the smallest files.
            EXPECT_EQ(run(), UPI_ERR_NO_SPACE) << port.trace;
            continue;
        }
        ASSERT_EQ(run(), 0u) << port.trace;
        // The target root lies inside the source root here, so its entries have to be filtered out
        // before the old listing can be compared.
        EXPECT_EQ(port.tree("root/out"), want_tree());
        std::string now = port.tree("root"), kept;
        for (size_t i = 0; i < now.size();) {
            // Relies on the listing ending each line with a newline; the position after it starts
            // the next line.
            size_t e = now.find('\n', i);
            std::string line = now.substr(i, e - i + 1);
            if (line.rfind("/out", 0) != 0) kept += line;
            i = e + 1;
        }
        EXPECT_EQ(kept, old);
    }
}

// The flags file is valid only whole: its size, delta signature and CRC.
TEST(FsFlagsFile, ValidityTable) {
    upi_test_port port;
    port.make_folder();
    port.install();
    std::vector<uint8_t> ram(0x10000);
    mal_create(ram.data(), uint32_t(ram.size()));
    std::memset(&upi_fs, 0, sizeof upi_fs);
    upi_fs.h[H_DELTA_SIG] = 0x12345678;
    fs_path_root(&upi_fs.tmp, (port.folder + "/t").c_str());
    ::mkdir((port.folder + "/t").c_str(), 0755);
    uint16_t index[8] = {};
    upi_fs.opt_index = index;
    upi_fs.opt_cap = 8;
    // Builds a flags file of seven little-endian words followed by one two-byte entry per dropped
    // diff or insert. Word 1 holds the CRC, and word 4 is the num_updated value checked below.
    // Bytes added through extra lie outside the CRC, so only the length can give them away.
    auto record = [](uint32_t sig, uint32_t diff, uint32_t ins, size_t extra) {
        std::vector<uint8_t> f(28 + 2 * size_t(diff + ins) + extra, 0);
        uint32_t w[7] = {sig, 0, 0, 1, 4, diff, ins};
        for (int i = 0; i < 7; i++)
            for (int b = 0; b < 4; b++) f[4 * i + b] = uint8_t(w[i] >> (8 * b));
        for (uint32_t i = 0; i < diff + ins; i++) f[28 + 2 * i] = uint8_t(i + 1);
        // The CRC runs over the header while its own word is still zero and continues over the
        // entries; it is stored only afterwards.
        uint32_t crc = upi_crc32(f.data(), 28, 0);
        crc = upi_crc32(f.data() + 28, uint32_t(2 * (diff + ins)), crc);
        for (int b = 0; b < 4; b++) f[4 + b] = uint8_t(crc >> (8 * b));
        return f;
    };
    const struct {
        const char *name;
        std::vector<uint8_t> file;
        bool valid;
    } cases[] = {
        {"28 bytes, counts 0", record(0x12345678, 0, 0, 0), true},
        {"count 3 in 34 bytes", record(0x12345678, 2, 1, 0), true},
        {"count 3 in 36 bytes", record(0x12345678, 2, 1, 2), false},
        {"count 3 in 32 bytes",
         [&] {
             auto f = record(0x12345678, 2, 1, 0);
             f.resize(32);
             return f;
         }(),
         false},
        {"another delta", record(0x12345679, 0, 0, 0), false},
        {"27 bytes", std::vector<uint8_t>(27, 0), false},
        {"bad CRC",
         [&] {
             auto f = record(0x12345678, 1, 0, 0);
             f[28] ^= 1;
             return f;
         }(),
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        port.put_file("t/backup", c.file);
        // Starts as the opposite of the expected answer, so the reader has to set it in either
        // case.
        bool valid = !c.valid;
        EXPECT_EQ(upi_fs_read_flags(&valid), 0u);
        EXPECT_EQ(valid, c.valid);
        // An invalid file must leave zero here, not the 4 that an earlier valid case loaded.
        EXPECT_EQ(upi_fs.flags.num_updated, c.valid ? 4u : 0u);
    }
    // A missing file is no error either.
    ::unlink((port.folder + "/t/backup").c_str());
    bool valid = true;
    EXPECT_EQ(upi_fs_read_flags(&valid), 0u);
    EXPECT_FALSE(valid);
}

TEST(FsNumbers, VectorNumbersRoundTrip) {
    char text[72];
    // INT64_MIN + 1 is the lowest value whose magnitude still fits in int64_t.
    for (int64_t v : {int64_t(0), int64_t(-1), int64_t(1234567890123), INT64_MIN + 1, INT64_MAX}) {
        upi_fs_i64_text(v, text, 10);
        EXPECT_EQ(upi_fs_text_i64(text), v) << text;
    }
    // Negative numbers are written as a sign and a magnitude in other bases too, not as two's
    // complement digits.
    upi_fs_i64_text(-255, text, 16);
    EXPECT_STREQ(text, "-ff");
    // Leading white space and a plus sign are accepted, and parsing stops at the first character
    // that is not a digit.
    EXPECT_EQ(upi_fs_text_i64(" \t\n+42x"), 42);
}

}  // namespace
