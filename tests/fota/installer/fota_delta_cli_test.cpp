// The command line of the delta tool: a chain built one call at a time, its
// dump, and a stream the engine reads back.
#include <sys/wait.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "bench/scratch.h"
#include "bench/spawn.h"
#include "fota/installer/upi_image.h"
#include "tools/fota_delta/fota_cimage.h"
#include "upi_fixture.h"

namespace {

// Runs the delta tool as a child process and installs what it wrote with the engine in this
// process. Files in a scratch directory carry the data between the two: spill() writes the inputs,
// slurp() loads the delta into the test port, and run() applies it. The exit codes checked are 0
// for success, 1 for a job the tool refuses and 2 for a wrong command line. run_tool() returns -1
// if the child could not be started or did not exit normally, so a crash matches none of them.
int run_tool(const std::vector<std::string> &args, const std::string &out = "/dev/null") {
    std::vector<std::string> argv = {FOTA_DELTA_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_t pid = spawn_program(argv, SpawnIo::to_file(out));
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// A file that does not exist yields an empty result and no error, so a missing output shows up in
// the comparison that follows.
fd::bytes slurp(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return fd::bytes(std::istreambuf_iterator<char>(f), {});
}

TEST_F(InstallerTest, CommandLineBuildsADeltaTheEngineTakes) {
    std::string dir = scratch_dir("fota-delta-cli");
    ASSERT_FALSE(dir.empty());
    std::string delta = dir + "/d.bin", body = dir + "/body", data = dir + "/data", lz = dir + "/s.lzma";
    fd::bytes payload(5000);
    for (size_t i = 0; i < payload.size(); i++) payload[i] = uint8_t(i % 251);
    std::ofstream(data, std::ios::binary).write(reinterpret_cast<const char *>(payload.data()), 5000);
    ASSERT_EQ(run_tool({"--stream", "lzma", data, lz}), 0);
    // Numbers are given once in decimal and once in hex; the dump checked further down prints the
    // second as 0x30000.
    ASSERT_EQ(
        run_tool({"--record", delta, "--body", lz, "--set", "newSize=5000", "--set", "ram_size=0x30000"}), 0);
    ASSERT_EQ(run_tool({"--names", delta, "fw"}), 0);
    // This refused call names the real delta file, which is loaded just below, so the failure must
    // leave that file usable.
    EXPECT_EQ(run_tool({"--record", delta, "--set", "nosuch=1"}), 1);
    EXPECT_EQ(run_tool({"--stream", "bzip", data, lz}), 1);
    EXPECT_EQ(run_tool({}), 2);

    port.delta = slurp(delta);
    EXPECT_EQ(run(), 0u) << port.trace;
    EXPECT_EQ(g_applied.ops, std::vector<uint32_t>{0});

    // Its dump is the engine's dump mode.
    std::string dump = dir + "/dump.txt";
    ASSERT_EQ(run_tool({"--dump", delta}, dump), 0);
    fd::bytes text = slurp(dump);
    // The engine now dumps the same delta. The trace is cleared because the installation above
    // already wrote to it, and the texts are compared whole.
    dd.mode = 300;
    port.trace.clear();
    EXPECT_EQ(run(), 0u);
    EXPECT_EQ(std::string(text.begin(), text.end()), port.trace);
    EXPECT_NE(port.trace.find("Delta: Delta Info: ram_size - 0x30000\n"), std::string::npos);

    // The stream in the record decodes to the data.
    std::memset(&vcmG, 0, sizeof vcmG);
    vcmG.delta_read = upi_delta_read32;
    vcmG.compression_mode = 1;
    mal_create(ram.data(), uint32_t(ram.size()));
    // The word at offset 4 is the record's length and the stream starts at byte 100, so the rest
    // of the record is the stream.
    uint32_t stream_len = le32(port.delta.data() + 4) - 100;
    upi_stream_init(&vcmG.streams[2], 100, stream_len);
    ASSERT_EQ(upi_stream_open(2), 0u);
    fd::bytes out(5000);
    ASSERT_EQ(upi_stream_read(&vcmG.streams[2], out.data(), 5000), 0u);
    EXPECT_EQ(out, payload);
}

// Replaces a file that already exists, so the tests can reuse a name.
void spill(const std::string &path, const fd::bytes &b) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
}

TEST_F(InstallerTest, ImageDeltaFromTheCommandLineInstalls) {
    std::string dir = scratch_dir("fota-delta-image");
    ASSERT_FALSE(dir.empty());
    fd::bytes a(20000), b;
    for (size_t i = 0; i < a.size(); i++) a[i] = uint8_t((i * 13) ^ (i >> 7));
    // The new image is the old one rotated by 8192 bytes: b[0] is a[8192] and b[11808] is a[0].
    // Installing it in place overwrites data that is still needed as a source, which is what makes
    // backup buffers necessary.
    b.assign(a.begin() + 8192, a.end());
    b.insert(b.end(), a.begin(), a.begin() + 8192);
    // One changed bit, so that moving sectors alone cannot produce the new image.
    b[5] ^= 1;
    spill(dir + "/a", a);
    spill(dir + "/b", b);
    std::string out = dir + "/out.txt";
    ASSERT_EQ(run_tool({dir + "/a", dir + "/b", dir + "/d", "--sector-size", "4096", "--buffers", "3"}, out),
              0);
    fd::bytes text = slurp(out);
    std::string printed(text.begin(), text.end());
    EXPECT_EQ(printed.rfind("ram_size 0x", 0), 0u) << printed;
    // Two sectors move: two buffers and the marker do not hold them.
    EXPECT_EQ(run_tool({dir + "/a", dir + "/b", dir + "/d2", "--sector-size", "4096", "--buffers", "2"}), 1);
    EXPECT_EQ(run_tool({dir + "/a", dir + "/b", dir + "/d2", "--bogus"}), 2);

    const upi_appliers image = {upi_image_run, nullptr};
    upi_set_appliers(&image);
    port.delta = slurp(dir + "/d");
    port.block_size = 4096;
    // The target starts as the old image and is updated in place, as the delta expects its source
    // there.
    std::copy(a.begin(), a.end(), port.target.begin());
    port.backup.assign(3 * 4096, 0xFF);
    // One offset per backup sector, as many as the --buffers value the delta was built with.
    const uint32_t backups[3] = {0, 4096, 8192};
    dd.backup_table = backups;
    dd.backup_count = 3;
    dd.partitions = parts;
    ASSERT_EQ(run(), 0u) << port.trace;
    EXPECT_TRUE(std::equal(b.begin(), b.end(), port.target.begin()));

    // Instant fail-safe keeps every piece and the parity sector at once: one buffer more.
    EXPECT_EQ(
        run_tool({dir + "/a", dir + "/b", dir + "/d3", "--sector-size", "4096", "--buffers", "3", "--ifs"}),
        1);
    ASSERT_EQ(
        run_tool({dir + "/a", dir + "/b", dir + "/d3", "--sector-size", "4096", "--buffers", "4", "--ifs"}),
        0);
    port.delta = slurp(dir + "/d3");
    // The first installation left the new image in the target, so the old one has to be put back
    // before the second.
    std::copy(a.begin(), a.end(), port.target.begin());
    port.backup.assign(4 * 4096, 0xFF);
    const uint32_t four[4] = {0, 4096, 8192, 12288};
    dd.backup_table = four;
    dd.backup_count = 4;
    ASSERT_EQ(run(), 0u) << port.trace;
    EXPECT_TRUE(std::equal(b.begin(), b.end(), port.target.begin()));
}

}  // namespace

namespace {

TEST_F(InstallerTest, ImageCodecWritesCompressedImagesTheDeltaJoins) {
    std::string dir = scratch_dir("fota-delta-codec");
    ASSERT_FALSE(dir.empty());
    fd::bytes a(30000), b;
    // In every 300 bytes, 200 repeat one value and 100 vary, so the image compresses but not to
    // almost nothing. Byte 250, for example, is 1750 >> 3 = 218.
    for (size_t i = 0; i < a.size(); i++) a[i] = uint8_t((i % 300 < 200) ? i / 300 : (i * 7) >> 3);
    b = a;
    // Bytes 12000 to 12099 lie within the third 4096-byte chunk (8192 to 12287), so the plain
    // images differ in a single chunk.
    for (size_t i = 12000; i < 12100; i++) b[i] ^= 0x5A;
    spill(dir + "/a", a);
    spill(dir + "/b", b);
    for (const char *codec : {"deflate:4096", "two-stage:4096"}) {
        SCOPED_TRACE(codec);
        ASSERT_EQ(run_tool({dir + "/a", dir + "/b", dir + "/d", "--sector-size", "4096", "--buffers", "4",
                            "--image-codec", codec}),
                  0);
        // Besides the delta the tool writes both compressed images. They must equal the library's
        // output, since the delta joins these and not the plain files.
        fd::bytes old_img = slurp(dir + "/d.old"), new_img = slurp(dir + "/d.new");
        auto c = codec[0] == 'd' ? fd::image_codec::deflate : fd::image_codec::two_stage;
        EXPECT_EQ(old_img, fd::compress_image(a, c, 4096).image);
        EXPECT_EQ(new_img, fd::compress_image(b, c, 4096).image);

        const upi_appliers image = {upi_image_run, nullptr};
        upi_set_appliers(&image);
        port.delta = slurp(dir + "/d");
        port.block_size = 4096;
        // Clears what the previous codec's round installed before the old image is copied in.
        port.target.assign(0x40000, 0x5A);
        std::copy(old_img.begin(), old_img.end(), port.target.begin());
        port.backup.assign(4 * 4096, 0xFF);
        const uint32_t backups[4] = {0, 4096, 8192, 12288};
        dd.backup_table = backups;
        dd.backup_count = 4;
        dd.partitions = parts;
        // Re-encoding takes the encoder's workspace on top of the tables.
        ram.assign(0x200000, 0);
        // Set after the assign, which may move the vector's storage and leave an earlier pointer
        // dangling.
        dd.pRAM = ram.data();
        dd.ui32RamSize = uint32_t(ram.size());
        ASSERT_EQ(run(), 0u) << port.trace;
        EXPECT_TRUE(std::equal(new_img.begin(), new_img.end(), port.target.begin()));
    }
    // An unknown codec name counts as a wrong command line, hence 2 and not 1.
    EXPECT_EQ(run_tool({dir + "/a", dir + "/b", dir + "/d", "--image-codec", "lzo:4096"}), 2);
}

}  // namespace
