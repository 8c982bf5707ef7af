// Scenario file reader of the simulated modem.
#include "platform/modem/modem_scenario.h"
#include "platform/modem/modem_dns.h"
#include "platform/modem/modem_nidd.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <charconv>
#include <string_view>

#if __has_include(<ini.h>)
#include <ini.h>
#define MODEM_HAVE_INIH 1
#endif

namespace {

struct _load_ctx {
    modem_scenario *sc;
    std::string error;
    bool first_cell = true;
    bool first_pdp = true;
    std::string cell_section;  // section of the cell being filled
};

bool _text(std::string_view v, size_t max);

// One key of the file; bad() notes why it is refused.
struct _key {
    _load_ctx &ctx;
    std::string_view section, name, value;
    const char *value_c;
    int bad() const {
        ctx.error = "bad value for " + std::string(section) + "." + std::string(name) + ": \"" +
                    std::string(value) + "\"";
        return 0;
    }
    int text(std::string &dst, size_t max) const {
        if (!_text(value, max)) return bad();
        dst = value;
        return 1;
    }
};

int _identity(_key &k, modem_scenario &sc, std::string_view name, std::string_view value);
int _network(_key &k, modem_scenario &sc, std::string_view name, std::string_view value);
int _cell(_key &k, modem_scenario &sc, std::string_view name, std::string_view value);
int _signal(_key &k, modem_scenario &sc, std::string_view name, std::string_view value);
int _pdp(_key &k, modem_scenario &sc, std::string_view name, std::string_view value);
int _sim(_key &k, modem_scenario &sc, std::string_view name, std::string_view value);
int _sms(_key &k, modem_scenario &sc, std::string_view name, std::string_view value);
int _nv(_key &k, modem_scenario &sc, std::string_view name, std::string_view value);
int _gnss(_key &k, modem_scenario &sc, std::string_view name, std::string_view value);

// Sections by name ("name.N" too when indexed); a handler answers 1 taken, 0
// refused, -1 not its key (the power-saving and network-search keys may take it).
struct _section {
    const char *name;
    bool indexed;
    int (*fn)(_key &k, modem_scenario &sc, std::string_view name, std::string_view value);
};
constexpr _section _sections[] = {
    {"identity", false, _identity}, {"network", false, _network}, {"cell", true, _cell},
    {"signal", false, _signal},     {"pdp", true, _pdp},          {"sim", false, _sim},
    {"sms", false, _sms},           {"nv", false, _nv},           {"gnss", false, _gnss},
};

bool _digits(std::string_view v, size_t min, size_t max) {
    if (v.size() < min || v.size() > max) return false;
    for (char c : v)
        if (c < '0' || c > '9') return false;
    return true;
}

bool _int(std::string_view v, long lo, long hi, long &out, int base = 10) {
    if (base == 16 && v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) v.remove_prefix(2);
    auto r = std::from_chars(v.data(), v.data() + v.size(), out, base);
    return r.ec == std::errc() && r.ptr == v.data() + v.size() && out >= lo && out <= hi;
}

bool _double(const char *v, double &out) {
    char *end = nullptr;
    out = strtod(v, &end);
    return end && end != v && *end == '\0';
}

// The texts travel inside AT answers: keep them printable and without quotes.
bool _text(std::string_view v, size_t max) {
    if (v.size() > max) return false;
    for (unsigned char c : v)
        if (c < 0x20 || c > 0x7E || c == '"') return false;
    return true;
}

// An NV item key: a decimal item id, or an item path (printable, no spaces).
bool _nv_key(std::string_view k) {
    if (k.empty() || k.size() > 250) return false;
    if (_digits(k, 1, 7)) return true;
    for (unsigned char c : k)
        if (c <= ' ' || c > '~') return false;
    return true;
}

// An NV value: "text" (its bytes, no terminator) or hex digits, two per byte.
bool _nv_value(std::string_view v, std::vector<uint8_t> &out) {
    out.clear();
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
        v = v.substr(1, v.size() - 2);
        if (v.size() > 4096) return false;
        out.assign(v.begin(), v.end());
        return true;
    }
    if (v.size() >= 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) v.remove_prefix(2);
    if (v.empty() || v.size() % 2 || v.size() > 8192) return false;
    for (size_t i = 0; i < v.size(); i += 2) {
        long b = 0;
        if (!_int(v.substr(i, 2), 0, 255, b, 16)) return false;
        out.push_back(uint8_t(b));
    }
    return true;
}

// Index N of a section "name.N", or 0 for plain "name"; -1 otherwise.
int _section_index(std::string_view section, std::string_view name) {
    if (section == name) return 0;
    if (section.size() <= name.size() + 1 || section.substr(0, name.size()) != name ||
        section[name.size()] != '.')
        return -1;
    long n = 0;
    return _int(section.substr(name.size() + 1), 1, 1000, n) ? int(n) : -1;
}

