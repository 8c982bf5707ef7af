// AT parser of the simulated modem: line assembly, V.250 basics, 27.007 commands.
#include "platform/modem/modem_at.h"
#include "platform/atcodec/at_chars.h"
#include "platform/atcodec/cme_texts.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <array>
#include <charconv>
#include <vector>

#include "platform/modem/modem_model.h"
#include "platform/modem/modem_wds.h"

namespace {

enum class form { exec, set, read, test };

constexpr int R_OK = -1;
constexpr int R_ERROR = -2;  // syntax: plain ERROR whatever +CMEE says

// +CME error numbers used here.
constexpr int CME_NOT_ALLOWED = 3;
constexpr int CME_NOT_SUPPORTED = 4;
constexpr int CME_SIM_NOT_INSERTED = 10;
constexpr int CME_SIM_PIN = 11;
constexpr int CME_SIM_PUK = 12;
constexpr int CME_SIM_FAILURE = 13;
constexpr int CME_BAD_PASSWORD = 16;
constexpr int CME_NO_SERVICE = 30;

// Beyond 27.007's table, the modem answers this one of its own.
constexpr const char *_cme_incorrect_parameters = "Incorrect parameters";

struct arg {
    std::string text;
    bool quoted = false;
    bool empty = true;
};

// Splits "a,"b,c",d" at commas outside quotes; false for an unterminated quote.
bool _split(std::string_view s, std::vector<arg> &out) {
    out.clear();
    if (s.empty()) return true;
    arg cur;
    bool inq = false;
    for (size_t i = 0; i <= s.size(); ++i) {
        char c = i < s.size() ? s[i] : ',';
        if (inq) {
            if (c == '"')
                inq = false;
            else
                cur.text.push_back(c);
            if (i == s.size()) return false;
            continue;
        }
        if (c == '"') {
            if (!cur.text.empty() || cur.quoted) return false;
            inq = true;
            cur.quoted = true;
            cur.empty = false;
        } else if (c == ',') {
            out.push_back(std::move(cur));
            cur = arg{};
        } else if (c != ' ') {
            if (cur.quoted) return false;  // text after the closing quote
            cur.text.push_back(c);
            cur.empty = false;
        }
    }
    return true;
}

bool _num(const arg &a, long &v) {
    if (a.quoted || a.text.empty() || a.text.size() > 9) return false;
    auto r = std::from_chars(a.text.data(), a.text.data() + a.text.size(), v);
    return r.ec == std::errc() && r.ptr == a.text.data() + a.text.size() && v >= 0;
}

std::string _fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string _fmt(const char *f, ...) {
    char b[512];
    va_list ap;
    va_start(ap, f);
    int n = vsnprintf(b, sizeof b, f, ap);
    va_end(ap);
    return std::string(b, n < 0 ? 0 : std::min<size_t>(size_t(n), sizeof b - 1));
}

int _sim_error(const modem_model &m) {
    switch (m.sim) {
        case modem_sim_state::ready:
            return R_OK;
        case modem_sim_state::pin:
            return CME_SIM_PIN;
        case modem_sim_state::puk:
            return CME_SIM_PUK;
        case modem_sim_state::absent:
            return CME_SIM_NOT_INSERTED;
    }
    return CME_SIM_FAILURE;
}

int _csq_rssi(const modem_model &m) {
    if (m.cfun == 0 || m.cfun == 4) return 99;
    int d = m.rssi_dbm;
    if (d <= -113) return 0;
    if (d >= -51) return 31;
    return (d + 113) / 2;
}

}  // namespace

struct modem_at_port::cmd_ctx {
    modem_at_port &port;
    modem_model &m;
    form f;
    std::vector<arg> args;
    std::string &out;
    void info(const std::string &t) { port._info(out, t); }
};

// Extended-command handlers; each returns R_OK, R_ERROR or a +CME number.
struct modem_at_cmds {
    using ctx = modem_at_port::cmd_ctx;

    static int ident(ctx &c, const std::string &text) {
        if (c.f == form::test) return R_OK;
        if (c.f != form::exec) return R_ERROR;
        c.info(text);
        return R_OK;
    }
    static int cgmi(ctx &c) { return ident(c, c.m.sc.manufacturer); }
    static int clac(ctx &c);
    static int cgmm(ctx &c) { return ident(c, c.m.sc.model); }
    static int cgmr(ctx &c) { return ident(c, c.m.sc.revision); }
    static int gsn(ctx &c) { return ident(c, c.m.sc.imei); }

