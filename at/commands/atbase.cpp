// Module atbase: echo (E), escape character (S2), escape guard time (S12).
#include <cstdio>

#include "at/commands/at_modules.h"
#include "at/commands/at_reply.h"
#include "at/engine/atptask.h"
#include "ovra/ovra_atp_config.h"
#include "ovra/ovra_trace.h"

namespace {

void _e_handler(OVRA_ATP_HANDLE handle, uint16_t instance);
void _s2_handler(OVRA_ATP_HANDLE handle, uint16_t instance);
void _s12_handler(OVRA_ATP_HANDLE handle, uint16_t instance);

struct BaseCommand {
    const char *name;
    const char *param; /* profile parameter */
    uint8_t default_value;
    atptask_cmd_handler handler;
};
constexpr BaseCommand _commands[] = {
    {"E", "Eset", 1, _e_handler},
    {"S2", "S2set", 43, _s2_handler},
    {"S12", "S12set", 50, _s12_handler},
};
constexpr uint16_t _type_flags = 7;

#define LOCAL_LOG(...) ovra_trace_emit("atbase", __LINE__, TC_GENERIC, TL_ERROR, __VA_ARGS__)

// ---- handlers ----

void _e_handler(OVRA_ATP_HANDLE handle, uint16_t instance) {
    AtpInputParams *p = at_reply_params(handle, instance);
    const int v = at_reply_basic_value(p, 1);
    if (v != 0 && v != 1) {
        at_reply_cme(handle, instance, 4);
        return;
    }
    const uint8_t value = static_cast<uint8_t>(v);
    if (ovra_atp_at_command_conf(handle, instance, v ? "E1" : "E0", 0) != 1 ||
        ovra_atp_profile_param_set(handle, instance, "Eset", &value, 1) != 1) {
        LOCAL_LOG("[%s] ERROR set failed", "E");
        at_reply_cme(handle, instance, 4);
        return;
    }
    at_reply_ok(handle, instance);
}

// S2 and S12: configure, store, then let the modem's parser follow; its
// answer ends the command.
void _s_register(OVRA_ATP_HANDLE handle, uint16_t instance, const char *name, const char *param, int low,
                 bool exec_allowed) {
    AtpInputParams *p = at_reply_params(handle, instance);
    if (!p) {
        at_reply_cme(handle, instance, 4);
        return;
    }
    if (p->type == OVRA_ATP_READ) {
        uint8_t v = 0;
        if (ovra_atp_profile_param_get(handle, instance, param, &v, 1) != 1 || v < low) {
            at_reply_cme(handle, instance, 4);
            return;
        }
        at_reply_info(handle, instance, "%03u", v);
        at_reply_ok(handle, instance);
        return;
    }
    if ((p->type != OVRA_ATP_SET && p->type != OVRA_ATP_EXEC) ||
        (p->type == OVRA_ATP_EXEC && !exec_allowed)) {
        at_reply_cme(handle, instance, 4);
        return;
    }
    const int v = at_reply_basic_value(p, 3);
    if (v < low || v > 255) {
        at_reply_cme(handle, instance, 4);
        return;
    }
    const uint8_t value = static_cast<uint8_t>(v);
    if (ovra_atp_at_command_conf(handle, instance, name, 1, v) != 1) {
        LOCAL_LOG("[%s] ERROR set failed", name);
        at_reply_cme(handle, instance, 4);
        return;
    }
    if (ovra_atp_profile_param_set(handle, instance, param, &value, 1) != 1) {
        LOCAL_LOG("[%s] ERROR update failed", name);
        at_reply_cme(handle, instance, 4);
        return;
    }
    if (ovra_atp_forward_parser_command(handle, instance) != 1) at_reply_cme(handle, instance, 4);
}

void _s2_handler(OVRA_ATP_HANDLE handle, uint16_t instance) {
    _s_register(handle, instance, "S2", "S2set", 0, true);
}

void _s12_handler(OVRA_ATP_HANDLE handle, uint16_t instance) {
    _s_register(handle, instance, "S12", "S12set", 2, false);
}

// Pushes the stored value of one command into the parser of every instance.
void _configure(OVRA_ATP_HANDLE handle, const BaseCommand &c) {
    for (uint16_t i = 0; i < OVRA_ATP_INSTANCES; ++i) {
        uint8_t v = c.default_value;
        ovra_atp_profile_param_get(handle, i, c.param, &v, 1);
        int r;
        if (c.handler == _e_handler)
            r = ovra_atp_at_command_conf(handle, i, v ? "E1" : "E0", 0);
        else
            r = ovra_atp_at_command_conf(handle, i, c.name, 1, static_cast<int>(v));
        if (r != 1) LOCAL_LOG("[%s] ERROR set failed in inst %d", c.name, i);
    }
}

}  // namespace

extern "C" int app_init_atbase(OVRA_ATP_HANDLE handle) {
    AtpTaskGroup *group = nullptr;
    if (atptask_init(&group, 0, 0) != 1) {
        LOCAL_LOG("%s: atptask_init ERROR", __func__);
        return 0;
    }
    int ok = 1;
    for (const BaseCommand &c : _commands) {
        if (atptask_register(handle, c.name, _type_flags, c.handler, nullptr, group) != 1) {
            LOCAL_LOG("%s: register %s ERROR", __func__, c.name);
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
