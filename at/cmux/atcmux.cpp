// +CMUX=<mode>[,<subset>[,<port_speed>[,<N1>]]]: start of the multiplexer.
#include "at/cmux/atcmux.h"

#include <stdio.h>

#include "at/cmux/cmux.h"
#include "at/engine/atptask.h"
#include "at/serial/vsd.h"
#include "at/util/at_param_util.h"
#include "ovra/ovra_trace.h"

namespace {

constexpr uint8_t _start_flow = 5;  // kept when the port's setting cannot be read
constexpr uint16_t _cme_not_allowed = 3;
constexpr uint16_t _cme_not_supported = 4;

AtpTaskGroup *_group = nullptr;

#define LOCAL_LOG(level, ...) ovra_trace_emit(__FILE__, __LINE__, TC_GENERIC, (level), __VA_ARGS__)

void _release(OVRA_ATP_HANDLE h, uint16_t instance, uint8_t response, uint16_t code) {
    ovra_atp_release(h, instance, response, code, nullptr);
}

// Digits, then a value in lo..hi.
bool _number(const char *text, int32_t lo, int32_t hi, int32_t *out) {
    int32_t v = 0;
    if (!util_is_digits_only(text) || util_str_to_int32(text, &v) != 0 || v < lo || v > hi) return false;
    *out = v;
    return true;
}

void _set(OVRA_ATP_HANDLE h, uint16_t instance, const AtpInputParams *p) {
    const uint8_t at_port = static_cast<uint8_t>(instance + 1);
    uint8_t flow = _start_flow;
    if (VSD_ConfigRead(at_port, nullptr, nullptr, &flow) != 0) {
        flow = _start_flow;
        LOCAL_LOG(TL_ERROR, "Flowcntrl [%d]", flow);
    }
    // A second start is refused with a result, whichever port asks.
    if (CMUX_GetState() != CMUX_STATE_OFF) {
        _release(h, instance, OVRA_ATP_CME_ERROR, _cme_not_allowed);
        return;
    }
    const uint16_t count = p->item_count;
    int32_t mode = -1, subset = 0, speed = 0, n1 = CMUX_N1_DEFAULT;
    bool ok = count >= 1 && count <= 4 && _number(p->items[0], 0, 0, &mode);
    if (ok && count >= 2) ok = _number(p->items[1], 0, 0, &subset);
    if (ok && count >= 3 && p->items[2][0]) ok = _number(p->items[2], 1, 6, &speed);
    if (ok && count >= 4) ok = _number(p->items[3], 1, CMUX_N1_MAX, &n1);
    if (!ok || CMUX_SetN1(static_cast<uint16_t>(n1)) != 1) {
        _release(h, instance, OVRA_ATP_CME_ERROR, _cme_not_supported);
        return;
    }
    switch (CMUX_Start(at_port, flow)) {
        case 1:
            _release(h, instance, OVRA_ATP_OK, OVRA_ATP_NO_ERROR_CODE);
            break;
        case 2:
            _release(h, instance, OVRA_ATP_CME_ERROR, _cme_not_allowed);
            break;
        default:
            _release(h, instance, OVRA_ATP_CME_ERROR, _cme_not_supported);
            break;
    }
}

void _atcmux_cmd(OVRA_ATP_HANDLE h, uint16_t instance) {
    AtpInputParams *p = nullptr;
    if (ovra_atp_get_input_data(h, instance, &p) != 1 || !p) {
        LOCAL_LOG(TL_ERROR, "%s@%d: atpHandle not valid", __func__, __LINE__);
        _release(h, instance, OVRA_ATP_CME_ERROR, _cme_not_allowed);
        return;
    }
    char text[48];
    switch (p->type) {
        case OVRA_ATP_SET:
            _set(h, instance, p);
            return;
        case OVRA_ATP_READ:
            snprintf(text, sizeof text, "+CMUX: 0,0,%d,%d", 1, static_cast<int>(CMUX_GetN1()));
            break;
        case OVRA_ATP_TEST:
            snprintf(text, sizeof text, "+CMUX: (0),(0),(1-6),(1-%d)", CMUX_N1_MAX);
            break;
        default:
            _release(h, instance, OVRA_ATP_CME_ERROR, _cme_not_supported);
            return;
    }
    ovra_atp_msgout(h, instance, text);
    _release(h, instance, OVRA_ATP_OK, OVRA_ATP_NO_ERROR_CODE);
}

}  // namespace

extern "C" int atcmux_init(OVRA_ATP_HANDLE handle) {
    if (!_group && atptask_init(&_group, 0, 0) != 1) {
        LOCAL_LOG(TL_ERROR, "%s: atptask_init ERROR", __func__);
        return 0;
    }
    const uint8_t off = 0;
    if (ovra_atp_profile_param_register(handle, "cmuxena", 1, &off, 1) != 1)
        LOCAL_LOG(TL_ERROR, "%s: ovra_atp_profile_param_register ERROR", __func__);
    if (atptask_register(handle, "+CMUX", 7, _atcmux_cmd, nullptr, _group) != 1) {
        LOCAL_LOG(TL_ERROR, "%s: atptask_register ERROR", __func__);
        return 0;
    }
    return 1;
}
