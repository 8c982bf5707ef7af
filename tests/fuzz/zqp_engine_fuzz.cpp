// libFuzzer target: bytes through the ZQP frame checker and protocol engine
// in every state, line silences, whole frames, session events, and file and
// modem calls that fail or answer garbage. Links only fota/zqp/zqp_engine.cpp,
// fota/zqp/zqp_wire.cpp and platform/modem/modem_diag_codec.cpp.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fota/zqp/zqp_engine.h"
#include "platform/modem/modem_diag.h"

namespace {

uint8_t _flags = 0;
volatile uint8_t _sink = 0;
int _next_fd = 3;

bool _fs_fails() {
    return _flags & 1;
}
int _path_allowed(const char *path) {
    return path[0] != '\0' && !(_flags & 2);
}
int _unlink(const char *) {
    return _fs_fails() ? -1 : 0;
}
int _mkdir(const char *, int) {
    return _fs_fails() ? -1 : 0;
}
int _open(const char *, int, int) {
    return _fs_fails() ? -1 : _next_fd++;
}
int _write(int fd, const void *buf, size_t n) {
    if (fd < 3 || !buf) __builtin_trap();
    // Touch every byte: a write past the frame is an error.
    uint8_t x = 0;
    for (size_t i = 0; i < n; i++) x ^= static_cast<const uint8_t *>(buf)[i];
    _sink = x;
    return _fs_fails() ? -1 : (_flags & 4) ? int(n / 2) : int(n);
}
int _close(int fd) {
    return fd >= 3 ? 0 : -1;
}
int _sync() {
    return _fs_fails() ? -1 : 0;
}
int _errno() {
    return 5;
}
// A modem that answers each request well, or (by the flags) with garbage.
int _diag(const uint8_t *req, size_t len, uint8_t *rsp, size_t cap) {
    if (cap < DIAG_RESPONSE_MAX || len < 4) __builtin_trap();
    switch ((_flags >> 3) & 3) {
        case 1:
            return -1;
        case 2:
            rsp[0] = DIAG_BAD_COMMAND;
            return 1;
        default:
            break;
    }
    std::vector<uint8_t> out(req, req + 4);
    diag_put32(out, (_flags & 0x20) ? 5 : 0);
    diag_put32(out, uint32_t(len >= DIAG_WRITE_HEADER ? len - DIAG_WRITE_HEADER : 0));
    memcpy(rsp, out.data(), out.size());
    return int(out.size());
}
void _answer(void *, uint8_t) {}
void _log(void *, const char *text, size_t n) {
    if (n > 14 || strlen(text) < n) __builtin_trap();
}

zqp::io _table() {
    zqp::io io;
    io.answer = _answer;
    io.log = _log;
    io.path_allowed = _path_allowed;
    io.fs_unlink = _unlink;
    io.fs_mkdir = _mkdir;
    io.fs_open = _open;
    io.fs_write = _write;
    io.fs_close = _close;
    io.fs_sync = _sync;
    io.fs_errno = _errno;
    io.diag = _diag;
    return io;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    _flags = data[0];
    auto e = std::make_unique<zqp::engine>(_table());
    e->set_callback_mode(true);
    e->start();
    size_t at = 1;
    while (at < size) {
        const uint8_t ctl = data[at++];
        const size_t n = std::min<size_t>(size - at, size_t(ctl >> 2) * 33);
        // An exact-size copy: a read past the bytes is an error.
        std::vector<uint8_t> chunk(data + at, data + at + n);
        zqp::result r;
        switch (ctl & 3) {
            case 0:
                r = e->receive(chunk.data(), chunk.size());
                at += n;
                break;
            case 1:
                r = e->silence();
                break;
            case 2:
                r = e->frame(chunk.data(), chunk.size());
                at += n;
                break;
            default:
                r = (ctl & 4) ? e->end_session() : e->start();
                break;
        }
        if (e->buffered() > zqp::FRAME_MAX + 33 * 63) __builtin_trap();
        // The adapter restarts the module: a new session.
        if (r.what != zqp::outcome::none) {
            e = std::make_unique<zqp::engine>(_table());
            e->start();
        }
    }
    return 0;
}
