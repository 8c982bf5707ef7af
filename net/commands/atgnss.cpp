// GNSS AT commands (the NMEA relay is in atgnss_relay.cpp, the status files
// in atgnss_status.cpp).
#include "net/commands/atgnss.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>

#include "at/easyat/easy_at_utils.h"
#include "net/commands/atgnss_internal.h"
#include "net/gnss/gnss_settings.h"
#include "ovra/ovra_fs.h"
#include "ovra/ovra_gnss.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"
#include "platform/efs/efs.h"

using namespace atgnss_internal;

namespace atgnss_internal {
_module _m;
}  // namespace atgnss_internal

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

}  // namespace

namespace atgnss_internal {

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

}  // namespace atgnss_internal

namespace {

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

}  // namespace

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
