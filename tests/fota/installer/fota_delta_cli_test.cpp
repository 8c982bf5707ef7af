// The command line of the delta tool: a chain built one call at a time, its
// dump, and a stream the engine reads back.
#include <sys/wait.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "bench/scratch.h"
#include "bench/spawn.h"
#include "upi_fixture.h"

namespace {

int run_tool(const std::vector<std::string> &args, const std::string &out = "/dev/null") {
    std::vector<std::string> argv = {FOTA_DELTA_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_t pid = spawn_program(argv, SpawnIo::to_file(out));
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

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
    ASSERT_EQ(
        run_tool({"--record", delta, "--body", lz, "--set", "newSize=5000", "--set", "ram_size=0x30000"}), 0);
    ASSERT_EQ(run_tool({"--names", delta, "fw"}), 0);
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
    uint32_t stream_len = le32(port.delta.data() + 4) - 100;
    upi_stream_init(&vcmG.streams[2], 100, stream_len);
    ASSERT_EQ(upi_stream_open(2), 0u);
    fd::bytes out(5000);
    ASSERT_EQ(upi_stream_read(&vcmG.streams[2], out.data(), 5000), 0u);
    EXPECT_EQ(out, payload);
}

}  // namespace
