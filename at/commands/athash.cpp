// Module athash: buffer status report timer (#BSRCFG), escape skipping
// (#SKIPESC), DTR mode (#DTR), escape guard (#E2ESC), response delay
// (#ATDELAY).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "at/commands/at_modules.h"
#include "at/engine/at_kit.h"
#include "at/modem/extatp.h"
#include "at/serial/hw_asc.h"
#include "at/serial/vsd.h"
#include "at/modem/at_bridge.h"
#include "ovra/ovra_atp_config.h"
#include "ovra/ovra_trace.h"

namespace {

void _bsrcfg_handler(at_cmd &cmd);
void _skipesc_handler(at_cmd &cmd);
void _dtr_handler(at_cmd &cmd);
void _e2esc_handler(at_cmd &cmd);
void _atdelay_handler(at_cmd &cmd);

void _skipesc_startup(OVRA_ATP_HANDLE handle, uint16_t instance, uint8_t stored);
void _dtr_startup(OVRA_ATP_HANDLE handle, uint16_t instance, uint8_t stored);
void _e2esc_startup(OVRA_ATP_HANDLE handle, uint16_t instance, uint8_t stored);

struct HashCommand {
    at_kit_row row;
    const char *param; /* profile parameter, NULL for none */
    uint8_t default_value;
    void (*startup)(OVRA_ATP_HANDLE handle, uint16_t instance, uint8_t stored);
    bool part0_only;
};
constexpr HashCommand _commands[] = {
    {{"#BSRCFG", 0, _bsrcfg_handler}, nullptr, 0, nullptr, true},
    {{"#SKIPESC", 0, _skipesc_handler}, "hSEset", 0, _skipesc_startup, false},
    {{"#DTR", 7, _dtr_handler}, "hDTRset", 0, _dtr_startup, false},
    {{"#E2ESC", 7, _e2esc_handler}, "hE2ESCset", 0, _e2esc_startup, false},
    {{"#ATDELAY", 7, _atdelay_handler}, nullptr, 0, nullptr, false},
};

/* The set rule takes 0..1799; the test form says the same. */
constexpr long _bsr_max = 1799;
constexpr long _e2esc_max = 10;
constexpr long _atdelay_max = 300;

#define LOCAL_LOG(...) ovra_trace_emit("athash", __LINE__, TC_GENERIC, TL_ERROR, __VA_ARGS__)

const char *_name(const AtpInputParams *p, const char *fallback) {
    return p && p->command_name && *p->command_name ? p->command_name : fallback;
}

// Read and test answers print the name the parser handed over; without one
// only the final result goes out.
void _info_named(at_cmd &cmd, const char *rest) {
    const AtpInputParams *p = cmd.params();
    if (p && p->command_name && *p->command_name) cmd.info("%s: %s", p->command_name, rest);
}

// "numeric": non-empty, only digits, '+' and '-', at most max_len
// characters, converted as a decimal number ("+5" is 5).
bool _numeric(const char *text, unsigned max_len, long *value) {
    if (!text || !*text || std::strlen(text) > max_len) return false;
    if (std::strspn(text, "0123456789+-") != std::strlen(text)) return false;
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0) return false;
    *value = v;
    return true;
}

// ---- buffer status report value, through the modem's vendor AT service ----

bool _bsr_ready() {
    return m2m_qmi_at_clnt.ready == 1 || qmi_at_client_setup() == 1;
}

bool _bsr_set(long value) {
    char cmd[32];
    std::snprintf(cmd, sizeof(cmd), "at#bsrcfg=%d,%lu", 0, static_cast<unsigned long>(value));
    return _bsr_ready() && ovra_at_cmd_send(cmd, nullptr, 0) == OVRA_AT_BRIDGE_OK;
}

bool _bsr_get(unsigned long *value) {
    char reply[64] = {};
    if (!_bsr_ready() || ovra_at_cmd_send("at#bsrcfg=1", reply, sizeof(reply)) != OVRA_AT_BRIDGE_OK)
        return false;
    if (strncasecmp(reply, "#bsrcfg: ", 9) != 0) return false;
    return std::sscanf(reply + 9, "%lu", value) == 1;
}

// ---- handlers ----

void _bsrcfg_handler(at_cmd &cmd) {
    AtpInputParams *p = cmd.params();
    const char *name = _name(p, "#BSRCFG");
    int err = 4;
    if (p && p->type == OVRA_ATP_SET) {
        const char *t = p->item_count ? p->items[0] : "";
        int64_t v = -1;
        if (std::strlen(t) > 5 || at_kit_parse_number(t, 0, INT32_MAX, &v)) v = -1;
        if (p->item_count != 1) {
            LOCAL_LOG("[%s] ERROR wrong ItemNum: %d", name, p->item_count);
            err = 277;
        } else if (v < 0 || v > _bsr_max) {
            LOCAL_LOG("[%s] ERROR value %d out of range", name, static_cast<int>(v));
            err = 36;
        } else if (!_bsr_set(v)) {
            LOCAL_LOG("[%s] ERROR BSR set failed", name);
            err = 3;
        } else {
            err = 0;
        }
    } else if (p && p->type == OVRA_ATP_READ) {
        unsigned long v = 0;
        if (_bsr_get(&v) && v <= static_cast<unsigned long>(_bsr_max)) {
            if (p->command_name && *p->command_name) cmd.info("%s: %lu", p->command_name, v);
            err = 0;
        }
    } else if (p && p->type == OVRA_ATP_TEST) {
        _info_named(cmd, ("(0-" + std::to_string(_bsr_max) + ")").c_str());
        err = 0;
    }
    if (err)
        cmd.cme(static_cast<uint16_t>(err));
    else
        cmd.ok();
}

