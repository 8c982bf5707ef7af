// #CFLO=<0|1>: flow control of the instance's port, stored per instance.
#include "at/commands/atcflo.h"

#include "at/engine/at_kit.h"
#include "ovra/ovra_atp_config.h"
#include "ovra/ovra_trace.h"

namespace {

void _atcflo_cmd(at_cmd &cmd);

constexpr at_kit_row _commands[] = {{"#CFLO", 3, _atcflo_cmd}};
constexpr uint16_t _flow_instances = 3;
constexpr const char *_param = "hCFLOset";

#define CFLO_LOG(...) ovra_trace_emit(__FILE__, __LINE__, TC_GENERIC, TL_ERROR, __VA_ARGS__)

void _set(at_cmd &cmd) {
    uint8_t value = 0;
    if (!cmd.count_in(1, 1) || !cmd.number(0, &value, 0, 1)) return cmd.cme(cme_code::not_supported);
    if (ovra_atp_profile_param_set(cmd.handle(), cmd.instance(), _param, &value, 1) != 1)
        return cmd.cme(cme_code::memory_failure);
    if (ovra_atp_set_cflo(cmd.handle(), cmd.instance(), value) != 1) return cmd.cme(cme_code::not_allowed);
    cmd.ok();
}

void _atcflo_cmd(at_cmd &cmd) {
    const AtpInputParams *p = cmd.params();
    if (!p) return cmd.cme(cme_code::not_allowed);
    switch (p->type) {
        case OVRA_ATP_SET:
            return _set(cmd);
        case OVRA_ATP_READ: {
            uint8_t v = 0;
            if (ovra_atp_profile_param_get(cmd.handle(), cmd.instance(), _param, &v, 1) != 1)
                return cmd.cme(cme_code::not_allowed);
            cmd.info("#CFLO: %d", v);
            break;
        }
        case OVRA_ATP_TEST:
            cmd.info("#CFLO: (0,1)");
            break;
        default:
            return cmd.cme(cme_code::not_supported);
    }
    cmd.ok();
}

}  // namespace

extern "C" int atcflo_init(OVRA_ATP_HANDLE handle) {
    for (uint16_t i = 0; i < _flow_instances; i++) {
        if (ovra_atp_apply_stored_cflo(handle, i) != 1) {
            CFLO_LOG("atcflo_init ERROR");
            return 0;
        }
    }
    return 1;
}

extern "C" int app_init_atcflo(OVRA_ATP_HANDLE handle) {
    const uint8_t on = 1;
    if (ovra_atp_profile_param_register(handle, _param, 1, &on, 1) != 1) {
        CFLO_LOG("%s: ovra_atp_profile_param_register ERROR", __func__);
        return 0;
    }
    if (atcflo_init(handle) != 1) return 0;
    if (at_kit_register(handle, _commands) != 1) {
        CFLO_LOG("%s: atptask_register ERROR", __func__);
        return 0;
    }
    return 1;
}
