// The NMEA relay: sentences from the GNSS service to the ports that asked
// for them, and the position store the relay fills.
#include "net/commands/atgnss_internal.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>

#include "at/easyat/easy_at_utils.h"
#include "net/gnss/gnss_settings.h"
#include "ovra/ovra_fs.h"
#include "ovra/ovra_gnss.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"
#include "platform/efs/efs.h"

namespace atgnss_internal {

// ---- relay ----
void _checksum(std::string &s) {
    // s is the sentence without "$"; rewrite what follows "*".
    size_t star = s.find('*');
    if (star == std::string::npos) return;
    uint8_t x = 0;
    for (size_t k = 0; k < star; ++k) x ^= uint8_t(s[k]);
    char cs[8];
    snprintf(cs, sizeof cs, "%02X\r\n", x);
    s.resize(star + 1);
    s += cs;
}

void _send(OVRA_ATP_HANDLE h, int owner, bool raw, const char *prefix, const std::string &s) {
    if (!h || owner < 0) return;
    if (raw) {
        std::string out = "$" + s;
        ovra_atp_tx(h, uint16_t(owner), out.data(), int(out.size()));
        return;
    }
    std::string text = std::string(prefix) + "$" + s;
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    ovra_atp_unsolicited_instance(h, uint16_t(owner), text.c_str(), 1);
}

// Comma fields of a sentence (address field 0), checksum and line end cut.
int _fields(const std::string &s, std::string *f, int max) {
    std::string body = s.substr(0, s.find('*'));
    while (!body.empty() && (body.back() == '\r' || body.back() == '\n')) body.pop_back();
    int n = 0;
    size_t start = 0;
    while (n < max) {
        size_t c = body.find(',', start);
        f[n++] = body.substr(start, c == std::string::npos ? std::string::npos : c - start);
        if (c == std::string::npos) break;
        start = c + 1;
    }
    return n;
}

void _store_locked(int field, const char *text) {
    if (field < 0 || field > 15) return;
    char *dst = _m.store[field];
    memset(dst, 0, 16);
    if (!text || !*text) return;
    size_t keep = field == 1 ? 9 : field == 3 ? 10 : 15;
    if (field == 0) {
        snprintf(dst, 16, "%.14s0", text);
        return;
    }
    snprintf(dst, 16, "%.*s", int(keep), text);
}

void _store_first_locked() {
    if (!_m.store_first) return;
    _m.store_first = false;
    memset(_m.store, 0, sizeof _m.store);
    strcpy(_m.store[7], "0");
}

void _store_fields(int id, const std::string &s) {
    std::string f[24];
    int n = _fields(s, f, 24);
    auto at = [&](int k) { return k < n ? f[k].c_str() : ""; };
    _store_first_locked();
    switch (id) {
        case 0:
            _store_locked(0, at(1));
            _store_locked(1, at(2));
            _store_locked(2, at(3));
            _store_locked(3, at(4));
            _store_locked(4, at(5));
            _store_locked(5, at(8));
            _store_locked(6, at(9));
            _store_locked(12, at(7));
            break;
        case 2:
        case 7:
            _store_locked(7, at(2));
            _store_locked(14, at(17));
            break;
        case 4:
        case 17:
            _store_locked(8, at(8));
            _store_locked(11, at(9));
            break;
        case 5:
        case 15:
            _store_locked(9, at(7));
            _store_locked(10, at(5));
            break;
        case 6:
            _store_locked(13, at(7));
            _store_locked(15, at(6));
            break;
        default:
            break;
    }
}

int _sentence_id(const std::string &s) {
    for (int k = 0; k < 24; ++k)
        if (s.compare(0, 5, _ids[k]) == 0) return k;
    return _id_other;
}
int _sentence_type(const std::string &s) {
    if (s.size() < 5) return _type_other;
    for (int k = 0; k < 9; ++k)
        if (s.compare(2, 3, _types[k]) == 0) return k;
    return _type_other;
}

bool _suppressed(int id, uint8_t f, int system, int regime) {
    bool sys0 = system == 0 && regime == 1;
    switch (id) {
        case 19:
            return (f != 0 && f != 3) || sys0;
        case 20:
            return f != 0 && f != 3;
        case 2:
            return sys0;
        case 8:
            return f > 1;
        case 10:
            return f != 0 && f != 2;
        case 11:
            return (f != 0 && f != 2) || sys0;
        case 21:
            return (f != 0 && f != 4) || sys0;
        case 22:
            return f != 0 && f != 4;
        case 23:
            return f > 1 || sys0;
        default:
            return false;
    }
}

void _relay_flags(OVRA_ATP_HANDLE h, std::string s, int id, bool suppressed, int system) {
    bool fits = s.size() < _out_max;  // longer sentences go out unchanged
    if (id == 19 || id == 21) id = 13;
    if (id == 20 || id == 22) id = 14;
    if ((id == 13 || id == 14) && fits) _checksum(s);
    if (id == 16 && fits) {
        s[1] = 'N';
        _checksum(s);
        id = 17;
    }
    _slot slots[_slots];
    {
        std::lock_guard lk(_m.nmun_lock);
        memcpy(slots, _m.nmun, sizeof slots);
    }
    bool rewritten = false;
    for (auto &sl : slots) {
        if (sl.owner < 0) continue;
        auto has = [&](int i) { return _flag_bit(i) >= 0 && ((sl.bits >> _flag_bit(i)) & 1); };
        auto relay = [&](const std::string &t) {
            if (sl.mode == 1) _send(h, sl.owner, false, "$GPSNMUN: ", t);
            if (sl.mode == 2) _send(h, sl.owner, false, "", t);
            if (sl.mode == 3) _send(h, sl.owner, true, "", t);
        };
        if (!rewritten && fits) {
            int to = -1;
            char second = 0;
            bool pq = false;
            if (id == 7 && system == 1 && has(2)) to = 2, second = 'P';
            if (id == 7 && system == 3 && has(11)) to = 11, second = 'A';
            if (id == 7 && (system == 4 || system == 5) && has(13)) to = 13, pq = true;
            if (id == 17 && has(4)) to = 4, second = 'P';
            if (to >= 0) {
                if (has(id) && !suppressed) relay(s);
                if (pq) {
                    s[0] = 'P';
                    s[1] = 'Q';
                } else {
                    s[1] = second;
                }
                _checksum(s);
                id = to;
                rewritten = true;
            }
        }
        if (has(id) && !suppressed) relay(s);
    }
}

void _relay_mask(OVRA_ATP_HANDLE h, std::string s, int type, bool suppressed) {
    _slot slots[_slots];
    {
        std::lock_guard lk(_m.nmea_lock);
        memcpy(slots, _m.nmea, sizeof slots);
    }
    auto relay = [&](const _slot &sl, const std::string &t) {
        if (sl.mode == 1) _send(h, sl.owner, false, "", t);
        if (sl.mode == 2) _send(h, sl.owner, true, "", t);
    };
    if (_m.pending_gsa[0] && type != 2) {
        std::string g = _m.pending_gsa;
        _m.pending_gsa[0] = 0;
        if (g.size() >= 2) {
            g[1] = 'N';
            _checksum(g);
        }
        for (auto &sl : slots)
            if (sl.owner >= 0 && ((sl.bits >> 2) & 1)) relay(sl, g);
    }
    if (suppressed || type == _type_other) return;
    if (type != 1 && type != 3 && s.size() < _out_max && s.size() >= 2) {
        s[1] = 'N';
        _checksum(s);
    }
    for (auto &sl : slots)
        if (sl.owner >= 0 && ((sl.bits >> type) & 1)) relay(sl, s);
}

int _gsa_satellites(const std::string &s) {
    std::string f[24];
    int n = _fields(s, f, 24), used = 0;
    for (int k = 3; k < n; ++k) used += f[k].empty() ? 0 : 1;
    return used > 4 ? used - 4 : 0;
}

void _delivery(const char *text) {
    OVRA_ATP_HANDLE h = nullptr;
    if (ovra_atp_get_atp_handle(&h) != 1) {
        GNSS_LOG(TL_ERROR, "atgnss_callback ERROR loading atpHandle");
        h = nullptr;
    }
    if (_m.refresh && _m.gnss) {
        uint8_t item = 0;
        if (ovra_gnss_conf(_m.gnss, 2, &item) == 1 && item <= 4) {
            _m.constellation = item;
            _m.refresh = false;
        } else {
            _m.constellation = 0;
        }
    }
    int regime;
    {
        std::lock_guard lk(_m.regime_lock);
        regime = _m.regime;
    }
    std::lock_guard store(_m.store_lock);
    int system = 0, count = 0;
    const char *p = strchr(text, '$');
    while (p && count < _max_sentences) {
        const char *next = strchr(p + 1, '$');
        std::string s(p + 1, next ? size_t(next - p - 1) : strlen(p + 1));
        p = next;
        ++count;
        if (s.empty()) continue;
        std::string head = s.substr(0, _examined);
        int id = _sentence_id(head), type = _sentence_type(head);
        if (type == 2 && head.compare(0, 2, "GN") != 0 && _gsa_satellites(head) > 0 && s.size() < _out_max)
            snprintf(_m.pending_gsa, sizeof _m.pending_gsa, "%s", s.c_str());
        if (id == 7) {
            size_t star = head.find('*');
            system = (star != std::string::npos && star > 0 && head[star - 1] >= '1' && head[star - 1] <= '9')
                         ? head[star - 1] - '0'
                         : 0;
            _m.pending_gsa[0] = 0;
        }
        _store_fields(id, head);
        bool sup = _suppressed(id, _m.constellation, system, regime);
        if (regime == 0)
            _relay_flags(h, s, id, sup, system);
        else
            _relay_mask(h, s, type, sup);
    }
}

extern "C" void atgnss_callback(void *, uint32_t, uint16_t size, void *data, void *) {
    if (!data) return;
    std::string text(static_cast<const char *>(data), size);
    _delivery(text.c_str());
}

extern "C" void agnss_events_callback(OVRA_GNSS_HANDLE, uint32_t event) {
    OVRA_ATP_HANDLE h = nullptr;
    if (ovra_atp_get_atp_handle(&h) != 1) {
        GNSS_LOG(TL_ERROR, "agnss_events_callback ERROR loading atpHandle");
        return;
    }
    uint8_t flag = 0;
    if (!_m.gnss || ovra_gnss_get_xtra_urc(_m.gnss, &flag) != 1 || !flag) return;
    if (event == OVRA_GNSS_ASSIST_DOWNLOADED)
        ovra_atp_unsolicited_broadcast(h, "$AGNSS: GNSS Assistance successfully downloaded", 1);
    else if (event == OVRA_GNSS_ASSIST_FAILED)
        ovra_atp_unsolicited_broadcast(h, "$AGNSS: GNSS Assistance download failed", 1);
}

}  // namespace atgnss_internal
