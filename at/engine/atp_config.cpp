// Parser configuration: what the basic commands change in the parser and in
// the serial ports behind the AT instances.
#include "at/engine/atp_config.h"

#include <stdarg.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "at/engine/atp_core.h"
#include "at/engine/atp_routing.h"
#include "at/serial/hw_asc.h"
#include "at/serial/vsd.h"
#include "ovra/ovra_fs.h"
#include "ovra/ovra_trace.h"

namespace {

/* Configuration names, in index order. */
constexpr std::array<const char *, 11> _names = {"E",  "S2",   "S12",      "+CMEE",    "&K",    "&C",
                                                 "&D", "#DTR", "#SKIPESC", "#ATDELAY", "DCDSOR"};
// The values are positions in _names, which atp_config_name_index returns and the switches below
// select on. A new name must go into both lists at the same place.
enum : int { _e, _s2, _s12, _cmee, _k, _c, _d, _dtr, _skipesc, _atdelay, _dcdsor };

/* +IPR table: code 2 + i. */
constexpr std::array<uint32_t, 18> _ipr_rates = {300,    600,     1200,    2400,    4800,    9600,
                                                 19200,  38400,   57600,   115200,  230400,  460800,
                                                 921600, 2000000, 2500000, 3000000, 3500000, 3750000};
/* Legacy "iprcfg" values of the codes 2..19. */
constexpr std::array<uint16_t, 18> _ipr_legacy = {6,  7,  8,  9,  10, 11, 13, 14, 15,
                                                  17, 18, 19, 20, 34, 35, 37, 39, 41};

constexpr const char *_iprcfg_file = "/nv/item_files/zavel/iprcfg";
// Serves as two sizes that happen to agree: the bytes of the file, of which offset 9 is the last
// one decoded, and the entries of the caller's table, two rows of five instances.
constexpr size_t _iprcfg_size = 10;

/* Settings the parser's record does not keep. */
struct ConfigExtra {
    // 0 or 3, the only values that the &K setter accepts. It is combined with cflo to decide
    // whether flow control runs.
    std::atomic<uint8_t> amp_k{0};
    // Starts at 1, so &K3 alone is enough to switch flow control on.
    std::atomic<uint8_t> cflo{1};
    std::atomic<uint8_t> amp_c_qualifier{0};
    // Holds the mapped &D value, not the number as given; 4 marks a number outside 0..4.
    std::atomic<uint8_t> amp_d{0};
    std::atomic<uint8_t> skipesc{0};
    std::atomic<uint8_t> e2esc{0};
    // Can be read without effect or taken, which clears it; see ovra_atp_take_atdelay.
    std::atomic<uint16_t> atdelay{0};
    std::atomic<uint8_t> sethexstr{0};
};
// Indexed directly by instance number, so an entry point must check the number before it touches
// this array.
ConfigExtra _extra[OVRA_ATP_INSTANCES];
std::atomic<uint8_t> _config_byte{0};
// A bit-rate code, not a rate: 11 is 115200. There is one value for all instances, and it stays 11
// until ovra_atp_save_bitrate succeeds.
std::atomic<uint8_t> _saved_bitrate{11};

#define LOCAL_LOG(...) ovra_trace_emit("ovra_atp_config", __LINE__, TC_GENERIC, TL_ERROR, __VA_ARGS__)

/* Port id, AT port of an instance; false outside 0..4. */
bool _port_of(uint16_t instance, uint8_t *at_port, uint8_t *port_id) {
    // On failure the outputs are left untouched, which is why callers start them at 0.
    AtpInstance *in = atp_instance(instance);
    if (!in) return false;
    if (at_port) *at_port = static_cast<uint8_t>(in->at_port);
    if (port_id) *port_id = in->port_id;
    return true;
}

/* Ports that take serial-line requests: UART, USB, mux channels. */
bool _port_controllable(uint8_t port_id) {
    return tal_port_is_uart(port_id, nullptr) || tal_port_is_usb(port_id, nullptr) ||
           tal_port_is_cmux(port_id, nullptr);
}

/* Flow control on (1) or off (0) on the instance's port. A port without
 * serial lines (application instance) has nothing to switch. */
AtpStatus _apply_flow(uint16_t instance, uint8_t on) {
    // A bad instance is refused, but a port without serial lines reports ok although nothing was
    // switched, so &K and the flow flag still succeed there.
    uint8_t at_port = 0, port_id = 0;
    if (!_port_of(instance, &at_port, &port_id)) return AtpStatus::refused;
    if (!_port_controllable(port_id)) return AtpStatus::ok;
    return VSD_Ioctl(at_port, HW_ASC_IOCTL_SET_FLOW, on ? 2 : 0, nullptr) == 0 ? AtpStatus::ok
                                                                               : AtpStatus::failed;
}

/* The flow-control entries' 1 done, 0 refused by the port, -1 no port. */
int _flow_code(AtpStatus s) {
    // Keeps a missing instance apart from a port that said no; the plain one-or-zero conversion
    // handles the other states.
    return s == AtpStatus::refused ? -1 : atp_status_one_zero(s);
}

/* &C: 0 keeps DCD on; 1 and 2 let it follow the data connection, so it is
 * dropped while the instance is in command input. */
void _apply_dcd(uint16_t instance, uint8_t amp_c) {
    uint8_t at_port = 0, port_id = 0;
    if (!_port_of(instance, &at_port, &port_id) || !_port_controllable(port_id)) return;
    AtpInstance *in = atp_instance(instance);
    const uint8_t mode = in->input_mode.load();
    // These input modes count as being on a data connection. DCD is then left as it is for &C1 and
    // &C2, since dropping it would signal the end of a live connection to the host.
    const bool online = mode == 3 || mode == 4 || mode == 5 || mode == 7;
    if (amp_c == 0)
        VSD_SetLines(at_port, VSD_LINE_DCD, 1);
    else if (!online)
        VSD_SetLines(at_port, VSD_LINE_DCD, 0);
}

/* Decimal value of an action text ("1" of "E1"); false when there is none. */
bool _action_value(const char *action, int *value) {
    if (!action || !*action) return false;
    char *end = nullptr;
    long v = std::strtol(action, &end, 10);
    // strtol leaves end at the start when it finds no digits, which tells a missing value from a
    // real 0. Text after the number is ignored, so "1;" gives 1.
    if (end == action) return false;
    *value = static_cast<int>(v);
    return true;
}

// Widens one stored profile byte to the caller's 32-bit value, and writes it only when exactly one
// byte came back.
AtpStatus _read_profile_byte(OVRA_ATP_HANDLE handle, uint16_t instance, const char *name, int32_t *out) {
    uint8_t v = 0;
    if (ovra_atp_profile_param_get(handle, instance, name, &v, 1) != 1) return AtpStatus::failed;
    *out = v;
    return AtpStatus::ok;
}

}  // namespace

