// Protocol machine of the multiplexer; see the header.
#include "at/cmux/cmux_engine.h"

#include <cstring>

#include "at/cmux/cmux_frame.h"

namespace {

constexpr uint8_t _default_v24 = CMUX_V24_RTC | CMUX_V24_RTR;  // DSR and CTS on

void _add(CmuxActions &out, CmuxActionKind kind, uint8_t dlci = 0, uint8_t value = 0, uint8_t old = 0,
          const uint8_t *data = nullptr, size_t len = 0) {
    if (out.count >= out.max) {
        out.overflow = true;
        return;
    }
    out.list[out.count++] = CmuxAction{kind, dlci, value, old, data, len};
}

uint8_t _address(uint8_t dlci, bool cr) {
    return static_cast<uint8_t>((dlci << 2) | (cr ? CMUX_CR : 0) | CMUX_EA);
}

void _send_ua(CmuxActions &out, uint8_t dlci) {
    cmux_engine_put_frame(out, _address(dlci, true), CMUX_CTRL_UA | CMUX_PF, nullptr, 0);
}

void _send_dm(CmuxActions &out, uint8_t dlci) {
    cmux_engine_put_frame(out, _address(dlci, true), CMUX_CTRL_DM | CMUX_PF, nullptr, 0);
}

void _send_msc(CmuxEngine &e, uint8_t dlci, CmuxActions &out) {
    cmux_engine_send_msc(e, dlci, out);
}

// A control-channel response with the command's value.
void _respond(CmuxActions &out, uint8_t type, const uint8_t *value, size_t len) {
    uint8_t msg[CMUX_N1_MAX + 4];
    if (len > CMUX_N1_MAX) len = CMUX_N1_MAX;
    size_t n = 0;
    msg[n++] = static_cast<uint8_t>(type & ~CMUX_CR);
    if (len <= 127) {
        msg[n++] = static_cast<uint8_t>((len << 1) | CMUX_EA);
    } else {
        msg[n++] = static_cast<uint8_t>((len << 1) & 0xFE);
        msg[n++] = static_cast<uint8_t>(len >> 7);
    }
    if (len) memcpy(msg + n, value, len);
    cmux_engine_put_frame(out, 0x01, CMUX_CTRL_UIH, msg, n + len);
}

bool _dlci_ok(uint8_t dlci) {
    return dlci >= 1 && dlci <= CMUX_DLCI_MAX;
}

void _on_msc(CmuxEngine &e, const uint8_t *v, size_t len, CmuxActions &out) {
    if (len < 2) return;
    const uint8_t dlci = v[0] >> 2;
    if (!_dlci_ok(dlci)) return;
    CmuxEngineChannel &c = e.ch[dlci];
    const uint8_t old = c.host_v24;
    c.host_v24 = v[1];
    if ((old & CMUX_V24_FC) && !(c.host_v24 & CMUX_V24_FC)) _add(out, CmuxActionKind::TxResume);
    if (c.open && ((old ^ c.host_v24) & CMUX_V24_RTC))
        _add(out, CmuxActionKind::HostSignals, dlci, c.host_v24, old);
}

// The messages of one control-channel UIH frame.
void _control(CmuxEngine &e, const uint8_t *data, size_t len, CmuxActions &out) {
    size_t pos = 0;
    while (pos < len) {
        const uint8_t type = data[pos++];
        if (!(type & CMUX_EA)) return;  // longer type fields are not used by the basic option
        size_t vlen = 0;
        const size_t lf = cmux_length_decode(data + pos, len - pos, &vlen);
        if (!lf) return;
        pos += lf;
        if (vlen > len - pos) {
            e.bad_frames++;
            return;
        }
        const uint8_t *v = data + pos;
        pos += vlen;
        if (!(type & CMUX_CR)) continue;  // a response to one of ours
        switch (type & ~CMUX_CR) {
            case CMUX_MSG_MSC:
                _on_msc(e, v, vlen, out);
                _respond(out, type, v, vlen);
                break;
            case CMUX_MSG_CLD:
                _respond(out, type, nullptr, 0);
                e.closing = true;
                _add(out, CmuxActionKind::CloseMux);
                return;
            case CMUX_MSG_PSC:
                _respond(out, type, v, vlen);
                _add(out, CmuxActionKind::PowerSave, 0, vlen ? v[0] : 0);
                break;
            case CMUX_MSG_TEST:
                _respond(out, type, v, vlen);
                break;
            case CMUX_MSG_FCON:
                e.fcoff = false;
                _respond(out, type, nullptr, 0);
                _add(out, CmuxActionKind::TxResume);
                break;
            case CMUX_MSG_FCOFF:
                e.fcoff = true;
                _respond(out, type, nullptr, 0);
                break;
            default: {
                const uint8_t unknown = type;
                _respond(out, CMUX_MSG_NSC, &unknown, 1);
                break;
            }
        }
    }
}

void _open(CmuxEngine &e, uint8_t dlci, CmuxActions &out) {
    if (dlci > CMUX_DLCI_MAX || (dlci != 0 && (!e.ch[0].open || !e.ch[dlci].configured))) {
        _send_dm(out, dlci);
        return;
    }
    CmuxEngineChannel &c = e.ch[dlci];
    if (c.open) {  // a repeated SABM is answered again
        _send_ua(out, dlci);
        return;
    }
    // DCD and RI set before the DLCI opened go to the host with its MSC.
    const uint8_t keep = c.v24 & (CMUX_V24_DV | CMUX_V24_IC);
    c.v24 = static_cast<uint8_t>(_default_v24 | keep);
    c.v24_sent = _default_v24;
    c.host_v24 = CMUX_V24_RTC | CMUX_V24_RTR;
    c.rx_paused = false;
    c.open = true;
    // UA first: nothing of the channel may reach the host before it.
    _send_ua(out, dlci);
    _add(out, CmuxActionKind::Opened, dlci);
    if (dlci != 0) _send_msc(e, dlci, out);
}

void _close(CmuxEngine &e, uint8_t dlci, CmuxActions &out) {
    e.ch[dlci].open = false;
    _add(out, CmuxActionKind::Closed, dlci);
    _send_ua(out, dlci);
    if (dlci == 0) {
        e.closing = true;
        _add(out, CmuxActionKind::CloseMux);
    }
}

}  // namespace

