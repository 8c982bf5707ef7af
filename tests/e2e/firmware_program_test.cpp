// The real firmware program: start-up, the reset line, re-execution on a
// reboot and the exit statuses.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int count(const std::string &text, const std::string &what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) n++;
    return n;
}

// One started firmware process; killed (by its pid) if still running at the end.
class Program {
   public:
    explicit Program(std::vector<std::string> args) {
        char dir[] = "/tmp/fwe2e-XXXXXX";
        if (mkdtemp(dir) == nullptr) abort();
        dir_ = dir;
        root_ = dir_ + "/root";
        std::vector<std::string> argv = {FIRMWARE_BIN};
        for (auto &a : args) argv.push_back(a == "@ROOT" ? root_ : a);
        std::vector<char *> cargv;
        for (auto &a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        std::string out = dir_ + "/stdout", err = dir_ + "/stderr";
        pid_ = fork();
        if (pid_ == 0) {
            int in = open("/dev/null", O_RDONLY);
            int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(in, 0);
            dup2(o, 1);
            dup2(e, 2);
            execv(cargv[0], cargv.data());
            _exit(127);
        }
    }
    ~Program() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    pid_t pid() const { return pid_; }
    const std::string &root() const { return root_; }
    std::string log() const { return read_file(root_ + "/diag.log"); }
    std::string out() const { return read_file(dir_ + "/stdout"); }
    std::string err() const { return read_file(dir_ + "/stderr"); }

    bool wait_log_count(const std::string &text, int n, std::chrono::milliseconds timeout) const {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (count(log(), text) < n) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }
    // The exit status, or -1 when it did not end in time (or ended by a signal).
    int wait_exit(std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            int status = 0;
            pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            if (std::chrono::steady_clock::now() >= deadline) return -1;
            std::this_thread::sleep_for(10ms);
        }
    }
    bool running() {
        int status = 0;
        return waitpid(pid_, &status, WNOHANG) == 0;
    }

   private:
    std::string dir_, root_;
    pid_t pid_ = -1;
    bool exited_ = false;
};

TEST(FirmwareProgram, BootsAFreshRootAndReExecutesOnTheResetLine) {
    Program fw({"--root", "@ROOT", "--time-scale", "20", "--uart1", "none"});
    std::string boot_line = "host: boot pid " + std::to_string(fw.pid());
    ASSERT_TRUE(fw.wait_log_count("Cnt M2M main [0]", 1, 20s)) << fw.log() << fw.err();
    EXPECT_EQ(count(fw.log(), boot_line), 1);
    for (const char *sub : {"/efs", "/partitions", "/modem"})
        EXPECT_TRUE(std::filesystem::is_directory(fw.root() + sub)) << sub;
    { std::ofstream(fw.root() + "/efs/kept.txt") << "survives"; }

    ASSERT_EQ(kill(fw.pid(), SIGHUP), 0);
    // Same process, a second boot with the same arguments.
    ASSERT_TRUE(fw.wait_log_count(boot_line, 2, 20s)) << fw.log() << fw.err();
    ASSERT_TRUE(fw.wait_log_count("Cnt M2M main [0]", 2, 20s)) << fw.log() << fw.err();
    EXPECT_TRUE(fw.running());
    EXPECT_EQ(count(fw.log(), "host: reboot"), 1);
    EXPECT_EQ(read_file(fw.root() + "/efs/kept.txt"), "survives");
    EXPECT_EQ(fw.out(), "") << "nothing but ports may use stdout";
}

TEST(FirmwareProgram, RebootWithNoRestartExitsWithThree) {
    Program fw({"--root", "@ROOT", "--time-scale", "20", "--no-restart"});
    ASSERT_TRUE(fw.wait_log_count("Cnt M2M main [0]", 1, 20s)) << fw.log() << fw.err();
    ASSERT_EQ(kill(fw.pid(), SIGHUP), 0);
    EXPECT_EQ(fw.wait_exit(20s), 3) << fw.log() << fw.err();
    EXPECT_EQ(count(fw.log(), "host: boot pid"), 1);
}

TEST(FirmwareProgram, BadOptionShowsUsageAndExitsWithTwo) {
    Program fw({"--root", "@ROOT", "--time-scale", "0"});
    EXPECT_EQ(fw.wait_exit(20s), 2);
    EXPECT_NE(fw.err().find("usage: firmware"), std::string::npos) << fw.err();
    EXPECT_EQ(fw.out(), "");
    EXPECT_FALSE(std::filesystem::exists(fw.root())) << "nothing is created for a bad command line";
}

TEST(FirmwareProgram, HelpListsTheOptions) {
    Program fw({"--help"});
    EXPECT_EQ(fw.wait_exit(20s), 0);
    std::string out = fw.out();
    for (const char *opt :
         {"--root", "--uart1", "--usb0", "--modem-ctl", "--time-scale", "--no-restart", "--log"})
        EXPECT_NE(out.find(opt), std::string::npos) << opt;
}

TEST(FirmwareProgram, LogDashCopiesTheLogToStderr) {
    Program fw({"--root", "@ROOT", "--time-scale", "20", "--log", "-", "--no-restart"});
    ASSERT_TRUE(fw.wait_log_count("Cnt M2M main [0]", 1, 20s)) << fw.log() << fw.err();
    std::this_thread::sleep_for(50ms);
    EXPECT_NE(fw.err().find("m2m_app: start-up"), std::string::npos) << fw.err();
    EXPECT_EQ(fw.out(), "");
}

}  // namespace
