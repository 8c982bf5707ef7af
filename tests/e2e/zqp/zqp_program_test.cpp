// The real firmware program started with the boot chain's session marker,
// driven by the zqp tool over its tcp endpoints: UART1 carries the session,
// UART2 the log lines. A session ends in a restart (status 3 with
// --no-restart) and leaves a normal boot behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/firmware_process.h"
#include "bench/spawn.h"
#include "bench/tcp_host.h"

using namespace std::chrono_literals;

namespace {

// Writes a session marker into a fresh root, starts the firmware on it and lets the zqp tool play
// a list of steps against it. run_tool blocks until the tool has ended and returns its status and
// output, which also carries the firmware's UART2 lines with a "log: " prefix. The fixture picks
// the two ports once per test, and firmware_args and tool_args both use them, so the two sides
// meet and a second start listens at the same place. The firmware object has to exist before
// run_tool is called and is examined afterwards.
struct ToolRun {
    int status = -1;  // exit status, -1 when it did not end in time
    std::string out;
};

// Runs the zqp tool to its end (killed by its pid after the time-out).
ToolRun run_tool(const std::string &dir, const std::vector<std::string> &args,
                 std::chrono::seconds timeout = 60s) {
    std::vector<std::string> argv = {ZQP_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    SpawnIo io = SpawnIo::to_file(dir + "/tool.out");
    io.search_path = false;
    ToolRun r;
    pid_t pid = spawn_program(argv, io);
    // A tool that could not be started looks like one that timed out, with status -1, but its
    // output is empty.
    if (pid < 0) return r;
    const auto end = std::chrono::steady_clock::now() + timeout;
    int st = 0;
    for (;;) {
        // WNOHANG keeps the wait from blocking, so the deadline below is looked at about every 20
        // ms.
        pid_t w = waitpid(pid, &st, WNOHANG);
        if (w == pid) {
            // A tool ended by a signal has no exit status and is reported as -1, so it cannot pass
            // for a status of 0 or 1.
            r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            break;
        }
        if (std::chrono::steady_clock::now() >= end) {
            kill(pid, SIGKILL);
            // SIGKILL cannot be ignored, so this blocking wait returns soon; it reaps the child
            // and makes sure nothing writes to the output file any more when it is read.
            waitpid(pid, &st, 0);
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    r.out = FirmwareProcess::read_file(dir + "/tool.out");
    return r;
}

bool has(const std::string &text, const std::string &what) {
    return text.find(what) != std::string::npos;
}

class ZqpSession : public ::testing::Test {
   protected:
    std::string dir, root;
    int uart1 = 0, uart2 = 0;

    void SetUp() override {
        char tmpl[] = "/tmp/zqpprog-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        // The root sits one level below dir, so a path that climbs out of the root still lands
        // inside the temporary directory, where a test can see it and TearDown removes it.
        root = dir + "/root";
        std::filesystem::create_directories(root);
        // The marker is four letters and one raw mode byte, 0x20 here. A test that wants another
        // mode rewrites the file before it starts the firmware.
        std::ofstream(root + "/zqp_marker", std::ios::binary) << "ZQPM" << char(0x20);
        uart1 = tcp_free_port();
        uart2 = tcp_free_port();
        ASSERT_GT(uart1, 0);
        ASSERT_GT(uart2, 0);
        // The two calls are independent and could give the same number, in which case both UARTs
        // would claim one endpoint.
        ASSERT_NE(uart1, uart2);
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code form does not throw on a failed removal, so cleaning up cannot fail the
        // test.
        std::filesystem::remove_all(dir, ec);
    }
    std::vector<std::string> firmware_args() const {
        return {"--root",       root,
                "--uart1",      "tcp:127.0.0.1:" + std::to_string(uart1),
                "--uart2",      "tcp:127.0.0.1:" + std::to_string(uart2),
                "--time-scale", "10",
                "--no-restart"};
    }
    std::vector<std::string> tool_args(std::vector<std::string> steps,
                                       std::vector<std::string> options = {}) const {
        // The order on the command line is options, log endpoint, session endpoint, then the
        // steps, so a new option belongs in options and not among the steps.
        std::vector<std::string> a = options;
        for (const std::string &x : std::vector<std::string>{
                 "--log", "tcp:127.0.0.1:" + std::to_string(uart2), "tcp:127.0.0.1:" + std::to_string(uart1)})
            a.push_back(x);
        a.insert(a.end(), steps.begin(), steps.end());
        return a;
    }
    void write(const std::string &name, const std::string &data) const {
        std::ofstream(dir + "/" + name, std::ios::binary) << data;
    }
};

TEST_F(ZqpSession, AfsAndConfigurationSessionThenTheMarkerIsUsedUp) {
    write("five.txt", "hello");
    std::string cnv;
    // 31 is odd, so the bytes run through all 256 values, zero and 0xFF included, before they
    // repeat: 7, 38, 69 and so on. A text-mode or zero-terminated copy on the way would show in
    // the comparison.
    for (int i = 0; i < 1500; i++) cnv.push_back(char(i * 31 + 7));
    write("cnv.bin", cnv);
    {
        FirmwareProcess fw(firmware_args());
        ToolRun t =
            run_tool(dir, tool_args({"sync", "mkdir", "/data", "put", dir + "/five.txt", "/data/five.txt",
                                     "delete", "/data/none", "cnv", "1", dir + "/cnv.bin", "reset"}));
        EXPECT_EQ(t.status, 0) << t.out << fw.log();
        for (const char *line : {"sync: A0\n", "mkdir /data: A0\n", "put /data/five.txt: A0\n",
                                 "delete /data/none: A0\n", "cnv 1: A0\n", "reset: A0\n"})
            EXPECT_TRUE(has(t.out, line)) << line << "\n" << t.out;
        // The log port's lines, in the order the session made them.
        size_t at = 0;
        for (const char *line : {"log: ZQPlog", "log: AFS_MODE_ON", "log: /data\n", "log: dir created",
                                 "log: opened", "log: write all", "log: unpadding", "log: crc ok",
                                 "log: efs_close OK", "log: del ENOENT", "log: AFS_MODE_END", "log: CMD_PROG",
                                 "log: CNV_IDX1", "log: CNV_OPEND", "log: CNV_SAVED", "log: CMD_RESET"}) {
            // Each search starts where the previous line was found, which is what enforces the
            // order. After a miss the position stays put, so one missing line does not make the
            // later ones fail too.
            size_t pos = t.out.find(line, at);
            EXPECT_NE(pos, std::string::npos) << line << "\n" << t.out;
            if (pos != std::string::npos) at = pos;
        }
        EXPECT_EQ(fw.wait_exit(60s), 3) << fw.log() << fw.err();
        // The session held the start-up: the AT parser never came up.
        EXPECT_FALSE(has(fw.log(), "m2m_app: AT parser up")) << fw.log();
    }
    // The stored files are read after the process is gone, so they show what the session really
    // left on disk for the next boot.
    EXPECT_EQ(FirmwareProcess::read_file(root + "/efs/data/five.txt"), "hello");
    EXPECT_EQ(FirmwareProcess::read_file(root + "/modem/cnv_slot1"), cnv);
    EXPECT_FALSE(std::filesystem::exists(root + "/zqp_marker"));

    // The next boot is a normal one: UART1 is an AT port again.
    FirmwareProcess again(firmware_args());
    TcpHost host;
    ASSERT_TRUE(host.connect_to(uart1, 30s)) << again.err();
    EXPECT_TRUE(has(host.ask("AT", "\r\nOK\r\n", 60s), "\r\nOK\r\n")) << again.log();
    EXPECT_TRUE(has(again.log(), "m2m_app: ZQP listener up"));
    // The log belongs to the root and spans both starts, so the single marker line is the first
    // start's; a second one would mean the marker was taken again.
    EXPECT_EQ(FirmwareProcess::count(again.log(), "zqp: session marker"), 1) << again.log();
}

TEST_F(ZqpSession, OtherModesDrainTheLineInsteadOfWaitingForSyncBytes) {
    // Replaces the marker from SetUp with one of mode 0x31; the tool then begins with "wait" in
    // place of "sync".
    std::ofstream(root + "/zqp_marker", std::ios::binary | std::ios::trunc) << "ZQPM" << char(0x31);
    FirmwareProcess fw(firmware_args());
    ToolRun t = run_tool(dir, tool_args({"wait", "mkdir", "/d", "reset"}));
    EXPECT_EQ(t.status, 0) << t.out << fw.log();
    EXPECT_TRUE(has(t.out, "wait: A0\nmkdir /d: A0\n")) << t.out;
    EXPECT_EQ(fw.wait_exit(60s), 3) << fw.log() << fw.err();
    EXPECT_TRUE(std::filesystem::is_directory(root + "/efs/d"));
}

TEST_F(ZqpSession, FrameOverTheBufferRestartsTheModule) {
    FirmwareProcess fw(firmware_args());
    const std::string path(2049, 'a');  // a path frame: "61" in hex
    std::string hex;
    // Two hex digits make one byte, so the 4098 characters arrive as 2049 bytes, one more than
    // 2048. The tool's "raw (2049 bytes)" line confirms the count.
    for (size_t i = 0; i < path.size(); i++) hex += "61";
    ToolRun t = run_tool(dir, tool_args({"sync", "afs", "raw", hex}));
    EXPECT_TRUE(has(t.out, "afs: A0\n")) << t.out;
    EXPECT_TRUE(has(t.out, "raw (2049 bytes): closed\n")) << t.out;
    EXPECT_TRUE(has(t.out, "log: ZQP:340\n")) << t.out;
    // The firmware closes the connection in the middle of the tool's steps, so the tool reports
    // failure although the restart is the expected outcome.
    EXPECT_EQ(t.status, 1);
    EXPECT_EQ(fw.wait_exit(60s), 3) << fw.log() << fw.err();
}

TEST_F(ZqpSession, PathOutsideTheFileSystemIsRefusedAndBlocksTheSession) {
    FirmwareProcess fw(firmware_args());
    // The short time-out ends the tool soon on the afs-end step, which the blocked session does
    // not complete.
    ToolRun t = run_tool(dir, tool_args({"sync", "mkdir", "/../escape", "afs-end"}, {"--timeout", "2"}));
    EXPECT_TRUE(has(t.out, "mkdir /../escape: B0\n")) << t.out;
    EXPECT_TRUE(has(t.out, "log: mkdir ERR d\n")) << t.out;
    EXPECT_EQ(t.status, 1);
    // "/../escape" would end up in root when taken from efs, and in dir when taken from root, so
    // both places are checked.
    EXPECT_FALSE(std::filesystem::exists(dir + "/escape"));
    EXPECT_FALSE(std::filesystem::exists(root + "/escape"));
    EXPECT_TRUE(fw.running()) << "an error state holds the session until the module restarts";
}

}  // namespace
