// #VSIMSTAT, #VSIMVER, #VSIMDORMANT and the paced #VSIMSETPROF.
#include "net/commands/atvsim.h"

#include <stdio.h>
#include <string.h>

#include <atomic>

#include "at/engine/at_kit.h"
#include "net/sim/sim_internal.h"
#include "net/sim/vsim.h"
#include "ovra/ovra_power.h"
#include "runtime/os/os_named.h"

namespace {

void _vsimstat(at_cmd &cmd);
void _vsimver(at_cmd &cmd);
void _vsimdormant(at_cmd &cmd);
void _vsimsetprof(at_cmd &cmd);

constexpr const char *_setprof_name = "#VSIMSETPROF";

// The caller's type flags are added to each row's own at registration.
struct {
    at_kit_row row;
    uint16_t extra_flags;
    const char *error;
} _commands[] = {
    {{"#VSIMVER", 0, _vsimver}, 0, "Error registering VSIMVER"},
    {{"#VSIMSTAT", 0, _vsimstat}, 0, "Error registering VSIMSTAT"},
    {{"#VSIMDORMANT", 0, _vsimdormant}, OVRA_ATP_CMD_HIDDEN, "Error registering CMD_AT_VSIMDORMANT"},
};
at_kit_row _setprof_row = {_setprof_name, 0, _vsimsetprof};
constexpr uint32_t _pacing_ms = 600;
constexpr uint32_t _pacing_window_ms = 1400;
constexpr uint32_t _dormant_reboot_ms = 500;

// Interception of #VSIMSETPROF after start-up.
struct {
    std::atomic<uint8_t> active{0};
    std::atomic<uint8_t> low_freq{0};
    ovra_os_tmr timer = nullptr;
} _setprof;

bool _is_digits(const char *s) {
    if (!s || !*s) return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

void _vsimstat(at_cmd &cmd) {
    AtpInputParams *p = cmd.params();
    if (!p) return cmd.error();
    if (p->type == OVRA_ATP_TEST) return cmd.ok();
    if (p->type != OVRA_ATP_EXEC) return cmd.error();
    uint8_t state = 7;
    ovra_vsim_simos_present(&state);
    int perso = ovra_vsim_perso_stored()               ? 1
                : sim_file_exists(VSIM_PERSO_ERR_FILE) ? 2
                : sim_file_exists(VSIM_PERSO_FILE)     ? 1
                                                       : 0;
    char line[96];
    if (perso == 2) {
        char err[41] = {};
        int n = sim_file_read(VSIM_PERSO_ERR_FILE, err, 40);
        if (n < 0) {
            SIM_LOG(TL_ERROR, "fopen fail");
            return cmd.error();
        }
        // The error text is hex or a fixed word: anything else is not shown.
        for (int k = 0; k < n; ++k)
            if (err[k] < 0x21 || err[k] > 0x7E) err[k] = '?';
        snprintf(line, sizeof line, "#VSIMSTAT: %d,%d,%d,%s", state, 0, perso, err);
    } else {
        snprintf(line, sizeof line, "#VSIMSTAT: %d,%d,%d,0", state, 0, perso);
    }
    if (cmd.line(line) != 1) {
        SIM_LOG(TL_ERROR, "%s ovra_atp_msgout ERROR ", p->command_name);
        return cmd.error();
    }
    cmd.ok();
}

void _vsimver(at_cmd &cmd) {
    AtpInputParams *p = cmd.params();
    if (!p) return cmd.error();
    if (p->type == OVRA_ATP_TEST) return cmd.ok();
    if (p->type != OVRA_ATP_EXEC) return cmd.error();
    if (ovra_vsim_get_status() != OVRA_VSIM_STATUS_RUNNING) {
        SIM_LOG(TL_ERROR, "vsim status not started");
        return cmd.error();
    }
    long size = sim_file_size(VSIM_VERSION_FILE);
    if (size < 0) {
        SIM_LOG(TL_ERROR, "VSIM_VERSION_FILE not available");
        return cmd.error();
    }
    if (size > 2 * OVRA_SIM_ATR_MAX) {
        SIM_LOG(TL_ERROR, "VSIM_VERSION_FILE ERROR ver_size=%d", int(size));
        return cmd.error();
    }
    char ver[2 * OVRA_SIM_ATR_MAX + 1] = {};
    int n = sim_file_read(VSIM_VERSION_FILE, ver, size_t(size));
    if (n != size) {
        SIM_LOG(TL_ERROR, "VSIM_VERSION_FILE read ERROR");
        return cmd.error();
    }
    char line[2 * OVRA_SIM_ATR_MAX + 16];
    snprintf(line, sizeof line, "#VSIMVER: \"%s\"", ver);
    if (cmd.line(line) != 1) {
        SIM_LOG(TL_ERROR, "VSIM_VERSION_FILE ovra_atp_msgout ERROR");
        return cmd.error();
    }
    cmd.ok();
}

// 0 written or present already, -1 file error, -2 wrong value, -3 the
// virtual SIM is in use.
int _write_dormant_file(long value) {
    if (value != 0 && value != 1) {
        SIM_LOG(TL_ERROR, "%s wrong Value", __func__);
        return -2;
    }
    if (sim_file_exists(VSIM_DORMANT_FILE)) {
        SIM_LOG(TL_LOG, "%s VSIM_DORMANT already Present", __func__);
        return 0;
    }
    if (value == 0) {
        uint8_t sel = 0xFF;
        if (ovra_sim_get_selection(&sel) != 1) return -1;
        if (sel != 0) {
            SIM_LOG(TL_ERROR, "%s VSIM_DORMANT Can't be set: VSIM in use", __func__);
            return -3;
        }
    }
    if (ovra_vsim_write_file(VSIM_DORMANT_FILE, uint8_t(value)) < 0) {
        SIM_LOG(TL_ERROR, "%s ovra_fs_fopen Error", __func__);
        return -1;
    }
    return 0;
}

void _vsimdormant(at_cmd &cmd) {
    AtpInputParams *p = cmd.params();
    if (!p) return cmd.error();
    const char *name = p->command_name;
    switch (p->type) {
        case OVRA_ATP_TEST:
            return cmd.ok();
        case OVRA_ATP_READ: {
            const char *t =
                sim_file_exists(VSIM_DORMANT_FILE) ? "#VSIMDORMANT: SET" : "#VSIMDORMANT: NOT SET";
            if (cmd.line(t) != 1) return cmd.error();
            return cmd.ok();
        }
        case OVRA_ATP_EXEC:
            return _write_dormant_file(0) < 0 ? cmd.error() : cmd.ok();
        case OVRA_ATP_SET:
            break;
        default:
            return cmd.error();
    }
    if (p->item_count != 1) {
        SIM_LOG(TL_ERROR, "%s Wrong itemNum %d", name, p->item_count);
        return cmd.error();
    }
    if (!_is_digits(p->items[0]) || strlen(p->items[0]) > 1) {
        SIM_LOG(TL_ERROR, "%s param WRONG: %s", name, p->items[0] ? p->items[0] : "");
        return cmd.error();
    }
    long v = p->items[0][0] - '0';
    if (v != 0 && v != 1) {
        SIM_LOG(TL_ERROR, "%s param  NOT 0 or 1 val: %d", name, int(v));
        return cmd.error();
    }
    int rc = _write_dormant_file(v);
    if (rc < 0) {
        if (rc != -2 && rc != -3) SIM_LOG(TL_ERROR, "%s write_dormant_file ERROR", name);
        return cmd.error();
    }
    bool running = ovra_vsim_get_status() == OVRA_VSIM_STATUS_RUNNING;
    cmd.ok();
    if (running && v == 1) {
        SIM_LOG(TL_LOG, "%s VSIM alive val %d >>reboot", name, int(v));
        ovra_os_taskSleep(ovra_os_ms2ticks(_dormant_reboot_ms));
        ovra_reboot_module();
    }
}

void _setprof_timer_cb(ovra_os_tmr t, void *) {
    if (!t) {
        SIM_LOG(TL_LOG, "[%s] vsimsetprof timer expired", __func__);
        return;
    }
    if (ovra_os_tmr_stop(t) != 0) SIM_LOG(TL_LOG, "[%s] ovra_os_tmr_stop error %d", __func__, 0);
    _setprof.low_freq = 0;
}

void _forward(at_cmd &cmd, const char *text, const char *what) {
    OVRA_ATP_HANDLE h = cmd.handle();
    const uint16_t i = cmd.instance();
    if (_setprof.timer && ovra_os_tmr_start(_setprof.timer) == 0)
        _setprof.low_freq = 1;
    else
        SIM_LOG(TL_ERROR, "%s ovra_os_tmr_start ERROR", __func__);
    if (ovra_atp_forward_parser(h, i, text) != 1) {
        SIM_LOG(TL_ERROR, "%s", what);
        cmd.error();
    }
}

void _vsimsetprof(at_cmd &cmd) {
    if (!_setprof.active) return cmd.error();
    AtpInputParams *p = cmd.params();
    if (!p) {
        SIM_LOG(TL_ERROR, "temp vsimsetprof_callback error");
        return cmd.error();
    }
    if (p->type == OVRA_ATP_EXEC) return cmd.error();
    if (_setprof.low_freq) {
        SIM_LOG(TL_LOG, "bvsimsetprof_low_freq TRUE TIMER");
        ovra_os_taskSleep(ovra_os_ms2ticks(_pacing_ms));
    }
    switch (p->type) {
        case OVRA_ATP_READ:
            return _forward(cmd, "#VSIMSETPROF?", "VSIMSETPROF READ ERROR");
        case OVRA_ATP_TEST:
            return _forward(cmd, "#VSIMSETPROF=?", "VSIMSETPROF TEST ERROR");
        case OVRA_ATP_SET:
            break;
        default:
            return cmd.error();
    }
    if (p->item_count < 1 || p->item_count > 2) return cmd.error();
    if (!p->items) {
        SIM_LOG(TL_ERROR, "set_vsimsetprof: atpParam NULL");
        return cmd.cme(cme_code::invalid_parameter);
    }
    for (uint16_t k = 0; k < p->item_count; ++k) {
        if (!_is_digits(p->items[k])) {
            SIM_LOG(TL_ERROR, "[%s] ERROR set_vsimsetprof not a digit", __func__);
            return cmd.cme(cme_code::not_numeric);
        }
        if (strcmp(p->items[k], "0") != 0 && strcmp(p->items[k], "1") != 0) {
            SIM_LOG(TL_ERROR, "[%s] ERROR values_to_go_on %d", __func__, int(k));
            return cmd.cme(cme_code::out_of_range);
        }
    }
    char text[24];
    if (p->item_count == 1)
        snprintf(text, sizeof text, "%s=%s", _setprof_name, p->items[0]);
    else
        snprintf(text, sizeof text, "%s=%s,%s", _setprof_name, p->items[0], p->items[1]);
    _forward(cmd, text, "VSIMSETPROF SET ERROR");
}

}  // namespace

extern "C" {

int atvsim_init(OVRA_ATP_HANDLE handle, void *user_data, uint16_t type_flags) {
    if (!handle || !user_data) {
        SIM_LOG(TL_ERROR, "invalid arg");
        return -1;
    }
    int rc = 1;
    for (auto &c : _commands) {
        c.row.flags = uint16_t(type_flags | c.extra_flags);
        if (at_kit_register_row(handle, c.row) != 1) {
            SIM_LOG(TL_ERROR, "%s", c.error);
            rc = 0;
        }
    }
    return rc;
}

int atvsim_register_setprof(OVRA_ATP_HANDLE handle, void *user_data, uint16_t type_flags) {
    if (!handle || !user_data) {
        SIM_LOG(TL_ERROR, "invalid arg");
        return -1;
    }
    _setprof_row.flags = type_flags;
    if (at_kit_register_row(handle, _setprof_row) != 1) {
        SIM_LOG(TL_ERROR, "Error registering VSIMSETPROF");
        return 0;
    }
    return 1;
}

int reattach_cmd_vsimsetprof(OVRA_ATP_HANDLE handle, uint8_t end) {
    if (!handle) return -1;
    uint8_t st = ovra_vsim_get_status();
    bool inactive = st == OVRA_VSIM_STATUS_REFUSED || st == OVRA_VSIM_STATUS_DISABLED;
    if (!end) {
        if (inactive) return 1;
        if (!_setprof.timer) {
            if (os_tmr_create_named(&_setprof.timer, "VSIMPR_Tmr", _setprof_timer_cb, nullptr,
                                    _pacing_window_ms, false) != OVRA_OS_SUCCESS)
                SIM_LOG(TL_ERROR, "[%s] Cannot create timer [%d]", __func__, 0);
        }
        if (_setprof.timer) {
            _setprof.active = 1;
            SIM_LOG(TL_LOG, "%s bool_vsimsetprof_activate TRUE", __func__);
        } else {
            atp_unregister_command(handle, _setprof_name);
        }
        return 1;
    }
    SIM_LOG(TL_LOG, "%s END TRUE", __func__);
    _setprof.active = 0;
    if (_setprof.timer) {
        ovra_os_tmr t = _setprof.timer;
        _setprof.timer = nullptr;
        if (ovra_os_tmr_deinit(t) != 0) {
            SIM_LOG(TL_ERROR, "[%s] Cannot deinit timer", __func__);
            return 0;
        }
    }
    if (!inactive) atp_unregister_command(handle, _setprof_name);
    return 1;
}

}  // extern "C"
