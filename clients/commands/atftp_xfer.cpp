// The #FTP family's transfer runner: the workers of the online transfers,
// the blocks of #FTPAPPEXT and the port writes of #FTPRECV (see
// atftp_session.h).
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "clients/commands/atftp_session.h"
#include "ovra/ovra_fs.h"
#include "platform/efs/efs.h"
#include "runtime/os/os_named.h"
#include "runtime/os/read_ahead.h"

namespace atftp {

std::recursive_mutex session_lock;
Param session;
int xfer_instance = -1;
Slot slots[OVRA_ATP_INSTANCES];
const AtftpPartitionWriter *partition_writer = nullptr;
uint8_t block_multiplier = 1;

void slot_stop(Slot &s) {
    s.stop = true;
    if (ovra_os_ev ev = s.ev.load()) ovra_os_ev_set(ev, XFER_STOP, OVRA_OS_EV_OR);
}

void finish(OVRA_ATP_HANDLE h, uint16_t inst, std::optional<cme_code> fault) {
    if (fault)
        ovra_atp_release(h, inst, OVRA_ATP_CME_ERROR, cme_value(*fault), nullptr);
    else
        ovra_atp_release(h, inst, OVRA_ATP_OK, OVRA_ATP_NO_ERROR_CODE, nullptr);
}

int drop_held_data() {
    int ok = 1;
    if (session.data && ftpc_close(&session.data) != 1) {
        ATFTP_LOG(TL_ERROR, "[%s] ERROR closing DATA connection", __func__);
        ok = 0;
    }
    session.data = nullptr;
    session.data_instance = -1;
    session.append_state = 0xFF;
    return ok;
}

bool port_write(OVRA_ATP_HANDLE h, uint16_t inst, const char *data, size_t n, int keep_free) {
    size_t off = 0;
    int idle = 0;
    while (off < n) {
        int space = ovra_atp_tx(h, inst, nullptr, -1);
        if (space < 0) return false;
        int room = space - keep_free;
        int w = 0;
        if (room > 0) {
            size_t k = size_t(room) < n - off ? size_t(room) : n - off;
            w = ovra_atp_tx(h, inst, data + off, int(k));
            if (w < 0) return false;
        }
        if (w == 0) {
            if (++idle > 3000) return false;  // 30 s without room
            // A full port wakes the wait when it frees room; room short of
            // what must stay free is polled.
            if (space <= 0)
                ovra_atp_tx_room_wait(h, inst, ovra_os_ms2ticks(10));
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        idle = 0;
        off += size_t(w);
    }
    return true;
}

// The bytes of one #FTPRECV to the port, as they are or in hex; nothing, or
// the +CME fault.
std::optional<cme_code> packet_deliver(OVRA_ATP_HANDLE h, uint16_t inst, const char *buf, size_t n,
                                       bool hex_view) {
    bool ok;
    if (!hex_view) {
        ok = port_write(h, inst, buf, n, 0);
    } else {
        char *hex = static_cast<char *>(ovra_os_malloc(n * 2 + 1));
        if (!hex) return cme_code::ftp_unknown;
        static const char digits[] = "0123456789ABCDEF";
        for (size_t i = 0; i < n; i++) {
            hex[2 * i] = digits[uint8_t(buf[i]) >> 4];
            hex[2 * i + 1] = digits[uint8_t(buf[i]) & 0xF];
        }
        ok = port_write(h, inst, hex, n * 2, 60);
        ovra_os_free(hex);
    }
    if (!ok) return cme_code::ftp_write_data;
    return std::nullopt;
}

namespace {

// The block that #FTPAPPEXT collects from the port, per instance.
struct AppendBlock {
    uint8_t *buf = nullptr;
    uint32_t size = 0;
    uint32_t have = 0;
    uint8_t eof = 0;
};
AppendBlock _blocks[OVRA_ATP_INSTANCES];

void _block_drop(AppendBlock &b) {
    ovra_os_free(b.buf);
    b = AppendBlock{};
}

}  // namespace

bool block_start(uint16_t inst, uint32_t size, uint8_t eof) {
    AppendBlock &b = _blocks[inst];
    _block_drop(b);
    b.buf = static_cast<uint8_t *>(ovra_os_calloc(size + 1));
    if (!b.buf) return false;
    b.size = size;
    b.eof = eof;
    return true;
}

void block_drop(uint16_t inst) {
    _block_drop(_blocks[inst]);
}

// Collects the block; carriage returns are data. Bytes beyond the block,
// in the read that fills it and waiting after it, are dropped.
void append_ext_data(OVRA_ATP_HANDLE h, uint16_t inst, uint8_t kind, uint16_t, void *) {
    if (inst >= OVRA_ATP_INSTANCES) return;
    AppendBlock &b = _blocks[inst];
    if (!b.buf) return;
    if (kind == OVRA_ATP_DATA_CLOSED) {
        _block_drop(b);
        return finish(h, inst, cme_code::ftp_write_data);
    }
    if (kind != OVRA_ATP_DATA_RX) return;
    uint8_t junk[256];
    while (b.have < b.size) {
        int n = ovra_atp_rx(h, inst, b.buf + b.have, int(b.size - b.have));
        if (n <= 0) return;  // the rest comes with the next event
        b.have += uint32_t(n);
    }
    while (ovra_atp_rx(h, inst, nullptr, -1) > 0)
        if (ovra_atp_rx(h, inst, junk, sizeof junk) <= 0) break;
    std::unique_lock g(session_lock);
    int32_t sent = session.data ? ftpc_write(b.buf, int32_t(b.size), session.data) : -1;
    uint8_t eof = b.eof;
    _block_drop(b);
    if (sent < 1) return finish(h, inst, cme_code::ftp_write_data);
    char text[40];
    snprintf(text, sizeof text, "\r\n#FTPAPPEXT: %d", int(sent));
    ovra_atp_tx(h, inst, text, int(strlen(text)));
    if (eof) {
        int closed = drop_held_data();
        if (closed != 1) return finish(h, inst, cme_code::ftp_close);
    }
    finish(h, inst, std::nullopt);
}

namespace {

// The update download's side of a transfer: blocks into the partition and
// the restart record.
class OtaSink {
   public:
    explicit OtaSink(const Xfer &x) : block_(x.block) {
        ctx_.offset = x.offset;
        buf_ = static_cast<uint8_t *>(ovra_os_calloc(block_ + 1));
    }
    ~OtaSink() {
        ovra_os_free(buf_);
        // A buffered block that was not written is dropped.
        ovra_os_free(ctx_.block);
    }
    bool ready() const { return buf_ != nullptr; }
    uint8_t *room(int &len) {
        len = int(block_ - fill_);
        return buf_ + fill_;
    }
    // Bytes landed in the buffer; false when the partition refused a block.
    bool add(uint32_t n) {
        fill_ += n;
        if (fill_ < block_) return true;
        if (partition_writer->write(&ctx_, buf_, block_) < 0) return false;
        fill_ = 0;
        // The writer holds the newest full block: the offset counts only the
        // blocks in flash.
        if (++blocks_ % block_multiplier == 0) partition_writer->restart_set(ctx_.offset, 1);
        return true;
    }
    // End of data: every block, the last one full or not, reaches flash and
    // the record goes.
    bool finish() {
        if (fill_ > 0 && partition_writer->write(&ctx_, buf_, fill_) < 0) return false;
        fill_ = 0;
        if (partition_writer->write_last_block(&ctx_) < 0) return false;
        partition_writer->restart_set(0, 2);
        return true;
    }
    // Interrupted: what is whole in flash stays, the record says where.
    void interrupted() {
        fill_ = 0;
        if (partition_writer->write_last_block(&ctx_) < 0) ctx_.block = nullptr;
        partition_writer->restart_set(ctx_.offset, 1);
    }

   private:
    uint32_t block_;
    uint8_t *buf_ = nullptr;
    uint32_t fill_ = 0;
    uint32_t blocks_ = 0;
    ovra_fota_write_ctx ctx_{};
};

// Blocks of at most this many bytes go to the port; a verbose transfer
// shows a "#" every TICK bytes.
constexpr int CHUNK = 1500;
constexpr uint32_t TICK = 4096;

// A download to the port: the data connection is read ahead on a task of
// its own, so that its reads overlap the port's writes; the worker hears of
// a piece through XFER_DATA and writes it in blocks of at most CHUNK bytes
// and the port's room.
struct PortFeed {
    FTPC_CONN *data;
    ovra_os_ev ev;
    ReadAhead ring;
    const uint8_t *piece = nullptr;
    int len = 0, pos = 0;

    PortFeed(FTPC_CONN *d, ovra_os_ev e) : data(d), ev(e), ring({_read, _wait, _ready, this}) {}
    static int32_t _read(void *self, uint8_t *buf, int32_t n) {
        int32_t r = ftpc_read(buf, n, static_cast<PortFeed *>(self)->data);
        return r < 0 ? -1 : r;
    }
    static void _wait(void *self) { ftpc_wait_readable(static_cast<PortFeed *>(self)->data, 50); }
    static void _ready(void *self) {
        ovra_os_ev_set(static_cast<PortFeed *>(self)->ev, XFER_DATA, OVRA_OS_EV_OR);
    }
    // One pass: false when the transfer is over (the end of the data, or
    // *error); *idle: nothing to write until the reader's next piece.
    template <typename Alive>
    bool pass(const Xfer &x, Slot &s, Alive &alive, uint64_t &received, uint64_t &next_tick,
              std::optional<cme_code> &error, bool *idle) {
        *idle = false;
        if (!piece) {
            bool end = false, failed = false;
            piece = ring.front(&len, &end, &failed);
            if (end) return false;
            if (!piece) {
                *idle = true;
                return true;
            }
            pos = 0;
        }
        while (pos < len && !s.stop && !error) {
            // The room is waited for only when there is none: the wait's arm
            // is a lock that the port's completions take as well.
            int space = ovra_atp_tx(x.h, x.inst, nullptr, -1);
            if (space < 1) space = ovra_atp_tx_room_wait(x.h, x.inst, 1);
            alive();
            if (space < 1) return true;
            int n = std::min({space, CHUNK, len - pos});
            const uint8_t *block = piece + pos;
            pos += n;
            received += uint64_t(n);
            for (; x.verbose && received >= next_tick; next_tick += TICK) ovra_atp_tx(x.h, x.inst, "#", 1);
            for (int off = 0; off < n && !s.stop;) {
                int w = ovra_atp_tx(x.h, x.inst, block + off, n - off);
                if (w < 0) {
                    error = cme_code::ftp_write_data;
                    return false;
                }
                off += w;
                if (w == 0) ovra_atp_tx_room_wait(x.h, x.inst, 1);
            }
        }
        if (pos == len) {
            piece = nullptr;
            ring.pop();
        }
        return true;
    }
};

// The end of a transfer: its timer and events go, the data connection
// closes (after ABOR when a download was escaped), a "/mod/" download
// replaces its file, and the command gets its final result.
void _xfer_end(Xfer &x, Slot &s, ovra_os_ev ev, bool escaped, std::optional<cme_code> error,
               std::unique_ptr<OtaSink> &ota) {
    s.ev = nullptr;
    ovra_os_tmr_stop(s.timer);
    ovra_os_tmr_deinit(s.timer);
    s.timer = nullptr;
    ovra_os_ev_deinit(ev);
    if (escaped && ota) ota->interrupted();
    ota.reset();
    if (x.fd >= 0) ovra_fs_close(x.fd);
    std::string part = x.file + EFS_TEMP_SUFFIX;
    std::optional<cme_code> close_err;
    {
        std::lock_guard g(session_lock);
        if (escaped && x.dir == Dir::download) {
            if (ftpc_abort(x.control) != 1) {
                if (ftpc_close(&x.data) != 1) close_err = cme_code::ftp_close;
            } else {
                // The transfer's own reply after ABOR closes the exchange.
                ftpc_close(&x.data);
            }
        } else if (x.data && ftpc_close(&x.data) != 1) {
            close_err = cme_code::ftp_close;
        }
        xfer_instance = -1;
    }
    // The old file stays until the new one is complete.
    if (x.sink == Sink::file && (error || close_err))
        ovra_fs_unlink(part.c_str());
    else if (x.sink == Sink::file && ovra_fs_rename(part.c_str(), x.file.c_str()) != 0)
        error = cme_code::ftp_file_create;
    for (int i = 0; i < 20 && ovra_atp_tx(x.h, x.inst, nullptr, -1) < 60; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    s.running = false;
    if (close_err || error || x.sink != Sink::port)
        finish(x.h, x.inst, close_err ? close_err : error);
    else
        ovra_atp_release(x.h, x.inst, OVRA_ATP_TEXT, OVRA_ATP_NO_ERROR_CODE, nullptr);
}

// Runs apart from the instance's task, so that its data events (escape, port
// closed) reach the slot while the transfer moves bytes.
void _xfer_run(Xfer x) {
    Slot &s = slots[x.inst];
    ovra_os_ev ev = s.ev.load();
    // Data moved (or the port holds the transfer back): the inactivity
    // timer starts over, at most every 100 ms so that it costs nothing per
    // chunk.
    auto restarted = std::chrono::steady_clock::now();
    auto alive = [&s, &restarted](bool force = false) {
        auto now = std::chrono::steady_clock::now();
        if (!force && now - restarted < std::chrono::milliseconds(100)) return;
        restarted = now;
        ovra_os_tmr_stop(s.timer);
        ovra_os_tmr_start(s.timer);
    };
    alive(true);
    std::optional<cme_code> error;
    bool escaped = false;
    static constexpr int UP_BLOCK = 1220;
    uint8_t buf[CHUNK];
    int have = 0;
    uint64_t received = 0, next_tick = TICK;
    // The relay waits on events, never on a clock: room in the port (a tick
    // at most, for a port that signals none), data on the socket, host bytes
    // (XFER_DATA) or the end. An idle upload's wait is cut into slices only
    // to restart the inactivity timer.
    const uint32_t slice = ovra_os_ms2ticks(100);
    uint32_t wait = 0;
    std::unique_ptr<OtaSink> ota;
    if (x.sink == Sink::ota) {
        ota = std::make_unique<OtaSink>(x);
        if (!ota->ready()) error = cme_code::memory_failure;
    }
    std::unique_ptr<PortFeed> feed;
    if (x.dir == Dir::download && x.sink == Sink::port) {
        feed = std::make_unique<PortFeed>(x.data, ev);
        if (!feed->ring.start("ATFTP_Read")) error = cme_code::memory_failure;
    }
    while (!error) {
        uint32_t bits = 0;
        if (ovra_os_ev_get(ev, XFER_STOP | XFER_TIMEOUT | XFER_DATA, OVRA_OS_EV_OR_CLEAR, &bits, wait) !=
            OVRA_OS_SUCCESS)
            bits = 0;
        wait = 0;
        if ((bits & XFER_STOP) || s.stop) {
            escaped = true;
            break;
        }
        if (bits & XFER_TIMEOUT) {
            error = cme_code::ftp_communication_timeout;
            break;
        }
        if (feed) {
            bool idle = false;
            if (!feed->pass(x, s, alive, received, next_tick, error, &idle)) break;
            // Woken by the reader's next piece, the escape or the timer.
            if (idle) wait = slice;
        } else if (x.dir == Dir::download) {
            int want = CHUNK;
            uint8_t *dst = buf;
            if (ota) dst = ota->room(want);
            int32_t n = ftpc_read(dst, want, x.data);
            if (n == 0) {
                if (ota && !ota->finish()) error = cme_code::ftp_write_data;
                break;
            }
            if (n < 0) {
                ftpc_wait_readable(x.data, 50);
                continue;
            }
            alive();
            received += uint64_t(n);
            for (; x.verbose && received >= next_tick; next_tick += TICK) ovra_atp_tx(x.h, x.inst, "#", 1);
            if (x.sink == Sink::file) {
                if (ovra_fs_write(x.fd, buf, size_t(n)) != n) error = cme_code::ftp_write_data;
                continue;
            }
            if (ota && !ota->add(uint32_t(n))) error = cme_code::ftp_write_data;
        } else {
            int n = ovra_atp_rx(x.h, x.inst, buf + have, UP_BLOCK - have);
            if (n > 0) have += n;
            int waiting = ovra_atp_rx(x.h, x.inst, nullptr, -1);
            if (have == UP_BLOCK || (have > 0 && waiting <= 0)) {
                int off = 0;
                while (off < have) {
                    int32_t w = ftpc_write(buf + off, have - off, x.data);
                    if (w == 0) {
                        // The server closed the data connection.
                        slot_stop(s);
                        break;
                    }
                    if (w < 0) {
                        error = cme_code::ftp_write_data;
                        break;
                    }
                    off += w;
                }
                have = 0;
                alive();
            } else if (waiting <= 0) {
                // An idle upload keeps running until the escape or the port
                // closing; the host's next bytes wake it.
                alive();
                wait = slice;
            }
        }
    }
    // The reader is done with the data connection before it closes.
    feed.reset();
    _xfer_end(x, s, ev, escaped, error, ota);
}

void _timer_cb(ovra_os_tmr, void *ev) {
    ovra_os_ev_set(static_cast<ovra_os_ev>(ev), XFER_TIMEOUT, OVRA_OS_EV_OR);
}

void _xfer_task(void *arg) {
    Xfer *x = static_cast<Xfer *>(arg);
    Xfer copy = *x;
    delete x;
    _xfer_run(copy);
}

// The event group, the inactivity timer and the worker of a transfer; false
// when one of them could not be made (nothing is left behind then).
bool _start_worker(const Xfer &x) {
    Slot &s = slots[x.inst];
    ovra_os_ev ev = ovra_os_utils_ev_create("ATFTP_Event");
    if (!ev) return false;
    ovra_os_tmr timer = nullptr;
    if (os_tmr_create(&timer, {{OVRA_OS_ATTR_NAME, "ATFTP_Timer"},
                               {OVRA_OS_TMR_ATTR_CALLBACK, _timer_cb},
                               {OVRA_OS_TMR_ATTR_ARGUMENT, ev},
                               {OVRA_OS_TMR_ATTR_TICKS, ovra_os_ms2ticks(x.tout_ms)},
                               {OVRA_OS_TMR_ATTR_AUTO_START, 0}}) != OVRA_OS_SUCCESS) {
        ovra_os_ev_deinit(ev);
        return false;
    }
    s.timer = timer;
    s.ev = ev;
    auto *arg = new Xfer(x);
    ovra_os_task task = nullptr;
    // The module's 4 KB, with room for the TLS back-end's frames here.
    if (os_task_create(&task,
                       {{OVRA_OS_ATTR_NAME, "ATFTP_Task"},
                        {OVRA_OS_TASK_ATTR_STACK_SIZE, 16384},
                        {OVRA_OS_TASK_ATTR_PRIORITY, 232},
                        {OVRA_OS_TASK_ATTR_PREEMPTION, 232},
                        {OVRA_OS_TASK_ATTR_AUTO_START, 1}},
                       _xfer_task, arg) != OVRA_OS_SUCCESS) {
        delete arg;
        s.ev = nullptr;
        s.timer = nullptr;
        ovra_os_tmr_deinit(timer);
        ovra_os_ev_deinit(ev);
        return false;
    }
    return true;
}

}  // namespace

void launch(Xfer x, uint8_t input_mode) {
    Slot &s = slots[x.inst];
    s.stop = false;
    s.running = true;
    xfer_instance = x.inst;
    auto fail = [&] {
        ftpc_close(&x.data);
        if (x.fd >= 0) ovra_fs_close(x.fd);
        if (x.sink == Sink::file) ovra_fs_unlink((x.file + EFS_TEMP_SUFFIX).c_str());
        xfer_instance = -1;
        s.running = false;
        finish(x.h, x.inst, cme_code::ftp_read_command);
    };
    if (ovra_atp_change_input_mode(x.h, x.inst, input_mode) != 1) return fail();
    if (!_start_worker(x)) {
        ovra_atp_change_input_mode(x.h, x.inst, OVRA_ATP_MODE_COMMAND);
        return fail();
    }
}

// Escape and port closing end the instance's transfer; host bytes wake an
// upload.
void xfer_data(OVRA_ATP_HANDLE, uint16_t inst, uint8_t kind, uint16_t, void *) {
    if (inst >= OVRA_ATP_INSTANCES) return;
    if (kind == OVRA_ATP_DATA_ESCAPE || kind == OVRA_ATP_DATA_CLOSED) return slot_stop(slots[inst]);
    if (kind == OVRA_ATP_DATA_RX)
        if (ovra_os_ev ev = slots[inst].ev.load()) ovra_os_ev_set(ev, XFER_DATA, OVRA_OS_EV_OR);
}

}  // namespace atftp
