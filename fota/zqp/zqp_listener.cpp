// The ZQP service session: marker, ports, synchronisation and the receive
// loop that feeds the protocol engine.
#include "fota/zqp/zqp_listener.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <atomic>

#include "fota/zqp/zqp_engine.h"
#include "ovra/ovra_fs.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_power.h"
#include "ovra/ovra_trace.h"
#include "ovra/ovra_uart.h"
#include "platform/efs/efs.h"
#include "platform/modem/modem_diag.h"
#include "platform/power/power.h"
#include "runtime/os/os_named.h"

namespace {

constexpr const char *_tty0 = "/dev/tty0";
constexpr const char *_tty1 = "/dev/tty1";
constexpr uint8_t _marker[4] = {'Z', 'Q', 'P', 'M'};
constexpr size_t _rx_size = 1024;
constexpr uint32_t _ev_rx = 1, _ev_tx = 2;
constexpr uint32_t _poll_ms = 100;      // the receive loop's wait, and the line silence that ends a path
constexpr uint32_t _idle_report = 100;  // waits without a frame before "FR"
constexpr uint32_t _log_write_ms = 200;
constexpr uint32_t _answer_wait_ms = 1000;

// Fatal codes of the session set-up and transport.
constexpr int _fatal_answer = 174;
constexpr int _fatal_no_rx_buffer = 565;
constexpr int _fatal_sync_result = 718;
constexpr int _fatal_sync_read = 730;

// Port speed and flow control by marker mode; any other mode: 115200, none.
struct _speed_row {
    uint8_t mode;
    uint32_t baud;
};
constexpr _speed_row _speeds[] = {
    {zqp::MODE_230400, 230400},
    {zqp::MODE_460800, 460800},
    {zqp::MODE_921600, 921600},
};

struct _session {
    int32_t tty0 = -1, tty1 = -1;
    ovra_os_ev ev = nullptr;
    std::atomic<bool> tx_busy{false};
    bool answer_failed = false;
};
_session _s;

void _sleep_ms(uint32_t ms) {
    ovra_os_taskSleep(ovra_os_ms2ticks(ms));
}

[[noreturn]] void _hold() {
    for (;;) _sleep_ms(10000);
}

[[noreturn]] void _restart(uint32_t after_ms) {
    _sleep_ms(after_ms);
    ovra_reboot_module();
    _hold();
}

void _uart_event(int32_t, uint32_t event, uint16_t, void *, void *) {
    if (!_s.ev) return;
    if (event == OVRA_UART_EV_RX) ovra_os_ev_set(_s.ev, _ev_rx, OVRA_OS_EV_OR);
    if (event == OVRA_UART_EV_TX_DONE) {
        _s.tx_busy = false;
        ovra_os_ev_set(_s.ev, _ev_tx, OVRA_OS_EV_OR);
    }
}

void _write_log_port(const void *bytes, size_t len) {
    if (_s.tty1 >= 0) ovra_uart_write(_s.tty1, bytes, uint32_t(len));
}

void _log_line(const char *format, int code) {
    char text[32];
    snprintf(text, sizeof text, format, code);
    _write_log_port(text, strlen(text));
    OVRA_TRACE(TC_FOTA, TL_ERROR, "zqp: %.*s", int(strlen(text)) - 4, text + 2);
}

// Writes the answer byte on UART1 (one write in flight at a time: the
// port refuses a second) and wakes the receive loop.
void _answer(void *, uint8_t byte) {
    uint32_t bits = 0;
    for (uint32_t waited = 0; _s.tx_busy && waited < _answer_wait_ms; waited += 10)
        ovra_os_ev_get(_s.ev, _ev_tx, OVRA_OS_EV_OR_CLEAR, &bits, ovra_os_ms2ticks(10));
    _s.tx_busy = true;
    if (ovra_uart_write(_s.tty0, &byte, 1) < 0) {
        _s.tx_busy = false;
        _s.answer_failed = true;
    }
    ovra_os_ev_set(_s.ev, _ev_rx, OVRA_OS_EV_OR);
}

void _engine_log(void *, const char *text, size_t len) {
    zqp_log(text, len, 1);
}

int _diag(const uint8_t *req, size_t len, uint8_t *rsp, size_t cap) {
    return modem_diag_request(req, len, rsp, cap);
}

int _fs_sync() {
    return efs_sync();
}

zqp::io _io_table() {
    zqp::io io;
    io.answer = _answer;
    io.log = _engine_log;
    io.path_allowed = ovra_fs_path_allowed;
    io.fs_unlink = ovra_fs_unlink;
    io.fs_mkdir = ovra_fs_mkdir;
    io.fs_open = ovra_fs_open;
    io.fs_write = ovra_fs_write;
    io.fs_close = ovra_fs_close;
    io.fs_sync = _fs_sync;
    io.fs_errno = ovra_fs_get_errno_value;
    io.diag = _diag;
    return io;
}

void _act(const zqp::result &r) {
    if (_s.answer_failed) zqp_fatal(_fatal_answer);
    switch (r.what) {
        case zqp::outcome::none:
            return;
        case zqp::outcome::fatal:
            zqp_fatal(r.code);
        case zqp::outcome::frame_error:
            zqp_frame_error(r.code);
        case zqp::outcome::session_end:
        case zqp::outcome::reset:
            OVRA_TRACE(TC_FOTA, TL_LOG, "zqp: session ends, restart");
            _restart(1000);
    }
}

bool _configure(int32_t fd, uint8_t mode, ovra_uart_cb callback, uint32_t write_timeout_ms) {
    OVRA_UART_CFG cfg{};
    if (ovra_uart_ioctl(fd, OVRA_UART_IOCTL_GET_CFG, &cfg) != 1) return false;
    cfg.baud_rate = 115200;
    cfg.flow_ctrl = 0;
    for (const _speed_row &row : _speeds) {
        if (row.mode == mode) {
            cfg.baud_rate = row.baud;
            cfg.flow_ctrl = 1;
        }
    }
    cfg.data_bits = OVRA_UART_8_BITS;
    cfg.parity = OVRA_UART_PARITY_NONE;
    cfg.stop_bits = OVRA_UART_STOP_1;
    cfg.write_timeout_ms = write_timeout_ms;
    cfg.callback = callback;
    cfg.user_data = nullptr;
    return ovra_uart_ioctl(fd, OVRA_UART_IOCTL_SET_CFG, &cfg) == 1;
}

// Waits for three sync bytes; other bytes are ignored.
void _synchronise() {
    size_t seen = 0;
    while (seen < zqp::SYNC_COUNT) {
        uint32_t bits = 0;
        ovra_os_ev_get(_s.ev, _ev_rx, OVRA_OS_EV_OR_CLEAR, &bits, ovra_os_ms2ticks(_poll_ms));
        for (;;) {
            uint8_t b = 0;
            int32_t n = ovra_uart_read(_s.tty0, &b, 1);
            if (n < 0) zqp_fatal(_fatal_sync_read);
            if (n > 1) zqp_fatal(_fatal_sync_result);
            if (n == 0) break;
            if (b == zqp::SYNC_BYTE && ++seen == zqp::SYNC_COUNT) break;
        }
    }
}

// Reads single bytes 200 ms apart until the line is quiet, then waits 10 s.
void _drain() {
    uint8_t b = 0;
    do {
        _sleep_ms(200);
    } while (ovra_uart_read(_s.tty0, &b, 1) > 0);
    _sleep_ms(10000);
}

// A session that cannot be set up: the ports go back to the AT side and
// the boot goes on.
int _give_up(uint8_t *rx) {
    for (int32_t *fd : {&_s.tty0, &_s.tty1}) {
        if (*fd >= 0) ovra_uart_close(*fd);
        *fd = -1;
    }
    ovra_os_free(rx);
    return 0;
}

[[noreturn]] void _receive_loop(uint8_t *rx) {
    zqp::engine engine(_io_table());
    engine.set_callback_mode(true);
    _act(engine.start());
    uint32_t idle = 0;
    for (;;) {
        uint32_t bits = 0;
        ovra_os_ev_get(_s.ev, _ev_rx, OVRA_OS_EV_OR_CLEAR, &bits, ovra_os_ms2ticks(_poll_ms));
        bool got = false;
        for (;;) {
            int32_t n = ovra_uart_read(_s.tty0, rx, _rx_size);
            if (n < 0) {
                zqp_log("\n\rread ERROR\n\r", 14, 1);
                break;
            }
            if (n == 0) break;
            got = true;
            size_t before = engine.frames();
            _act(engine.receive(rx, size_t(n)));
            if (engine.frames() != before) idle = 0;
        }
        if (got) continue;
        if (engine.buffered()) {
            size_t before = engine.frames();
            _act(engine.silence());
            if (engine.frames() != before) idle = 0;
        }
        if (++idle >= _idle_report) {
            char text[16];
            snprintf(text, sizeof text, "FR %zu\n\r", engine.buffered());
            zqp_log(text, strlen(text), 1);
            idle = 0;
        }
    }
}

}  // namespace