void _skipesc_handler(at_cmd &cmd) {
    OVRA_ATP_HANDLE handle = cmd.handle();
    const uint16_t instance = cmd.instance();
    AtpInputParams *p = cmd.params();
    uint8_t v = 0;  // "#SKIPESC=" with an empty value is 0
    if (p && p->type == OVRA_ATP_SET && p->item_count == 1 && (!cmd.has(0) || cmd.digit(0, &v, 9))) {
        if (v <= 1 && ovra_atp_at_command_conf(handle, instance, "#SKIPESC", 1, static_cast<int>(v)) == 1 &&
            ovra_atp_profile_param_set(handle, instance, "hSEset", &v, 1) == 1) {
            cmd.ok();
            return;
        }
    } else if (p && p->type == OVRA_ATP_READ) {
        uint8_t v = 0;
        if (ovra_atp_profile_param_get(handle, instance, "hSEset", &v, 1) == 1 && v <= 1) {
            _info_named(cmd, std::to_string(v).c_str());
            cmd.ok();
            return;
        }
    } else if (p && p->type == OVRA_ATP_TEST) {
        _info_named(cmd, "(0,1)");
        cmd.ok();
        return;
    }
    cmd.cme(cme_code::not_supported);
}

// The modes 0..2 that the instance's port allows, as "(0,1,2)"; "" for none.
std::string _dtr_allowed(OVRA_ATP_HANDLE handle, uint16_t instance) {
    uint8_t at_port = 0, mask = 0;
    if (ovra_atp_get_port_map(handle, instance, &at_port, nullptr) != 1 ||
        VSD_Ioctl(at_port, HW_ASC_IOCTL_DTR_MODES, 0, &mask) != 0)
        return "";
    std::string list;
    for (uint8_t m = 0; m < 3; ++m) {
        if (!(mask & (1u << m))) continue;
        list += list.empty() ? "(" : ",";
        list += static_cast<char>('0' + m);
    }
    return list.empty() ? list : list + ")";
}

void _dtr_handler(at_cmd &cmd) {
    OVRA_ATP_HANDLE handle = cmd.handle();
    const uint16_t instance = cmd.instance();
    AtpInputParams *p = cmd.params();
    const char *name = _name(p, "#DTR");
    if (p && p->type == OVRA_ATP_SET) {
        if (p->item_count != 1) {
            LOCAL_LOG("[%s] parameter number mismatch: (%d)", name, p->item_count);
        } else if (uint8_t want = 0; !cmd.digit(0, &want, 9)) {
            LOCAL_LOG("[%s] parameters value not supported", name);
        } else {
            uint8_t got = 0xFF;
            if (ovra_atp_resolve_dtr_mode(handle, instance, want, &got) != 1) {
                LOCAL_LOG("[%s] validity check failure", name);
            } else if (got != want) {
                LOCAL_LOG("[%s] value [%d] not allowed for instance [%d]", name, want, instance);
            } else if (ovra_atp_at_command_conf(handle, instance, "#DTR", 1, static_cast<int>(want)) == 1 &&
                       ovra_atp_profile_param_set(handle, instance, "hDTRset", &want, 1) == 1) {
                cmd.ok();
                return;
            }
        }
    } else if (p && p->type == OVRA_ATP_READ) {
        int32_t mode = 0;
        if (ovra_atp_at_command_conf(handle, instance, "#DTR?", 1, &mode) == 1) {
            _info_named(cmd, std::to_string(mode).c_str());
            cmd.ok();
            return;
        }
    } else if (p && p->type == OVRA_ATP_TEST) {
        const std::string list = _dtr_allowed(handle, instance);
        if (!list.empty()) _info_named(cmd, list.c_str());
        cmd.ok();
        return;
    }
    cmd.cme(cme_code::not_supported);
}

// #E2ESC and #ATDELAY: one numeric parameter in 0..max; "NAME=" alone
// answers OK, a line of more than 32 parameters is refused.
bool _numeric_set(const AtpInputParams *p, unsigned max_len, long max, long *value) {
    return p->item_count == 1 && _numeric(p->items[0], max_len, value) && *value >= 0 && *value <= max;
}

