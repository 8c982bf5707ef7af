// GSM 07.10 basic-option frame codec: FCS, header encoder, stream splitter.
#include "at/cmux/cmux_frame.h"

#include <string.h>

#include <array>

namespace {

constexpr std::array<uint8_t, 256> _make_crc_table() {
    std::array<uint8_t, 256> t{};
    for (unsigned i = 0; i < 256; i++) {
        uint8_t c = static_cast<uint8_t>(i);
        for (int b = 0; b < 8; b++) c = static_cast<uint8_t>((c & 1) ? (c >> 1) ^ 0xE0 : c >> 1);
        t[i] = c;
    }
    return t;
}
constexpr auto _crc_table = _make_crc_table();

uint8_t _crc(const uint8_t *data, size_t len) {
    uint8_t c = 0xFF;
    for (size_t i = 0; i < len; i++) c = _crc_table[c ^ data[i]];
    return c;
}

enum _phase : uint8_t { _hunt, _addr, _ctrl, _len1, _len2, _info, _fcs, _close };

}  // namespace

extern "C" {

uint8_t cmux_fcs(const uint8_t *data, size_t len) {
    return static_cast<uint8_t>(0xFF - _crc(data, len));
}

int cmux_fcs_ok(const uint8_t *data, size_t len, uint8_t fcs) {
    // The CRC run over the data and the FCS leaves the fixed remainder 0xCF.
    return _crc_table[_crc(data, len) ^ fcs] == 0xCF ? 1 : 0;
}

size_t cmux_header_encode(uint8_t *out, uint8_t address, uint8_t control, size_t length) {
    if (!out || length > CMUX_LEN_MAX) return 0;
    out[0] = address;
    out[1] = control;
    if (length <= 127) {
        out[2] = static_cast<uint8_t>((length << 1) | CMUX_EA);
        return 3;
    }
    out[2] = static_cast<uint8_t>((length << 1) & 0xFE);
    out[3] = static_cast<uint8_t>(length >> 7);
    return 4;
}

size_t cmux_length_decode(const uint8_t *p, size_t avail, size_t *length) {
    if (!p || avail < 1) return 0;
    if (p[0] & CMUX_EA) {
        if (length) *length = p[0] >> 1;
        return 1;
    }
    if (avail < 2) return 0;
    if (length) *length = static_cast<size_t>(p[0] >> 1) | (static_cast<size_t>(p[1]) << 7);
    return 2;
}

void cmux_splitter_init(CmuxSplitter *s, uint8_t *buf, size_t cap, size_t max_info) {
    if (!s) return;
    *s = CmuxSplitter{};
    s->buf = buf;
    s->cap = cap;
    cmux_splitter_set_max(s, max_info);
}

void cmux_splitter_set_max(CmuxSplitter *s, size_t max_info) {
    if (!s) return;
    // Address, control, two length bytes and the FCS around the information.
    size_t room = s->cap > 5 ? s->cap - 5 : 0;
    s->max_info = max_info < room ? max_info : room;
}

void cmux_splitter_reset(CmuxSplitter *s) {
    if (!s) return;
    s->used = 0;
    s->info_len = 0;
    s->phase = _hunt;
}

size_t cmux_splitter_feed(CmuxSplitter *s, const uint8_t *data, size_t len, cmux_frame_fn frame, void *user) {
    if (!s || !s->buf || !data) return 0;
    for (size_t i = 0; i < len; i++) {
        const uint8_t b = data[i];
        switch (s->phase) {
            case _hunt:
                if (b == CMUX_FLAG) s->phase = _addr;
                break;
            case _addr:
                if (b == CMUX_FLAG) break;  // flags between frames
                if (!(b & CMUX_EA)) {       // the basic option has one-byte addresses
                    s->dropped++;
                    s->phase = _hunt;
                    break;
                }
                // A whole frame in this block is handed out where it lies.
                if (len - i >= 5) {
                    size_t info = 0;
                    const size_t lf = cmux_length_decode(data + i + 2, len - i - 2, &info);
                    const size_t size = 2 + lf + info + 1;  // address to FCS
                    if (lf && info <= s->max_info && len - i > size && data[i + size] == CMUX_FLAG) {
                        i += size;  // the closing flag, which may also open the next frame
                        if (frame && frame(user, data + i - size, size)) return i + 1;
                        break;
                    }
                }
                s->buf[0] = b;
                s->used = 1;
                s->phase = _ctrl;
                break;
            case _ctrl:
                s->buf[s->used++] = b;
                s->phase = _len1;
                break;
            case _len1:
            case _len2: {
                s->buf[s->used++] = b;
                if (s->phase == _len1 && !(b & CMUX_EA)) {
                    s->phase = _len2;
                    break;
                }
                cmux_length_decode(s->buf + 2, s->used - 2, &s->info_len);
                if (s->info_len > s->max_info) {
                    s->dropped++;
                    s->phase = _hunt;
                    break;
                }
                s->phase = s->info_len ? _info : _fcs;
                break;
            }
            case _info: {
                // Copy the run of information bytes at once.
                const size_t header = (s->buf[2] & CMUX_EA) ? 3 : 4;
                const size_t want = s->info_len - (s->used - header);
                size_t take = len - i < want ? len - i : want;
                memcpy(s->buf + s->used, data + i, take);
                s->used += take;
                i += take - 1;
                if (take == want) s->phase = _fcs;
                break;
            }
            case _fcs:
                s->buf[s->used++] = b;
                s->phase = _close;
                break;
            case _close:
                if (b != CMUX_FLAG) {
                    s->dropped++;
                    s->phase = _hunt;
                    break;
                }
                // The closing flag may also open the next frame.
                s->phase = _addr;
                if (frame && frame(user, s->buf, s->used)) return i + 1;
                break;
            default:
                s->phase = _hunt;
                break;
        }
    }
    return len;
}

}  // extern "C"
