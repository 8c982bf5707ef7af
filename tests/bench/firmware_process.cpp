/*
 * Starts the firmware program as a child process and follows it from outside, through its log, its
 * redirected output files and its exit status. The constructor settles the arguments and forks;
 * the wait calls then poll by rereading whole files or by asking waitpid, until a deadline.
 * wait_exit records in exited_ that the child has been reaped, and the destructor relies on this
 * before it sends a signal.
 */
#include "bench/firmware_process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;

#ifndef FIRMWARE_BIN
#define FIRMWARE_BIN "firmware"
#endif

FirmwareProcess::FirmwareProcess(std::vector<std::string> args) {
    char dir[] = "/tmp/fwproc-XXXXXX";
    if (mkdtemp(dir) == nullptr) abort();
    dir_ = dir;
    root_ = dir_ + "/root";
    std::vector<std::string> argv = {FIRMWARE_BIN};
    for (size_t i = 0; i < args.size(); i++) {
        // Arguments are resolved from left to right, so an "@ROOT" after a "--root DIR" becomes
        // DIR, while one before it becomes the default root.
        if (args[i] == "--root" && i + 1 < args.size() && args[i + 1] != "@ROOT") root_ = args[i + 1];
        argv.push_back(args[i] == "@ROOT" ? root_ : args[i]);
    }
    std::vector<char *> cargv;
    // These pointers lead into the strings of argv, so argv must be complete before this loop and
    // stay untouched until execv.
    for (auto &a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    // The paths are built before the fork, so that the child allocates nothing and makes only
    // system calls until execv.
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
        // Reached only when execv failed. _exit skips the exit handlers and stdio buffers copied
        // from the test process, and wait_exit reports the 127.
        _exit(127);
    }
}

FirmwareProcess::~FirmwareProcess() {
    // A failed fork leaves -1 here, and kill would take that as every process it may signal. Once
    // wait_exit has reaped the child, its pid may belong to another process.
    if (pid_ > 0 && !exited_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

// A file that does not exist yet reads as empty text, so the waits can begin before the child has
// created it.
std::string FirmwareProcess::read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int FirmwareProcess::count(const std::string &text, const std::string &what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) n++;
    return n;
}

std::string FirmwareProcess::log() const {
    return read_file(root_ + "/diag.log");
}
std::string FirmwareProcess::out() const {
    return read_file(dir_ + "/stdout");
}
std::string FirmwareProcess::err() const {
    return read_file(dir_ + "/stderr");
}

bool FirmwareProcess::wait_log_count(const std::string &text, int n,
                                     std::chrono::milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (count(log(), text) < n) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

bool FirmwareProcess::wait_err(const std::string &text, std::chrono::milliseconds timeout,
                               std::string *got) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        std::string e = err();
        // Updated on every pass, so after a time-out the caller still has the last stderr text to
        // show.
        if (got) *got = e;
        if (e.find(text) != std::string::npos) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
}

int FirmwareProcess::wait_exit(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            exited_ = true;
            // A result of -1 has two readings: with exited() true the child was ended by a signal,
            // with exited() false the time ran out.
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(10ms);
    }
}

bool FirmwareProcess::running() {
    int status = 0;
    return waitpid(pid_, &status, WNOHANG) == 0;
}
