// Module atbase: echo (E), escape character (S2), escape guard time (S12).
#include <cstdio>

#include "at/commands/at_modules.h"
#include "at/engine/at_kit.h"
#include "ovra/ovra_atp_config.h"
#include "ovra/ovra_trace.h"

namespace {

void _e_handler(at_cmd &cmd);
void _s2_handler(at_cmd &cmd);
void _s12_handler(at_cmd &cmd);

constexpr uint16_t _type_flags = 7;
struct BaseCommand {
    at_kit_row row;
    const char *param; /* profile parameter */
    uint8_t default_value;
};
constexpr BaseCommand _commands[] = {
    {{"E", _type_flags, _e_handler}, "Eset", 1},
    {{"S2", _type_flags, _s2_handler}, "S2set", 43},
    {{"S12", _type_flags, _s12_handler}, "S12set", 50},
};

#define LOCAL_LOG(...) ovra_trace_emit("atbase", __LINE__, TC_GENERIC, TL_ERROR, __VA_ARGS__)

// ---- handlers ----

void _e_handler(at_cmd &cmd) {
    const int v = cmd.basic_value(1);
    if (v != 0 && v != 1) return cmd.cme(cme_code::not_supported);
    const uint8_t value = static_cast<uint8_t>(v);
    if (ovra_atp_at_command_conf(cmd.handle(), cmd.instance(), v ? "E1" : "E0", 0) != 1 ||
        ovra_atp_profile_param_set(cmd.handle(), cmd.instance(), "Eset", &value, 1) != 1) {
        LOCAL_LOG("[%s] ERROR set failed", "E");
        return cmd.cme(cme_code::not_supported);
    }
    cmd.ok();
}

// S2 and S12: configure, store, then let the modem's parser follow; its
// answer ends the command. A form without a value ("S2", "S2=", "S2=-1") is
// one the modem's parser refuses: it gets the line unchanged and answers,
// and nothing is configured or stored.
void _s_register(at_cmd &cmd, const char *name, const char *param, int low, bool exec_allowed) {
    OVRA_ATP_HANDLE handle = cmd.handle();
    const uint16_t instance = cmd.instance();
    if (!cmd.valid()) return cmd.cme(cme_code::not_supported);
    if (cmd.is_read()) {
        uint8_t v = 0;
        if (ovra_atp_profile_param_get(handle, instance, param, &v, 1) != 1 || v < low)
            return cmd.cme(cme_code::not_supported);
        cmd.info("%03u", v);
        return cmd.ok();
    }
    if (!(cmd.is_set() || (cmd.is_exec() && exec_allowed))) return cmd.cme(cme_code::not_supported);
    if (cmd.is_exec()) {
        if (ovra_atp_forward_parser_command(handle, instance) != 1) cmd.cme(cme_code::not_supported);
        return;
    }
    const int v = cmd.basic_value(3);
    if (v < low || v > 255) return cmd.cme(cme_code::not_supported);
    const uint8_t value = static_cast<uint8_t>(v);
    if (ovra_atp_at_command_conf(handle, instance, name, 1, v) != 1) {
        LOCAL_LOG("[%s] ERROR set failed", name);
        return cmd.cme(cme_code::not_supported);
    }
    if (ovra_atp_profile_param_set(handle, instance, param, &value, 1) != 1) {
        LOCAL_LOG("[%s] ERROR update failed", name);
        return cmd.cme(cme_code::not_supported);
    }
    if (ovra_atp_forward_parser_command(handle, instance) != 1) cmd.cme(cme_code::not_supported);
}

void _s2_handler(at_cmd &cmd) {
    _s_register(cmd, "S2", "S2set", 0, true);
}

void _s12_handler(at_cmd &cmd) {
    _s_register(cmd, "S12", "S12set", 2, false);
}

// Pushes the stored value of one command into the parser of every instance.
void _configure(OVRA_ATP_HANDLE handle, const BaseCommand &c) {
    for (uint16_t i = 0; i < OVRA_ATP_INSTANCES; ++i) {
        uint8_t v = c.default_value;
        ovra_atp_profile_param_get(handle, i, c.param, &v, 1);
        int r;
        if (c.row.handler == _e_handler)
            r = ovra_atp_at_command_conf(handle, i, v ? "E1" : "E0", 0);
        else
            r = ovra_atp_at_command_conf(handle, i, c.row.name, 1, static_cast<int>(v));
        if (r != 1) LOCAL_LOG("[%s] ERROR set failed in inst %d", c.row.name, i);
    }
}

}  // namespace

extern "C" int app_init_atbase(OVRA_ATP_HANDLE handle) {
    int ok = 1;
    for (const BaseCommand &c : _commands) {
        if (at_kit_register_row(handle, c.row) != 1) {
            LOCAL_LOG("%s: register %s ERROR", __func__, c.row.name);
            ok = 0;
        }
        if (ovra_atp_profile_param_register(handle, c.param, 1, &c.default_value, 1) != 1) {
            LOCAL_LOG("%s: %s param register ERROR", __func__, c.param);
            ok = 0;
        }
        _configure(handle, c);
    }
    return ok;
}