void cmux_engine_init(CmuxEngine &e, const bool configured[CMUX_CHANNEL_COUNT]) {
    e = CmuxEngine{};
    for (size_t d = 0; d < CMUX_CHANNEL_COUNT; d++) {
        CmuxEngineChannel &c = e.ch[d];
        c.configured = configured && configured[d];
        c.v24 = c.v24_sent = _default_v24;
        c.host_v24 = CMUX_V24_RTC | CMUX_V24_RTR;
    }
}

bool cmux_engine_put_frame(CmuxActions &out, uint8_t address, uint8_t control, const uint8_t *info,
                           size_t len) {
    uint8_t *f = out.frames + out.frames_used;
    const size_t room = out.frames_cap - out.frames_used;
    if (len > CMUX_LEN_MAX || len + 7 > room || out.count >= out.max) {
        out.overflow = true;
        return false;
    }
    f[0] = CMUX_FLAG;
    const size_t hdr = cmux_header_encode(f + 1, address, control, len);
    if (len) memcpy(f + 1 + hdr, info, len);
    const bool uih = (control & ~CMUX_PF) == CMUX_CTRL_UIH;
    f[1 + hdr + len] = cmux_fcs(f + 1, uih ? hdr : hdr + len);
    f[2 + hdr + len] = CMUX_FLAG;
    const size_t size = 3 + hdr + len;
    out.frames_used += size;
    _add(out, CmuxActionKind::Send, 0, 0, 0, f, size);
    return true;
}

size_t cmux_encode_uih(uint8_t *buf, uint8_t dlci, const uint8_t *info, size_t len) {
    buf[0] = CMUX_FLAG;
    const size_t hdr = cmux_header_encode(buf + 1, _address(dlci, false), CMUX_CTRL_UIH, len);
    if (len) memcpy(buf + 1 + hdr, info, len);
    buf[1 + hdr + len] = cmux_fcs(buf + 1, hdr);
    buf[2 + hdr + len] = CMUX_FLAG;
    return 3 + hdr + len;
}

