#pragma once
// The real `firmware` program started by a test, with a temporary --root:
// "@ROOT" in the arguments stands for it (a "--root DIR" of the test's own is
// used as it stands, and outlives the object). Its stdout and stderr go to files;
// the process is killed (by its pid) when the object goes away.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

class FirmwareProcess {
   public:
    explicit FirmwareProcess(std::vector<std::string> args);
    ~FirmwareProcess();
    FirmwareProcess(const FirmwareProcess &) = delete;
    FirmwareProcess &operator=(const FirmwareProcess &) = delete;

    pid_t pid() const { return pid_; }
    const std::string &root() const { return root_; }
    const std::string &dir() const { return dir_; }
    std::string log() const;
    std::string out() const;
    std::string err() const;

    // Waits until the diagnostic log holds `text` at least n times.
    bool wait_log_count(const std::string &text, int n, std::chrono::milliseconds timeout) const;
    // Waits until stderr holds `text`; the stderr text so far in *got.
    bool wait_err(const std::string &text, std::chrono::milliseconds timeout,
                  std::string *got = nullptr) const;
    // The exit status, or -1 when it did not end in time (or ended by a signal).
    int wait_exit(std::chrono::milliseconds timeout);
    bool running();
    // True once wait_exit saw the process end (by exit or by a signal).
    bool exited() const { return exited_; }

    static std::string read_file(const std::string &path);
    static int count(const std::string &text, const std::string &what);

   private:
    std::string dir_, root_;
    pid_t pid_ = -1;
    bool exited_ = false;
};