void zqp_port_open(void) {
    _s.tty1 = ovra_uart_open(_tty1, 0);
    if (_s.tty1 < 0) return;
    if (!_configure(_s.tty1, 0, nullptr, _log_write_ms)) {
        ovra_uart_close(_s.tty1);
        _s.tty1 = -1;
        return;
    }
    zqp_log("\n\rZQPlog\n\r", 10, 1);
}

void zqp_log(const char *text, size_t len, int pad) {
    uint8_t line[16];
    // The line is cleared either way: a short text never shows the tail of
    // the line before it.
    (void)pad;
    memset(line, 0, sizeof line);
    memcpy(line, text, std::min<size_t>(len, 14));
    line[14] = '\n';
    line[15] = '\r';
    char shown[15] = {};
    for (size_t i = 0; i < 14 && line[i]; i++)
        shown[i] = line[i] >= ' ' && line[i] <= '~' ? char(line[i]) : ' ';
    OVRA_TRACE(TC_FOTA, TL_LOG, "zqp: %s", shown);
    _write_log_port(line, sizeof line);
}

void zqp_fatal(int code) {
    _log_line("\n\rZQP_%d\n\r", code);
    _restart(2000);
}

void zqp_frame_error(int code) {
    _log_line("\n\rZQP:%d\n\r", code);
    _restart(2);
}

