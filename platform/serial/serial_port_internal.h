// Inside the UART and USB drivers: the port records and what the driver
// operations (serial_port.cpp), the I/O thread (serial_io.cpp) and the
// endpoints (serial_endpoint.cpp) share. A port's fields are under its mutex.
#pragma once

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/diag/diag.h"
#include "platform/serial/serial.h"

namespace serial_impl {

enum class _kind { None, Stdio, Pty, Tcp, Mem };

constexpr size_t _out_limit = 64 * 1024;    // bytes held for a stalled endpoint
constexpr size_t _mem_out_limit = 1 << 20;  // bytes a test has not read yet
constexpr size_t _read_chunk = 4096;
constexpr auto _mem_spin_time = std::chrono::microseconds(20);  // a mem port reader spins before it sleeps
constexpr size_t _dtr_slots = 4;       // DTR events of one port: the opener's and those linked to it
constexpr uint8_t _escape_key = 0x1D;  // Ctrl-]: on a terminal, "Ctrl-] q" leaves the program
constexpr const char _busy_text[] = "busy: this port already has a client\r\n";
// After a tcp client goes, the next one waits until what the firmware still
// answers the old one has passed: until output that ends a line has come and
// then nothing for _handover_quiet, at most _handover_max.
constexpr auto _handover_quiet = std::chrono::milliseconds(100);
constexpr auto _handover_max = std::chrono::milliseconds(3000);
using _steady = std::chrono::steady_clock;

// A byte queue taken from the front: reads advance an offset and the taken
// bytes are dropped only once they are at least half of the buffer, so a
// large backlog costs no copy per read.
class _byte_queue {
   public:
    const char *data() const { return buf_.data() + head_; }
    size_t size() const { return buf_.size() - head_; }
    bool empty() const { return size() == 0; }
    char back() const { return buf_.back(); }
    void append(const char *d, size_t n) { buf_.append(d, n); }
    void append(const _byte_queue &q) { buf_.append(q.data(), q.size()); }
    void consume(size_t n) {
        head_ += std::min(n, size());
        if (head_ == buf_.size()) {
            buf_.clear();
            head_ = 0;
        } else if (head_ >= 64 * 1024 && head_ * 2 >= buf_.size()) {
            buf_.erase(0, head_);
            head_ = 0;
        }
    }
    void clear() {
        buf_.clear();
        head_ = 0;
    }

   private:
    std::string buf_;
    size_t head_ = 0;
};

struct _port {
    int idx = 0;
    sio_port_id sio = 0;
    const char *name = "";

    std::mutex m;
    std::condition_variable mem_cv;
    _kind kind = _kind::None;
    int in_fd = -1, out_fd = -1;
    int pty_master = -1, pty_slave = -1;
    int listen_fd = -1, client_fd = -1;
    int next_fd = -1;         // tcp: accepted, served once the hand-over is over
    bool awaiting = false;    // tcp: input came after the last output that ended a line
    bool handover = false;    // tcp: output still goes to nobody
    bool had_client = false;  // tcp: until the first client, output waits for it
    _steady::time_point last_out, handover_end;
    int wake[2] = {-1, -1};
    std::thread io;
    bool stop = false;
    std::string ep_name;
    std::string link;
    std::string error;    // why the last bind failed
    bool escape = false;  // stdio on a terminal: Ctrl-] seen, the next key decides

    // Opener.
    bool open = false;
    sio_stream_id stream = SIO_NO_STREAM_ID;
    sio_rx_fn rx_fn = nullptr;
    sio_rx_bytes_fn rx_bytes = nullptr;
    void *rx_user = nullptr;
    sio_wmq *rx_queue = nullptr;
    int pool = DSM_DS_SMALL_ITEM_POOL;
    bool inbound_flow = true;
    std::array<sio_dtr_event, _dtr_slots> dtr_ev{};
    // Received bytes the opener's byte function had no room for; nothing more
    // is read until they are taken. rx_retry: the opener made room since.
    std::string rx_held;
    bool rx_retry = false;
    // A thread hands received bytes to the opener with the lock released: no
    // other may start, so the bytes keep their order.
    bool rx_busy = false;

    // Output waiting for the endpoint and the flushes waiting for it: a flush
    // completes once out_gone passes its mark (the bytes queued before it).
    _byte_queue out;
    uint64_t out_gone = 0;  // bytes taken off the front of out so far
    struct flush_waiter {
        uint64_t mark;
        sio_done_fn fn;
        void *user;
    };
    std::vector<flush_waiter> flush_waiters;

    // Lines and settings.
    bool dtr = true, dcd = false, ri = false, dsr = false;
    uint32_t bitrate = SIO_BITRATE_115200;
    uint32_t flow_tx = SIO_FCTL_OFF, flow_rx = SIO_FCTL_OFF;

    // In-memory endpoint.
    _byte_queue mem_in;
    _byte_queue mem_out;
    std::atomic<uint64_t> mem_out_puts{0};  // counts puts into mem_out: a reader spins on it
};

extern volatile sig_atomic_t _stdio_saved;
extern struct termios _stdio_termios;
extern std::atomic<void (*)(void)> _quit_hook;

void _wake(_port &p);
void _print_line(const std::string &text);
void _out_consume(_port &p, size_t n);
void _out_drop(_port &p);
void _mem_drain(_port &p, std::unique_lock<std::mutex> &lk);
void _mem_put_out(_port &p);
void _io_loop(_port *pp);
void _restore_stdio();
void _catch_fatal_signals();
void _apply_termios(_port &p);
void _close_endpoint(_port &p);
int _open_pty(_port &p, const std::string &link);
int _sys_fail(_port &p, const std::string &what);
int _open_tcp(_port &p, std::string_view spec);

}  // namespace serial_impl
