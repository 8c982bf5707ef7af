// #SETHEXSTR=<0|2>: hex-string mode of the instance, stored per instance.
#include "at/commands/atsethexstr.h"

#include <stdio.h>

#include "at/engine/at_kit.h"
#include "ovra/ovra_atp_config.h"
#include "ovra/ovra_trace.h"

namespace {

void _atsethexstr_cmd(at_cmd &cmd);

constexpr at_kit_row _commands[] = {{"#SETHEXSTR", 0, _atsethexstr_cmd}};

constexpr const char *_param = "hHEXset";

#define HEXSTR_LOG(...) ovra_trace_emit(__FILE__, __LINE__, TC_GENERIC, TL_ERROR, __VA_ARGS__)

bool _set(at_cmd &cmd) {
    const AtpInputParams *p = cmd.params();
    OVRA_ATP_HANDLE h = cmd.handle();
    const uint16_t instance = cmd.instance();
    uint8_t value = 0;
    if (p->item_count != 1 || !cmd.number(0, &value, 0, 2) || value == 1) return false;
    if (ovra_atp_profile_param_set(h, instance, _param, &value, 1) != 1) return false;
    return ovra_atp_SETHEXSTR_set_flag(h, instance, value) == 1;
}

void _atsethexstr_cmd(at_cmd &cmd) {
    OVRA_ATP_HANDLE h = cmd.handle();
    const uint16_t instance = cmd.instance();
    AtpInputParams *p = nullptr;
    if (!(p = cmd.params())) return cmd.error();
    char text[32];
    switch (p->type) {
        case OVRA_ATP_SET:
            return (_set(cmd)) ? cmd.ok() : cmd.error();
        case OVRA_ATP_READ: {
            uint8_t v = 0;
            if (ovra_atp_profile_param_get(h, instance, _param, &v, 1) != 1) return cmd.error();
            snprintf(text, sizeof text, "#SETHEXSTR: %d", v);
            break;
        }
        case OVRA_ATP_TEST:
            snprintf(text, sizeof text, "#SETHEXSTR: (%d,%d)", 0, 2);
            break;
        default:
            return cmd.error();
    }
    cmd.line(text);
    cmd.ok();
}

}  // namespace

extern "C" int atsethexstr_init(OVRA_ATP_HANDLE handle) {
    int result = 0;
    for (uint16_t i = 0; i < OVRA_ATP_INSTANCES; i++) {
        uint8_t v = 0;
        if (ovra_atp_profile_param_get(handle, i, _param, &v, 1) != 1) {
            HEXSTR_LOG("%s: ovra_atp_profile_param_get ERROR", __func__);
            result = 0;
            continue;
        }
        result = ovra_atp_SETHEXSTR_set_flag(handle, i, v);
    }
    return result;
}

extern "C" int app_init_sethexstr(OVRA_ATP_HANDLE handle) {
    const uint8_t off = 0;
    if (ovra_atp_profile_param_register(handle, _param, 1, &off, 1) != 1) {
        HEXSTR_LOG("%s: ovra_atp_profile_param_register ERROR", __func__);
        return 0;
    }
    if (atsethexstr_init(handle) != 1) {
        HEXSTR_LOG("%s: atsethexstr_init ERROR", __func__);
        return 0;
    }
    if (at_kit_register(handle, _commands) != 1) {
        HEXSTR_LOG("%s: atptask_register ERROR", __func__);
        return 0;
    }
    return 1;
}