void _e2esc_handler(at_cmd &cmd) {
    OVRA_ATP_HANDLE handle = cmd.handle();
    const uint16_t instance = cmd.instance();
    AtpInputParams *p = cmd.params();
    long v = 0;
    if (p && p->type == OVRA_ATP_RAW && p->param_length == 0) {
        cmd.ok();
        return;
    }
    if (p && p->type == OVRA_ATP_SET && _numeric_set(p, 2, _e2esc_max, &v)) {
        const uint8_t value = static_cast<uint8_t>(v);
        if (ovra_atp_profile_param_set(handle, instance, "hE2ESCset", &value, 1) == 1) {
            ovra_atp_set_e2esc(instance, value);
            cmd.ok();
            return;
        }
    } else if (p && p->type == OVRA_ATP_READ) {
        uint8_t value = 0;
        if (ovra_atp_profile_param_get(handle, instance, "hE2ESCset", &value, 1) == 1) {
            _info_named(cmd, std::to_string(value).c_str());
            cmd.ok();
            return;
        }
    } else if (p && p->type == OVRA_ATP_TEST) {
        _info_named(cmd, ("(0-" + std::to_string(_e2esc_max) + ")").c_str());
        cmd.ok();
        return;
    }
    cmd.cme(cme_code::not_supported);
}

void _atdelay_handler(at_cmd &cmd) {
    OVRA_ATP_HANDLE handle = cmd.handle();
    const uint16_t instance = cmd.instance();
    AtpInputParams *p = cmd.params();
    long v = 0;
    if (p && p->type == OVRA_ATP_RAW && p->param_length == 0) {
        cmd.ok();
        return;
    }
    if (p && p->type == OVRA_ATP_SET && _numeric_set(p, 3, _atdelay_max, &v)) {
        if (ovra_atp_at_command_conf(handle, instance, "#ATDELAY", 1, static_cast<int>(v)) == 1) {
            cmd.ok();
            return;
        }
        LOCAL_LOG("[%s] ERROR set failed", _name(p, "#ATDELAY"));
    } else if (p && p->type == OVRA_ATP_READ) {
        int32_t d = 0;
        if (ovra_atp_at_command_conf(handle, instance, "#ATDELAY?", 1, &d) == 1) {
            _info_named(cmd, std::to_string(d).c_str());
            cmd.ok();
            return;
        }
    } else if (p && p->type == OVRA_ATP_TEST) {
        _info_named(cmd, ("(0-" + std::to_string(_atdelay_max) + ")").c_str());
        cmd.ok();
        return;
    }
    cmd.cme(cme_code::not_supported);
}

// ---- start-up of the stored values ----

void _skipesc_startup(OVRA_ATP_HANDLE handle, uint16_t instance, uint8_t stored) {
    if (ovra_atp_at_command_conf(handle, instance, "#SKIPESC", 1, static_cast<int>(stored)) != 1)
        LOCAL_LOG("[%s] ERROR %s init failed, atpI: %d", __func__, "#SKIPESC", instance);
}

// A stored mode that the port does not allow gives way to the port's default.
void _dtr_startup(OVRA_ATP_HANDLE handle, uint16_t instance, uint8_t stored) {
    uint8_t mode = stored;
    if (ovra_atp_resolve_dtr_mode(handle, instance, stored, &mode) != 1) {
        // An application instance has no DTR line: nothing to configure.
        return;
    }
    if (mode != stored) ovra_atp_profile_param_set(handle, instance, "hDTRset", &mode, 1);
    if (ovra_atp_at_command_conf(handle, instance, "#DTR", 1, static_cast<int>(mode)) != 1)
        LOCAL_LOG("[%s] ERROR %s init failed, atpI: %d", __func__, "#DTR", instance);
}

void _e2esc_startup(OVRA_ATP_HANDLE, uint16_t instance, uint8_t stored) {
    if (ovra_atp_set_e2esc(instance, stored) != 1)
        LOCAL_LOG("[%s] ERROR %s init failed, atpI: %d", __func__, "#E2ESC", instance);
}

}  // namespace

extern "C" int app_init_athash(OVRA_ATP_HANDLE handle, uint8_t part) {
    if (part > 1) {
        LOCAL_LOG("[%s] init commands out of range %d", __func__, part);
        part = 1;
    }
    int ok = 1;
    for (const HashCommand &c : _commands) {
        if (c.part0_only && part != 0) continue;
        if (at_kit_register_row(handle, c.row) != 1) {
            LOCAL_LOG("[%s] ERROR %s init failed, atpI: %d", __func__, c.row.name, -1);
            ok = 0;
        }
        if (!c.param) continue;
        if (ovra_atp_profile_param_register(handle, c.param, 1, &c.default_value, 1) != 1) ok = 0;
        for (uint16_t i = 0; i < OVRA_ATP_INSTANCES; ++i) {
            uint8_t v = c.default_value;
            ovra_atp_profile_param_get(handle, i, c.param, &v, 1);
            c.startup(handle, i, v);
        }
    }
    return ok;
}