    static int cgsn(ctx &c) {
        if (c.f == form::test) {
            c.info("+CGSN: (0-3)");
            return R_OK;
        }
        long snt = 0;
        if (c.f == form::set) {
            if (c.args.size() > 1) return R_ERROR;
            if (c.args.size() == 1 && !c.args[0].empty && !_num(c.args[0], snt)) return R_ERROR;
        } else if (c.f != form::exec) {
            return R_ERROR;
        }
        const modem_scenario &s = c.m.sc;
        switch (snt) {
            case 0:
                c.info(s.imei);
                break;
            case 1:
                c.info("+CGSN: \"" + s.imei + "\"");
                break;
            case 2:
                c.info("+CGSN: \"" + s.imei.substr(0, 14) + s.svn + "\"");
                break;
            case 3:
                c.info("+CGSN: \"" + s.svn + "\"");
                break;
            default:
                return CME_NOT_SUPPORTED;
        }
        return R_OK;
    }

    static int cimi(ctx &c) {
        if (c.f == form::test) return R_OK;
        if (c.f != form::exec) return R_ERROR;
        // A connected remote SIM is the card the modem uses.
        if (std::string remote; modem_rsim_imsi(remote)) {
            c.info(remote);
            return R_OK;
        }
        if (int e = _sim_error(c.m); e != R_OK) return e;
        c.info(c.m.sc.imsi);
        return R_OK;
    }

    static int cnum(ctx &c) {
        if (c.f == form::test) return R_OK;
        if (c.f != form::exec) return R_ERROR;
        if (int e = _sim_error(c.m); e != R_OK) return e;
        const std::string &n = c.m.sc.msisdn;
        c.info(_fmt("+CNUM: ,\"%s\",%d", n.c_str(), !n.empty() && n[0] == '+' ? 145 : 129));
        return R_OK;
    }

    static int cfun(ctx &c) {
        switch (c.f) {
            case form::test:
                c.info("+CFUN: (0,1,4,5),(0-1)");
                return R_OK;
            case form::read:
                c.info(_fmt("+CFUN: %d", c.m.cfun));
                return R_OK;
            case form::exec:
                return R_ERROR;
            case form::set:
                break;
        }
        long fun = 0, rst = 0;
        if (c.args.empty() || c.args.size() > 2 || !_num(c.args[0], fun)) return R_ERROR;
        if (c.args.size() == 2 && !_num(c.args[1], rst)) return R_ERROR;
        if ((fun != 0 && fun != 1 && fun != 4 && fun != 5) || rst > 1) return CME_NOT_SUPPORTED;
        if (rst == 1 && fun != 1) return CME_NOT_ALLOWED;
        if (rst == 1) modem_model_reset(c.m);
        c.m.cfun = int(fun);
        return R_OK;
    }

    static int cpin(ctx &c) {
        modem_model &m = c.m;
        switch (c.f) {
            case form::test:
                return R_OK;
            case form::exec:
                return R_ERROR;
            case form::read:
                switch (m.sim) {
                    case modem_sim_state::ready:
                        c.info("+CPIN: READY");
                        return R_OK;
                    case modem_sim_state::pin:
                        c.info("+CPIN: SIM PIN");
                        return R_OK;
                    case modem_sim_state::puk:
                        c.info("+CPIN: SIM PUK");
                        return R_OK;
                    case modem_sim_state::absent:
                        return CME_SIM_NOT_INSERTED;
                }
                return CME_SIM_FAILURE;
            case form::set:
                break;
        }
        if (c.args.empty() || c.args.size() > 2 || c.args[0].empty) return R_ERROR;
        const std::string &code = c.args[0].text;
        switch (m.sim) {
            case modem_sim_state::absent:
                return CME_SIM_NOT_INSERTED;
            case modem_sim_state::ready:
                return CME_NOT_ALLOWED;
            case modem_sim_state::pin:
                if (c.args.size() != 1) return CME_NOT_ALLOWED;
                if (code == m.sc.pin) {
                    m.sim = modem_sim_state::ready;
                    m.pin_tries = 3;
                    return R_OK;
                }
                if (--m.pin_tries <= 0) m.sim = modem_sim_state::puk;
                return CME_BAD_PASSWORD;
            case modem_sim_state::puk: {
                if (c.args.size() != 2 || c.args[1].text.size() < 4 || c.args[1].text.size() > 8)
                    return CME_NOT_ALLOWED;
                if (m.puk_tries <= 0) return CME_SIM_FAILURE;
                if (code != m.sc.puk) {
                    if (--m.puk_tries <= 0) return CME_SIM_FAILURE;
                    return CME_BAD_PASSWORD;
                }
                m.sc.pin = c.args[1].text;
                m.sim = modem_sim_state::ready;
                m.pin_tries = 3;
                m.puk_tries = 10;
                return R_OK;
            }
        }
        return CME_SIM_FAILURE;
    }

