// PDP commands of the simulated modem's AT parser: +CGDCONT, +CGACT, #SGACT,
// +CGPADDR over the contexts of modem_wds.cpp.
#include <stdio.h>

#include <charconv>

#include "platform/modem/modem_wds.h"

namespace {

// Turns parsed AT commands into reads and changes of the packet data contexts kept behind the
// modem_wds functions. Each command function first sorts out the form of the call, answering the
// test and read forms with information lines, and then checks its arguments before it acts on a
// context. +CGACT and #SGACT share _activate, so both apply the same conditions. No state is kept
// here: the contexts are fetched by cid, and a result is MODEM_EXT_OK, MODEM_EXT_ERROR or a CME
// code.
constexpr int CME_NOT_ALLOWED = 3;
constexpr int CME_NO_SERVICE = 30;
constexpr int CME_BAD_PARAMS = 50;

// The values c.form is compared with. F_SET has no case in the switches below: it drops out of
// them into the argument handling.
enum { F_EXEC = 0, F_SET = 1, F_READ = 2, F_TEST = 3 };

// Accepts an unquoted decimal number. At most 9 characters keeps the value within a 32-bit long,
// the pointer check refuses trailing text such as "12x", and v >= 0 refuses "-1", which from_chars
// would parse.
bool _num(const modem_ext_arg &a, long &v) {
    if (a.quoted || a.text.empty() || a.text.size() > 9) return false;
    auto r = std::from_chars(a.text.data(), a.text.data() + a.text.size(), v);
    return r.ec == std::errc() && r.ptr == a.text.data() + a.text.size() && v >= 0;
}

// Allows 1 to 20, the range the loops below walk and the test forms print. cid is written only on
// success.
bool _cid(const modem_ext_arg &a, int &cid) {
    long v = 0;
    if (!_num(a, v) || v < 1 || v > 20) return false;
    cid = int(v);
    return true;
}

void _info(modem_ext_call &c, const std::string &t) {
    c.info(c.info_ctx, t);
}

// Gives both addresses as two quoted strings, a single one alone, and an empty pair of quotes when
// there is none. The result therefore has at least two characters, which modem_pdp_sgact relies
// on.
std::string _fmt_addr(const modem_wds_context &x) {
    if (!x.v4.empty() && !x.v6.empty()) return "\"" + x.v4 + "\",\"" + x.v6 + "\"";
    return "\"" + (x.v4.empty() ? x.v6 : x.v4) + "\"";
}

int _activate(modem_ext_call &c, int cid, bool up) {
    modem_wds_context x = modem_wds_get(cid);
    if (!x.defined) return CME_NOT_ALLOWED;
    // Registration is needed only to bring a context up; taking one down works without service. An
    // undefined context is reported first in both cases.
    if (up && !modem_registered(modem_reg_effective(c.m))) return CME_NO_SERVICE;
    modem_wds_set_active(cid, up);
    return MODEM_EXT_OK;
}

}  // namespace

int modem_pdp_cgdcont(modem_ext_call &c) {
    switch (c.form) {
        case F_TEST:
            _info(c, "+CGDCONT: (1-20),\"IP\",,,(0),(0)");
            _info(c, "+CGDCONT: (1-20),\"IPV6\",,,(0),(0)");
            _info(c, "+CGDCONT: (1-20),\"IPV4V6\",,,(0),(0)");
            return MODEM_EXT_OK;
        case F_READ:
            for (int cid = 1; cid <= 20; ++cid) {
                modem_wds_context x = modem_wds_get(cid);
                if (x.defined)
                    _info(c, "+CGDCONT: " + std::to_string(cid) + ",\"" + x.type + "\",\"" + x.apn +
                                 "\",\"\",0,0");
            }
            return MODEM_EXT_OK;
        case F_EXEC:
            return MODEM_EXT_ERROR;
    }
    int cid = 0;
    // The empty check has to come before args[0] is read.
    if (c.args.empty() || !_cid(c.args[0], cid)) return CME_BAD_PARAMS;
    if (c.args.size() == 1) {  // only the cid: the context is undefined
        modem_wds_ctl_undefine(cid);
        return MODEM_EXT_OK;
    }
    std::string type = c.args[1].empty ? "IP" : c.args[1].text;
    // The cast matters because toupper is undefined for negative char values.
    for (auto &ch : type) ch = char(toupper(static_cast<unsigned char>(ch)));
    if (type == "NON-IP") type = MODEM_PDP_NON_IP;
    std::string apn = c.args.size() > 2 ? c.args[2].text : "";
    modem_wds_context old = modem_wds_get(cid);
    // Redefining a context without an address argument keeps the one it had, IPv4 before IPv6. A
    // context that was not defined starts with an empty address.
    std::string addr = old.defined ? (!old.v4.empty() ? old.v4 : old.v6) : "";
    if (c.args.size() > 3 && !c.args[3].empty) addr = c.args[3].text;
    if (!modem_wds_ctl_define(cid, type, apn, addr)) return CME_BAD_PARAMS;
    return MODEM_EXT_OK;
}