int _identity(_key &k, modem_scenario &sc, std::string_view name, std::string_view value) {
    if (name == "manufacturer") return k.text(sc.manufacturer, 64);
    if (name == "model") return k.text(sc.model, 64);
    if (name == "revision") return k.text(sc.revision, 64);
    if (name == "imei") return _digits(value, 15, 15) ? (sc.imei = value, 1) : k.bad();
    if (name == "svn") return _digits(value, 2, 2) ? (sc.svn = value, 1) : k.bad();
    if (name == "imsi") return _digits(value, 6, 15) ? (sc.imsi = value, 1) : k.bad();
    if (name == "iccid") return _digits(value, 18, 20) ? (sc.iccid = value, 1) : k.bad();
    if (name == "msisdn") {
        if (value.empty()) return sc.msisdn.clear(), 1;  // no subscriber number
        std::string_view d = value.substr(value[0] == '+' ? 1 : 0);
        return _digits(d, 1, 20) ? (sc.msisdn = value, 1) : k.bad();
    }
    if (name == "package_version") return k.text(sc.package_version, 120);
    if (name == "firmware_version") return k.text(sc.firmware_version, 120);
    return -1;
}

int _network(_key &k, modem_scenario &sc, std::string_view name, std::string_view value) {
    long n = 0;
    if (name == "operator_long") return k.text(sc.operator_long, 32);
    if (name == "operator_short") return k.text(sc.operator_short, 16);
    if (name == "plmn") return _digits(value, 5, 6) ? (sc.plmn = value, 1) : k.bad();
    if (name == "reg") return _int(value, 0, 5, n) ? (sc.reg = int(n), 1) : k.bad();
    if (name == "act") {
        if (!_int(value, 0, 9, n)) return k.bad();
        for (auto &c : sc.cells) c.act = int(n);
        return 1;
    }
    return -1;
}

int _cell(_key &k, modem_scenario &sc, std::string_view name, std::string_view value) {
    long n = 0;
    if (k.ctx.first_cell) {
        sc.cells.clear();
        k.ctx.first_cell = false;
    }
    // A new section name starts a new cell.
    if (sc.cells.empty() || k.ctx.cell_section != k.section) {
        sc.cells.emplace_back();
        k.ctx.cell_section = k.section;
    }
    modem_cell &c = sc.cells.back();
    if (name == "tac") return _int(value, 0, 0xFFFF, n, 16) ? (c.tac = uint32_t(n), 1) : k.bad();
    if (name == "ci") return _int(value, 0, 0xFFFFFFF, n, 16) ? (c.ci = uint32_t(n), 1) : k.bad();
    if (name == "earfcn") return _int(value, 0, 262143, n) ? (c.earfcn = uint32_t(n), 1) : k.bad();
    if (name == "pci") return _int(value, 0, 503, n) ? (c.pci = uint32_t(n), 1) : k.bad();
    if (name == "act") return _int(value, 0, 9, n) ? (c.act = int(n), 1) : k.bad();
    double d = 0;
    if (name == "lat" || name == "lon" || name == "alt" || name == "accuracy") {
        if (!_double(k.value_c, d)) return k.bad();
        if ((name == "lat" && (d < -90 || d > 90)) || (name == "lon" && (d < -180 || d > 180)) ||
            (name == "accuracy" && d < 0))
            return k.bad();
        (name == "lat" ? c.lat : name == "lon" ? c.lon : name == "alt" ? c.alt : c.accuracy) = d;
        c.has_position = true;
        return 1;
    }
    return -1;
}

int _signal(_key &k, modem_scenario &sc, std::string_view name, std::string_view value) {
    long n = 0;
    if (name == "rssi") return _int(value, -140, -20, n) ? (sc.rssi_dbm = int(n), 1) : k.bad();
    if (name == "ber")
        return (_int(value, 0, 7, n) || (_int(value, 99, 99, n))) ? (sc.ber = int(n), 1) : k.bad();
    return -1;
}

int _pdp(_key &k, modem_scenario &sc, std::string_view name, std::string_view value) {
    int cid = _section_index(k.section, "pdp");
    if (cid < 1 || cid > 20) return -1;
    if (k.ctx.first_pdp) {
        sc.pdp.clear();
        k.ctx.first_pdp = false;
    }
    modem_pdp_profile *p = nullptr;
    for (auto &q : sc.pdp)
        if (q.cid == cid) p = &q;
    if (!p) {
        sc.pdp.emplace_back();
        p = &sc.pdp.back();
        p->cid = cid;
    }
    if (name == "type") {
        if (value != "IP" && value != "IPV6" && value != "IPV4V6" && value != "Non-IP") return k.bad();
        p->type = value;
        return 1;
    }
    if (name == "apn") return k.text(p->apn, 100);
    if (name == "address") return k.text(p->address, 64);
    if (name == "dns" || name == "dns2") {
        std::string addr;
        uint16_t port = 0;
        if (!modem_dns_server_parse(std::string(value), addr, port)) return k.bad();
        p->dns[name == "dns" ? 0 : 1] = value;
        return 1;
    }
    if (name == "nidd_peer")
        return modem_nidd_peer_valid(std::string(value)) ? (p->nidd_peer = std::string(value), 1) : k.bad();
    return -1;
}