    // +CREG and +CEREG share everything but the name and the field widths.
    static int reg(ctx &c, const char *name, int &n) {
        switch (c.f) {
            case form::test:
                c.info(_fmt("%s: (0-2)", name));
                return R_OK;
            case form::exec:
                return R_ERROR;
            case form::read: {
                int stat = modem_reg_effective(c.m);
                std::string t = _fmt("%s: %d,%d", name, n, stat);
                if (n == 2 && modem_registered(stat) && !c.m.sc.cells.empty()) {
                    const modem_cell &cell = c.m.sc.cells.front();
                    t += _fmt(",\"%04X\",\"%08X\",%d", cell.tac, cell.ci, cell.act);
                }
                c.info(t);
                return R_OK;
            }
            case form::set:
                break;
        }
        long v = 0;
        if (c.args.size() > 1) return R_ERROR;
        if (!c.args.empty() && !c.args[0].empty && !_num(c.args[0], v)) return R_ERROR;
        if (v > 2) return CME_NOT_SUPPORTED;
        n = int(v);
        return R_OK;
    }
    static int creg(ctx &c) { return reg(c, "+CREG", c.port._set.creg); }
    static int cereg(ctx &c) { return reg(c, "+CEREG", c.port._set.cereg); }

    static std::string oper_name(const modem_model &m, int format) {
        return format == 0 ? m.sc.operator_long : format == 1 ? m.sc.operator_short : m.sc.plmn;
    }

    static int cops(ctx &c) {
        modem_model &m = c.m;
        int &fmt = c.port._set.cops_format;
        switch (c.f) {
            case form::exec:
                return R_ERROR;
            case form::test: {
                if (m.cfun == 0 || m.cfun == 4) return CME_NO_SERVICE;
                int act = m.sc.cells.empty() ? 7 : m.sc.cells.front().act;
                c.info(_fmt("+COPS: (%d,\"%s\",\"%s\",\"%s\",%d),,(0-4),(0-2)",
                            modem_registered(modem_reg_effective(m)) ? 2 : 1, m.sc.operator_long.c_str(),
                            m.sc.operator_short.c_str(), m.sc.plmn.c_str(), act));
                return R_OK;
            }
            case form::read: {
                int mode = m.detached ? 2 : 0;
                if (modem_registered(modem_reg_effective(m))) {
                    int act = m.sc.cells.empty() ? 7 : m.sc.cells.front().act;
                    c.info(_fmt("+COPS: %d,%d,\"%s\",%d", mode, fmt, oper_name(m, fmt).c_str(), act));
                } else {
                    c.info(_fmt("+COPS: %d", mode));
                }
                return R_OK;
            }
            case form::set:
                break;
        }
        long mode = 0, format = fmt;
        if (c.args.empty() || c.args.size() > 4 || !_num(c.args[0], mode)) return R_ERROR;
        if (c.args.size() >= 2 && !c.args[1].empty && !_num(c.args[1], format)) return R_ERROR;
        if (mode > 4 || format > 2) return CME_NOT_SUPPORTED;
        switch (mode) {
            case 0:
                m.detached = false;
                break;
            case 2:
                m.detached = true;
                break;
            case 3:
                break;
            case 1:
            case 4: {
                if (c.args.size() < 3 || !c.args[2].quoted) return R_ERROR;
                bool match = c.args[2].text == oper_name(m, int(format));
                if (!match && mode == 1) return 32;  // network not allowed
                m.detached = false;
                break;
            }
        }
        if (c.args.size() >= 2) fmt = int(format);
        return R_OK;
    }

    static int cmee(ctx &c) {
        switch (c.f) {
            case form::test:
                c.info("+CMEE: (0-2)");
                return R_OK;
            case form::read:
                c.info(_fmt("+CMEE: %d", c.port._set.cmee));
                return R_OK;
            case form::exec:
                return R_ERROR;
            case form::set:
                break;
        }
        long v = 0;
        if (c.args.size() > 1) return R_ERROR;
        if (!c.args.empty() && !c.args[0].empty && !_num(c.args[0], v)) return R_ERROR;
        if (v > 2) return CME_NOT_SUPPORTED;
        c.port._set.cmee = int(v);
        return R_OK;
    }