int modem_pdp_cgact(modem_ext_call &c) {
    switch (c.form) {
        case F_TEST:
            _info(c, "+CGACT: (0,1)");
            return MODEM_EXT_OK;
        case F_READ:
            for (int cid = 1; cid <= 20; ++cid) {
                modem_wds_context x = modem_wds_get(cid);
                if (x.defined) _info(c, "+CGACT: " + std::to_string(cid) + "," + (x.active ? "1" : "0"));
            }
            return MODEM_EXT_OK;
        case F_EXEC:
            return MODEM_EXT_ERROR;
    }
    long state = 0;
    if (c.args.empty() || !_num(c.args[0], state) || state > 1) return CME_BAD_PARAMS;
    std::vector<int> cids;
    // The whole list is checked before any context changes: +CGACT=1,1,25 fails on 25 and leaves
    // context 1 alone.
    for (size_t i = 1; i < c.args.size(); ++i) {
        int cid = 0;
        if (!_cid(c.args[i], cid)) return CME_BAD_PARAMS;
        cids.push_back(cid);
    }
    // With no context defined the list stays empty and the command succeeds without doing
    // anything.
    if (cids.empty())  // every defined context
        for (int cid = 1; cid <= 20; ++cid)
            if (modem_wds_get(cid).defined) cids.push_back(cid);
    // Stops at the first context that fails; those before it in the list keep their new state.
    for (int cid : cids)
        if (int rc = _activate(c, cid, state == 1); rc != MODEM_EXT_OK) return rc;
    return MODEM_EXT_OK;
}

int modem_pdp_sgact(modem_ext_call &c) {
    switch (c.form) {
        case F_TEST:
            _info(c, "#SGACT: (1-20),(0,1)");
            return MODEM_EXT_OK;
        case F_READ:
            for (int cid = 1; cid <= 20; ++cid) {
                modem_wds_context x = modem_wds_get(cid);
                if (x.defined) _info(c, "#SGACT: " + std::to_string(cid) + "," + (x.active ? "1" : "0"));
            }
            return MODEM_EXT_OK;
        case F_EXEC:
            return MODEM_EXT_ERROR;
    }
    int cid = 0;
    long state = 0;
    // Unlike +CGACT, both the cid and the state are required.
    if (c.args.size() < 2 || !_cid(c.args[0], cid) || !_num(c.args[1], state) || state > 1)
        return CME_BAD_PARAMS;
    if (int rc = _activate(c, cid, state == 1); rc != MODEM_EXT_OK) return rc;
    if (state == 1) {
        // Read again because _activate works on its own copy, fetched before the activation.
        modem_wds_context x = modem_wds_get(cid);
        std::string a = _fmt_addr(x);
        // Drops the outer quotes that _fmt_addr adds. With no address the string is just the two
        // quotes, so the length becomes 0 and cannot wrap.
        _info(c, "#SGACT: " + a.substr(1, a.size() - 2));
    }
    return MODEM_EXT_OK;
}

int modem_pdp_cgpaddr(modem_ext_call &c) {
    if (c.form == F_TEST) {
        _info(c, "+CGPADDR: (1-20)");
        return MODEM_EXT_OK;
    }
    if (c.form == F_READ) return MODEM_EXT_ERROR;
    std::vector<int> cids;
    // A bad cid ends the command before any line is printed. The execute form also comes this way
    // and, without arguments, lists the defined contexts.
    for (auto &a : c.args) {
        int cid = 0;
        if (!_cid(a, cid)) return CME_BAD_PARAMS;
        cids.push_back(cid);
    }
    if (cids.empty())
        for (int cid = 1; cid <= 20; ++cid)
            if (modem_wds_get(cid).defined) cids.push_back(cid);
    for (int cid : cids) {
        modem_wds_context x = modem_wds_get(cid);
        // A cid that is valid but not defined is skipped without an error.
        if (!x.defined) continue;
        // An inactive context gets its cid alone, for example "+CGPADDR: 3".
        _info(c, "+CGPADDR: " + std::to_string(cid) + (x.active ? "," + _fmt_addr(x) : ""));
    }
    return MODEM_EXT_OK;
}