int zqp_listener(void) {
    uint8_t marker[8] = {};
    int n = power_take_boot_marker(marker, sizeof marker);
    if (n < 5 || memcmp(marker, _marker, sizeof _marker) != 0) return 1;
    const uint8_t mode = marker[4];
    OVRA_TRACE(TC_FOTA, TL_LOG, "zqp: session marker, mode 0x%02X", mode);
    zqp_port_open();
    if (mode == zqp::MODE_HOLD) _hold();

    auto *rx = static_cast<uint8_t *>(ovra_os_malloc(_rx_size));
    if (!rx) zqp_fatal(_fatal_no_rx_buffer);
    if (!_s.ev && os_ev_create(&_s.ev, {{OVRA_OS_ATTR_NAME, "ZQP_Ev"}}) != OVRA_OS_SUCCESS)
        return _give_up(rx);
    _s.tty0 = ovra_uart_open(_tty0, 0);
    if (_s.tty0 < 0) {
        OVRA_TRACE(TC_FOTA, TL_ERROR, "zqp: cannot open %s", _tty0);
        return _give_up(rx);
    }
    _sleep_ms(2000);
    if (!_configure(_s.tty0, mode, _uart_event, 0)) {
        OVRA_TRACE(TC_FOTA, TL_ERROR, "zqp: cannot configure %s", _tty0);
        return _give_up(rx);
    }
    if (mode == zqp::MODE_SYNC)
        _synchronise();
    else
        _drain();
    _answer(nullptr, zqp::ANS_OK);
    if (_s.answer_failed) zqp_fatal(_fatal_answer);
    _receive_loop(rx);
}
