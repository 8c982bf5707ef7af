// GNSS AT commands, the NMEA relay and the position store.
#include "net/gnss/atgnss.h"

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

namespace {

void _gpsp(at_cmd &cmd);
void _gpsr(at_cmd &cmd);
void _gpsrst(at_cmd &cmd);
void _gpssav(at_cmd &cmd);
void _gpssw(at_cmd &cmd);
void _gpscfg(at_cmd &cmd);
void _gpsdpo(at_cmd &cmd);
void _gpsnmun(at_cmd &cmd);
void _gpsnmunex(at_cmd &cmd);
void _gnssnmea(at_cmd &cmd);
void _agnss(at_cmd &cmd);
void _agnsscfg(at_cmd &cmd);
void _agnssfdl(at_cmd &cmd);
void _agnssfinj(at_cmd &cmd);
void _gpsacp(at_cmd &cmd);
void _gnssacp(at_cmd &cmd);
void _gpsnmun_data(OVRA_ATP_HANDLE h, uint16_t i, uint8_t kind, uint16_t, void *value);
void _gnssnmea_data(OVRA_ATP_HANDLE h, uint16_t i, uint8_t kind, uint16_t, void *value);

constexpr at_kit_row _rows[] = {
    {"$GPSP", 7, _gpsp, nullptr},           {"$GPSR", 7, _gpsr, nullptr},
    {"$GPSRST", 7, _gpsrst, nullptr},       {"$GPSSAV", 7, _gpssav, nullptr},
    {"$GPSSW", 7, _gpssw, nullptr},         {"$GPSCFG", 7, _gpscfg, nullptr},
    {"$GPSDPO", 7, _gpsdpo, nullptr},       {"$GPSACP", 7, _gpsacp, nullptr},
    {"$GNSSACP", 7, _gnssacp, nullptr},     {"$GPSNMUN", 7, _gpsnmun, _gpsnmun_data},
    {"$GPSNMUNEX", 7, _gpsnmunex, nullptr}, {"$GNSSNMEA", 7, _gnssnmea, _gnssnmea_data},
    {"$AGNSS", 7, _agnss, nullptr},         {"$AGNSSCFG", 7, _agnsscfg, nullptr},
    {"$AGNSSFDL", 7, _agnssfdl, nullptr},   {"$AGNSSFINJ", 7, _agnssfinj, nullptr},
};

constexpr int _slots = 5;
constexpr int _free_owner = -2;
constexpr size_t _out_max = 100;  // temporary output buffer of the relay
constexpr size_t _examined = 99;  // characters of a sentence looked at
constexpr int _max_sentences = 21;

constexpr const char *_gpsp_file = "/GNSS/GPSP_status";
constexpr const char *_nmun_file = "/GNSS/GPSNMUN_status";
constexpr const char *_nmea_file = "/GNSS/GNSSNMEA_status";
constexpr size_t _nmun_rec = 22, _nmea_rec = 12;

struct _slot {
    uint32_t bits = 0;
    int8_t owner = _free_owner;
    int8_t mode = 0;
};

// Sentence ids 0..24 and their flag bit (-1: none).
constexpr const char *_ids[] = {"GPGGA", "GPGLL", "GPGSA", "GPGSV", "GPRMC", "GPVTG", "GNGNS", "GNGSA",
                                "GLGSV", "GPGRS", "GAGSV", "GAGSA", "GAVTG", "PQGSA", "PQGSV", "GNVTG",
                                "GLRMC", "GNRMC", "GNGGA", "GBGSA", "GBGSV", "GQGSA", "GQGSV", "GLGSA"};
constexpr int _id_other = 24;
int _flag_bit(int id) {
    if (id >= 0 && id <= 15) return id;
    if (id == 17) return 16;
    if (id == 18) return 17;
    return -1;
}
constexpr const char *_types[] = {"RMC", "GGA", "GSA", "GSV", "GLL", "VTG", "ZDA", "GNS", "GRS"};
constexpr int _type_other = 9;
constexpr unsigned _type_mask_max = 0x1FF;

// Flags in file order after the mode: ids 0..12, 0 again, 13, 14, 15, 17, 18.
constexpr int _file_ids[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 13, 14, 15, 17, 18};

struct _module {
    EasyAtContext *ctx = nullptr;
    OVRA_GNSS_HANDLE gnss = nullptr;
    std::mutex power, nmun_lock, nmea_lock, regime_lock, marker_lock;
    _slot nmun[_slots], nmea[_slots];
    int regime = 0;
    int markers[3] = {0, 0, 0};  // power file, sentence-flag file, type-mask file
    uint8_t constellation = 0;
    bool refresh = true;
    std::mutex store_lock;  // position store and pending GSA
    char store[16][16] = {};
    bool store_first = true;
    char pending_gsa[_out_max] = {};
    atgnss_xtra_download_fn xtra = nullptr;
    uint32_t start_duration = 0;  // XTRA file duration loaded at start-up
};
_module _m;

#define GNSS_LOG(level, ...) easy_at_trace(_m.ctx, (level), __VA_ARGS__)

// ---- parameter checks ----
// One decimal digit, or empty (0).
bool _digit(const char *s, int *out) {
    if (!s) return false;
    if (!*s) {
        *out = 0;
        return true;
    }
    if (s[0] < '0' || s[0] > '9' || s[1]) return false;
    *out = s[0] - '0';
    return true;
}
bool _number(const char *s, long long *out) {
    if (!s || !*s) return false;
    const char *p = s;
    if (*p == '-') {
        if (!p[1]) return false;
        ++p;
    } else if (*p < '0' || *p > '9') {
        return false;
    }
    for (; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    if (strlen(s) > 18) return false;
    *out = strtoll(s, nullptr, 10);
    return true;
}

// ---- markers ----
// Sets the markers listed when all read 0; false otherwise.
bool _markers_take(std::initializer_list<int> which) {
    std::lock_guard lk(_m.marker_lock);
    for (int w : which)
        if (_m.markers[w] != 0) return false;
    for (int w : which) _m.markers[w] = 1;
    return true;
}
void _markers_clear(std::initializer_list<int> which) {
    std::lock_guard lk(_m.marker_lock);
    for (int w : which) _m.markers[w] = 0;
}

// ---- status files ----
bool _read_file(const char *path, std::string *out, size_t limit) {
    int fd = ovra_fs_open(path, OVRA_FS_O_RDONLY, 0);
    if (fd < 0) return false;
    out->assign(limit + 1, '\0');
    int n = ovra_fs_read(fd, out->data(), limit + 1);
    ovra_fs_close(fd);
    if (n < 0) return false;
    out->resize(size_t(n));
    return true;
}
bool _write_file(const char *path, const std::string &text) {
    return efs_replace(path, text.data(), text.size(), 0660) == 0;
}

std::string _free_nmun() {
    return "-200000000000000000000";
}
std::string _free_nmea() {
    return "-20000000000";
}

std::string _owner_text(int owner) {
    std::string s;
    s += owner < 0 ? '-' : '+';
    s += char('0' + (owner < 0 ? -owner : owner) % 10);
    return s;
}
bool _nmun_record(const _slot &s, std::string *out) {
    if (!(s.owner >= 0 || s.owner == _free_owner) || s.owner > 9 || s.mode < 0 || s.mode > 3) return false;
    std::string r = _owner_text(s.owner);
    r += char('0' + s.mode);
    for (int id : _file_ids) r += (s.bits >> _flag_bit(id)) & 1 ? '1' : '0';
    *out += r;
    return true;
}
bool _nmea_record(const _slot &s, std::string *out) {
    if (!(s.owner >= 0 || s.owner == _free_owner) || s.owner > 9 || s.mode < 0 || s.mode > 2) return false;
    std::string r = _owner_text(s.owner);
    r += char('0' + s.mode);
    for (int b = 0; b < 9; ++b) r += (s.bits >> b) & 1 ? '1' : '0';
    *out += r;
    return true;
}
// Parses one record; false when out of range.
bool _parse_record(const char *r, size_t flags, int max_mode, _slot *s, bool nmun) {
    if (r[1] < '0' || r[1] > '9') return false;
    int owner = r[0] == '-' ? -(r[1] - '0') : (r[1] - '0');
    if (!(owner >= 0 || owner == _free_owner)) return false;
    if (r[2] < '0' || r[2] - '0' > max_mode) return false;
    _slot out;
    out.owner = int8_t(owner);
    out.mode = int8_t(r[2] - '0');
    for (size_t k = 0; k < flags; ++k) {
        char c = r[3 + k];
        if (c != '0' && c != '1') return false;
        if (c == '0') continue;
        if (!nmun) {
            out.bits |= 1u << k;
        } else if (k != 13) {  // the repeated GPGGA flag is skipped
            out.bits |= 1u << _flag_bit(_file_ids[k]);
        }
    }
    *s = out;
    return true;
}

// ---- power ----
int _power_locked(int mode) {
    uint8_t state = 0;
    if (!_m.gnss || ovra_gnss_get_enabled(_m.gnss, &state) != 1) return 0;
    bool start = (mode == 1 && (state == 0 || state == 2)) || (mode == 2 && state == 2);
    if (start) {
        if (ovra_gnss_enable(_m.gnss, OVRA_GNSS_SERVICE_NMEA) != 1) return 0;
        if (ovra_gnss_start(_m.gnss) != 1) {
            ovra_gnss_disable(_m.gnss, OVRA_GNSS_SERVICE_NMEA);
            return 0;
        }
        if (ovra_gnss_set_enabled(_m.gnss, 1) != 1) {
            ovra_gnss_stop(_m.gnss);
            ovra_gnss_disable(_m.gnss, OVRA_GNSS_SERVICE_NMEA);
            return 0;
        }
        return 1;
    }
    if (mode == 0 && state == 1) {
        ovra_gnss_stop(_m.gnss);
        ovra_gnss_disable(_m.gnss, OVRA_GNSS_SERVICE_NMEA);
        if (ovra_gnss_set_enabled(_m.gnss, 0) != 1) {
            ovra_gnss_enable(_m.gnss, OVRA_GNSS_SERVICE_NMEA);
            ovra_gnss_start(_m.gnss);
            return 0;
        }
        return 1;
    }
    if (mode == 0 && state == 2) return ovra_gnss_set_enabled(_m.gnss, 0) == 1 ? 1 : 0;
    return 0;
}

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

// ---- slots ----
// The instance's slot, taking the first free one; -1 when none is left.
int _slot_of(_slot *table, std::mutex &lock, uint16_t instance) {
    std::lock_guard lk(lock);
    for (int k = 0; k < _slots; ++k)
        if (table[k].owner == int(instance)) return k;
    for (int k = 0; k < _slots; ++k)
        if (table[k].owner == _free_owner) {
            table[k].owner = int8_t(instance);
            return k;
        }
    return -1;
}
int _find_slot(_slot *table, std::mutex &lock, uint16_t instance) {
    std::lock_guard lk(lock);
    for (int k = 0; k < _slots; ++k)
        if (table[k].owner == int(instance)) return k;
    return -1;
}

#define PARAMS_OR_100(name)                              \
    AtpInputParams *p = cmd.params();                    \
    if (!p) {                                            \
        GNSS_LOG(TL_ERROR, name "   atpHandle == NULL"); \
        return cmd.cme(cme_code::unknown);               \
    }

// ---- commands ----
void _gpsp(at_cmd &cmd) {
    PARAMS_OR_100("at_gpsp_callback");
    if (!_m.gnss) return cmd.cme(cme_code::unknown);
    std::lock_guard lk(_m.power);
    int v = 0;
    switch (p->type) {
        case OVRA_ATP_SET:
            if (p->item_count < 1 || !_digit(p->items[0], &v) || v > 1)
                return cmd.cme(cme_code::not_supported);
            return _power_locked(v) ? cmd.ok() : cmd.error();
        case OVRA_ATP_READ: {
            uint8_t st = 0;
            if (ovra_gnss_get_enabled(_m.gnss, &st) != 1) return cmd.cme(cme_code::unknown);
            if (st > 2) return cmd.error();
            cmd.info("$GPSP: %d", st == 2 ? 1 : int(st));
            return cmd.ok();
        }
        case OVRA_ATP_TEST:
            cmd.info("$GPSP: (%d,%d)", 0, 1);
            return cmd.ok();
        default:
            return cmd.cme(cme_code::not_supported);
    }
}

void _gpsr(at_cmd &cmd) {
    PARAMS_OR_100("at_gpsr_callback");
    int v = 0;
    switch (p->type) {
        case OVRA_ATP_SET:
            if (p->item_count < 1 || !_digit(p->items[0], &v) || v > 3)
                return cmd.cme(cme_code::not_supported);
            if (!_m.gnss || ovra_gnss_reset(_m.gnss, uint8_t(v)) != 1) return cmd.cme(cme_code::unknown);
            return cmd.ok();
        case OVRA_ATP_TEST:
            cmd.info("$GPSR: (%d-%d)", 0, 3);
            return cmd.ok();
        default:
            return cmd.cme(cme_code::not_supported);
    }
}

// Writes the files in order; on a failure puts back those already written.
bool _write_with_rollback(const char *const *paths, const std::string *texts, int count) {
    std::string old[3];
    bool had[3] = {};
    for (int k = 0; k < count; ++k) had[k] = _read_file(paths[k], &old[k], 128);
    for (int k = 0; k < count; ++k) {
        if (_write_file(paths[k], texts[k])) continue;
        for (int r = 0; r <= k; ++r) {
            if (had[r])
                _write_file(paths[r], old[r]);
            else
                ovra_fs_unlink(paths[r]);
        }
        return false;
    }
    return true;
}

void _gpsrst(at_cmd &cmd) {
    PARAMS_OR_100("at_gpsrst_callback");
    if (p->type == OVRA_ATP_TEST) return cmd.ok();
    if (p->type != OVRA_ATP_EXEC) return cmd.cme(cme_code::not_supported);
    if (!_markers_take({0, 1})) {
        GNSS_LOG(TL_ERROR, "at_gpsrst_callback   files in use / error");
        return cmd.cme(cme_code::unknown);
    }
    std::string nmun;
    {
        std::lock_guard lk(_m.nmun_lock);
        for (auto &s : _m.nmun) {
            if (s.owner < 0)
                nmun += _free_nmun();
            else
                nmun += "+" + std::string(1, char('0' + s.owner % 10)) + std::string(20, '0');
        }
    }
    const char *paths[] = {_gpsp_file, _nmun_file};
    std::string texts[] = {"0", nmun};
    bool ok = _write_with_rollback(paths, texts, 2);
    _markers_clear({0, 1});
    return ok ? cmd.ok() : cmd.cme(cme_code::unknown);
}

void _gpssav(at_cmd &cmd) {
    PARAMS_OR_100("at_gpssav_callback");
    if (p->type == OVRA_ATP_TEST) return cmd.ok();
    if (p->type != OVRA_ATP_EXEC) return cmd.cme(cme_code::not_supported);
    if (!_m.gnss) return cmd.cme(cme_code::unknown);
    if (!_markers_take({0, 1, 2})) {
        GNSS_LOG(TL_ERROR, "at_gpssav_callback   files in use / error");
        return cmd.cme(cme_code::unknown);
    }
    auto fail = [&] {
        _markers_clear({0, 1, 2});
        cmd.cme(cme_code::unknown);
    };
    uint8_t st = 0;
    if (ovra_gnss_get_enabled(_m.gnss, &st) != 1 || st > 2) return fail();
    std::string nmun, nmea;
    bool valid = true;
    {
        std::lock_guard lk(_m.nmun_lock);
        for (auto &s : _m.nmun) valid = valid && _nmun_record(s, &nmun);
    }
    {
        std::lock_guard lk(_m.nmea_lock);
        for (auto &s : _m.nmea) valid = valid && _nmea_record(s, &nmea);
    }
    if (!valid) {
        GNSS_LOG(TL_ERROR, "at_gpssav_callback   fields not valid");
        return fail();
    }
    const char *paths[] = {_gpsp_file, _nmun_file, _nmea_file};
    std::string texts[] = {st ? "1" : "0", nmun, nmea};
    if (!_write_with_rollback(paths, texts, 3)) return fail();
    _markers_clear({0, 1, 2});
    cmd.ok();
}

void _gpssw(at_cmd &cmd) {
    PARAMS_OR_100("at_gpssw_callback");
    if (p->type == OVRA_ATP_TEST) return cmd.ok();
    if (p->type != OVRA_ATP_READ && p->type != OVRA_ATP_EXEC) return cmd.cme(cme_code::not_supported);
    cmd.info("$GPSSW: 1:0:0");
    cmd.ok();
}

void _gpscfg(at_cmd &cmd) {
    PARAMS_OR_100("at_gpscfg_callback");
    if (!_m.gnss) return cmd.cme(cme_code::unknown);
    std::lock_guard lk(_m.power);
    switch (p->type) {
        case OVRA_ATP_SET: {
            long long par = 0, val = 0;
            if (p->item_count != 2 || !_number(p->items[0], &par) || !_number(p->items[1], &val))
                return cmd.cme(cme_code::not_allowed);
            static constexpr long long lo[] = {0, 1, 0, 0, 0}, hi[] = {1, 4294967, 4, 1, 1};
            if (par < 0 || par > 4 || val < lo[par] || val > hi[par]) return cmd.cme(cme_code::not_allowed);
            int r;
            if (par == 3) {
                r = ovra_gnss_set_setting(_m.gnss, uint32_t(val));
            } else if (par == 1) {
                uint32_t v = uint32_t(val);
                r = ovra_gnss_set_conf(_m.gnss, 1, &v);
            } else {
                uint8_t v = uint8_t(val);
                r = ovra_gnss_set_conf(_m.gnss, uint8_t(par == 4 ? 3 : par), &v);
            }
            return r == 1 ? cmd.ok() : cmd.cme(cme_code::unknown);
        }
        case OVRA_ATP_READ: {
            uint8_t i0 = 0, i2 = 0, i3 = 0;
            uint32_t i1 = 0, dev = 0;
            if (ovra_gnss_conf(_m.gnss, 0, &i0) != 1 || ovra_gnss_conf(_m.gnss, 1, &i1) != 1 ||
                ovra_gnss_conf(_m.gnss, 2, &i2) != 1 || ovra_gnss_get_setting(_m.gnss, &dev) != 1 ||
                ovra_gnss_conf(_m.gnss, 3, &i3) != 1)
                return cmd.cme(cme_code::unknown);
            if (i2 == 7)
                cmd.info("$GPSCFG: %d,%d,-,%d,%d", int(i0), int(i1), int(dev), int(i3));
            else
                cmd.info("$GPSCFG: %d,%d,%d,%d,%d", int(i0), int(i1), int(i2), int(dev), int(i3));
            return cmd.ok();
        }
        case OVRA_ATP_TEST:
            cmd.info("$GPSCFG: (%d-%d),(%d,%d),(%d-%d),(%d-%d),(%d,%d),(%d,%d)", 0, 4, 0, 1, 1, 4294967, 0, 4,
                     0, 1, 0, 1);
            return cmd.ok();
        default:
            return cmd.cme(cme_code::not_supported);
    }
}

void _gpsdpo(at_cmd &cmd) {
    PARAMS_OR_100("at_gpsdpo_callback");
    if (!_m.gnss) return cmd.cme(cme_code::unknown);
    std::lock_guard lk(_m.power);
    switch (p->type) {
        case OVRA_ATP_SET: {
            long long v = 0;
            if (p->item_count != 1 || !_number(p->items[0], &v) || v < 0 || v > 2)
                return cmd.cme(cme_code::not_allowed);
            uint8_t m = uint8_t(v);
            return ovra_gnss_set_dpo(_m.gnss, &m) == 1 ? cmd.ok() : cmd.cme(cme_code::unknown);
        }
        case OVRA_ATP_READ: {
            uint8_t m = 0;
            if (ovra_gnss_get_dpo(_m.gnss, &m) != 1) return cmd.cme(cme_code::unknown);
            cmd.info("$GPSDPO: %d", int(m));
            return cmd.ok();
        }
        case OVRA_ATP_TEST:
            cmd.info("$GPSDPO: (%d-%d)", 0, 2);
            return cmd.ok();
        default:
            return cmd.cme(cme_code::not_supported);
    }
}

void _acp(at_cmd &cmd, int kind) {
    PARAMS_OR_100("at_gpsacp_callback");
    if (p->type == OVRA_ATP_TEST) return cmd.ok();
    if (p->type != OVRA_ATP_READ && p->type != OVRA_ATP_EXEC) return cmd.cme(cme_code::not_supported);
    char text[300];
    acp_field_store(0, nullptr, text, sizeof text, kind);
    cmd.line(text);
    cmd.ok();
}
void _gpsacp(at_cmd &cmd) {
    _acp(cmd, 0);
}
void _gnssacp(at_cmd &cmd) {
    _acp(cmd, 1);
}

int _flag_mode_apply(int slot, int mode) {
    if (mode > 3) return -1;
    if (mode == 0) return 0;
    {
        std::lock_guard lk(_m.nmea_lock);
        _m.nmea[slot].mode = 0;
    }
    std::lock_guard lk(_m.regime_lock);
    _m.regime = 0;
    return 0;
}

void _gpsnmun(at_cmd &cmd) {
    OVRA_ATP_HANDLE h = cmd.handle();
    const uint16_t i = cmd.instance();
    PARAMS_OR_100("at_gpsnmun_callback");
    switch (p->type) {
        case OVRA_ATP_SET: {
            int en = 0, f[6] = {};
            if (p->item_count != 1 && p->item_count != 7) return cmd.cme(cme_code::not_supported);
            if (!_digit(p->items[0], &en) || en > 3) return cmd.cme(cme_code::not_supported);
            for (int k = 0; p->item_count == 7 && k < 6; ++k)
                if (!_digit(p->items[1 + k], &f[k]) || f[k] > 1) return cmd.cme(cme_code::not_supported);
            int slot = _slot_of(_m.nmun, _m.nmun_lock, i);
            if (slot < 0) return cmd.error();
            {
                std::lock_guard lk(_m.nmun_lock);
                _slot &s = _m.nmun[slot];
                if (p->item_count == 7)
                    for (int k = 0; k < 6; ++k) s.bits = (s.bits & ~(1u << k)) | (uint32_t(f[k]) << k);
                s.mode = int8_t(en);
            }
            if (_flag_mode_apply(slot, en) != 0) return cmd.error();
            if (en >= 1) {
                std::lock_guard lk(_m.power);
                _power_locked(2);
            }
            if (en == 3) {
                if (ovra_atp_change_input_mode(h, i, OVRA_ATP_MODE_ONLINE_CONNECT) != 1) return cmd.error();
                return;
            }
            return cmd.ok();
        }
        case OVRA_ATP_READ: {
            _slot s;
            int slot = _find_slot(_m.nmun, _m.nmun_lock, i);
            if (slot >= 0) {
                std::lock_guard lk(_m.nmun_lock);
                s = _m.nmun[slot];
            } else {
                s.mode = 0;
            }
            if (s.mode < 0 || s.mode > 3) return cmd.error();
            cmd.info("$GPSNMUN: %d,%d,%d,%d,%d,%d,%d", int(s.mode), int(s.bits & 1), int((s.bits >> 1) & 1),
                     int((s.bits >> 2) & 1), int((s.bits >> 3) & 1), int((s.bits >> 4) & 1),
                     int((s.bits >> 5) & 1));
            return cmd.ok();
        }
        case OVRA_ATP_TEST:
            cmd.info("$GPSNMUN: (%d-%d),(%d,%d),(%d,%d),(%d,%d),(%d,%d),(%d,%d),(%d,%d)", 0, 3, 0, 1, 0, 1, 0,
                     1, 0, 1, 0, 1, 0, 1);
            return cmd.ok();
        default:
            return cmd.cme(cme_code::not_supported);
    }
}

// $GPSNMUNEX parameter n (1..13) -> sentence id; 8 is checked and ignored.
constexpr int _ex_ids[] = {6, 7, 8, 9, 10, 11, 12, -1, 13, 14, 15, 17, 18};
constexpr int _ex_read_ids[] = {6, 7, 8, 9, 10, 11, 12, 0, 13, 14, 15, 17, 18};

void _gpsnmunex(at_cmd &cmd) {
    const uint16_t i = cmd.instance();
    PARAMS_OR_100("at_gpsnmunex_callback");
    switch (p->type) {
        case OVRA_ATP_SET: {
            if (p->item_count < 1 || p->item_count > 13) return cmd.cme(cme_code::not_supported);
            int v[13] = {};
            bool given[13] = {};
            for (int k = 0; k < p->item_count; ++k) {
                if (!_digit(p->items[k], &v[k]) || v[k] > 1) return cmd.cme(cme_code::not_supported);
                given[k] = true;
            }
            int slot = _slot_of(_m.nmun, _m.nmun_lock, i);
            if (slot < 0) return cmd.error();
            std::lock_guard lk(_m.nmun_lock);
            _slot &s = _m.nmun[slot];
            for (int k = 0; k < 13; ++k) {
                if (!given[k] || _ex_ids[k] < 0) continue;
                uint32_t bit = 1u << _flag_bit(_ex_ids[k]);
                s.bits = v[k] ? (s.bits | bit) : (s.bits & ~bit);
            }
            return cmd.ok();
        }
        case OVRA_ATP_READ: {
            _slot s;
            int slot = _find_slot(_m.nmun, _m.nmun_lock, i);
            if (slot >= 0) {
                std::lock_guard lk(_m.nmun_lock);
                s = _m.nmun[slot];
            }
            char text[80] = "$GPSNMUNEX: ";
            for (int k = 0; k < 13; ++k) {
                char part[4];
                snprintf(part, sizeof part, k ? ",%d" : "%d",
                         int((s.bits >> _flag_bit(_ex_read_ids[k])) & 1));
                strcat(text, part);
            }
            cmd.line(text);
            return cmd.ok();
        }
        case OVRA_ATP_TEST: {
            std::string t = "$GPSNMUNEX: ";
            for (int k = 0; k < 13; ++k) t += k ? ",(0,1)" : "(0,1)";
            cmd.line(t.c_str());
            return cmd.ok();
        }
        default:
            return cmd.cme(cme_code::not_supported);
    }
}

int _type_mask_apply(int count, int slot, int mode, unsigned long mask) {
    if (count != 1 && count != 2) return -1;
    if (mode < 0 || mode > 2) return -1;
    {
        std::lock_guard lk(_m.nmea_lock);
        if (count == 2 && mask < 0x200) _m.nmea[slot].bits = uint32_t(mask);
        _m.nmea[slot].mode = int8_t(mode);
    }
    if (mode >= 1) {
        {
            std::lock_guard lk(_m.nmun_lock);
            _m.nmun[slot].mode = 0;
        }
        std::lock_guard lk(_m.regime_lock);
        _m.regime = 1;
    }
    return 0;
}

void _gnssnmea(at_cmd &cmd) {
    OVRA_ATP_HANDLE h = cmd.handle();
    const uint16_t i = cmd.instance();
    PARAMS_OR_100("at_gnssnmea_callback");
    switch (p->type) {
        case OVRA_ATP_SET: {
            long long mode = 0;
            unsigned long mask = 0;
            if (p->item_count != 1 && p->item_count != 2) return cmd.cme(cme_code::not_supported);
            if (!_number(p->items[0], &mode) || mode < 0 || mode > 2) return cmd.cme(cme_code::not_supported);
            // the nine type bits: a mask beyond them is refused, not ignored
            if (p->item_count == 2 && !cmd.hex_number(1, &mask, 0, _type_mask_max))
                return cmd.cme(cme_code::not_supported);
            int slot = _slot_of(_m.nmea, _m.nmea_lock, i);
            if (slot < 0) return cmd.error();
            if (_type_mask_apply(p->item_count, slot, int(mode), mask) != 0) return cmd.error();
            if (mode == 2) {
                if (ovra_atp_change_input_mode(h, i, OVRA_ATP_MODE_ONLINE_CONNECT) != 1) return cmd.error();
                return;
            }
            return cmd.ok();
        }
        case OVRA_ATP_READ: {
            _slot s;
            int slot = _find_slot(_m.nmea, _m.nmea_lock, i);
            if (slot >= 0) {
                std::lock_guard lk(_m.nmea_lock);
                s = _m.nmea[slot];
            }
            cmd.info("$GNSSNMEA: %d,%X", int(s.mode), unsigned(s.bits));
            return cmd.ok();
        }
        case OVRA_ATP_TEST:
            cmd.info("$GNSSNMEA: (0-2),(0,%X)", _type_mask_max);
            return cmd.ok();
        default:
            return cmd.cme(cme_code::not_supported);
    }
}

// Raw-mode input: typed bytes are dropped; leaving data mode ends the command.
void _raw_data(_slot *table, std::mutex &lock, OVRA_ATP_HANDLE h, uint16_t i, uint8_t kind, void *value,
               const char *who) {
    if (kind == OVRA_ATP_DATA_RX) {
        if (value) ovra_os_free(value);
        char sink[256];
        while (ovra_atp_rx(h, i, sink, sizeof sink) > 0) {
        }
        return;
    }
    if (kind == OVRA_ATP_DATA_ESCAPE || kind == OVRA_ATP_DATA_CLOSED) {
        int slot = _find_slot(table, lock, i);
        if (slot >= 0) {
            std::lock_guard lk(lock);
            table[slot].mode = 0;
        }
        // leaving data mode ends the command that entered it
        return at_cmd(h, i, nullptr).ok();
    }
    GNSS_LOG(TL_LOG, "[%s] Prim not managed", who);
}
void _gpsnmun_data(OVRA_ATP_HANDLE h, uint16_t i, uint8_t kind, uint16_t, void *value) {
    _raw_data(_m.nmun, _m.nmun_lock, h, i, kind, value, "at_gpsnmun_delegation");
}
void _gnssnmea_data(OVRA_ATP_HANDLE h, uint16_t i, uint8_t kind, uint16_t, void *value) {
    _raw_data(_m.nmea, _m.nmea_lock, h, i, kind, value, "at_gnssnmea_delegation");
}

void _agnss(at_cmd &cmd) {
    PARAMS_OR_100("at_agnss_callback");
    if (!_m.gnss) return cmd.cme(cme_code::unknown);
    switch (p->type) {
        case OVRA_ATP_SET: {
            long long a = 0, b = 0;
            if (p->item_count >= 1 && (!_number(p->items[0], &a) || a != 0))
                return cmd.cme(cme_code::not_allowed);
            if (p->item_count != 2 || !_number(p->items[1], &b) || b < 0 || b > 1)
                return cmd.cme(cme_code::not_supported);
            return ovra_gnss_set_service(_m.gnss, 0, uint8_t(b)) == 1 ? cmd.ok() : cmd.cme(cme_code::unknown);
        }
        case OVRA_ATP_READ: {
            uint8_t start = 0, stored = 0;
            if (ovra_gnss_get_service(_m.gnss, 0, &start, &stored) != 1) return cmd.cme(cme_code::unknown);
            if (start <= 1 && stored <= 1) cmd.info("$AGNSS: %d,%d,%d", 0, int(start), int(stored));
            return cmd.ok();
        }
        case OVRA_ATP_TEST:
            cmd.info("$AGNSS: (%d),(%d,%d)", 0, 0, 1);
            return cmd.ok();
        default:
            return cmd.cme(cme_code::not_supported);
    }
}

int _duration_code(uint32_t hours) {
    return hours == 24 ? 0 : hours == 72 ? 1 : hours == 168 ? 2 : -1;
}

void _agnsscfg(at_cmd &cmd) {
    PARAMS_OR_100("at_agnsscfg_callback");
    if (!_m.gnss) return cmd.cme(cme_code::unknown);
    switch (p->type) {
        case OVRA_ATP_SET: {
            long long a = 0, b = 0, c = 0;
            if (p->item_count >= 1 && (!_number(p->items[0], &a) || a != 0))
                return cmd.cme(cme_code::not_allowed);
            if (p->item_count >= 2 && (!_number(p->items[1], &b) || b < 0 || b > 1))
                return cmd.cme(cme_code::not_allowed);
            if (p->item_count != 3 || !_number(p->items[2], &c)) return cmd.cme(cme_code::not_supported);
            int r;
            if (b == 0) {
                static constexpr uint32_t hours[] = {24, 72, 168};
                if (c < 0 || c > 2) return cmd.cme(cme_code::not_supported);
                r = ovra_gnss_set_xtra_duration(_m.gnss, hours[c]);
            } else {
                if (c < 0 || c > 1) return cmd.cme(cme_code::not_supported);
                r = ovra_gnss_set_xtra_urc(_m.gnss, uint8_t(c));
            }
            return r == 1 ? cmd.ok() : cmd.cme(cme_code::unknown);
        }
        case OVRA_ATP_READ: {
            uint32_t now = 0;
            uint8_t urc = 0;
            if (_ovra_gnss_read_xtra_duration(_m.gnss, &now) != 1 ||
                ovra_gnss_get_xtra_urc(_m.gnss, &urc) != 1)
                return cmd.cme(cme_code::unknown);
            cmd.info("$AGNSSCFG: %d,%d,%d,%d", 0, 0, _duration_code(_m.start_duration), _duration_code(now));
            cmd.info("$AGNSSCFG: %d,%d,%d", 0, 1, int(urc));
            return cmd.ok();
        }
        case OVRA_ATP_TEST:
            cmd.info("$AGNSSCFG: (%d),(%d,%d),(%d-%d)", 0, 0, 1, 0, 2);
            return cmd.ok();
        default:
            return cmd.cme(cme_code::not_supported);
    }
}

void _agnssfdl(at_cmd &cmd) {
    OVRA_ATP_HANDLE h = cmd.handle();
    const uint16_t i = cmd.instance();
    PARAMS_OR_100("at_agnssfdl_callback");
    if (p->type == OVRA_ATP_TEST) return cmd.ok();
    if (p->type != OVRA_ATP_SET) return cmd.cme(cme_code::not_supported);
    if (p->item_count != 2) return cmd.cme(cme_code::not_allowed);
    long long a = 0;
    if (!_number(p->items[0], &a) || a != 0) return cmd.cme(cme_code::not_supported);
    char url[316];
    const char *s = p->items[1];
    size_t n = strlen(s);
    if (n >= 2 && s[0] == '"' && s[n - 1] == '"') ++s, n -= 2;
    if (n > sizeof url - 1) n = sizeof url - 1;
    memcpy(url, s, n);
    url[n] = 0;
    if (n < 7 || !_m.xtra) return cmd.cme(cme_code::unknown);
    int r = _m.xtra(h, i, url);
    return r == 1 ? cmd.ok() : cmd.cme(cme_code::unknown);
}

void _agnssfinj(at_cmd &cmd) {
    PARAMS_OR_100("at_agnssfinj_callback");
    if (p->type == OVRA_ATP_TEST) {
        cmd.info("$AGNSSFINJ: (%d)", 0);
        return cmd.ok();
    }
    if (p->type != OVRA_ATP_SET) return cmd.cme(cme_code::not_supported);
    long long a = 0;
    if (p->item_count != 1 || !_number(p->items[0], &a)) return cmd.cme(cme_code::not_allowed);
    if (a != 0) return cmd.cme(cme_code::not_supported);
    if (!_m.gnss || ovra_gnss_inject_xtra_file(_m.gnss) != 1) return cmd.cme(cme_code::unknown);
    cmd.ok();
}

// ---- start-up restore ----
bool _restore_table(const char *path, size_t rec, size_t flags, int max_mode, _slot *table, std::mutex &lock,
                    bool nmun) {
    std::string text;
    bool have = _read_file(path, &text, rec * _slots);
    if (have && text.size() == rec * _slots) {
        _slot parsed[_slots];
        for (int k = 0; k < _slots; ++k)
            if (!_parse_record(text.data() + k * rec, flags, max_mode, &parsed[k], nmun)) return false;
        std::lock_guard lk(lock);
        memcpy(table, parsed, sizeof parsed);
        return true;
    }
    // Missing or of the wrong length: every slot free and cleared.
    {
        std::lock_guard lk(lock);
        for (int k = 0; k < _slots; ++k) table[k] = _slot{};
    }
    std::string fresh;
    for (int k = 0; k < _slots; ++k) fresh += nmun ? _free_nmun() : _free_nmea();
    return _write_file(path, fresh);
}

bool _restore() {
    if (!_markers_take({0, 1, 2})) return false;
    bool ok = true;
    ovra_fs_mkdir("/GNSS", 0770);
    std::string gpsp;
    if (!_read_file(_gpsp_file, &gpsp, 8) || gpsp.size() != 1) ok = _write_file(_gpsp_file, "0"), gpsp = "0";
    if (ok && gpsp == "1") {
        std::lock_guard lk(_m.power);
        ok = _power_locked(1) == 1;
    }
    ok = ok && _restore_table(_nmea_file, _nmea_rec, 9, 2, _m.nmea, _m.nmea_lock, false);
    ok = ok && _restore_table(_nmun_file, _nmun_rec, 19, 3, _m.nmun, _m.nmun_lock, true);
    _markers_clear({0, 1, 2});
    return ok;
}

}  // namespace

extern "C" void atgnss_callback(void *, uint32_t, uint16_t, void *, void *);
extern "C" void agnss_events_callback(OVRA_GNSS_HANDLE, uint32_t);

extern "C" void acp_field_store(int field, const char *text, char *buffer, size_t size, int kind) {
    std::lock_guard lk(_m.store_lock);
    _store_first_locked();
    if (!buffer) {
        _store_locked(field, text);
        return;
    }
    if (!size) return;
    memset(buffer, 0, size);
    char f[16][16];
    memcpy(f, _m.store, sizeof f);
    if (f[7][0] < '2') {
        for (int k = 0; k < 16; ++k)
            if (k != 7) f[k][0] = 0;
    } else if (!f[8][0]) {
        strcpy(f[8], "0.0");
    }
    if (kind == 0)
        snprintf(buffer, size, "$GPSACP: %s,%s%s,%s%s,%s,%s,%s,%s,%s,%s,%s,%s", f[0], f[1], f[2], f[3], f[4],
                 f[5], f[6], f[7], f[8], f[9], f[10], f[11], f[12]);
    else
        snprintf(buffer, size, "$GNSSACP: %s,%s,%s%s,%s%s,%s,%s,%s,%s,%s,%s,%s,%s,%s", f[0], f[11], f[1],
                 f[2], f[3], f[4], f[6], f[5], f[14], f[7], f[8], f[9], f[10], f[15], f[13]);
}

extern "C" void atgnss_set_xtra_download(atgnss_xtra_download_fn fn) {
    _m.xtra = fn;
}

static int atgnss_init() {
    if (ovra_gnss_init(&_m.gnss, atgnss_callback, nullptr) != 1) {
        _m.gnss = nullptr;
        return 0;
    }
    ovra_gnss_set_events_cb(_m.gnss, agnss_events_callback);
    bool ok = _restore();
    if (ok) {
        _ovra_gnss_load_settings(_m.gnss);
        _ovra_gnss_read_xtra_duration(_m.gnss, &_m.start_duration);
    }
    if (!ok) {
        GNSS_LOG(TL_ERROR, "atgnss: start-up restore failed");
        ovra_gnss_deinit(_m.gnss);
        _m.gnss = nullptr;
        return 0;
    }
    return 1;
}

extern "C" int app_init_atgnss(OVRA_ATP_HANDLE) {
    EasyAtContext *ctx = at_kit_module_init("atgnss", _rows);
    if (!ctx) return 0;
    _m.ctx = ctx;
    return atgnss_init();
}
