// Vendor AT commands of the simulated modem that message 5 of the vendor AT
// service runs (the firmware's internal bridge): parameter checks, answers and
// the settings they keep. Settings persist in <state dir>/vendor_settings;
// GPIO, I2C and ADC answer from the board state (platform/devinfo).
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <charconv>
#include <mutex>
#include <set>
#include <sstream>
#include <string_view>
#include <vector>

#include "platform/devinfo/devinfo.h"
#include "platform/devinfo/devinfo_board.h"
#include "platform/diag/diag.h"
#include "platform/modem/modem.h"
#include "platform/modem/modem_internal.h"
#include "platform/modem/modem_model.h"
#include "platform/modem/modem_persist.h"

namespace {

using _handler = bool (*)(std::string_view param, std::string &reply);

// Runs a command by looking its id up in a table and calling the handler under _mtx with the
// parameter text. A handler parses the text into numbers, checks them, then changes the settings
// or asks the board, and returns false for anything it does not accept, which the caller turns
// into an error. Setters of persistent values rewrite the settings file before they answer.
// modem_vat_cmds_load sets the file name and the starting values, so it has to run before the
// first command.
bool _gpio(std::string_view p, std::string &reply);
bool _i2cwr(std::string_view p, std::string &reply);
bool _i2crd(std::string_view p, std::string &reply);
bool _i2ccf(std::string_view p, std::string &reply);
bool _adc(std::string_view p, std::string &reply);
bool _fwautosim(std::string_view p, std::string &reply);
bool _firstnet(std::string_view p, std::string &reply);
bool _scfg(std::string_view p, std::string &reply);
bool _sgact(std::string_view p, std::string &reply);
bool _gdatavol(std::string_view p, std::string &reply);
bool _ws46_3gpp(std::string_view p, std::string &reply);
bool _ws46_own(std::string_view p, std::string &reply);
bool _getdefcid(std::string_view p, std::string &reply);
bool _sslappsen(std::string_view p, std::string &reply);
bool _sgactappsen(std::string_view p, std::string &reply);
bool _bnd(std::string_view p, std::string &reply);
bool _iotbnd(std::string_view p, std::string &reply);
bool _earfcnband(std::string_view p, std::string &reply);
bool _earfcnlock(std::string_view p, std::string &reply);
bool _bsrcfg(std::string_view p, std::string &reply);

// Command id of message 5 -> handler. Ids 6..13 (the modem-side FTP download)
// are not part of this modem and answer ERROR.
struct _cmd_row {
    // The lookup goes by id alone and takes the first match, so ids must be unique while the order
    // of rows is free.
    uint32_t id;
    const char *name;
    _handler run;
};
constexpr _cmd_row _commands[] = {
    {0, "#GPIO", _gpio},
    {1, "#I2CWR", _i2cwr},
    {2, "#I2CRD", _i2crd},
    {25, "#I2CCF", _i2ccf},
    {3, "#ADC", _adc},
    {31, "#FWAUTOSIM", _fwautosim},
    {32, "#FIRSTNET", _firstnet},
    {4, "#SCFG", _scfg},
    {5, "#SGACT", _sgact},
    {19, "#GDATAVOL", _gdatavol},
    {21, "+WS46", _ws46_3gpp},
    {22, "#WS46", _ws46_own},
    {23, "#GETDEFCID", _getdefcid},
    {24, "#SSLAPPSEN", _sslappsen},
    {26, "#SGACTAPPSEN", _sgactappsen},
    {27, "#BND", _bnd},
    {28, "#IOTBND", _iotbnd},
    {29, "#EARFCNBAND", _earfcnband},
    {30, "#EARFCNLOCK", _earfcnlock},
    {33, "#BSRCFG", _bsrcfg},
};

// LTE bands the modem supports: band, lowest and highest downlink EARFCN.
struct _band_row {
    // Both bounds are inclusive and the ranges do not overlap, so an EARFCN belongs to one band at
    // most. The masks below are derived from these rows, so a new row also widens what the band
    // commands accept.
    int band;
    uint32_t low, high;
};
constexpr _band_row _lte_bands[] = {
    {1, 0, 599},      {2, 600, 1199},     {3, 1200, 1949},    {4, 1950, 2399},    {5, 2400, 2649},
    {8, 3450, 3799},  {12, 5010, 5179},   {13, 5180, 5279},   {14, 5280, 5379},   {17, 5730, 5849},
    {18, 5850, 5999}, {19, 6000, 6149},   {20, 6150, 6449},   {25, 8040, 8689},   {26, 8690, 9039},
    {28, 9210, 9659}, {66, 66436, 67335}, {71, 68586, 68935}, {85, 70366, 70545},
};

// Band masks: bit n-1 of the low mask is band n (1..64), bit n-65 of the high
// mask band n (65..128).
constexpr uint64_t _mask(bool high) {
    uint64_t m = 0;
    for (const auto &b : _lte_bands) {
        // Bands 66, 71 and 85 set bits 1, 6 and 20 of the high mask, which makes 2 + 64 + 1048576
        // = 1048642. The band limits keep each shift below 64.
        if (!high && b.band <= 64) m |= uint64_t(1) << (b.band - 1);
        if (high && b.band > 64) m |= uint64_t(1) << (b.band - 65);
    }
    return m;
}
constexpr uint64_t _lte_low = _mask(false);
constexpr uint64_t _lte_high = _mask(true);

constexpr int _cid_max = 20;
constexpr int _scfg_conn_max = 6;
constexpr uint32_t _bsr_max = 1800;
constexpr uint32_t _pci_max = 503;
// Outside the PCI range, because PCI 0 is a real cell and cannot stand for "off".
constexpr uint32_t _lock_off = 0xFFFF;

// Settings; the first block persists.
struct _settings {
    int fwautosim = 0;
    int firstnet = 0;
    int ws46_3gpp = 28;  // E-UTRAN only
    int ws46_own = 0;
    // In the order of #BND: the LTE masks are entries 2 and 4. The default allows each supported
    // band.
    uint64_t bnd[5] = {0, 0, _lte_low, 0, _lte_high};
    uint64_t iotbnd[4] = {_lte_low, _lte_high, _lte_low, _lte_high};
    uint32_t earfcn = 0;
    uint32_t earfcn_lock = _lock_off;  // PCI 0..503, or _lock_off (with EARFCN 0)
    uint32_t bsr = 0;                  // 0: never set
    int sslappsen = 0;
    // not kept over a restart
    std::set<int> sgact_locked;
    // Context ids from 1 to _cid_max; a reload of the settings empties both sets.
    std::set<int> sgact_active;
};

// Not recursive: modem_vat_command holds it for the whole handler, so neither handlers nor
// _save_locked may lock it. It also covers the #SSLAPPSEN answer mode and log.
std::mutex _mtx;  // everything below
_settings _s;
std::string _file;  // "" keeps the settings in memory

std::string _fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string _fmt(const char *f, ...) {
    char b[QMI_VAT_TEXT_LEN];
    va_list ap;
    va_start(ap, f);
    int n = vsnprintf(b, sizeof b, f, ap);
    va_end(ap);
    // vsnprintf returns the full length even when it had to cut the text, so the length is capped
    // at what the buffer holds. A formatting error gives an empty string.
    return std::string(b, n < 0 ? 0 : std::min<size_t>(size_t(n), sizeof b - 1));
}

// Strips spaces, not tabs or line ends.
std::string_view _trim(std::string_view f) {
    while (!f.empty() && f.front() == ' ') f.remove_prefix(1);
    while (!f.empty() && f.back() == ' ') f.remove_suffix(1);
    return f;
}

bool _num(std::string_view f, uint64_t &v, int base = 10) {
    f = _trim(f);
    auto r = std::from_chars(f.data(), f.data() + f.size(), v, base);
    // The whole field must be a number: an empty field, "12x", "-1", a "0x" prefix or a value
    // beyond 64 bits is refused. v may have changed even so.
    return !f.empty() && r.ec == std::errc() && r.ptr == f.data() + f.size();
}

// Fields of "a,b,c"; the numbers of the first `count` of them (hex where asked).
std::vector<std::string_view> _fields(std::string_view s) {
    std::vector<std::string_view> out;
    // Empty text has no fields, while "1," has two, the second one empty. The views point into the
    // caller's text and must not outlive it.
    if (s.empty()) return out;
    for (;;) {
        size_t comma = s.find(',');
        out.push_back(s.substr(0, comma));
        if (comma == std::string_view::npos) break;
        s.remove_prefix(comma + 1);
    }
    return out;
}
bool _nums(std::string_view s, std::vector<uint64_t> &out, const std::set<size_t> &hex = {}) {
    out.clear();
    for (auto f : _fields(s)) {
        uint64_t v = 0;
        // out.size() is the index of the field being parsed, so hex names the positions to read in
        // base 16.
        if (!_num(f, v, hex.count(out.size()) ? 16 : 10)) return false;
        out.push_back(v);
    }
    // True guarantees at least one number, which is why callers read v[0] without a size check.
    return !out.empty();
}
// "=n,m" -> the numbers; false for anything else.
bool _set_nums(std::string_view p, std::vector<uint64_t> &out, const std::set<size_t> &hex = {}) {
    // The form for commands that also answer "?"; "=" with nothing behind it is refused.
    return p.size() > 1 && p[0] == '=' && _nums(p.substr(1), out, hex);
}

const _band_row *_band(uint64_t band) {
    for (const auto &b : _lte_bands)
        if (uint64_t(b.band) == band) return &b;
    return nullptr;
}
// Null for a channel in a gap between bands, such as 2700, which lies above band 5 and below band
// 8.
const _band_row *_band_of_earfcn(uint64_t earfcn) {
    for (const auto &b : _lte_bands)
        if (earfcn >= b.low && earfcn <= b.high) return &b;
    return nullptr;
}

// Shared by the command and the loader, so that a lock which was accepted also survives a restart.
// 1300 with PCI 0 is a valid lock in band 3, but 1300 with _lock_off is not.
bool _lock_valid(uint64_t earfcn, uint64_t pci) {
    if (pci == _lock_off) return earfcn == 0;
    return pci <= _pci_max && _band_of_earfcn(earfcn);
}

// ---- persistence ----

// Not "earfcnlock": state written while lock value 0 meant "off" must not
// come back as a lock on PCI 0.
constexpr const char *_lock_key = "earfcn_pci_lock";

// Writes each persistent setting as key=value in decimal, including those still at their defaults.
// A new setting needs a line here and a matching one in _load_locked.
void _save_locked() {
    if (_file.empty()) return;
    std::ostringstream o;
    o << "fwautosim=" << _s.fwautosim << "\nfirstnet=" << _s.firstnet << "\nws46=" << _s.ws46_3gpp
      << "\nws46_own=" << _s.ws46_own << "\nbnd=";
    for (int i = 0; i < 5; ++i) o << (i ? "," : "") << _s.bnd[i];
    o << "\niotbnd=";
    for (int i = 0; i < 4; ++i) o << (i ? "," : "") << _s.iotbnd[i];
    o << "\n"
      << _lock_key << "=" << _s.earfcn << "," << _s.earfcn_lock << "\nbsr=" << _s.bsr
      << "\nsslappsen=" << _s.sslappsen << "\n";
    modem_file_replace(_file, o.str());
}

// A value that does not parse or is out of range keeps its default.
void _load_locked() {
    // Starts from the defaults, so a key that the file lacks does not keep a value from an earlier
    // run.
    _s = _settings{};
    if (_file.empty()) return;
    std::string text;
    modem_file_read(_file, text, 64 * 1024);
    std::istringstream f(text);
    std::string line;
    std::vector<uint64_t> v;
    while (std::getline(f, line)) {
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string_view key(line.data(), eq), val(line.data() + eq + 1, line.size() - eq - 1);
        // Skips a line whose value is not a plain list of numbers; the later lines are still read.
        if (!_nums(val, v)) continue;
        if (key == "fwautosim" && v[0] <= 1) _s.fwautosim = int(v[0]);
        if (key == "firstnet" && v[0] <= 1) _s.firstnet = int(v[0]);
        // The same values that _ws46_3gpp accepts; if the lists differed, a stored choice could
        // fall back to the default on a restart.
        if (key == "ws46" && (v[0] == 12 || v[0] == 28 || v[0] == 30)) _s.ws46_3gpp = int(v[0]);
        if (key == "ws46_own" && v[0] <= 2) _s.ws46_own = int(v[0]);
        if (key == "bnd" && v.size() == 5)
            for (int i = 0; i < 5; ++i) _s.bnd[i] = v[size_t(i)];
        if (key == "iotbnd" && v.size() == 4)
            for (int i = 0; i < 4; ++i) _s.iotbnd[i] = v[size_t(i)];
        // The pair is checked and taken together, so an EARFCN is not loaded without its PCI.
        if (key == _lock_key && v.size() == 2 && _lock_valid(v[0], v[1])) {
            _s.earfcn = uint32_t(v[0]);
            _s.earfcn_lock = uint32_t(v[1]);
        }
        // Accepts 0, which the command refuses, because an unset value is saved as 0.
        if (key == "bsr" && v[0] <= _bsr_max) _s.bsr = uint32_t(v[0]);
        if (key == "sslappsen" && v[0] <= 1) _s.sslappsen = int(v[0]);
    }
}

// ---- handlers (called with _mtx held) ----

// A query "?" or a setting "=0"/"=1"; answers "v\r\nOK" or "OK".
bool _switch(std::string_view p, int &value, std::string &reply) {
    if (p == "?") {
        reply = _fmt("%d\r\nOK", value);
        return true;
    }
    if (p == "=0" || p == "=1") {
        value = p[1] - '0';
        _save_locked();
        reply = "OK";
        return true;
    }
    return false;
}
bool _fwautosim(std::string_view p, std::string &reply) {
    return _switch(p, _s.fwautosim, reply);
}
bool _firstnet(std::string_view p, std::string &reply) {
    return _switch(p, _s.firstnet, reply);
}

// #GPIO=pin,value,dir sets (dir 0 input, 1 output driving value); #GPIO=pin,2
// reads "#GPIO: dir,level".
bool _gpio(std::string_view p, std::string &reply) {
    std::vector<uint64_t> v;
    // The text starts with the first number and has no "=", unlike the commands that use
    // _set_nums.
    if (!_nums(p, v) || v.size() < 2 || v.size() > 3 || v[0] >= DEVINFO_GPIO_PIN_COUNT || v[1] > 2)
        return false;
    uint32_t pin = uint32_t(v[0]);
    // Value 2 asks for a read, so it takes no direction: "5,2" reads pin 5.
    if (v[1] == 2) {
        if (v.size() != 2) return false;
        uint32_t level = 0;
        auto st = devinfo::pin(pin);
        if (!st || devinfo_gpio_read(pin, &level) != DEVINFO_OK) return false;
        reply = _fmt("#GPIO: %u,%u\r\nOK", st->dir, level);
        return true;
    }
    // From here on the value is 0 or 1. "5,1,1" makes pin 5 an output and then drives it high.
    if (v.size() != 3 || v[2] > 1) return false;
    if (devinfo_gpio_config(pin, 0, uint32_t(v[2]), 0, 0) != DEVINFO_OK) return false;
    // The direction is set first; for an input the value is checked but not written.
    if (v[2] == DEVINFO_GPIO_OUTPUT && devinfo_gpio_write(pin, uint32_t(v[1])) != DEVINFO_OK) return false;
    reply = "OK";
    return true;
}

// Bus, address and register fields of the I2C commands: sda,scl,addr(hex),reg(hex).
bool _i2c_head(const std::vector<std::string_view> &f, uint64_t (&h)[4]) {
    if (f.size() < 4) return false;
    // The bus pins are decimal, address and register hexadecimal: "2,3,48,0f" gives 2, 3, 0x48 and
    // 0x0F. The address has seven bits and the register eight.
    for (size_t i = 0; i < 4; ++i)
        if (!_num(f[i], h[i], i >= 2 ? 16 : 10)) return false;
    return h[0] < DEVINFO_GPIO_PIN_COUNT && h[1] < DEVINFO_GPIO_PIN_COUNT && h[2] <= 0x7F && h[3] <= 0xFF;
}
// Hexadecimal data text of exactly len bytes.
bool _hex_bytes(std::string_view t, size_t len, std::vector<uint8_t> &out) {
    t = _trim(t);
    // Callers limit len beforehand, so doubling it cannot overflow. Length 0 matches empty text,
    // which #I2CCF relies on for a plain read.
    if (t.size() != len * 2) return false;
    out.clear();
    for (size_t i = 0; i < len; ++i) {
        uint64_t b = 0;
        if (!_num(t.substr(i * 2, 2), b, 16)) return false;
        out.push_back(uint8_t(b));
    }
    return true;
}
// Upper-case digits, two per byte, without separators.
std::string _hex_text(const std::vector<uint8_t> &d) {
    std::string s;
    for (uint8_t b : d) s += _fmt("%02X", b);
    return s;
}
// Longest read whose answer fits one reply.
constexpr size_t _i2c_read_max = (QMI_VAT_TEXT_LEN - 1 - sizeof("#I2CCF: \r\nOK")) / 2;

// #I2CWR=sda,scl,addr,reg,len,data
bool _i2cwr(std::string_view p, std::string &reply) {
    auto f = _fields(p);
    uint64_t h[4], len = 0;
    std::vector<uint8_t> data;
    // The order matters: len is bounded before _hex_bytes uses it. The data must be exactly as
    // long as len says, so "2" with "0a" is refused.
    if (f.size() != 6 || !_i2c_head(f, h) || !_num(f[4], len) || len < 1 || len > DEVINFO_I2C_MAX_LEN ||
        !_hex_bytes(f[5], size_t(len), data))
        return false;
    if (devinfo_i2c_write(uint32_t(h[0]), uint32_t(h[1]), uint32_t(h[2]), uint32_t(h[3]), data.data(),
                          data.size()) != DEVINFO_OK)
        return false;
    reply = "OK";
    return true;
}

// #I2CRD=sda,scl,addr,reg,len -> "#I2CRD: <hex>"
bool _i2crd(std::string_view p, std::string &reply) {
    auto f = _fields(p);
    uint64_t h[4], len = 0;
    // Limited by the reply's size, not by DEVINFO_I2C_MAX_LEN as in a write.
    if (f.size() != 5 || !_i2c_head(f, h) || !_num(f[4], len) || len < 1 || len > _i2c_read_max) return false;
    std::vector<uint8_t> data(size_t(len), 0);
    if (devinfo_i2c_read(uint32_t(h[0]), uint32_t(h[1]), uint32_t(h[2]), uint32_t(h[3]), data.data(),
                         data.size()) != DEVINFO_OK)
        return false;
    reply = "#I2CRD: " + _hex_text(data) + "\r\nOK";
    return true;
}

// #I2CCF=sda,scl,addr,reg,wlen,rlen,data: writes wlen bytes at reg, then reads
// rlen bytes from reg -> "#I2CCF: <hex>" (just OK for rlen 0).
bool _i2ccf(std::string_view p, std::string &reply) {
    auto f = _fields(p);
    uint64_t h[4], wlen = 0, rlen = 0;
    std::vector<uint8_t> data;
    // Seven fields even without data, so a plain read ends in a comma: "2,3,48,0f,0,2,". Lengths
    // that are both 0 are refused, as there would be nothing to do.
    if (f.size() != 7 || !_i2c_head(f, h) || !_num(f[4], wlen) || !_num(f[5], rlen) ||
        wlen > DEVINFO_I2C_MAX_LEN || rlen > _i2c_read_max || wlen + rlen == 0 ||
        !_hex_bytes(f[6], size_t(wlen), data))
        return false;
    uint32_t sda = uint32_t(h[0]), scl = uint32_t(h[1]), addr = uint32_t(h[2]), reg = uint32_t(h[3]);
    // The write comes first, so it has already taken effect if the read below fails.
    if (wlen && devinfo_i2c_write(sda, scl, addr, reg, data.data(), data.size()) != DEVINFO_OK) return false;
    if (!rlen) {
        reply = "OK";
        return true;
    }
    std::vector<uint8_t> in(size_t(rlen), 0);
    if (devinfo_i2c_read(sda, scl, addr, reg, in.data(), in.size()) != DEVINFO_OK) return false;
    reply = "#I2CCF: " + _hex_text(in) + "\r\nOK";
    return true;
}

// #ADC=channel,2[,dir] -> "#ADC: <mV>"
bool _adc(std::string_view p, std::string &reply) {
    std::vector<uint64_t> v;
    // Channels count from 1. A third field must be a number but has no influence on the reading.
    if (!_nums(p, v) || v.size() < 2 || v.size() > 3 || v[0] < 1 || v[0] > DEVINFO_ADC_CHANNEL_COUNT ||
        v[1] != 2)
        return false;
    uint32_t mv = 0;
    if (devinfo_adc_read(uint32_t(v[0]), &mv) != DEVINFO_OK) return false;
    reply = _fmt("#ADC: %u\r\nOK", mv);
    return true;
}

// #SCFG=conn,cid,pkt,max_to,conn_to,tx_to
bool _scfg(std::string_view p, std::string &reply) {
    std::vector<uint64_t> v;
    // Checks each field against its range and answers OK; the numbers are not kept. Timeouts have
    // their own limits, for example 10 to 1200 for the fifth field.
    if (!_nums(p, v) || v.size() != 6 || v[0] < 1 || v[0] > _scfg_conn_max || v[1] < 1 || v[1] > _cid_max ||
        v[2] > 1500 || v[3] > 65535 || v[4] < 10 || v[4] > 1200 || v[5] > 255)
        return false;
    reply = "OK";
    return true;
}

// #SGACT=cid,state
bool _sgact(std::string_view p, std::string &reply) {
    std::vector<uint64_t> v;
    if (!_nums(p, v) || v.size() != 2 || v[0] < 1 || v[0] > _cid_max || v[1] > 1) return false;
    // Repeating a state is harmless and answers OK again. Nothing is saved, so the state ends with
    // the next load.
    if (v[1])
        _s.sgact_active.insert(int(v[0]));
    else
        _s.sgact_active.erase(int(v[0]));
    reply = "OK";
    return true;
}

// #GDATAVOL=mode[,cid]: 0 resets the counters, 1 and 2 report them (no traffic
// passes through the modem's own stack here).
bool _gdatavol(std::string_view p, std::string &reply) {
    std::vector<uint64_t> v;
    // The context id is optional and checked when present. "1,3" answers "#GDATAVOL: 3,0,0,0";
    // without an id the answer names context 1.
    if (!_nums(p, v) || v.size() > 2 || v[0] > 2 || (v.size() == 2 && (v[1] < 1 || v[1] > _cid_max)))
        return false;
    if (v[0] == 0)
        reply = "OK";
    else
        reply = _fmt("#GDATAVOL: %d,0,0,0\r\nOK", v.size() == 2 ? int(v[1]) : 1);
    return true;
}

// Shared by both WS46 commands: "?" gives the value, "=?" the range text, "=n" stores n if allowed
// accepts it. The range text and the check are separate arguments, so they must be changed
// together.
bool _ws46(std::string_view p, std::string &reply, int &value, const char *name, const char *range,
           bool (*allowed)(uint64_t)) {
    std::vector<uint64_t> v;
    if (p == "?")
        reply = _fmt("%s: %d\r\nOK", name, value);
    else if (p == "=?")
        reply = _fmt("%s: %s\r\nOK", name, range);
    else if (_set_nums(p, v) && v.size() == 1 && allowed(v[0])) {
        value = int(v[0]);
        _save_locked();
        reply = "OK";
    } else
        return false;
    return true;
}
bool _ws46_3gpp(std::string_view p, std::string &reply) {
    return _ws46(p, reply, _s.ws46_3gpp, "+WS46", "(12,28,30)",
                 [](uint64_t n) { return n == 12 || n == 28 || n == 30; });
}
bool _ws46_own(std::string_view p, std::string &reply) {
    return _ws46(p, reply, _s.ws46_own, "#WS46", "(0-2)", [](uint64_t n) { return n <= 2; });
}

bool _getdefcid(std::string_view, std::string &reply) {
    // A fixed answer; the parameter is ignored.
    reply = "#GETDEFCID: 1\r\nOK";
    return true;
}

// How #SSLAPPSEN answers (control), and what it was sent.
int _sslappsen_answer = 0;
std::vector<int> _sslappsen_log;

bool _sslappsen(std::string_view p, std::string &reply) {
    std::vector<uint64_t> v;
    if (!_nums(p, v) || v.size() != 1 || v[0] > 1) return false;
    // Keeps the latest 256 values by dropping the oldest one. Logging comes before the answer mode
    // is looked at, so refused and LOCKED requests show up too, but malformed ones do not.
    if (_sslappsen_log.size() >= 256) _sslappsen_log.erase(_sslappsen_log.begin());
    _sslappsen_log.push_back(int(v[0]));
    if (_sslappsen_answer == 2) return false;
    if (_sslappsen_answer == 1) {
        reply = "LOCKED";
        return true;
    }
    _s.sslappsen = int(v[0]);
    _save_locked();
    reply = "OK";
    return true;
}

// #SGACTAPPSEN=cid,lock
bool _sgactappsen(std::string_view p, std::string &reply) {
    std::vector<uint64_t> v;
    if (!_nums(p, v) || v.size() != 2 || v[0] < 1 || v[0] > _cid_max || v[1] > 1) return false;
    // Marks or unmarks the context, in memory alone; like #SGACT it may be repeated.
    if (v[1])
        _s.sgact_locked.insert(int(v[0]));
    else
        _s.sgact_locked.erase(int(v[0]));
    reply = "OK";
    return true;
}

// #BND=gsm,umts,lte(1..64),tds,lte(65..128): this modem has no 2G/3G/TD-SCDMA
// radio, so those stay 0; the LTE masks must be supported bands and not both empty.
bool _bnd(std::string_view p, std::string &reply) {
    std::vector<uint64_t> v;
    if (p == "?") {
        reply = _fmt("#BND: %llu,%llu,%llu,%llu,%llu\r\nOK", (unsigned long long)_s.bnd[0],
                     (unsigned long long)_s.bnd[1], (unsigned long long)_s.bnd[2],
                     (unsigned long long)_s.bnd[3], (unsigned long long)_s.bnd[4]);
        return true;
    }
    if (p == "=?") {
        // The upper limits are the supported masks themselves, not band numbers.
        reply = _fmt("#BND: (0),(0),(1-%llu),(0),(0-%llu)\r\nOK", (unsigned long long)_lte_low,
                     (unsigned long long)_lte_high);
        return true;
    }
    if (!_set_nums(p, v) || v.size() < 3 || v.size() > 5) return false;
    // Missing fields count as 0, and the check below reads all five. "=0,0,4" thus selects band 3
    // alone and also clears the high mask.
    v.resize(5, 0);
    // A bit outside the supported masks refuses the whole command: 64 would be band 7, which the
    // table lacks. Nothing is stored before this point.
    if (v[0] || v[1] || v[3] || (v[2] & ~_lte_low) || (v[4] & ~_lte_high) || (!v[2] && !v[4])) return false;
    for (size_t i = 0; i < 5; ++i) _s.bnd[i] = v[i];
    _save_locked();
    reply = "OK";
    return true;
}

// #IOTBND=ltem low,ltem high,nbiot low,nbiot high: each RAT keeps one band at least.
bool _iotbnd(std::string_view p, std::string &reply) {
    std::vector<uint64_t> v;
    if (p == "?") {
        reply = _fmt("#IOTBND: %llu,%llu,%llu,%llu\r\nOK", (unsigned long long)_s.iotbnd[0],
                     (unsigned long long)_s.iotbnd[1], (unsigned long long)_s.iotbnd[2],
                     (unsigned long long)_s.iotbnd[3]);
        return true;
    }
    if (p == "=?") {
        reply =
            _fmt("#IOTBND: (1-%llu),(0-%llu),(1-%llu),(0-%llu)\r\nOK", (unsigned long long)_lte_low,
                 (unsigned long long)_lte_high, (unsigned long long)_lte_low, (unsigned long long)_lte_high);
        return true;
    }
    if (!_set_nums(p, v) || v.size() != 4) return false;
    // Even positions are low masks and odd ones high masks.
    for (size_t i = 0; i < 4; ++i)
        if (v[i] & ~(i % 2 ? _lte_high : _lte_low)) return false;
    // Checked per pair: an empty low mask is fine if the high one has a band, and the other way
    // round.
    if ((!v[0] && !v[1]) || (!v[2] && !v[3])) return false;
    for (size_t i = 0; i < 4; ++i) _s.iotbnd[i] = v[i];
    _save_locked();
    reply = "OK";
    return true;
}

// #EARFCNBAND=0,earfcn -> band; #EARFCNBAND=1,first,last -> lowest and highest EARFCN.
bool _earfcnband(std::string_view p, std::string &reply) {
    std::vector<uint64_t> v;
    if (!_nums(p, v)) return false;
    // "0,1300" answers 3, since band 3 covers 1200 to 1949; a channel in no band is refused.
    if (v[0] == 0 && v.size() == 2) {
        const _band_row *b = _band_of_earfcn(v[1]);
        if (!b) return false;
        reply = _fmt("#EARFCNBAND: %d\r\nOK", b->band);
        return true;
    }
    // Takes band numbers in rising order, and both must be in the table: "1,1,3" answers 0,1949.
    // Bands between the two are not checked.
    if (v[0] == 1 && v.size() == 3 && v[2] >= v[1]) {
        const _band_row *first = _band(v[1]), *last = _band(v[2]);
        if (!first || !last) return false;
        reply = _fmt("#EARFCNBAND: %u,%u\r\nOK", first->low, last->high);
        return true;
    }
    return false;
}

// #EARFCNLOCK=earfcn,pci(hex): PCI 0..503 locks to that cell on an EARFCN of
// a supported band; 0,FFFF releases the lock.
bool _earfcnlock(std::string_view p, std::string &reply) {
    std::vector<uint64_t> v;
    if (p == "?") {
        reply = _fmt("#EARFCNLOCK: %u,%x\r\nOK", _s.earfcn, _s.earfcn_lock);
        return true;
    }
    // {1} marks the second field as hexadecimal. "=1300,1F7" locks to PCI 503, the highest one,
    // and 1F8 is refused. The query prints the PCI in hexadecimal as well.
    if (!_set_nums(p, v, {1}) || v.size() != 2 || !_lock_valid(v[0], v[1])) return false;
    _s.earfcn = uint32_t(v[0]);
    _s.earfcn_lock = uint32_t(v[1]);
    _save_locked();
    reply = "OK";
    return true;
}

// #BSRCFG=0,value (1..1800) sets; #BSRCFG=1 reads, "N/A" until set.
bool _bsrcfg(std::string_view p, std::string &reply) {
    std::vector<uint64_t> v;
    if (!_nums(p, v)) return false;
    // 0 is refused because it stands for "never set"; no command leads back to "N/A".
    if (v[0] == 0 && v.size() == 2 && v[1] >= 1 && v[1] <= _bsr_max) {
        _s.bsr = uint32_t(v[1]);
        _save_locked();
        reply = "OK";
        return true;
    }
    if (v[0] == 1 && v.size() == 1) {
        reply = _s.bsr ? _fmt("#BSRCFG: %u\r\nOK", _s.bsr) : "N/A";
        return true;
    }
    return false;
}

}  // namespace