    // Commands whose handlers live in other files of the modem.
    template <modem_ext_handler F>
    static int ext(ctx &c) {
        modem_ext_call call{
            int(c.f), {}, c.m, [](void *p, const std::string &t) { static_cast<ctx *>(p)->info(t); }, &c};
        for (auto &a : c.args) call.args.push_back({a.text, a.quoted, a.empty});
        return F(call);
    }

    static int csq(ctx &c) {
        if (c.f == form::test) {
            c.info("+CSQ: (0-31,99),(0-7,99)");
            return R_OK;
        }
        if (c.f != form::exec) return R_ERROR;
        int rssi = _csq_rssi(c.m);
        c.info(_fmt("+CSQ: %d,%d", rssi, rssi == 99 ? 99 : c.m.ber));
        return R_OK;
    }

    // Parts of a command line (modem_at_port::_line).
    static int extended(modem_at_port &p, modem_model &m, std::string_view body, size_t &i,
                        std::string &info);
    static int s_register(modem_at_port &p, std::string_view body, size_t &i, std::string &info);
};

namespace {

struct ext_row {
    const char *name;
    int (*fn)(modem_at_port::cmd_ctx &);
};
// Extended commands, looked up by their upper-case name.
constexpr ext_row _ext_cmds[] = {
    {"+CGMI", modem_at_cmds::cgmi},
    {"+GMI", modem_at_cmds::cgmi},
    {"+CGMM", modem_at_cmds::cgmm},
    {"+GMM", modem_at_cmds::cgmm},
    {"+CGMR", modem_at_cmds::cgmr},
    {"+GMR", modem_at_cmds::cgmr},
    {"+CGSN", modem_at_cmds::cgsn},
    {"+GSN", modem_at_cmds::gsn},
    {"+CIMI", modem_at_cmds::cimi},
    {"+CNUM", modem_at_cmds::cnum},
    {"+CFUN", modem_at_cmds::cfun},
    {"+CPIN", modem_at_cmds::cpin},
    {"+CREG", modem_at_cmds::creg},
    {"+CEREG", modem_at_cmds::cereg},
    {"+COPS", modem_at_cmds::cops},
    {"+CMEE", modem_at_cmds::cmee},
    {"+CSQ", modem_at_cmds::csq},
    {"+CGDCONT", modem_at_cmds::ext<modem_pdp_cgdcont>},
    {"+CGACT", modem_at_cmds::ext<modem_pdp_cgact>},
    {"#SGACT", modem_at_cmds::ext<modem_pdp_sgact>},
    {"+CGPADDR", modem_at_cmds::ext<modem_pdp_cgpaddr>},
    {"#VSIMSETPROF", modem_at_cmds::ext<modem_rsim_vsimsetprof>},
    {"+CLAC", modem_at_cmds::clac},
};

}  // namespace

// One line per command that this parser answers.
int modem_at_cmds::clac(ctx &c) {
    if (c.f == form::test) return R_OK;
    if (c.f != form::exec) return R_ERROR;
    for (const char *basic : {"E", "V", "Q", "Z", "&F", "I", "S2", "S3", "S4", "S5", "S12"})
        c.info(std::string("AT") + basic);
    for (const ext_row &r : _ext_cmds) c.info(std::string("AT") + r.name);
    return R_OK;
}

const char *modem_cme_text(int err) {
    if (err == 50) return _cme_incorrect_parameters;
    const char *t = cme_3gpp_text(err);
    return t ? t : "unknown";
}

modem_at_port::modem_at_port(int device) : _device(device) {}

void modem_at_port::_info(std::string &out, std::string_view text) const {
    if (_set.verbose) {
        out.push_back(char(_set.s3));
        out.push_back(char(_set.s4));
    }
    out.append(text);
    out.push_back(char(_set.s3));
    out.push_back(char(_set.s4));
}

