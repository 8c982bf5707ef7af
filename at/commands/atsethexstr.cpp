// #SETHEXSTR=<0|2>: hex-string mode of the instance, stored per instance.
#include "at/commands/atsethexstr.h"

#include <stdio.h>

#include "at/engine/atptask.h"
#include "at/util/at_param_util.h"
#include "ovra/ovra_atp_config.h"
#include "ovra/ovra_trace.h"

namespace {

constexpr const char *_param = "hHEXset";

AtpTaskGroup *_group = nullptr;

#define HEXSTR_LOG(...) ovra_trace_emit(__FILE__, __LINE__, TC_GENERIC, TL_ERROR, __VA_ARGS__)

void _release(OVRA_ATP_HANDLE h, uint16_t instance, bool ok) {
    ovra_atp_release(h, instance, ok ? OVRA_ATP_OK : OVRA_ATP_ERROR, OVRA_ATP_NO_ERROR_CODE, nullptr);
}

bool _set(OVRA_ATP_HANDLE h, uint16_t instance, const AtpInputParams *p) {
    int32_t v = -1;
    if (p->item_count != 1 || !util_is_digits_only(p->items[0]) || util_str_to_int32(p->items[0], &v) != 0 ||
        (v != 0 && v != 2))
        return false;
    const uint8_t value = static_cast<uint8_t>(v);
    if (ovra_atp_profile_param_set(h, instance, _param, &value, 1) != 1) return false;
    return ovra_atp_SETHEXSTR_set_flag(h, instance, value) == 1;
}

void _atsethexstr_cmd(OVRA_ATP_HANDLE h, uint16_t instance) {
    AtpInputParams *p = nullptr;
    if (ovra_atp_get_input_data(h, instance, &p) != 1 || !p) return _release(h, instance, false);
    char text[32];
    switch (p->type) {
        case OVRA_ATP_SET:
            return _release(h, instance, _set(h, instance, p));
        case OVRA_ATP_READ: {
            uint8_t v = 0;
            if (ovra_atp_profile_param_get(h, instance, _param, &v, 1) != 1)
                return _release(h, instance, false);
            snprintf(text, sizeof text, "#SETHEXSTR: %d", v);
            break;
        }
        case OVRA_ATP_TEST:
            snprintf(text, sizeof text, "#SETHEXSTR: (%d,%d)", 0, 2);
            break;
        default:
            return _release(h, instance, false);
    }
    ovra_atp_msgout(h, instance, text);
    _release(h, instance, true);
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
    if (!_group && atptask_init(&_group, 0, 0) != 1) {
        HEXSTR_LOG("%s: atptask_init ERROR", __func__);
        return 0;
    }
    const uint8_t off = 0;
    if (ovra_atp_profile_param_register(handle, _param, 1, &off, 1) != 1) {
        HEXSTR_LOG("%s: ovra_atp_profile_param_register ERROR", __func__);
        return 0;
    }
    if (atsethexstr_init(handle) != 1) {
        HEXSTR_LOG("%s: atsethexstr_init ERROR", __func__);
        return 0;
    }
    if (atptask_register(handle, "#SETHEXSTR", 0, _atsethexstr_cmd, nullptr, _group) != 1) {
        HEXSTR_LOG("%s: atptask_register ERROR", __func__);
        return 0;
    }
    return 1;
}