// Matches by prefix, ignoring case, and takes the first name in table order. "S12?" gives index 2
// and leaves action at "?"; "E1" gives index 0 and "1". On failure action is not written.
int atp_config_name_index(const char *command, const char **action) {
    if (!command) return -1;
    for (size_t i = 0; i < _names.size(); ++i) {
        const size_t n = std::strlen(_names[i]);
        if (strncasecmp(command, _names[i], n) != 0) continue;
        // "S2" must not take "S21..."; the names that end in a letter have
        // no longer sibling.
        if ((i == _s2 || i == _s12) && command[n] >= '0' && command[n] <= '9') continue;
        if (action) *action = command + n;
        return static_cast<int>(i);
    }
    return -1;
}

// Codes start at 2, so code 11 reads entry 9, which is 115200.
uint32_t atp_ipr_rate_of_code(uint8_t code) {
    return code >= 2 && code <= 19 ? _ipr_rates[code - 2u] : 0;
}

// Only an exact rate matches; nothing is rounded to a neighbour. 115200 is entry 9 and gives 11.
uint8_t atp_ipr_code_of_rate(uint32_t rate) {
    for (size_t i = 0; i < _ipr_rates.size(); ++i)
        if (_ipr_rates[i] == rate) return static_cast<uint8_t>(i + 2);
    return 0;
}

