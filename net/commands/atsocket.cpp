// #TCPMAXWIN=<window>[,<scale>]: the TCP window of the sockets the AT services open.
#include "net/commands/atsocket.h"

#include <stdio.h>
#include <string.h>

#include <mutex>

#include "at/engine/at_kit.h"
#include "ovra/ovra_fs.h"
#include "ovra/ovra_sim_support.h"
#include "ovra/ovra_socket.h"
#include "ovra/ovra_trace.h"
#include "platform/efs/efs.h"

#define SOCK_TRACE(lvl, ...) ovra_trace_emit(__FILE__, __LINE__, TC_SOCKET, (lvl), __VA_ARGS__)

namespace {

void _tcpmaxwin(at_cmd &cmd);
constexpr at_kit_row _commands[] = {
    {"#TCPMAXWIN", OVRA_ATP_CMD_HIDDEN, _tcpmaxwin},
};

constexpr uint32_t _win_min = ATSOCKET_WINDOW_MIN, _win_max = ATSOCKET_WINDOW_MAX,
                   _scale_max = ATSOCKET_SCALE_MAX;
uint8_t _scale_enabled = 0;

bool _digits(const char *s) {
    if (!s || !*s) return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

void _tcpmaxwin(at_cmd &cmd) {
    AtpInputParams *p = nullptr;
    if (!(p = cmd.params())) {
        cmd.cme(cme_code::not_supported);
        return;
    }
    const char *name = p->command_name ? p->command_name : "#TCPMAXWIN";
    char line[80];
    switch (p->type) {
        case OVRA_ATP_SET: {
            uint16_t n = p->item_count;
            if (n < 1 || n > 2 || (n == 2 && !_scale_enabled)) {
                SOCK_TRACE(TL_ERROR, "[%s] ERROR wrong ItemNum: %d", __func__, n);
                cmd.cme(cme_code::parameter_count);
                return;
            }
            if (!_digits(p->items[0]) || strlen(p->items[0]) > 9) {
                SOCK_TRACE(TL_ERROR, "[%s] wrong format for param <winSize>", __func__);
                cmd.cme(cme_code::not_allowed);
                return;
            }
            if (n == 2 && (!_digits(p->items[1]) || strlen(p->items[1]) > 9)) {
                SOCK_TRACE(TL_ERROR, "[%s] wrong format for param <scalefactor>", __func__);
                cmd.cme(cme_code::not_allowed);
                return;
            }
            uint32_t win = uint32_t(strtoul(p->items[0], nullptr, 10)), scale = 0;
            if (!atsocket_utils_window_ok(win)) {
                SOCK_TRACE(TL_ERROR, "[%s] set failed, <winSize> out of range", __func__);
                cmd.cme(cme_code::out_of_range);
                return;
            }
            if (n == 2) {
                scale = uint32_t(strtoul(p->items[1], nullptr, 10));
                if (scale > _scale_max) {
                    SOCK_TRACE(TL_ERROR, "[%s] set failed, <scalefactor> out of range", __func__);
                    cmd.cme(cme_code::out_of_range);
                    return;
                }
            } else {
                uint32_t w;
                if (atsocket_utils_get_config(ATSOCKET_CONFIG_TCPMAXWIN, &w, &scale) != 1) {
                    SOCK_TRACE(TL_ERROR, "[%s] failed to get actual tcpwinscale when not specified in set",
                               __func__);
                    cmd.cme(cme_code::not_allowed);
                    return;
                }
            }
            if (atsocket_utils_set_config(ATSOCKET_CONFIG_TCPMAXWIN, win, scale) != 1) {
                SOCK_TRACE(TL_ERROR, "[%s] set failed, values out of range", __func__);
                cmd.cme(cme_code::out_of_range);
                return;
            }
            if (atsocket_utils_save_config(ATSOCKET_CONFIG_TCPMAXWIN, win, scale, 0) != 1) {
                SOCK_TRACE(TL_ERROR, "[%s] ERROR ATSOCKET_CONFIG_TCPMAXWIN set failed", __func__);
                cmd.cme(cme_code::not_allowed);
                return;
            }
            cmd.ok();
            return;
        }
        case OVRA_ATP_READ: {
            uint32_t w = 0, s = 0;
            if (atsocket_utils_get_config(ATSOCKET_CONFIG_TCPMAXWIN, &w, &s) != 1) {
                SOCK_TRACE(TL_ERROR, "[%s] read command failed", __func__);
                cmd.cme(cme_code::not_supported);
                return;
            }
            if (_scale_enabled)
                snprintf(line, sizeof line, "%s: %d,%d", name, int(w), int(s));
            else
                snprintf(line, sizeof line, "%s: %d", name, int(w));
            cmd.line(line);
            cmd.ok();
            return;
        }
        case OVRA_ATP_TEST:
            if (_scale_enabled)
                snprintf(line, sizeof line, "%s: (0,%d-%d),%d-%d", name, int(_win_min), int(_win_max), 0,
                         int(_scale_max));
            else
                snprintf(line, sizeof line, "%s: (0,%d-%d)", name, int(_win_min), int(_win_max));
            cmd.line(line);
            cmd.ok();
            return;
        default:
            cmd.cme(cme_code::not_supported);
            return;
    }
}

}  // namespace

extern "C" int app_init_atsocket(OVRA_ATP_HANDLE handle, uint32_t options) {
    _scale_enabled = (options & 1) ? 1 : 0;
    if (atsocket_utils_var_init() != 1) SOCK_TRACE(TL_ERROR, "[%s] variable initialization ERROR", __func__);
    return at_kit_register_each(handle, _commands);
}
