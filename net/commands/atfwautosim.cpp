// #FWAUTOSIM=<0|1>: the modem's automatic SIM selection.
#include "net/commands/atfwautosim.h"

#include <stdio.h>

#include <mutex>

#include "at/engine/at_kit.h"
#include "ovra/ovra_fwautosim.h"
#include "ovra/ovra_trace.h"

namespace {

// Reads and sets the modem's automatic SIM selection through one service handle shared by all
// commands. Start-up only registers the command; the first valid set or the first read opens the
// handle, and later commands reuse it. The test form answers a fixed text and needs no handle.
void _atfwautosim_cmd(at_cmd &cmd);

constexpr at_kit_row _commands[] = {{"#FWAUTOSIM", 3, _atfwautosim_cmd}};

std::mutex _mtx;
OVRA_FWAUTOSIM_HANDLE _autosim = nullptr;  // opened on first use: the modem's AT client comes up late

#define AUTOSIM_LOG(...) ovra_trace_emit(__FILE__, __LINE__, TC_SIM, TL_ERROR, __VA_ARGS__)

// The lock keeps two commands from opening the handle twice. After a failed open the handle is
// null again, so the next command makes a new attempt.
OVRA_FWAUTOSIM_HANDLE _handle() {
    std::lock_guard lk(_mtx);
    if (!_autosim && ovra_fwautosim_init(&_autosim, nullptr, nullptr) != 1) _autosim = nullptr;
    return _autosim;
}

void _atfwautosim_cmd(at_cmd &cmd) {
    AtpInputParams *p = nullptr;
    if (!(p = cmd.params())) return cmd.error();
    switch (p->type) {
        case OVRA_ATP_SET: {
            // The tests below run left to right: a wrong field count or a value outside 0..1 ends
            // the command before the handle is opened or the modem is asked.
            int32_t v = -1;
            const bool ok =
                p->item_count == 1 && cmd.number(0, &v, 0, 1) && ovra_fwautosim_set(_handle(), v) == 1;
            return (ok) ? cmd.ok() : cmd.error();
        }
        case OVRA_ATP_READ: {
            int32_t v = 0;
            if (ovra_fwautosim_get(_handle(), &v) != 1) return cmd.error();
            char text[24];
            snprintf(text, sizeof text, "#FWAUTOSIM: %d", static_cast<int>(v));
            cmd.line(text);
            return cmd.ok();
        }
        case OVRA_ATP_TEST:
            cmd.line("#FWAUTOSIM: (0,1)");
            return cmd.ok();
        default:
            return cmd.error();
    }
}

}  // namespace

extern "C" int app_init_FWAUTOSIM(OVRA_ATP_HANDLE handle) {
    OVRA_TRACE(TC_SIM, TL_LOG, "%s", __func__);
    if (at_kit_register(handle, _commands) != 1) {
        AUTOSIM_LOG("%s: atptask_register ERROR", __func__);
        return 0;
    }
    return 1;
}