void modem_at_port::_final(std::string &out, modem_at_result r, int cme) const {
    if (_set.quiet) return;
    std::string text;
    if (r == modem_at_result::cme && _set.cmee == 1)
        text = _fmt("+CME ERROR: %d", cme);
    else if (r == modem_at_result::cme && _set.cmee == 2)
        text = std::string("+CME ERROR: ") + modem_cme_text(cme);
    else if (r == modem_at_result::ok)
        text = _set.verbose ? "OK" : "0";
    else
        text = _set.verbose ? "ERROR" : "4";
    if (_set.verbose) {
        out.push_back(char(_set.s3));
        out.push_back(char(_set.s4));
        out += text;
        out.push_back(char(_set.s3));
        out.push_back(char(_set.s4));
    } else {
        out += text;
        out.push_back(char(_set.s3));
    }
}

void modem_at_port::_report(uint32_t state, modem_at_result r, int cme) {
    _state = state;
    if (_hook) _hook(state, r, cme);
}

void modem_at_port::set_state(uint32_t state) {
    _report(state, modem_at_result::ok, 0);
}

void modem_at_port::feed(const uint8_t *data, size_t len, std::string &out) {
    for (size_t i = 0; i < len; ++i) {
        char c = char(data[i]);
        if (_set.echo) out.push_back(c);
        if (c == char(_set.s3)) {
            std::string line;
            line.swap(_buf);
            bool overflow = _overflow;
            _overflow = false;
            if (overflow) {
                _report(1, modem_at_result::ok, 0);
                _final(out, modem_at_result::error, 0);
                _report(0, modem_at_result::error, 0);
            } else {
                _line(line, out);
            }
            continue;
        }
        if (c == char(_set.s5)) {
            if (!_buf.empty()) _buf.pop_back();
            continue;
        }
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) continue;  // S4 and other controls
        if (_buf.size() >= MODEM_AT_LINE_MAX) {
            _overflow = true;
            continue;
        }
        _buf.push_back(c);
    }
}

// An extended command from body[i] (its "+" or "#"); i moves past it when it ran.
int modem_at_cmds::extended(modem_at_port &p, modem_model &m, std::string_view body, size_t &i,
                            std::string &info) {
    size_t j = i + 1;
    while (j < body.size() && at_is_name_char(at_upper(body[j]))) ++j;
    std::string name;
    for (size_t k = i; k < j; ++k) name.push_back(at_upper(body[k]));
    form f = form::exec;
    size_t pstart = j, pend = j;
    if (j < body.size() && body[j] == '?') {
        f = form::read;
        pend = pstart = j + 1;
    } else if (j + 1 < body.size() && body[j] == '=' && body[j + 1] == '?') {
        f = form::test;
        pend = pstart = j + 2;
    } else if (j < body.size() && body[j] == '=') {
        f = form::set;
        pstart = j + 1;
        bool inq = false;
        pend = pstart;
        while (pend < body.size() && (inq || body[pend] != ';')) {
            if (body[pend] == '"') inq = !inq;
            ++pend;
        }
    }
    // After a command only the separator or the end may follow.
    size_t next = pend;
    while (next < body.size() && body[next] == ' ') ++next;
    if (next < body.size() && body[next] != ';') return R_ERROR;
    const ext_row *row = nullptr;
    for (auto &r : _ext_cmds)
        if (name == r.name) row = &r;
    if (!row) return R_ERROR;
    ctx cx{p, m, f, {}, info};
    if (f == form::set && !_split(body.substr(pstart, pend - pstart), cx.args)) return R_ERROR;
    int rc = row->fn(cx);
    i = next;
    return rc;
}

// An S register read or write; i is just past the "S".
int modem_at_cmds::s_register(modem_at_port &p, std::string_view body, size_t &i, std::string &info) {
    long reg = 0;
    size_t j = i;
    while (j < body.size() && at_is_digit(body[j])) ++j;
    if (j == i || j - i > 3 || std::from_chars(body.data() + i, body.data() + j, reg).ec != std::errc())
        return R_ERROR;
    // S3..S5 are line characters (0..127); S2 and S12 take a byte.
    uint8_t *sreg = reg == 3    ? &p._set.s3
                    : reg == 4  ? &p._set.s4
                    : reg == 5  ? &p._set.s5
                    : reg == 2  ? &p._set.s2
                    : reg == 12 ? &p._set.s12
                                : nullptr;
    const long smax = (reg == 2 || reg == 12) ? 255 : 127;
    if (!sreg) return R_ERROR;
    if (j < body.size() && body[j] == '?') {
        p._info(info, _fmt("%03u", *sreg));
        i = j + 1;
    } else if (j < body.size() && body[j] == '=') {
        size_t k = ++j;
        while (k < body.size() && at_is_digit(body[k])) ++k;
        long v = 0;
        if (k == j || k - j > 3 || std::from_chars(body.data() + j, body.data() + k, v).ec != std::errc() ||
            v > smax)
            return R_ERROR;
        *sreg = uint8_t(v);
        i = k;
    } else {
        return R_ERROR;
    }
    return R_OK;
}

