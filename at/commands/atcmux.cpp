// +CMUX=<mode>[,<subset>[,<port_speed>[,<N1>]]]: start of the multiplexer.
#include "at/commands/atcmux.h"

#include <stdio.h>

#include "at/cmux/cmux.h"
#include "at/engine/at_kit.h"
#include "at/serial/vsd.h"
#include "ovra/ovra_trace.h"

namespace {

void _atcmux_cmd(at_cmd &cmd);

constexpr at_kit_row _commands[] = {{"+CMUX", 7, _atcmux_cmd}};

constexpr uint8_t _start_flow = 5;  // kept when the port's setting cannot be read

#define LOCAL_LOG(level, ...) ovra_trace_emit(__FILE__, __LINE__, TC_GENERIC, (level), __VA_ARGS__)

void _set(at_cmd &cmd, const AtpInputParams *p) {
    const uint16_t instance = cmd.instance();
    const uint8_t at_port = static_cast<uint8_t>(instance + 1);
    uint8_t flow = _start_flow;
    if (VSD_ConfigRead(at_port, nullptr, nullptr, &flow) != 0) {
        flow = _start_flow;
        LOCAL_LOG(TL_ERROR, "Flowcntrl [%d]", flow);
    }
    // A second start is refused with a result, whichever port asks.
    if (CMUX_GetState() != CMUX_STATE_OFF) {
        cmd.cme(cme_code::not_allowed);
        return;
    }
    const uint16_t count = p->item_count;
    int32_t mode = -1, subset = 0, speed = 0, n1 = CMUX_N1_DEFAULT;
    bool ok = count >= 1 && count <= 4 && cmd.number(0, &mode, 0, 0);
    if (ok && count >= 2) ok = cmd.number(1, &subset, 0, 0);
    if (ok && count >= 3 && p->items[2][0]) ok = cmd.number(2, &speed, 1, 6);
    if (ok && count >= 4) ok = cmd.number(3, &n1, 1, CMUX_N1_MAX);
    if (!ok || CMUX_SetN1(static_cast<uint16_t>(n1)) != 1) {
        cmd.cme(cme_code::not_supported);
        return;
    }
    switch (CMUX_Start(at_port, flow)) {
        case 1:
            cmd.ok();
            break;
        case 2:
            cmd.cme(cme_code::not_allowed);
            break;
        default:
            cmd.cme(cme_code::not_supported);
            break;
    }
}

void _atcmux_cmd(at_cmd &cmd) {
    AtpInputParams *p = nullptr;
    if (!(p = cmd.params())) {
        LOCAL_LOG(TL_ERROR, "%s@%d: atpHandle not valid", __func__, __LINE__);
        cmd.cme(cme_code::not_allowed);
        return;
    }
    char text[48];
    switch (p->type) {
        case OVRA_ATP_SET:
            _set(cmd, p);
            return;
        case OVRA_ATP_READ:
            snprintf(text, sizeof text, "+CMUX: 0,0,%d,%d", 1, static_cast<int>(CMUX_GetN1()));
            break;
        case OVRA_ATP_TEST:
            snprintf(text, sizeof text, "+CMUX: (0),(0),(1-6),(1-%d)", CMUX_N1_MAX);
            break;
        default:
            cmd.cme(cme_code::not_supported);
            return;
    }
    cmd.line(text);
    cmd.ok();
}

}  // namespace

extern "C" int atcmux_init(OVRA_ATP_HANDLE handle) {
    const uint8_t off = 0;
    if (ovra_atp_profile_param_register(handle, "cmuxena", 1, &off, 1) != 1)
        LOCAL_LOG(TL_ERROR, "%s: ovra_atp_profile_param_register ERROR", __func__);
    if (at_kit_register(handle, _commands) != 1) {
        LOCAL_LOG(TL_ERROR, "%s: atptask_register ERROR", __func__);
        return 0;
    }
    return 1;
}
