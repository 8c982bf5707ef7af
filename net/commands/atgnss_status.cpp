// The GNSS status files under "/GNSS": their markers, records and the
// restore of the slot tables at start-up.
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

}  // namespace atgnss_internal
