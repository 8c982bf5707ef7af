// #PSMURC=<0|1> and the PSM timer report.
#include "net/commands/atpsmurc.h"

#include <stdio.h>

#include "at/engine/at_kit.h"
#include "ovra/ovra_psm.h"
#include "ovra/ovra_trace.h"

namespace {

void _atpsmurc_cmd(at_cmd &cmd);

constexpr at_kit_row _commands[] = {{"#PSMURC", 0, _atpsmurc_cmd}};
constexpr const char *_param = "hPSMURCset";
OVRA_PSM_HANDLE _psm = nullptr;

#define PSMURC_LOG(...) ovra_trace_emit(__FILE__, __LINE__, TC_PSM, TL_ERROR, __VA_ARGS__)

// The PSM report callback, on the modem's callback thread.
void _psm_report(void *handle, uint32_t event, uint16_t, void *data, void *) {
    OVRA_ATP_HANDLE atp = nullptr;
    if (ovra_atp_get_atp_handle(&atp) != 1 || !atp) {
        PSMURC_LOG("ovra_psm_callback: unsolicited sending not possible");
        return;
    }
    if (!data) {
        PSMURC_LOG("Error updating PSM Timers %x", static_cast<unsigned>(event));
        return;
    }
    if (event != OVRA_PSM_EV_STATUS) {
        if (event < OVRA_PSM_EV_STATUS)
            PSMURC_LOG("H %x - Nothing to do (%d)",
                       static_cast<unsigned>(reinterpret_cast<uintptr_t>(handle)), int(event));
        else
            PSMURC_LOG("H %x - Unexpected AT PSM callback! (%d)",
                       static_cast<unsigned>(reinterpret_cast<uintptr_t>(handle)), int(event));
        return;
    }
    const auto *s = static_cast<const OVRA_PSM_STATUS *>(data);
    char text[40];
    if (s->periodic_timer_present && s->active_timer_present)
        snprintf(text, sizeof text, "#PSMURC: %u,%u", static_cast<unsigned>(s->active_timer),
                 static_cast<unsigned>(s->periodic_timer));
    else
        snprintf(text, sizeof text, "#PSMURC: - , -");
    for (uint16_t i = 0; i < OVRA_ATP_INSTANCES; i++) {
        uint8_t on = 0;
        if (ovra_atp_profile_param_get(atp, i, _param, &on, 1) != 1 || on != 1) continue;
        if (ovra_atp_unsolicited_instance(atp, i, text, 0) != 1)
            PSMURC_LOG("ovra_psm_callback() atpI: %u, Error sending PSMURC Unsolicited", unsigned(i));
    }
}

void _set(at_cmd &cmd) {
    const AtpInputParams *p = cmd.params();
    uint8_t value = 0;
    if (!cmd.count_in(1, 1) || !cmd.number(0, &value, 0, 1)) {
        PSMURC_LOG("Error in ItemNum or in atpParam->Item[0]= %s", p->item_count ? p->items[0] : "");
        return cmd.error();
    }
    if (ovra_atp_profile_param_set(cmd.handle(), cmd.instance(), _param, &value, 1) != 1) return cmd.error();
    cmd.ok();
}

void _atpsmurc_cmd(at_cmd &cmd) {
    const AtpInputParams *p = cmd.params();
    if (!p) return cmd.cme(cme_code::not_supported);
    switch (p->type) {
        case OVRA_ATP_SET:
            return _set(cmd);
        case OVRA_ATP_READ: {
            uint8_t v = 0;
            if (ovra_atp_profile_param_get(cmd.handle(), cmd.instance(), _param, &v, 1) != 1)
                return cmd.error();
            cmd.info("#PSMURC: %d", v);
            break;
        }
        case OVRA_ATP_TEST:
            cmd.info("%s: (0,1)", p->command_name);
            break;
        default:
            return cmd.cme(cme_code::not_supported);
    }
    cmd.ok();
}

}  // namespace

extern "C" int atpsmurc_init(void) {
    if (_psm) return 1;
    if (ovra_psm_init(&_psm, _psm_report, nullptr) != 1) {
        PSMURC_LOG("atpsmurc_init ERROR");
        _psm = nullptr;
        return 0;
    }
    return 1;
}

extern "C" int app_init_atpsmurc(OVRA_ATP_HANDLE handle) {
    const uint8_t off = 0;
    if (ovra_atp_profile_param_register(handle, _param, 1, &off, 1) != 1) {
        PSMURC_LOG("%s: ovra_atp_profile_param_register ERROR", __func__);
        return 0;
    }
    if (atpsmurc_init() != 1) return 0;
    if (at_kit_register(handle, _commands) != 1) {
        PSMURC_LOG("%s: atptask_register ERROR", __func__);
        return 0;
    }
    return 1;
}