// The position in the legacy table carries the meaning: 17 is entry 9 and gives code 11. Its
// numbering has gaps, so 12 and 16 give 0.
uint8_t atp_ipr_code_from_legacy(uint16_t legacy) {
    for (size_t i = 0; i < _ipr_legacy.size(); ++i)
        if (_ipr_legacy[i] == legacy) return static_cast<uint8_t>(i + 2);
    return 0;
}

extern "C" {

// One call for reading and setting. A "?" straight after the name makes it a read, whose first
// variable argument is an int32_t pointer; the other form takes int arguments, or digits in the
// command text for E and DCDSOR. The count must match what is really passed, as it alone decides
// what va_arg fetches. Returns 1 when done, 0 when the value or the port failed, and -1 for wrong
// arguments or an unsupported form.
int ovra_atp_at_command_conf(OVRA_ATP_HANDLE handle, uint16_t instance, const char *command, uint8_t count,
                             ...) {
    const char *action = nullptr;
    const int index = atp_config_name_index(command, &action);
    // This has to come before action is read: with no matching name, action is still null.
    if (!handle || instance >= OVRA_ATP_INSTANCES || index < 0) {
        LOCAL_LOG("%s: invalid arguments", __func__);
        return -1;
    }
    AtpSettings *s = atp_settings(instance);
    ConfigExtra &x = _extra[instance];
    const char *name = _names[static_cast<size_t>(index)];
    const bool read = action[0] == '?';
    va_list ap;
    // Started only after the early return, so that path needs no va_end. Every case below leaves
    // by break to reach the one that closes it.
    va_start(ap, count);
    int result = 0;
    if (read) {
        // With a count of 0 there is no argument to fetch, and out stays null for the cases to
        // check.
        int32_t *out = count ? va_arg(ap, int32_t *) : nullptr;
        switch (index) {
            case _e: {
                uint8_t e = 0;
                if (out && ovra_atp_get_echo_cfg(handle, instance, &e) == 1) {
                    *out = e;
                    result = 1;
                }
                break;
            }
            case _s2:
            case _s12:
            case _skipesc:
                if (!out) {
                    LOCAL_LOG("[%s] ERROR NULL pointer", name);
                    break;
                }
                // These three are answered from the stored profile, each under its own parameter
                // name.
                result = atp_status_one_zero(_read_profile_byte(handle, instance,
                                                                index == _s2    ? "S2set"
                                                                : index == _s12 ? "S12set"
                                                                                : "hSEset",
                                                                out));
                break;
            case _cmee: {
                uint8_t cmee = 0;
                if (out &&
                    ovra_atp_get_result_cfg(instance, nullptr, &cmee, nullptr, nullptr, nullptr) == 1) {
                    *out = cmee;
                    result = 1;
                }
                break;
            }
            case _dtr: {
                if (count != 1 || !out) {
                    LOCAL_LOG("%s@%d: invalid input values number", __func__, __LINE__);
                    result = -1;
                    break;
                }
                uint8_t at_port = 0, mode = 0;
                _port_of(instance, &at_port, nullptr);
                // The mode the port runs with, so that a read follows the last set.
                result = VSD_Ioctl(at_port, HW_ASC_IOCTL_DTR_MODE_CUR, 0, &mode) == 0 ? 1 : 0;
                if (result == 1) *out = mode;
                break;
            }
            case _atdelay:
                if (count != 1) {
                    LOCAL_LOG("%s@%d: invalid input values number", __func__, __LINE__);
                    result = -1;
                    break;
                }
                if (out) {
                    *out = x.atdelay.load();
                    result = 1;
                }
                break;
            // Reads of &K, &C, &D and DCDSOR end here with -1.
            default:
                LOCAL_LOG("[%s] UNKNOWN action", name);
                result = -1;
                break;
        }
        va_end(ap);
        return result;
    }

    switch (index) {
        // The value comes from the digits in the command text, as in "E1", and the variable
        // arguments are not used. Text without digits gives 0.
        case _e:
        case _dcdsor: {
            int v = 0;
            if (!s || !_action_value(action, &v)) {
                LOCAL_LOG("%s@%d: input val not found", __func__, __LINE__);
                break;
            }
            // The range test stands first in the chain, so a value out of range gives 0 without
            // reaching the setter.
            if (index == _e)
                result = (v == 0 || v == 1) && ovra_atp_set_echo_cfg(handle, instance, uint8_t(v)) == 1;
            else
                result = v >= 0 && v <= 2 && ovra_atp_set_DCDSOR(handle, instance, uint8_t(v)) == 1;
            break;
        }
        case _s2:
        case _s12:
        case _skipesc: {
            if (count != 1) {
                LOCAL_LOG("[%s] invalid input values number", name);
                break;
            }
            const int v = va_arg(ap, int);
            // The value is stored as one byte. Testing it as an int first keeps 256 from turning
            // into 0.
            if (v < 0 || v > 255) break;
            if (index == _skipesc) {
                x.skipesc = static_cast<uint8_t>(v);
                result = 1;
            } else {
                // The second-last argument selects the register: 1 for S2, 2 for S12.
                result = ovra_atp_set_base_s_cfg(handle, instance, index == _s2 ? 1 : 2, uint8_t(v)) == 1;
            }
            break;
        }
        // This call can read +CMEE but not set it.
        case _cmee:
            LOCAL_LOG("[%s] UNKNOWN action", name);
            result = -1;
            break;
        case _k: {
            if (count != 1) {
                LOCAL_LOG("%s@%d: invalid input values number", __func__, __LINE__);
                result = -1;
                break;
            }
            const int v = va_arg(ap, int);
            if (v != 0 && v != 3) {
                LOCAL_LOG("%s@%d: value %d not supported", __func__, __LINE__, v);
                result = -1;
                break;
            }
            x.amp_k = static_cast<uint8_t>(v);
            // Flow control runs only with both &K3 and the flow flag at 1; &K3 with the flag at 0
            // switches it off. amp_k is stored first, so it keeps the new value even when the port
            // fails.
            result = _flow_code(_apply_flow(instance, x.cflo.load() == 1 && v == 3 ? 1 : 0));
            break;
        }
        case _c: {
            if (count < 1) {
                LOCAL_LOG("%s@%d: invalid input values number", __func__, __LINE__);
                result = -1;
                break;
            }
            const int v = va_arg(ap, int);
            // The qualifier is optional and may be fetched only when the count covers it;
            // otherwise it is 0.
            const int q = count >= 2 ? va_arg(ap, int) : 0;
            if (v < 0 || v >= 3) {
                LOCAL_LOG("%s@%d: value %d not supported", __func__, __LINE__, v);
                result = -1;
                break;
            }
            if (!s) break;
            // Kept in the parser's own settings, where ovra_atp_get_dtr_cfg picks it up, while the
            // qualifier goes to the extra record.
            s->amp_c = static_cast<uint8_t>(v);
            x.amp_c_qualifier = static_cast<uint8_t>(q);
            _apply_dcd(instance, static_cast<uint8_t>(v));
            result = 1;
            break;
        }
        case _d: {
            if (count != 1) {
                LOCAL_LOG("%s: invalid input values number", __func__);
                result = -1;
                break;
            }
            const int v = va_arg(ap, int);
            static constexpr uint8_t map[] = {0, 1, 2, 0, 0};
            // 3 and 4 are stored as 0, and any number outside the map as 4. The call succeeds in
            // either case, so callers get no range error for &D.
            x.amp_d = v >= 0 && v <= 4 ? map[v] : 4;
            result = 1;
            break;
        }
        case _dtr: {
            if (count != 1) {
                LOCAL_LOG("%s@%d: invalid input values number", __func__, __LINE__);
                result = -1;
                break;
            }
            const int v = va_arg(ap, int);
            if (v < 0 || v > 2) {
                LOCAL_LOG("%s@%d: value %d not supported", __func__, __LINE__, v);
                result = -1;
                break;
            }
            uint8_t at_port = 0;
            _port_of(instance, &at_port, nullptr);
            // The mode is kept by the port and not in this module, which is why the read form asks
            // the port.
            result =
                VSD_Ioctl(at_port, HW_ASC_IOCTL_DTR_MODE_SET, static_cast<uint16_t>(v), nullptr) == 0 ? 1 : 0;
            break;
        }
        case _atdelay: {
            if (count != 1) {
                LOCAL_LOG("%s@%d: invalid input values number", __func__, __LINE__);
                result = -1;
                break;
            }
            // Only the low 16 bits are kept, so 65537 is stored as 1.
            x.atdelay = static_cast<uint16_t>(va_arg(ap, int));
            result = 1;
            break;
        }
        default:
            break;
    }
    va_end(ap);
    return result;
}

int ovra_atp_get_port_map(OVRA_ATP_HANDLE, uint16_t instance, uint8_t *at_port, uint8_t *port_id) {
    // At least one output is required; the other may be null.
    if ((!at_port && !port_id) || !_port_of(instance, at_port, port_id)) {
        LOCAL_LOG("ovra_atp_get_port_map error");
        return -1;
    }
    return 1;
}

// Bad arguments give 0 here, where most calls in this module give -1.
int ovra_atp_SETHEXSTR_set_flag(OVRA_ATP_HANDLE handle, uint16_t instance, uint8_t flag) {
    if (!handle || instance >= OVRA_ATP_INSTANCES) {
        LOCAL_LOG("%s invalid arguments ERROR", __func__);
        return 0;
    }
    _extra[instance].sethexstr = flag;
    return 1;
}

int ovra_atp_SETHEXSTR_get_flag(uint16_t instance) {
    return instance < OVRA_ATP_INSTANCES ? _extra[instance].sethexstr.load() : 0;
}

// Keeps the wanted mode when the port offers it and falls back to the port's default otherwise.
// Returns -1 for a null output or unknown instance, and 0 when the port does not answer.
int ovra_atp_resolve_dtr_mode(OVRA_ATP_HANDLE, uint16_t instance, uint8_t mode, uint8_t *resolved) {
    if (!resolved) return -1;
    uint8_t at_port = 0;
    if (!_port_of(instance, &at_port, nullptr)) return -1;
    if (mode < 3) {
        uint8_t mask = 0;
        if (VSD_Ioctl(at_port, HW_ASC_IOCTL_DTR_MODES, 0, &mask) != 0) return 0;
        // Bit n stands for mode n. With a mask of 5, modes 0 and 2 are kept and mode 1 becomes the
        // default; modes from 3 up skip this test.
        if (mask & (1u << mode)) {
            *resolved = mode;
            return 1;
        }
    }
    uint8_t def = 0;
    if (VSD_Ioctl(at_port, HW_ASC_IOCTL_DTR_MODE_DEFAULT, 0, &def) != 0) return 0;
    *resolved = def;
    return 1;
}

int ovra_atp_get_flow_cfg(OVRA_ATP_HANDLE, uint16_t instance, uint8_t *cflo, uint8_t *amp_k) {
    if (instance >= OVRA_ATP_INSTANCES) return -1;
    if (cflo) *cflo = _extra[instance].cflo.load();
    if (amp_k) *amp_k = _extra[instance].amp_k.load();
    return 1;
}

int ovra_atp_set_cflo(OVRA_ATP_HANDLE handle, uint16_t instance, uint8_t flag) {
    if (!handle || instance >= OVRA_ATP_INSTANCES) return -1;
    ConfigExtra &x = _extra[instance];
    // With &K0 flow control is off whatever the flag says, so the flag is only stored and the port
    // is left alone. A later &K3 takes it into account, and counts only the value 1 as on.
    if (x.amp_k.load() == 0) {
        x.cflo = flag;
        return 1;
    }
    x.cflo = flag == 1 ? 1 : 0;
    // &K is not 0 here, so the flag alone decides and the port is switched at once.
    return _flow_code(_apply_flow(instance, x.cflo.load()));
}

int ovra_atp_apply_stored_cflo(OVRA_ATP_HANDLE handle, uint16_t instance) {
    if (instance >= OVRA_ATP_INSTANCES) return -1;
    uint8_t v = 0;
    int r = ovra_atp_profile_param_get(handle, instance, "hCFLOset", &v, 1);
    // Without a stored value the profile call's own code goes back to the caller, and the current
    // flag stays.
    if (r != 1) return r;
    return ovra_atp_set_cflo(handle, instance, v);
}

int ovra_atp_read_iprcfg(OVRA_ATP_HANDLE handle, uint8_t count, uint8_t *table) {
    if (!handle || !table || count != _iprcfg_size) return -1;
    // Cleared before the file is opened, so a missing file or one of the wrong size leaves zeros,
    // meaning no known rate.
    std::memset(table, 0, _iprcfg_size);
    int fd = ovra_fs_open(_iprcfg_file, OVRA_FS_O_RDONLY, 0);
    if (fd < 0) return -1;
    // One byte more than the file should have: a longer file then reads as 11 bytes and fails the
    // size test instead of passing as 10.
    uint8_t raw[_iprcfg_size + 1];
    int n = ovra_fs_read(fd, raw, sizeof(raw));
    ovra_fs_close(fd);
    if (n != static_cast<int>(_iprcfg_size)) return 0;
    for (uint16_t i = 0; i < OVRA_ATP_INSTANCES; ++i) {
        uint8_t port_id = 0;
        _port_of(i, nullptr, &port_id);
        // The file has entries for port ids 1 and 2 only; instances on other ports keep 0 in the
        // table.
        if (port_id != 1 && port_id != 2) continue;
        const unsigned uart = port_id - 1u;
        for (unsigned j = 0; j < 2; ++j) {
            // Two little-endian words for each j, one per port. Port id 2 with j 1 gives 2 + 2 *
            // (1 + 2) = 8, so bytes 8 and 9 are decoded into the second row, at 5 + i.
            const size_t at = 2 + 2 * (uart + 2 * j);
            const uint16_t legacy = static_cast<uint16_t>(raw[at] | (raw[at + 1] << 8));
            table[5 * j + i] = atp_ipr_code_from_legacy(legacy);
        }
    }
    return 1;
}

int ovra_atp_set_baudrate(OVRA_ATP_HANDLE handle, uint16_t instance, uint8_t code) {
    // The range is that of the rate table; the driver must also know a serial setting for the
    // code.
    if (!handle || instance >= OVRA_ATP_INSTANCES || code < 2 || code > 19 ||
        HW_ASC_BitrateToSio(code) == 0) {
        LOCAL_LOG("%s: invalid argument(s): h [%p], instanceNum [%d], baudRateCfg [%d]", __func__,
                  static_cast<void *>(handle), instance, code);
        return -1;
    }
    uint8_t at_port = 0;
    if (ovra_atp_get_port_map(handle, instance, &at_port, nullptr) != 1) return -1;
    // A new rate keeps the flow control the port runs with.
    uint8_t old = 0, frame = 0, flow = 0;
    // Programming the port takes frame and flow together with the rate, so both are read back
    // first and passed on unchanged.
    if (VSD_ConfigRead(at_port, &old, &frame, &flow) < 0 ||
        VSD_ConfigProgram(at_port, code, frame, flow, 9, 0) < 0) {
        LOCAL_LOG("%s: ERROR in BAUD RATE configuration", __func__);
        return 0;
    }
    return 1;
}

// Attaches the ports again, then puts them back to the saved bit rate. It stops at the first
// failure with 0, leaving the later instances as they were.
int ovra_atp_restore_portcfg(uint8_t count) {
    if (!atp_main_handle()) {
        LOCAL_LOG("ovra_atp_restore_portcfg: unable to retrieve atp handle");
        return 0;
    }
    for (uint16_t i = 0; i < count && i < OVRA_ATP_INSTANCES; ++i) {
        uint8_t at_port = 0, port_id = 0;
        _port_of(i, &at_port, &port_id);
        if (VSD_Reattach(at_port, port_id) < 0) {
            LOCAL_LOG("VSD Attach fail");
            return 0;
        }
        uint8_t rate = 0, frame = 0, flow = 0;
        if (VSD_ConfigRead(at_port, &rate, &frame, &flow) < 0) return 0;
        const uint8_t saved = _saved_bitrate.load();
        // The rate is set by the direct request and again with the full configuration, both after
        // the attach and with the frame and flow just read.
        if (VSD_Ioctl(at_port, HW_ASC_IOCTL_SET_BITRATE, saved, nullptr) < 0 ||
            VSD_ConfigProgram(at_port, saved, frame, flow, 9, 0) < 0)
            return 0;
    }
    return 1;
}

int ovra_atp_save_bitrate(uint16_t instance) {
    uint8_t at_port = 0, rate = 0;
    if (!_port_of(instance, &at_port, nullptr)) return -1;
    int r = VSD_Ioctl(at_port, HW_ASC_IOCTL_GET_BITRATE, 0, &rate);
    // Stored only on success, so a failed query keeps the earlier rate for
    // ovra_atp_restore_portcfg. Success is 0 here, the driver's own code, not 1.
    if (r == 0) _saved_bitrate = rate;
    return r;
}

int ovra_atp_relink_port(uint16_t instance) {
    uint8_t at_port = 0, port_id = 0;
    if (!_port_of(instance, &at_port, &port_id)) return -1;
    // The driver's result is passed on as it is; a negative value means that the attach failed.
    return VSD_Reattach(at_port, port_id);
}

int ovra_atp_set_config_byte(uint8_t value) {
    if (_config_byte.load() != value) _config_byte = value;
    return 1;
}

uint8_t ovra_atp_get_config_byte(void) {
    return _config_byte.load();
}

uint16_t ovra_atp_get_atdelay(uint16_t instance) {
    return instance < OVRA_ATP_INSTANCES ? _extra[instance].atdelay.load() : 0;
}

uint16_t ovra_atp_take_atdelay(uint16_t instance) {
    // Reading and clearing are one atomic step, so a delay is handed out once, and one set at the
    // same moment is not wiped unseen. ovra_atp_get_atdelay leaves the value in place.
    return instance < OVRA_ATP_INSTANCES ? _extra[instance].atdelay.exchange(0) : 0;
}

int ovra_atp_get_escape_cfg(uint16_t instance, uint8_t *skipesc, uint8_t *e2esc) {
    if (instance >= OVRA_ATP_INSTANCES) return -1;
    if (skipesc) *skipesc = _extra[instance].skipesc.load();
    if (e2esc) *e2esc = _extra[instance].e2esc.load();
    return 1;
}

int ovra_atp_set_e2esc(uint16_t instance, uint8_t value) {
    // Values above 10 are refused and the earlier one stays.
    if (instance >= OVRA_ATP_INSTANCES || value > 10) return -1;
    _extra[instance].e2esc = value;
    return 1;
}

// Joins two records: &D comes from the extra record in its mapped form, &C from the parser's
// settings. Either output may be null.
int ovra_atp_get_dtr_cfg(uint16_t instance, uint8_t *amp_d, uint8_t *amp_c) {
    AtpSettings *s = atp_settings(instance);
    if (!s) return -1;
    if (amp_d) *amp_d = _extra[instance].amp_d.load();
    if (amp_c) *amp_c = s->amp_c;
    return 1;
}

}  // extern "C"