void modem_at_port::_line(std::string_view raw, std::string &out) {
    // V.250: everything before the "AT" prefix is ignored; a line without one
    // is no command line.
    size_t at = std::string_view::npos;
    for (size_t i = 0; i + 1 < raw.size(); ++i)
        if (at_upper(raw[i]) == 'A' && at_upper(raw[i + 1]) == 'T') {
            at = i;
            break;
        }
    if (at == std::string_view::npos) return;
    std::string_view body = raw.substr(at + 2);
    if (_log.size() >= MODEM_AT_LOG_MAX) _log.pop_front();
    _log.emplace_back(raw.substr(at));

    _report(1, modem_at_result::ok, 0);
    std::string info;
    int rc = R_OK;
    {
        modem_model &m = modem_state();
        std::lock_guard lk(m.mtx);
        size_t i = 0;
        while (rc == R_OK && i < body.size()) {
            char c = at_upper(body[i]);
            if (c == ' ' || c == ';') {
                ++i;
                continue;
            }
            if (c == '+' || c == '#') {
                rc = modem_at_cmds::extended(*this, m, body, i, info);
                continue;
            }
            // Basic commands: a letter (or &letter) and an optional number.
            bool amp = c == '&';
            if (amp) {
                ++i;
                if (i >= body.size()) {
                    rc = R_ERROR;
                    break;
                }
                c = at_upper(body[i]);
            }
            ++i;
            if (!amp && c == 'S') {
                rc = modem_at_cmds::s_register(*this, body, i, info);
                continue;
            }
            long v = 0;
            size_t j = i;
            while (j < body.size() && at_is_digit(body[j])) ++j;
            if (j - i > 3) {
                rc = R_ERROR;
                break;
            }
            if (j > i) std::from_chars(body.data() + i, body.data() + j, v);
            i = j;
            if (amp && c == 'F') {
                if (v != 0)
                    rc = R_ERROR;
                else
                    _set = modem_at_settings{};
            } else if (amp) {
                rc = R_ERROR;
            } else if (c == 'E' || c == 'V' || c == 'Q') {
                if (v > 1) {
                    rc = R_ERROR;
                    break;
                }
                (c == 'E' ? _set.echo : c == 'V' ? _set.verbose : _set.quiet) = v == 1;
            } else if (c == 'Z') {
                if (v != 0)
                    rc = R_ERROR;
                else
                    _set = modem_at_settings{};
            } else if (c == 'I') {
                const modem_scenario &s = m.sc;
                if (v == 0)
                    _info(info, s.model);
                else if (v == 1)
                    _info(info, s.manufacturer);
                else if (v == 2)
                    _info(info, s.revision);
                else
                    rc = R_ERROR;
            } else {
                rc = R_ERROR;
            }
        }
    }
    // A context the line changed is taken in by the platform before the result.
    modem_wds_settle();
    out += info;
    modem_at_result r = rc == R_OK      ? modem_at_result::ok
                        : rc == R_ERROR ? modem_at_result::error
                                        : modem_at_result::cme;
    _final(out, r, rc);
    _report(0, r, r == modem_at_result::cme ? rc : 0);
}

void modem_at_port::registration_urcs(std::string &out) {
    int stat;
    const modem_cell *cell = nullptr;
    modem_cell copy;
    {
        modem_model &m = modem_state();
        std::lock_guard lk(m.mtx);
        stat = modem_reg_effective(m);
        if (!m.sc.cells.empty()) {
            copy = m.sc.cells.front();
            cell = &copy;
        }
    }
    auto one = [&](const char *name, int n, int &last) {
        if (last == stat) return;
        bool first = last < 0;
        last = stat;
        if (n == 0 || first) return;
        std::string t = _fmt("%s: %d", name, stat);
        if (n == 2 && modem_registered(stat) && cell)
            t += _fmt(",\"%04X\",\"%08X\",%d", cell->tac, cell->ci, cell->act);
        _info(out, t);
    };
    one("+CREG", _set.creg, _last_creg);
    one("+CEREG", _set.cereg, _last_cereg);
}
