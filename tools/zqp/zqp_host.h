// Host side of a ZQP service session: the line to the module (a tcp
// endpoint of the firmware program or a serial device / pty) and the steps a
// session is made of (sync, AFS mkdir, put, delete, CNV programming). Each
// step sends its frames and reads one answer byte per frame.
#pragma once

#include <stdint.h>

#include <chrono>
#include <string>
#include <vector>

namespace zqp_host {

class line {
   public:
    line() = default;
    ~line();
    line(const line &) = delete;
    line &operator=(const line &) = delete;

    // "tcp:[HOST:]PORT" (retried until the time is up) or a device path
    // ("pty:PATH" or PATH), set raw.
    bool open(const std::string &endpoint, std::chrono::milliseconds timeout, std::string *why);
    bool write(const std::vector<uint8_t> &bytes);
    // One byte within the time-out: the byte, -1 on time-out, -2 when the line closed.
    int read_byte(std::chrono::milliseconds timeout);
    // Whatever arrives until the line stays quiet for `quiet` (or closes).
    std::string read_quiet(std::chrono::milliseconds quiet);
    bool is_open() const { return fd_ >= 0; }

   private:
    int fd_ = -1;
};

// One step's outcome: the answer bytes it got (-1 time-out, -2 line closed
// in place of a byte), and whether every one was 0xA0.
struct step_result {
    std::vector<int> answers;
    bool ok() const;
    int last() const { return answers.empty() ? -1 : answers.back(); }
};

class session {
   public:
    explicit session(line &l, std::chrono::milliseconds answer_timeout = std::chrono::seconds(10))
        : line_(l), timeout_(answer_timeout) {}
    void set_fragment_words(uint16_t words) { fragment_words_ = words; }

    step_result sync();
    // The session's own 0xA0 after the module drained the line (modes
    // without sync bytes).
    step_result wait();
    step_result afs_on();
    step_result afs_end();
    step_result mkdir(const std::string &path);
    step_result put(const std::string &path, const std::string &data);
    step_result remove(const std::string &path);
    step_result fs_sync();
    step_result cnv_program(uint32_t slot, const std::string &data);
    step_result cnv_delete();
    step_result test_flag();
    step_result sku(bool on);
    step_result reset();
    // One frame as it stands.
    step_result raw(const std::vector<uint8_t> &frame);

   private:
    // Sends frames one by one, each waiting for its answer; stops at the
    // first that is not 0xA0.
    step_result send(const std::vector<std::vector<uint8_t>> &frames, step_result r = {});
    step_result afs_action(const std::string &path, uint16_t sub);
    step_result to_afs(bool on);

    line &line_;
    std::chrono::milliseconds timeout_;
    uint16_t fragment_words_ = 256;
    bool afs_ = false;
};

// "A0", "B7", "none" (time-out), "closed".
std::string answer_text(int answer);

}  // namespace zqp_host