void cmux_engine_frame(CmuxEngine &e, const uint8_t *frame, size_t size, CmuxActions &out) {
    if (!frame) return;
    size_t info_len = 0;
    const size_t lf = size >= 4 ? cmux_length_decode(frame + 2, size - 2, &info_len) : 0;
    if (!lf || !(frame[0] & CMUX_EA) || 2 + lf + info_len + 1 != size) {
        e.bad_frames++;
        return;
    }
    const size_t hdr = 2 + lf;
    const uint8_t address = frame[0];
    const uint8_t control = frame[1];
    const bool uih = (control & ~CMUX_PF) == CMUX_CTRL_UIH;
    if (!cmux_fcs_ok(frame, uih ? hdr : hdr + info_len, frame[size - 1])) {
        e.bad_fcs++;
        return;
    }
    const uint8_t dlci = address >> 2;
    if (dlci >= CMUX_CHANNEL_COUNT) {
        e.bad_frames++;
        if (control == (CMUX_CTRL_SABM | CMUX_PF) || control == (CMUX_CTRL_DISC | CMUX_PF))
            _send_dm(out, dlci);
        return;
    }
    switch (control) {
        case CMUX_CTRL_DISC | CMUX_PF:
            _close(e, dlci, out);
            break;
        case CMUX_CTRL_SABM | CMUX_PF:
            if (e.state == CmuxEngineState::Started) {
                e.state = CmuxEngineState::Open;
                _add(out, CmuxActionKind::TakePorts);
            }
            _open(e, dlci, out);
            break;
        case CMUX_CTRL_UIH:
            if (!(address & CMUX_CR)) break;
            if (dlci == 0) {
                if (e.ch[0].open) _control(e, frame + hdr, info_len, out);
            } else if (dlci <= CMUX_DLCI_MAX) {
                if (!e.ch[dlci].open) {
                    e.bad_frames++;
                    break;
                }
                if (info_len) _add(out, CmuxActionKind::Deliver, dlci, 0, 0, frame + hdr, info_len);
            }
            break;
        default:
            break;  // DM, UA, frames without P, UIH with P/F
    }
}

void cmux_engine_set_signal(CmuxEngine &e, uint8_t dlci, uint8_t bit, bool on, CmuxActions &out) {
    if (!_dlci_ok(dlci)) return;
    CmuxEngineChannel &c = e.ch[dlci];
    c.v24 = on ? static_cast<uint8_t>(c.v24 | bit) : static_cast<uint8_t>(c.v24 & ~bit);
    if (c.v24 != c.v24_sent && c.open && e.state == CmuxEngineState::Open) _send_msc(e, dlci, out);
}

void cmux_engine_rx_room(CmuxEngine &e, uint8_t dlci, size_t room, CmuxActions &out) {
    if (!_dlci_ok(dlci)) return;
    CmuxEngineChannel &c = e.ch[dlci];
    if (!c.open) return;
    if (!c.rx_paused && room < CMUX_RX_PAUSE_ROOM) {
        c.rx_paused = true;
        c.v24 |= CMUX_V24_FC;
        _send_msc(e, dlci, out);
    } else if (c.rx_paused && room >= CMUX_RX_RESUME_ROOM) {
        c.rx_paused = false;
        c.v24 &= static_cast<uint8_t>(~CMUX_V24_FC);
        _send_msc(e, dlci, out);
    }
}

bool cmux_engine_may_send(const CmuxEngine &e, uint8_t dlci) {
    if (!_dlci_ok(dlci) || e.state != CmuxEngineState::Open || e.fcoff) return false;
    const CmuxEngineChannel &c = e.ch[dlci];
    return c.open && !(c.host_v24 & CMUX_V24_FC);
}

void cmux_engine_send_msc(CmuxEngine &e, uint8_t dlci, CmuxActions &out) {
    if (dlci > CMUX_DLCI_MAX) return;
    CmuxEngineChannel &c = e.ch[dlci];
    c.v24_sent = c.v24;
    const uint8_t msg[4] = {CMUX_MSG_MSC | CMUX_CR, 0x05, _address(dlci, true),
                            static_cast<uint8_t>(c.v24 | 1)};
    cmux_engine_put_frame(out, 0x01, CMUX_CTRL_UIH, msg, sizeof msg);
}