void modem_vat_cmds_load(const std::string &state_dir) {
    std::lock_guard lk(_mtx);
    // An empty directory gives an empty file name, which makes loading and saving do nothing with
    // files.
    _file = state_dir.empty() ? std::string() : state_dir + "/vendor_settings";
    _load_locked();
}

// Takes effect with the next #SSLAPPSEN; see _sslappsen_answer for the modes.
void modem_ctl_set_sslappsen_answer(int mode) {
    std::lock_guard lk(_mtx);
    _sslappsen_answer = mode;
}
// Returns a copy, oldest value first, so the caller can read it without the lock.
std::vector<int> modem_ctl_sslappsen_log() {
    std::lock_guard lk(_mtx);
    return _sslappsen_log;
}
void modem_ctl_clear_sslappsen_log() {
    std::lock_guard lk(_mtx);
    _sslappsen_log.clear();
}

bool modem_vat_command(uint32_t id, std::string_view param, std::string &reply) {
    for (const auto &c : _commands) {
        if (c.id != id) continue;
        // Taken once the id is known and held until the handler returns, including its file and
        // board access, so commands run one at a time. For an unknown id reply stays untouched.
        std::lock_guard lk(_mtx);
        reply.clear();
        return c.run(param, reply);
    }
    return false;
}
