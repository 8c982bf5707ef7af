// #BCCHLOCK: locks the LTE cell search to one EARFCN and optionally one PCI
// through the network family's EARFCN lock. The three leading fields keep the
// layout of a multi-technology lock; only their fixed values are accepted.
#include "net/commands/atbcchlock.h"

#include <stdio.h>
#include <string.h>

#include <charconv>
#include <mutex>
#include <string>
#include <string_view>

#include "at/engine/at_kit.h"
#include "ovra/ovra_list.h"
#include "ovra/ovra_net.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"

// Holds the modem to one LTE channel and cell, and reports that lock or the channels it may use.
// bcchlockCallback keeps the module mutex for the whole command, opens the network handle if it is
// still missing, and passes the request on by type. Set and read both begin by copying the modem's
// present lock into the cached pair; set then fills in omitted fields from that pair, checks the
// result and writes it back. The test answer is built from the bands now enabled instead.
#define LOCAL_LOG(...) ovra_trace_emit("atbcchlock", __LINE__, TC_GENERIC, TL_ERROR, __VA_ARGS__)

namespace {

void bcchlockCallback(at_cmd &cmd);

constexpr at_kit_row _commands[] = {
    {"#BCCHLOCK", 3, bcchlockCallback},
};

constexpr int _gsm = 1024;
constexpr int _umts_a = 0;
constexpr int _umts_b = 65535;
constexpr uint32_t _pci_max = 503;
// Doubles as the "no lock" PCI: _set accepts it only together with EARFCN 0.
constexpr uint16_t _pci_off = 0xFFFF;
// _test refuses an answer of this length or more instead of cutting it.
constexpr size_t _answer_max = 256;

// Module state; commands of different instances run on different tasks.
std::mutex _mtx;
OVRA_NET_HANDLE _net = nullptr;
uint16_t _cached_pci = _pci_off;
// -1 means that no lock has been read or set yet. _set can then go on only if the command itself
// gives an EARFCN.
int32_t _cached_earfcn = -1;

void _net_callback(void *, uint32_t, uint16_t, void *, void *) {}

// Call with _mtx held. An open handle is kept, so calling again is harmless, and after a failure
// the next command tries once more.
int _module_start() {
    if (_net) return 1;
    if (ovra_net_init(&_net, _net_callback, nullptr) != 1) {
        LOCAL_LOG("fail init");
        // A non-null handle is the sign that the module has started, so whatever the failed call
        // left here must go.
        _net = nullptr;
        return 0;
    }
    return 1;
}

// Also turns away signs and blanks, so "-1" is answered as a wrong format and not as a number out
// of range.
bool _digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// A decimal field that must hold exactly `want`; 0 when it does.
uint16_t _fixed_field(const char *text, int want) {
    std::string_view s(text);
    if (!_digits(s)) return cme_value(cme_code::not_numeric);  // wrong format
    long v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    // The text is all digits by now, so the only conversion error left is overflow. The value is
    // compared, not the spelling: "01024" passes for 1024.
    if (r.ec != std::errc() || v != want) return cme_value(cme_code::out_of_range);
    return 0;
}

// The lock as the modem holds it now; the cache follows it.
bool _refresh() {
    OVRA_NET_EARFCN_LOCK lock{};
    if (!_net || ovra_net_get_lte_earfcn_lock(_net, &lock) != 1) return false;
    _cached_earfcn = int32_t(lock.earfcn);
    _cached_pci = lock.pci;
    return true;
}

// An EARFCN is valid when the modem can map it to a band and that band is among those now enabled.
// A failed query counts as invalid.
bool checkValidEarfcn(uint32_t earfcn) {
    uint8_t band = 0;
    if (ovra_net_get_lte_band_from_channel(_net, earfcn, &band) != 1) {
        LOCAL_LOG("%s@%d: error getting band", __func__, __LINE__);
        return false;
    }
    OVRA_NET_BANDS bands{};
    if (ovra_net_get_current_bands(_net, &bands) != 1) {
        LOCAL_LOG("%s@%d: error getting bands", __func__, __LINE__);
        return false;
    }
    // Bit n of low stands for band n+1 and bit n of high for band n+65; a band set in either
    // source mask counts. Band 20 tests bit 19 of low, band 66 bit 1 of high. The range tests come
    // before the shifts and keep the shift count within 0..63.
    uint64_t low = bands.third | bands.iot1, high = bands.fifth | bands.iot2;
    bool ok = (band >= 1 && band <= 64 && (low >> (band - 1) & 1)) ||
              (band >= 65 && band <= 128 && (high >> (band - 65) & 1));
    if (!ok) LOCAL_LOG("%s@%d: invalid band", __func__, __LINE__);
    return ok;
}

// Parses all fields before touching the modem. As parsing runs backwards, a command with several
// bad fields is answered with the error of the last one.
void _set(at_cmd &cmd, const AtpInputParams *p) {
    if (p->item_count < 1 || p->item_count > 5) {
        LOCAL_LOG("%s@%d: invalid param number", __func__, __LINE__);
        return cmd.cme(cme_code::parameter_count);
    }
    bool have_pci = false, have_earfcn = false;
    uint32_t pci = 0, earfcn = 0;
    // From the last field down to the first; empty fields are skipped.
    if (p->item_count == 5) {
        const char *t = p->items[4];
        if (!t) {
            LOCAL_LOG("%s@%d: wrong format", __func__, __LINE__);
            return cmd.cme(cme_code::not_numeric);
        }
        std::string_view s(t);
        if (!s.empty()) {
            // The prefix is dropped only if something follows it. A bare "0x" stays whole, the
            // conversion stops at the x, and the field is refused as a wrong format.
            if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.remove_prefix(2);
            unsigned long v = 0;
            auto r = std::from_chars(s.data(), s.data() + s.size(), v, 16);
            // On overflow from_chars still moves past all the digits, so a hex number that is too
            // long passes this test and is refused below as out of range.
            if (s.empty() || r.ptr != s.data() + s.size()) {
                LOCAL_LOG("%s@%d: wrong format", __func__, __LINE__);
                return cmd.cme(cme_code::not_numeric);
            }
            // The field is hexadecimal: "1F7" is 503, the highest PCI, "1F8" is refused and "FFFF"
            // passes as the off value.
            if (r.ec != std::errc() || (v > _pci_max && v != _pci_off)) {
                LOCAL_LOG("%s@%d: out of bounds", __func__, __LINE__);
                return cmd.cme(cme_code::out_of_range);
            }
            pci = uint32_t(v);
            have_pci = true;
        }
    }
    if (p->item_count >= 4 && p->items[3] && *p->items[3]) {
        std::string_view s(p->items[3]);
        if (!_digits(s)) {
            LOCAL_LOG("%s@%d: wrong format", __func__, __LINE__);
            return cmd.cme(cme_code::not_numeric);
        }
        // The signed 32-bit type sets the upper limit: 2147483647 converts, 2147483648 is out of
        // range.
        int32_t v = -1;
        auto r = std::from_chars(s.data(), s.data() + s.size(), v);
        if (r.ec != std::errc() || v < 0) {
            LOCAL_LOG("%s@%d: out of bounds", __func__, __LINE__);
            return cmd.cme(cme_code::out_of_range);
        }
        earfcn = uint32_t(v);
        have_earfcn = true;
    }
    const int fixed[3] = {_gsm, _umts_a, _umts_b};
    for (int i = std::min<int>(p->item_count, 3) - 1; i >= 0; --i) {
        if (!p->items[i] || !*p->items[i]) continue;
        if (uint16_t e = _fixed_field(p->items[i], fixed[i])) return cmd.cme(e);
    }
    // Compare with the lock the modem holds, not with what this command saw
    // last: another path may have changed it.
    bool known = _refresh();
    int32_t old_earfcn = _cached_earfcn;
    uint16_t old_pci = _cached_pci;
    // Omitted fields keep the present value. If the modem holds EARFCN 1850 with PCI 7, a command
    // giving only EARFCN 1900 asks for 1900 with PCI 7.
    int32_t new_earfcn = have_earfcn ? int32_t(earfcn) : old_earfcn;
    uint16_t new_pci = have_pci ? uint16_t(pci) : old_pci;
    // Nothing to write when the lock is already as asked. This needs a fresh read, as a cached
    // pair alone does not prove what the modem holds.
    if (known && new_earfcn == old_earfcn && new_pci == old_pci) return cmd.ok();
    // Removing the lock takes both fields, 0 and FFFF. FFFF alone, sent while EARFCN 1850 is
    // locked, inherits 1850 and is refused here.
    if (new_pci == _pci_off && new_earfcn != 0) {
        LOCAL_LOG("%s@%d: invalid earfcn with disable", __func__, __LINE__);
        return cmd.cme(cme_code::not_allowed);
    }
    if (new_earfcn < 0) return cmd.cme(cme_code::not_allowed);
    // The band is checked only for a new EARFCN that comes with a real PCI; changing just the PCI
    // or removing the lock skips the query.
    if (new_earfcn != old_earfcn && new_pci != _pci_off && !checkValidEarfcn(uint32_t(new_earfcn)))
        return cmd.cme(cme_code::not_allowed);
    OVRA_NET_EARFCN_LOCK lock{uint32_t(new_earfcn), new_pci};
    if (ovra_net_set_lte_earfcn_lock(_net, &lock) != 1) {
        LOCAL_LOG("%s@%d: error setting lte lock", __func__, __LINE__);
        return cmd.cme(cme_code::not_supported);
    }
    // The cache changes only after the modem has accepted the lock.
    _cached_earfcn = new_earfcn;
    _cached_pci = new_pci;
    cmd.ok();
}

void _read(at_cmd &cmd, const AtpInputParams *p) {
    // Always from the modem: a cached value may be stale.
    if (!_refresh()) {
        LOCAL_LOG("%s@%d: error get earfcn lock", __func__, __LINE__);
        return cmd.cme(cme_code::not_supported);
    }
    char line[96];
    // The PCI is printed in hex, the form _set reads: EARFCN 1850 with PCI 7 gives
    // "1024,0,65535,1850,0007".
    snprintf(line, sizeof line, "%s: %d,%d,%d,%d,%04X", p->command_name, _gsm, _umts_a, _umts_b,
             (int)_cached_earfcn, (unsigned)_cached_pci);
    cmd.line(line);
    cmd.ok();
}

// Range node, chained as ovra_chain_free expects: {start, end, next}.
using _range = OVRA_CHAIN_NODE;

// Returns one node per enabled band, in ascending band order. A null result with ok true means
// that no band is enabled; ok false means failure. The caller frees the chain with
// ovra_chain_free.
_range *createEarfcnRange(OVRA_NET_HANDLE net, bool &ok) {
    ok = false;
    if (!net) {
        LOCAL_LOG("%s@%d: NULL input", __func__, __LINE__);
        return nullptr;
    }
    OVRA_NET_BANDS bands{};
    if (ovra_net_get_current_bands(net, &bands) != 1) {
        LOCAL_LOG("%s@%d: error getting channels", __func__, __LINE__);
        return nullptr;
    }
    uint64_t masks[2] = {bands.third | bands.iot1, bands.fifth | bands.iot2};
    // tail points at the link to fill next, so the first node needs no special case.
    _range *first = nullptr, **tail = &first;
    for (int m = 0; m < 2; ++m)
        for (int bit = 0; bit < 64; ++bit) {
            if (!(masks[m] >> bit & 1)) continue;
            // Bit 2 of the first mask is band 3, bit 3 of the second is band 68.
            uint8_t band = uint8_t(m == 0 ? bit + 1 : bit + 65);
            OVRA_NET_BAND_RANGE range{band, band};
            OVRA_NET_CHANNELS ch{};
            if (ovra_net_get_channels_from_lte_bands(net, &range, &ch) != 1) {
                LOCAL_LOG("%s@%d: error getting channels", __func__, __LINE__);
                ovra_chain_free(first);
                return nullptr;
            }
            // next is not set on the last node, so the end of the chain relies on zeroed memory.
            auto *n = static_cast<_range *>(ovra_os_calloc(sizeof(_range)));
            if (!n) {
                LOCAL_LOG("%s@%d: memory error", __func__, __LINE__);
                ovra_chain_free(first);
                return nullptr;
            }
            n->word0 = ch.low;
            n->word1 = ch.high;
            *tail = n;
            tail = &n->next;
        }
    ok = true;
    return first;
}

void _test(at_cmd &cmd, const AtpInputParams *p) {
    bool ok = false;
    _range *ranges = createEarfcnRange(_net, ok);
    if (!ok) return cmd.cme(cme_code::not_supported);
    char part[48];
    std::string answer = p->command_name;
    snprintf(part, sizeof part, ": (%d),(%d),(%d),(", _gsm, _umts_a, _umts_b);
    answer += part;
    for (_range *r = ranges; r; r = r->next) {
        // 0 must be offered because it removes the lock. It is added in front only if the first
        // range does not start there: 1200-1949 alone prints "0,1200-1949", while 0-599 already
        // covers it.
        if (r == ranges && r->word0 != 0)
            snprintf(part, sizeof part, "0,%u-%u", r->word0, r->word1);
        else
            snprintf(part, sizeof part, "%s%u-%u", r == ranges ? "" : ",", r->word0, r->word1);
        answer += part;
    }
    snprintf(part, sizeof part, "),(0000-%04X,%04X)", _pci_max, _pci_off);
    answer += part;
    ovra_chain_free(ranges);
    if (answer.size() >= _answer_max) return cmd.cme(cme_code::not_supported);
    cmd.line(answer.c_str());
    cmd.ok();
}

void bcchlockCallback(at_cmd &cmd) {
    OVRA_ATP_HANDLE h = cmd.handle();
    const uint16_t instance = cmd.instance();
    AtpInputParams *p = nullptr;
    ovra_atp_get_input_data(h, instance, &p);
    if (!p) {
        LOCAL_LOG("%s@%d: atpParam NULL", __func__, __LINE__);
        return cmd.cme(cme_code::unknown);
    }
    // Held across the modem calls too, so no other instance can change the lock or the cache
    // between the comparison and the write in _set.
    std::lock_guard lk(_mtx);
    if (!_net && !_module_start()) return cmd.cme(cme_code::not_supported);
    switch (p->type) {
        case OVRA_ATP_SET:
            return _set(cmd, p);
        case OVRA_ATP_READ:
            return _read(cmd, p);
        case OVRA_ATP_TEST:
            return _test(cmd, p);
        default:
            LOCAL_LOG("%s@%d: atpParam->type not supported", __func__, __LINE__);
            return cmd.cme(cme_code::not_supported);
    }
}

}  // namespace

extern "C" int app_init_atbcchlock(OVRA_ATP_HANDLE handle) {
    int ok;
    {
        // The inner block releases the mutex before registration, so the handler is not kept
        // waiting by start-up.
        std::lock_guard lk(_mtx);
        ok = _module_start();
    }
    // Registered whatever the start gave: a later command starts it again.
    if (at_kit_register_each(handle, _commands) != 1) ok = 0;
    return ok;
}
