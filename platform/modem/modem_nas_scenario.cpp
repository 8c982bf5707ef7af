// Network keys of the simulated modem's scenario file.
#include "platform/modem/modem_nas_scenario.h"

#include <charconv>

namespace {

// Takes the whole text or nothing: "12x", "+5" and " 5" all fail. out may already hold an
// out-of-range number when this returns false, so callers use it only after true.
bool _int(std::string_view v, long lo, long hi, long &out) {
    auto r = std::from_chars(v.data(), v.data() + v.size(), out);
    return !v.empty() && r.ec == std::errc() && r.ptr == v.data() + v.size() && out >= lo && out <= hi;
}

// Five or six digits: a three-digit country code and a network code of two or three. It stays
// text, so the leading zeros of "00101" survive.
bool _plmn(std::string_view v) {
    if (v.size() != 5 && v.size() != 6) return false;
    for (char c : v)
        if (c < '0' || c > '9') return false;
    return true;
}

// Index N of "scan.N", else -1.
int _scan_index(std::string_view section) {
    constexpr std::string_view pre = "scan.";
    long n = 0;
    if (section.size() <= pre.size() || section.substr(0, pre.size()) != pre) return -1;
    // "scan.3" gives 3; "scan.0" and "scan.17" give -1, so their keys count as unknown rather than
    // as bad values.
    return _int(section.substr(pre.size()), 1, 16, n) ? int(n) : -1;
}

}  // namespace

int modem_nas_scenario_key(modem_nas_scenario &nas, std::string_view section, std::string_view name,
                           std::string_view value, int cell_index, std::string &error) {
    long n = 0;
    auto bad = [&]() {
        error = "bad value for " + std::string(section) + "." + std::string(name) + ": \"" +
                std::string(value) + "\"";
        return 0;
    };
    // Parses into n first, so a refused value leaves the field as it was.
    auto num = [&](int &dst, long lo, long hi) {
        if (!_int(value, lo, hi, n)) return bad();
        dst = int(n);
        return 1;
    };
    if (cell_index >= 0) {
        // Cells may come in any order: index 2 on an empty list makes three entries, the first two
        // holding defaults. The reference is taken after the resize, which can move the elements.
        if (nas.meas.size() <= size_t(cell_index)) nas.meas.resize(size_t(cell_index) + 1);
        modem_nas_meas &m = nas.meas[size_t(cell_index)];
        if (name == "rsrp") return num(m.rsrp, -140, -44);
        if (name == "rsrq") return num(m.rsrq, -20, -3);
        if (name == "rssi") return num(m.rssi, -120, 0);
        if (name == "srxlev") return num(m.srxlev, -100, 100);
        return -1;
    }
    if (section == "signal") {
        if (name == "rsrp") return num(nas.rsrp, -140, -44);
        if (name == "rsrq") return num(nas.rsrq, -20, -3);
        if (name == "snr") return num(nas.snr, -20, 40);
        return -1;
    }
    if (int idx = _scan_index(section); idx > 0) {
        modem_nas_network *p = nullptr;
        // Each key arrives in its own call, so the entry is found again by its N. New ones are
        // appended, which leaves scan in order of first appearance, not of N.
        for (auto &s : nas.scan)
            if (s.index == idx) p = &s;
        if (!p) {
            p = &nas.scan.emplace_back();
            p->index = idx;
        }
        modem_nas_network &e = *p;
        if (name == "plmn") return _plmn(value) ? (e.plmn = value, 1) : bad();
        if (name == "act") return num(e.act, 0, 9);
        if (name == "forbidden") {
            int f = 0;
            if (!num(f, 0, 1)) return 0;
            e.forbidden = f != 0;
            return 1;
        }
        if (name == "name") {
            if (value.size() > 15) return bad();
            // Bytes above 0x7E fail, and with them any multibyte UTF-8 character, so the limit of
            // 15 bytes is also 15 characters.
            for (unsigned char c : value)
                if (c < 0x20 || c > 0x7E || c == '"') return bad();
            e.name = value;
            return 1;
        }
        return -1;
    }
    if (section == "edrx") {
        if (name == "enabled") {
            int f = 0;
            if (!num(f, 0, 1)) return 0;
            nas.edrx_enabled = f != 0;
            return 1;
        }
        if (name == "cycle") return num(nas.edrx_cycle, 0, 15);
        if (name == "ptw") return num(nas.edrx_ptw, 0, 15);
        return -1;
    }
    return -1;
}
