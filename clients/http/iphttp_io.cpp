// "HTTPTask"'s socket I/O: the socket or TLS reads and writes, the upload
// packet's way to the server and the body's way to the port or the update
// partition (see iphttp_session.h).
#include <string.h>

#include <algorithm>
#include <memory>

#include "clients/http/iphttp_session.h"
#include "clients/http/iphttp_tls.h"
#include "ovra/ovra_socket.h"
#include "runtime/os/read_ahead.h"

namespace iphttp {

Io _send_all(const void *data, size_t n) {
    const auto *p = static_cast<const uint8_t *>(data);
    while (n > 0) {
        int w =
            _s.tls ? iphttp_tls_write(_s.tls, p, int(n)) : ovra_socket_bsd_send(_s.sock, p, int32_t(n), 0);
        if (w > 0) {
            p += w;
            n -= size_t(w);
            continue;
        }
        int32_t err = ovra_socket_last_error();
        if (w < 0 && !_s.tls && (err == 34 || err == 35 || err == 24)) return Io::would_block;
        return Io::failed;
    }
    return Io::ok;
}

namespace {

bool _socket_readable(int32_t sock, int ms) {
    ovra_fd_set rd;
    ovra_socket_bsd_fd_zero(&rd);
    ovra_socket_bsd_fd_set(sock, &rd);
    ovra_timeval tv{0, ms * 1000};
    return ovra_socket_bsd_select(1, &rd, nullptr, nullptr, &tv) > 0;
}

// One receive on a plain socket: ok with *n > 0 bytes, or what stopped it.
Io _socket_recv(int32_t sock, uint8_t *buf, int32_t len, int32_t flags, int32_t *n) {
    *n = ovra_socket_bsd_recv(sock, buf, len, flags);
    if (*n > 0) return Io::ok;
    if (*n == 0) return Io::closed;
    int32_t err = ovra_socket_last_error();
    if (err == 34 || err == 35 || err == 0) return Io::would_block;
    return err == 13 || err == 16 ? Io::closed : Io::failed;
}

}  // namespace

bool _wait_readable(int ms) {
    return _socket_readable(_s.sock, ms);
}

// Reads into the receive buffer (which must be empty).
Io _recv(bool wait) {
    _s.rx_pos = _s.rx_len = 0;
    int n;
    if (_s.tls) {
        // A TLS read waits for a whole record: without `wait`, read only
        // what is there or has begun to arrive.
        if (!wait && iphttp_tls_pending(_s.tls) <= 0 && !_wait_readable(0)) return Io::would_block;
        n = iphttp_tls_read(_s.tls, _s.rx, int(_rx_size));
        if (n == -13) return Io::would_block;
    } else {
        int32_t got = 0;
        Io io = _socket_recv(_s.sock, _s.rx, int32_t(_rx_size), wait ? 0 : OVRA_MSG_DONTWAIT, &got);
        if (io == Io::ok) _s.rx_len = size_t(got);
        return io;
    }
    if (n > 0) {
        _s.rx_len = size_t(n);
        return Io::ok;
    }
    return n == 0 ? Io::closed : Io::failed;
}

namespace {

// A whole body on a plain socket is read ahead on a task of its own, so that
// the socket's reads overlap the port's writes. The reader has the socket to
// itself until _ahead_drop(); a piece landing in an empty ring is a socket
// event for the profile.
struct Ahead {
    std::unique_ptr<ReadAhead> ring;
    int32_t sock = -1;
    int16_t profile = -1;
};
// Never destroyed: a program that returns from main with a download running
// does not wait for its reader.
Ahead &_ahead = *new Ahead;

int32_t _ahead_read(void *, uint8_t *buf, int32_t len) {
    int32_t n = 0;
    switch (_socket_recv(_ahead.sock, buf, len, OVRA_MSG_DONTWAIT, &n)) {
        case Io::ok:
            return n;
        case Io::would_block:
            return -1;
        case Io::closed:
            return 0;
        default:
            return -2;
    }
}

void _ahead_wait(void *) {
    _socket_readable(_ahead.sock, _select_wait_ms);
}

void _ahead_ready(void *) {
    iphttp_post_socket_event(_ahead.profile);
}

// The next body bytes into the receive buffer (which must be empty).
Io _body_recv() {
    if (_s.tls || _s.ota || _s.state != State::delivering) return _recv(false);
    if (!_ahead.ring) {
        _ahead.sock = _s.sock;
        _ahead.profile = _s.profile;
        _ahead.ring =
            std::make_unique<ReadAhead>(ReadAheadSource{_ahead_read, _ahead_wait, _ahead_ready, nullptr});
        if (!_ahead.ring->start("HTTP_Read")) {
            _ahead.ring.reset();
            return Io::failed;
        }
    }
    _s.rx_pos = _s.rx_len = 0;
    int len = 0;
    bool end = false, failed = false;
    const uint8_t *piece = _ahead.ring->front(&len, &end, &failed);
    if (!piece) return !end ? Io::would_block : failed ? Io::failed : Io::closed;
    memcpy(_s.rx, piece, size_t(len));
    _s.rx_len = size_t(len);
    _ahead.ring->pop();
    return Io::ok;
}

}  // namespace

void _ahead_drop() {
    _ahead.ring.reset();
}

// ---- upload ----

void _upload(bool timeout) {
    const int16_t p = _s.profile;
    for (;;) {
        if (_s.tx_left == 0) break;
        const uint32_t want = std::min<uint32_t>(_s.packet_size, _s.tx_left);
        const int avail = std::max(0, ovra_atp_rx(_atp, uint16_t(_s.instance), nullptr, -1));
        if (_s.tx_fill + uint32_t(avail) < want && !timeout) {
            // Collect until a packet is full or the rest of the body is here.
            if (avail > 0) {
                int n = ovra_atp_rx(_atp, uint16_t(_s.instance), _s.tx + _s.tx_fill, avail);
                if (n > 0) _s.tx_fill += uint32_t(n);
                _restart_idle();
                if (!_s.tx_collecting) {
                    _s.tx_collecting = true;
                    _start_timer(p, TMR_TX_TIMEOUT, _collect_ms);
                }
            }
            return;
        }
        if (_s.tx_fill < want) {
            int n = ovra_atp_rx(_atp, uint16_t(_s.instance), _s.tx + _s.tx_fill, int(want - _s.tx_fill));
            if (n > 0) _s.tx_fill += uint32_t(n);
        }
        if (_s.tx_fill == 0) return;
        timeout = false;
        _s.tx_collecting = false;
        _stop_timer(p, TMR_TX_TIMEOUT);
        if (_s.tx_fill == _s.tx_left && !_s.tls) {
            // The server already answered before the whole body was there: an error.
            int32_t waiting = 0, len = 4;
            if (ovra_socket_bsd_get_sock_opt(_s.sock, OVRA_SOL_SOCKET, OVRA_SO_RXDATA, &waiting, &len) == 0 &&
                waiting > 0) {
                _confirm(IPHTTP_RES_TRANSFER_ERROR, true, p);
                return;
            }
        }
        Io io = _send_all(_s.tx, _s.tx_fill);
        if (io == Io::would_block) {
            _start_timer(p, TMR_KICK, _room_retry_ms);
            return;
        }
        if (io != Io::ok) {
            _confirm(IPHTTP_RES_TRANSFER_ERROR, true, p);
            return;
        }
        _s.tx_left -= _s.tx_fill;
        _s.tx_fill = 0;
        _restart_idle();
    }
    // Body complete. Bytes typed beyond the announced length are dropped.
    uint8_t junk[256];
    while (ovra_atp_rx(_atp, uint16_t(_s.instance), junk, sizeof junk) > 0) {
    }
    _stop_timers(p);
    ovra_os_free(_s.tx);
    _s.tx = nullptr;
    _s.state = State::connected;
    _confirm(IPHTTP_RES_STEP_DONE, false, p);
    _post(MSG_READ_RESPONSE, uint32_t(p), nullptr);
}

namespace {

// ---- download ----

// Writes what the port takes; the rest waits in out_pending.
bool _port_write(const uint8_t *data, size_t n) {
    // A port that took part of it frees room soon: a few ticks' wait for it
    // costs less than the kick that the rest would wait for.
    for (int waits = 0; n > 0;) {
        int w = ovra_atp_tx(_atp, uint16_t(_s.instance), data, int(n));
        if (w < 0) break;
        if (w == 0) {
            if (++waits > 3 || ovra_atp_tx_room_wait(_atp, uint16_t(_s.instance), 1) < 0) break;
            continue;
        }
        data += w;
        n -= size_t(w);
    }
    if (n > 0) _s.out_pending.insert(_s.out_pending.end(), data, data + n);
    return n == 0;
}

void _progress_marks() {
    if (!_s.ota_progress) return;
    while (_s.ota_bytes >= (_s.ota_marks + 1) * _progress_step) {
        _s.ota_marks++;
        _port_write(reinterpret_cast<const uint8_t *>("#"), 1);
    }
}

void _finish_body() {
    const int16_t p = _s.profile;
    if (_s.ota) {
        HTTP_LOG(TL_LOG, "[%s] download finished", __func__);
        const IphttpPartitionWriter *w = _writer.load();
        int rc = w ? w->write_last_block(&_s.ota_ctx) : -25;
        _ota_drop();
        if (rc != 0) {
            HTTP_LOG(TL_ERROR, "[%s] last block not written: %d", __func__, rc);
            _confirm(IPHTTP_RES_TRANSFER_ERROR, true, p);
            return;
        }
        HTTP_LOG(TL_LOG, "[%s] OK - DONE", __func__);
        _confirm(IPHTTP_RES_BODY_COMPLETE, true, p);
        return;
    }
    HTTP_LOG(TL_LOG, "[%s] OK - DONE all data downloaded", __func__);
    _confirm(IPHTTP_RES_BODY_COMPLETE, true, p);
}

}  // namespace

void _download() {
    const int16_t p = _s.profile;
    if (!_s.out_pending.empty()) {
        std::vector<uint8_t> held;
        held.swap(_s.out_pending);
        _port_write(held.data(), held.size());
        if (!_s.out_pending.empty()) {
            _start_timer(p, TMR_KICK, _room_retry_ms);
            return;
        }
    }
    if (_s.step_pending) {
        _s.step_pending = false;
        _s.receiving = false;
        _confirm(IPHTTP_RES_STEP_DONE, false, p);
        return;
    }
    for (int turn = 0; turn < 256; turn++) {
        if (_s.reader.complete()) {
            _finish_body();
            return;
        }
        if (_s.reader.failed()) {
            _confirm(IPHTTP_RES_TRANSFER_ERROR, true, p);
            return;
        }
        size_t room = _s.packet_size;
        int space = 1;
        if (!_s.ota) {
            space = ovra_atp_tx(_atp, uint16_t(_s.instance), nullptr, -1);
            room = std::min<size_t>(room, space > 0 ? size_t(space) : 0);
            if (_s.state == State::delivering_limited) room = std::min<size_t>(room, _s.max_bytes - _s.got);
        }
        if (room == 0) {
            if (space == 0) {
                // Woken (a tick at most) as the port frees room, then go on.
                ovra_atp_tx_room_wait(_atp, uint16_t(_s.instance), 1);
                continue;
            }
            // The port's "output sent" event or this kick brings us back.
            _start_timer(p, TMR_KICK, _room_retry_ms);
            return;
        }
        if (_s.rx_pos >= _s.rx_len) {
            Io io = _body_recv();
            if (io == Io::would_block) {
                // The reader's next piece is the next socket event.
                if (_ahead.ring) return;
                if (_wait_readable(_select_wait_ms)) continue;
                iphttp_post_socket_event(p);
                return;
            }
            if (io == Io::closed) {
                if (_s.reader.close_completes()) {
                    _finish_body();
                } else {
                    HTTP_LOG(TL_ERROR, "[%s] body cut short after %llu bytes", __func__,
                             (unsigned long long)_s.reader.body_received());
                    _confirm(IPHTTP_RES_TRANSFER_ERROR, true, p);
                }
                return;
            }
            if (io != Io::ok) {
                _confirm(IPHTTP_RES_TRANSFER_ERROR, true, p);
                return;
            }
        }
        size_t at = 0, len = 0;
        const uint8_t *base = _s.rx + _s.rx_pos;
        _s.rx_pos += _s.reader.feed_body(base, _s.rx_len - _s.rx_pos, room, &at, &len);
        if (len > 0) {
            _s.got += uint32_t(len);
            _restart_idle();
            if (_s.ota) {
                const IphttpPartitionWriter *w = _writer.load();
                int rc = w ? w->write(&_s.ota_ctx, base + at, uint32_t(len)) : -23;
                if (rc != 0) {
                    HTTP_LOG(TL_ERROR, "[%s] partition write failed: %d", __func__, rc);
                    _confirm(IPHTTP_RES_TRANSFER_ERROR, true, p);
                    return;
                }
                _s.ota_bytes += len;
                _progress_marks();
            } else {
                _port_write(base + at, len);
            }
        }
        if (_s.state == State::delivering_limited && _s.got >= _s.max_bytes && !_s.reader.complete() &&
            !_s.reader.failed()) {
            // This #HTTPRCV has its bytes; the session stays for the next.
            _stop_timers(p);
            _s.got = 0;
            if (!_s.out_pending.empty()) {
                // The OK follows the last byte.
                _s.step_pending = true;
                _start_timer(p, TMR_KICK, _room_retry_ms);
                return;
            }
            _s.receiving = false;
            _confirm(IPHTTP_RES_STEP_DONE, false, p);
            return;
        }
        if (!_s.out_pending.empty()) {
            _start_timer(p, TMR_KICK, _room_retry_ms);
            return;
        }
    }
    iphttp_post_socket_event(p);
}

void _do_receive(IphttpRequest *q) {
    const int16_t p = q->profile;
    const bool ota = q->kind == IPHTTP_RECEIVE_OTA;
    const uint32_t limit = q->length;
    const uint8_t progress = q->progress;
    _s.instance = q->instance;
    iphttp_request_free(q);
    if (p != _s.profile) {
        _confirm(IPHTTP_RES_WRONG_PROFILE, false, p);
        return;
    }
    if (_s.state != State::connected && _s.state != State::delivering_limited) {
        _confirm(IPHTTP_RES_WRONG_STATE, true, p);
        return;
    }
    if (ota) {
        uint32_t block = 0;
        const IphttpPartitionWriter *w = _writer.load();
        int rc = w ? w->info_get(2, &block, nullptr, nullptr) : -1;
        if (rc != 1 || _s.ota || block == 0) {
            HTTP_LOG(TL_ERROR, "[%s] Error wrong state, ret: %d", __func__, rc);
            _confirm(IPHTTP_RES_WRONG_STATE, true, p);
            return;
        }
        _s.ota = true;
        _s.ota_ctx = ovra_fota_write_ctx{};
        _s.ota_progress = progress;
        _s.ota_bytes = _s.ota_marks = 0;
        _s.state = State::writing_partition;
    } else {
        _s.max_bytes = limit;
        _s.state = limit ? State::delivering_limited : State::delivering;
    }
    _s.got = 0;
    _s.receiving = true;
    _s.step_pending = false;
    _restart_idle();
    _confirm(IPHTTP_RES_READY_TO_DELIVER, false, p);
    iphttp_post_socket_event(p);
}

}  // namespace iphttp
