/*
 * ZQP protocol engine: the frame checker, the protocol states 0..8 and the
 * configuration-item programming that forwards program data to the modem.
 * Pure: it is fed received bytes, line silence and session events, and acts
 * only through the table it is given (answer bytes, log lines, the file API
 * calls of AFS mode, diagnostic requests to the modem). What it cannot do
 * itself (waits, restarts) it returns as an outcome for the adapter.
 *
 * Every AFS call first asks the table's path check; a refused path is
 * answered 0xB0 and blocks the session (state 8), as file errors do.
 *
 * Callers: the UART adapter (fota/zqp/zqp_listener.cpp), the table test and
 * the fuzz target.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "fota/zqp/zqp_wire.h"

namespace zqp {

enum class state : uint8_t {
    none = 0,
    command = 1,
    prog_data = 2,
    prog_sum = 3,
    afs = 4,
    afs_open = 5,
    afs_data = 6,
    afs_sum = 7,
    error = 8,  // every frame is ignored until the module restarts
};

// What the adapter does after a call.
enum class outcome : uint8_t {
    none,
    fatal,        // zqp_fatal(code): log line, 2 s, restart
    frame_error,  // zqp_frame_error(code): log line, 2 ms, restart
    session_end,  // 1 s, then the session's end (a restart)
    reset,        // CMD_RESET done: restart
};
struct result {
    outcome what = outcome::none;
    int code = 0;
};

inline constexpr int FATAL_UNKNOWN_FRAME = 386;
inline constexpr int FRAME_TOO_LONG = 340;

// Everything the engine does outside itself. The file calls have the file
// API's shape (-1 with the reason in fs_errno).
struct io {
    void *ctx = nullptr;
    void (*answer)(void *ctx, uint8_t byte) = nullptr;
    void (*log)(void *ctx, const char *text, size_t len) = nullptr;  // at most 14 characters count
    int (*path_allowed)(const char *path) = nullptr;
    int (*fs_unlink)(const char *path) = nullptr;
    int (*fs_mkdir)(const char *path, int mode) = nullptr;
    int (*fs_open)(const char *path, int flags, int mode) = nullptr;
    int (*fs_write)(int fd, const void *buf, size_t count) = nullptr;
    int (*fs_close)(int fd) = nullptr;
    int (*fs_sync)(void) = nullptr;
    int (*fs_errno)(void) = nullptr;
    // One diagnostic request: the response length, or -1 when it cannot be sent.
    int (*diag)(const uint8_t *req, size_t len, uint8_t *rsp, size_t cap) = nullptr;
};

// Open flags of AFS file writes (the file API's values).
inline constexpr int AFS_OPEN_FLAGS = 0x1 | 0x40 | 0x200;  // write, create, truncate
inline constexpr int AFS_FILE_MODE = 0777;
inline constexpr int AFS_DIR_MODE = 0666;

class engine {
   public:
    explicit engine(const io &table) : io_(table) {}
    ~engine();
    engine(const engine &) = delete;
    engine &operator=(const engine &) = delete;

    // With the event-callback mode on (the UART session), the start is not
    // answered: the adapter has sent its 0xA0 already.
    void set_callback_mode(bool on) { callback_mode_ = on; }

    // Event 0: the session starts.
    result start();
    // Received bytes, appended to the buffered ones; every frame they
    // complete is handled.
    result receive(const uint8_t *data, size_t len);
    // The line was silent for 100 ms: ends a frame whose length no header
    // gives (an AFS path).
    result silence();
    // Event 1 with a whole frame (the adapter's checker already cut it).
    result frame(const uint8_t *data, size_t len);
    // Event 2: the session's end.
    result end_session();

    state current() const { return state_; }
    size_t buffered() const { return rx_.size(); }
    // Frames handled so far.
    size_t frames() const { return frames_; }

   private:
    enum class check : uint8_t { more, complete, until_silence, unknown_start, too_long, discard };
    check check_frame(size_t *len) const;
    result drain(bool silent);
    result handle(const uint8_t *f, size_t n);

    void answer(uint8_t byte);
    void log(const char *text);
    void logf(const char *format, ...) __attribute__((format(printf, 2, 3)));
    void fail_file(uint8_t byte);
    bool afs_path_refused(const char *what);
    bool afs_result(int rc, const char *what, const char *done, int benign, const char *benign_log);

    result on_command(const uint8_t *f, size_t n);
    void on_prog_header(const uint8_t *f, size_t n);
    void on_prog_fragment(const uint8_t *f, size_t n);
    void on_custom(const uint8_t *f, size_t n);
    void on_afs(const uint8_t *f, size_t n);
    void on_afs_data(const uint8_t *f, size_t n, bool first);
    void afs_write(const uint8_t *data, size_t len, bool last);
    void on_afs_sum(const uint8_t *f, size_t n);

    // Configuration-item programming (zqp_program_event).
    enum class program_ev : uint8_t {
        first = 0,
        next = 2,
        sum_error = 3,
        done = 4,
        del = 6,
        reset = 7,
        sku = 8
    };
    result program(program_ev ev, const uint8_t *data = nullptr, size_t len = 0);
    bool diag(const std::vector<uint8_t> &req, int32_t *status, uint32_t *value = nullptr);
    bool program_open(uint32_t type);
    bool program_write(const uint8_t *data, size_t len);
    void program_close(bool save);

    io io_;
    bool callback_mode_ = false;
    bool test_flag_ = false;
    bool sku_flag_ = false;
    state state_ = state::none;
    std::vector<uint8_t> rx_;
    size_t frames_ = 0;

    struct {
        uint32_t type = 0, total_words = 0, bytes = 0, sum = 0;
        uint16_t fragment_words = 0;
    } prog_;
    struct {
        char path[256] = {};
        int fd = -1;
        uint32_t total_words = 0, words = 0, sum = 0;
        uint16_t fragment_words = 0;
        bool padded = false;
    } afs_;
    // Modem side: a slot file open in the modem while programming.
    bool programming_ = false;
    uint32_t slot_ = 0, offset_ = 0;
};

}  // namespace zqp
