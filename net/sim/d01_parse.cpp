// The D01 layout and field checks.
#include "net/sim/d01_parse.h"

#include <string.h>

#include <algorithm>
#include <string_view>

namespace {

constexpr size_t _d01_len = 96;
constexpr size_t _fields = 7;

bool _number(const char *s, long max, long &v) {
    std::string_view t(s, strnlen(s, 96));
    if (t.empty() || t.size() > 4) return false;
    v = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    return v <= max;
}

}  // namespace

d01_result d01_split(uint8_t commas, const char *text, sim_remote_record *rec) {
    std::string_view t(text, strnlen(text, _d01_len + 1));
    if (commas != 6 || std::count(t.begin(), t.end(), ',') != 6) return d01_result::commas;
    memset(rec, 0, sizeof *rec);
    // Fields between commas; a run of commas is one separator.
    std::string_view f[_fields];
    size_t n = 0;
    for (size_t pos = 0; pos < t.size() && n < _fields;) {
        while (pos < t.size() && t[pos] == ',') ++pos;
        if (pos >= t.size()) break;
        size_t end = std::min(t.find(',', pos), t.size());
        f[n++] = t.substr(pos, end - pos);
        pos = end;
    }
    size_t count = 0;
    for (size_t i = 0; i < 6 && i < n; ++i) {
        size_t len = std::min(f[i].size(), sizeof rec->slot[i] - 1);
        memcpy(rec->slot[i], f[i].data(), len);
        count += f[i].size() + 1;
    }
    if (count > _d01_len) return d01_result::too_long;
    if (count == _d01_len) return n >= 6 ? d01_result::ok : d01_result::no_padding;
    if (n < _fields) return d01_result::no_padding;
    if (count + f[6].size() != _d01_len) return d01_result::padding_len;
    if (f[6].find_first_not_of('0') != std::string_view::npos) return d01_result::padding_type;
    memcpy(rec->slot[6], f[6].data(), f[6].size());
    return d01_result::ok;
}

d01_result d01_values_of(const sim_remote_record *rec, d01_values *out) {
    long cid = 0, timeout = 0, profile = 0, shadow = 0;
    if (!_number(rec->slot[1], 6, cid) || cid < 1) return d01_result::bad_cid;
    if (!_number(rec->slot[2], 3600, timeout)) return d01_result::bad_timeout;
    if (!_number(rec->slot[4], 1, profile)) return d01_result::bad_profile;
    if (!_number(rec->slot[5], 1, shadow)) return d01_result::bad_shadow;
    if (profile == 0 && shadow == 1) return d01_result::shadow_on_local;
    *out = d01_values{uint8_t(cid), uint32_t(timeout), uint8_t(profile), uint8_t(shadow)};
    return d01_result::ok;
}
