// #CFLO=<0|1>: flow control of the instance's port, stored per instance.
#include "at/commands/atcflo.h"

#include <stdio.h>

#include "at/engine/atptask.h"
#include "at/util/at_param_util.h"
#include "ovra/ovra_atp_config.h"
#include "ovra/ovra_trace.h"

namespace {

constexpr uint16_t _cme_not_allowed = 3;
constexpr uint16_t _cme_not_supported = 4;
constexpr uint16_t _cme_memory_failure = 23;
constexpr uint16_t _flow_instances = 3;
constexpr const char *_param = "hCFLOset";

AtpTaskGroup *_group = nullptr;

#define CFLO_LOG(...) ovra_trace_emit(__FILE__, __LINE__, TC_GENERIC, TL_ERROR, __VA_ARGS__)

void _release(OVRA_ATP_HANDLE h, uint16_t instance, uint8_t response, uint16_t code) {
    ovra_atp_release(h, instance, response, code, nullptr);
}

void _set(OVRA_ATP_HANDLE h, uint16_t instance, const AtpInputParams *p) {
    int32_t v = -1;
    if (p->item_count != 1 || !util_is_digits_only(p->items[0]) || util_str_to_int32(p->items[0], &v) != 0 ||
        v > 1)
        return _release(h, instance, OVRA_ATP_CME_ERROR, _cme_not_supported);
    const uint8_t value = static_cast<uint8_t>(v);
    if (ovra_atp_profile_param_set(h, instance, _param, &value, 1) != 1)
        return _release(h, instance, OVRA_ATP_CME_ERROR, _cme_memory_failure);
    if (ovra_atp_set_cflo(h, instance, value) != 1)
        return _release(h, instance, OVRA_ATP_CME_ERROR, _cme_not_allowed);
    _release(h, instance, OVRA_ATP_OK, OVRA_ATP_NO_ERROR_CODE);
}

void _atcflo_cmd(OVRA_ATP_HANDLE h, uint16_t instance) {
    AtpInputParams *p = nullptr;
    if (ovra_atp_get_input_data(h, instance, &p) != 1 || !p)
        return _release(h, instance, OVRA_ATP_CME_ERROR, _cme_not_allowed);
    char text[24];
    switch (p->type) {
        case OVRA_ATP_SET:
            return _set(h, instance, p);
        case OVRA_ATP_READ: {
            uint8_t v = 0;
            if (ovra_atp_profile_param_get(h, instance, _param, &v, 1) != 1)
                return _release(h, instance, OVRA_ATP_CME_ERROR, _cme_not_allowed);
            snprintf(text, sizeof text, "#CFLO: %d", v);
            break;
        }
        case OVRA_ATP_TEST:
            snprintf(text, sizeof text, "#CFLO: (0,1)");
            break;
        default:
            return _release(h, instance, OVRA_ATP_CME_ERROR, _cme_not_supported);
    }
    ovra_atp_msgout(h, instance, text);
    _release(h, instance, OVRA_ATP_OK, OVRA_ATP_NO_ERROR_CODE);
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
    if (!_group && atptask_init(&_group, 0, 0) != 1) {
        CFLO_LOG("%s: atptask_init ERROR", __func__);
        return 0;
    }
    const uint8_t on = 1;
    if (ovra_atp_profile_param_register(handle, _param, 1, &on, 1) != 1) {
        CFLO_LOG("%s: ovra_atp_profile_param_register ERROR", __func__);
        return 0;
    }
    if (atcflo_init(handle) != 1) return 0;
    if (atptask_register(handle, "#CFLO", 3, _atcflo_cmd, nullptr, _group) != 1) {
        CFLO_LOG("%s: atptask_register ERROR", __func__);
        return 0;
    }
    return 1;
}