int _sim(_key &k, modem_scenario &sc, std::string_view name, std::string_view value) {
    if (name == "state") {
        if (value == "ready")
            sc.sim = modem_sim_state::ready;
        else if (value == "pin")
            sc.sim = modem_sim_state::pin;
        else if (value == "puk")
            sc.sim = modem_sim_state::puk;
        else if (value == "absent")
            sc.sim = modem_sim_state::absent;
        else
            return k.bad();
        return 1;
    }
    if (name == "pin") return _digits(value, 4, 8) ? (sc.pin = value, 1) : k.bad();
    if (name == "puk") return _digits(value, 8, 8) ? (sc.puk = value, 1) : k.bad();
    if (name == "fplmn") {
        std::vector<std::string> list;
        for (std::string_view rest = value; !rest.empty();) {
            size_t comma = rest.find(',');
            std::string_view one = rest.substr(0, comma);
            while (!one.empty() && one.front() == ' ') one.remove_prefix(1);
            while (!one.empty() && one.back() == ' ') one.remove_suffix(1);
            if (!_digits(one, 5, 6)) return k.bad();
            list.emplace_back(one);
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
        if (list.size() > 80) return k.bad();
        sc.fplmn = std::move(list);
        return 1;
    }
    return -1;
}

int _sms(_key &k, modem_scenario &sc, std::string_view name, std::string_view value) {
    long n = 0;
    if (name == "smsc") {
        if (value.empty()) return sc.smsc.clear(), 1;
        std::string_view d = value.substr(value[0] == '+' ? 1 : 0);
        return _digits(d, 1, 20) ? (sc.smsc = value, 1) : k.bad();
    }
    if (name == "sim_capacity")
        return _int(value, 1, 255, n) ? (sc.sms_sim_capacity = uint32_t(n), 1) : k.bad();
    if (name == "nv_capacity")
        return _int(value, 1, 255, n) ? (sc.sms_nv_capacity = uint32_t(n), 1) : k.bad();
    return -1;
}

int _nv(_key &k, modem_scenario &sc, std::string_view name, std::string_view value) {
    std::vector<uint8_t> bytes;
    if (!_nv_value(value, bytes) || !_nv_key(name)) return k.bad();
    sc.nv_factory.emplace_back(std::string(name), std::move(bytes));
    return 1;
}

int _gnss(_key &k, modem_scenario &sc, std::string_view name, std::string_view value) {
    if (name == "nmea_file") return k.text(sc.nmea_file, 255);
    double d = 0;
    if (name == "lat") return _double(k.value_c, d) && d >= -90 && d <= 90 ? (sc.lat = d, 1) : k.bad();
    if (name == "lon") return _double(k.value_c, d) && d >= -180 && d <= 180 ? (sc.lon = d, 1) : k.bad();
    if (name == "alt") return _double(k.value_c, d) ? (sc.alt = d, 1) : k.bad();
    return -1;
}

int _handler(void *user, const char *section_c, const char *name_c, const char *value_c) {
    auto *ctx = static_cast<_load_ctx *>(user);
    modem_scenario &sc = *ctx->sc;
    std::string_view section(section_c), name(name_c), value(value_c);
    _key k{*ctx, section, name, value, value_c};
    for (const _section &row : _sections) {
        if (row.indexed ? _section_index(section, row.name) < 0 : section != row.name) continue;
        if (int r = row.fn(k, sc, name, value); r >= 0) return r;
        break;
    }
    int cell = _section_index(section, "cell") >= 0 ? int(sc.cells.size()) - 1 : -1;
    if (int r = modem_psm_scenario_key(sc.psm, section, name, value, ctx->error); r >= 0) return r;
    if (int r = modem_nas_scenario_key(sc.nas, section, name, value, cell, ctx->error); r >= 0) return r;
    ctx->error = "unknown key " + std::string(section) + "." + std::string(name);
    return 0;
}

}  // namespace

bool modem_scenario_load(const char *path, modem_scenario &out, std::string &error) {
    if (!path || !*path) {
        error = "no scenario file";
        return false;
    }
    struct stat st;
    if (stat(path, &st) == 0 && S_ISDIR(st.st_mode)) {
        error = std::string("cannot read ") + path + ": it is a directory";
        return false;
    }
#ifdef MODEM_HAVE_INIH
    modem_scenario sc;
    _load_ctx ctx;
    ctx.sc = &sc;
    int rc = ini_parse(path, _handler, &ctx);
    if (rc < 0) {
        error = std::string("cannot read ") + path;
        return false;
    }
    if (rc > 0) {
        error = std::string(path) + ":" + std::to_string(rc) + ": " +
                (ctx.error.empty() ? "malformed line" : ctx.error);
        return false;
    }
    if (sc.cells.empty()) sc.cells.emplace_back();
    out = std::move(sc);
    return true;
#else
    error = "scenario files need the inih library";
    return false;
#endif
}
