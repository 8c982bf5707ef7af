// Module atplus: flow control (+IFC) and the port bit rate (+IPR).
#include <cstdio>
#include <cstring>
#include <string>

#include "at/commands/at_modules.h"
#include "at/engine/at_kit.h"
#include "at/commands/atp_profile.h"
#include "at/engine/atp_config.h"
#include "at/engine/atp_routing.h"
#include "at/serial/hw_asc.h"
#include "at/serial/vsd.h"
#include "ovra/ovra_fs.h"
#include "ovra/ovra_trace.h"

namespace {

void _ifc_handler(at_cmd &cmd);
void _ipr_handler(at_cmd &cmd);

constexpr uint16_t _type_flags = 7;
constexpr at_kit_row _commands[] = {
    {"+IFC", _type_flags, _ifc_handler},
    {"+IPR", _type_flags, _ipr_handler},
};
constexpr const char *_ipr_param = "pIPRset";
constexpr uint8_t _ipr_default_code = 11; /* 115200 */
constexpr size_t _ipr_text_max = 7;

#define LOCAL_LOG(...) ovra_trace_emit("atplus", __LINE__, TC_GENERIC, TL_ERROR, __VA_ARGS__)

bool _is_uart(uint8_t port_id) {
    return tal_port_is_uart(port_id, nullptr) == 1;
}

// ---- +IFC ----

void _ifc_handler(at_cmd &cmd) {
    OVRA_ATP_HANDLE handle = cmd.handle();
    const uint16_t instance = cmd.instance();
    AtpInputParams *p = cmd.params();
    if (!p) {
        cmd.cme(cme_code::not_supported);
        return;
    }
    switch (p->type) {
        case OVRA_ATP_SET: {
            if (p->item_count != 2) {
                LOCAL_LOG("[%s]: parameter number mismatch: (%d)", p->command_name, p->item_count);
                break;
            }
            int va = -1, vb = -1;
            const bool digits = cmd.digit(0, &va, 9) && cmd.digit(1, &vb, 9);
            if (!digits) va = vb = -1;
            if (!digits || va != vb || (va != 0 && va != 2)) {
                LOCAL_LOG("[%s]: parameters values not supported: (%d,%d)", p->command_name, va, vb);
                break;
            }
            const uint8_t k = va == 2 ? 3 : 0;
            if (ovra_atp_at_command_conf(handle, instance, "&K", 1, static_cast<int>(k)) != 1 ||
                ovra_atp_profile_param_set(handle, instance, "nKset", &k, 1) != 1)
                break;
            cmd.ok();
            return;
        }
        case OVRA_ATP_READ: {
            uint8_t k = 0;
            ovra_atp_get_flow_cfg(handle, instance, nullptr, &k);
            cmd.info("%s", k == 3 ? "+IFC: 2,2" : "+IFC: 0,0");
            cmd.ok();
            return;
        }
        case OVRA_ATP_TEST:
            cmd.info("+IFC: (0,2),(0,2)");
            cmd.ok();
            return;
        default:
            break;
    }
    cmd.cme(cme_code::not_supported);
}

// ---- +IPR ----

// 0 on success, else the +CME code.
int _ipr_set(OVRA_ATP_HANDLE handle, uint16_t instance, const AtpInputParams *p) {
    const char *name = p->command_name;
    if (p->item_count != 1) return 277;
    uint8_t at_port = 0, port_id = 0;
    if (ovra_atp_get_port_map(handle, instance, &at_port, &port_id) != 1) {
        LOCAL_LOG("[%s] invalid AT instance [%d]", name, instance);
        return 3;
    }
    const char *t = p->items[0];
    int64_t rate = 0;
    if (std::strlen(t) > _ipr_text_max || at_kit_parse_number(t, 0, UINT32_MAX, &rate)) {
        LOCAL_LOG("[%s] invalid parameters value", name);
        return 3;
    }
    const uint8_t code = atp_ipr_code_of_rate(static_cast<uint32_t>(rate));
    if (code == 0) {
        LOCAL_LOG("[%s] invalid bitrate", name);
        return 3;
    }
    const bool uart = _is_uart(port_id);
    if (!HW_ASC_BitrateSupported(uart ? static_cast<uint8_t>(port_id - 1) : 0, code)) {
        LOCAL_LOG("[%s] unsupported bitrate", name);
        return 3;
    }
    if (uart) {
        uint8_t current = 0;
        if (VSD_Ioctl(at_port, HW_ASC_IOCTL_GET_BITRATE, 0, &current) != 0)
            LOCAL_LOG("[%s] Unable to get current bitrate", name);
        if (current != code && ovra_atp_set_baudrate(handle, instance, code) != 1) {
            LOCAL_LOG("[%s] VSD_ConfigProgram failure", name);
            return 3;
        }
    }
    if (ovra_atp_profile_param_set(handle, instance, _ipr_param, &code, 1) != 1) {
        LOCAL_LOG("[%s] ovra_atp_profile_param_set failure", name);
        return 3;
    }
    // The rate is also kept in the active stored profile, so that the port
    // comes up with it after a reboot.
    uint8_t active = 0;
    if (ovra_atp_get_active_profile(handle, instance, &active) != 1 || (active & 0x7F) > 1) active = 0;
    if (atp_profile_save(handle, instance, _ipr_param, static_cast<uint8_t>(active & 0x7F)) != 1) {
        LOCAL_LOG("[%s] profile save failure", name);
        return 3;
    }
    return 0;
}

int _ipr_read(at_cmd &cmd, const char *name) {
    OVRA_ATP_HANDLE handle = cmd.handle();
    const uint16_t instance = cmd.instance();
    uint8_t at_port = 0, port_id = 0;
    if (ovra_atp_get_port_map(handle, instance, &at_port, &port_id) != 1) return 3;
    uint8_t code = 0;
    if (_is_uart(port_id)) {
        if (VSD_Ioctl(at_port, HW_ASC_IOCTL_GET_BITRATE, 0, &code) != 0) {
            LOCAL_LOG("[%s] unable to get bitrate", name);
            return 3;
        }
    } else if (ovra_atp_profile_param_get(handle, instance, _ipr_param, &code, 1) != 1) {
        LOCAL_LOG("[%s] unable to read saved baudrate", name);
        return 3;
    }
    const uint32_t rate = atp_ipr_rate_of_code(code);
    if (rate == 0) {
        LOCAL_LOG("[%s] invalid bitrate", name);
        return 3;
    }
    cmd.info("+IPR: %u", rate);
    return 0;
}

int _ipr_test(at_cmd &cmd, const char *name) {
    const uint16_t instance = cmd.instance();
    const uint8_t uart = instance < 2 ? static_cast<uint8_t>(instance) : 0;
    std::string list;
    for (uint8_t code = 2; code <= 19; ++code) {
        if (!HW_ASC_BitrateSupported(uart, code)) continue;
        list += list.empty() ? "(" : ",";
        list += std::to_string(atp_ipr_rate_of_code(code));
    }
    if (list.empty()) {
        LOCAL_LOG("[%s] unable to find supported bitrates", name);
        return 3;
    }
    cmd.info("+IPR: %s)", list.c_str());
    return 0;
}

void _ipr_handler(at_cmd &cmd) {
    OVRA_ATP_HANDLE handle = cmd.handle();
    const uint16_t instance = cmd.instance();
    AtpInputParams *p = cmd.params();
    int err = 4;
    if (p) {
        switch (p->type) {
            case OVRA_ATP_SET:
                err = _ipr_set(handle, instance, p);
                break;
            case OVRA_ATP_RAW:
                err = 277;
                break; /* "+IPR=" carries no parameter */
            case OVRA_ATP_READ:
                err = _ipr_read(cmd, p->command_name);
                break;
            case OVRA_ATP_TEST:
                err = _ipr_test(cmd, p->command_name);
                break;
            default:
                break;
        }
    }
    if (err)
        cmd.cme(static_cast<uint16_t>(err));
    else
        cmd.ok();
}

// Start-up of "pIPRset": the legacy file of an older firmware when no stored
// profile exists yet, then the stored rate into every UART.
void _ipr_startup(OVRA_ATP_HANDLE handle) {
    uint8_t legacy[10] = {};
    bool have_legacy = false;
    OVRA_FS_STAT st;
    if (ovra_fs_stat(ATP_PROFILE_DIR "/pIPRset_00", &st) != 0) {
        LOCAL_LOG("%s: %s does not exist: load legacy IPRCFG", __func__, "pIPRset_00");
        have_legacy = ovra_atp_read_iprcfg(handle, sizeof(legacy), legacy) == 1;
        if (!have_legacy) LOCAL_LOG("%s: unable to load legacy IPRCFG", __func__);
    }
    uint8_t def = _ipr_default_code;
    for (uint16_t i = 0; i < OVRA_ATP_INSTANCES; ++i) {
        uint8_t at_port = 0, port_id = 0, code = 0;
        if (ovra_atp_get_port_map(handle, i, &at_port, &port_id) != 1 || !_is_uart(port_id)) continue;
        if (VSD_Ioctl(at_port, HW_ASC_IOCTL_GET_BITRATE, 0, &code) == 0 && atp_ipr_rate_of_code(code))
            def = code;
        break;
    }
    if (ovra_atp_profile_param_register(handle, _ipr_param, 1, &def, 1) != 1)
        LOCAL_LOG("%s: %s param register ERROR", __func__, _ipr_param);
    for (uint16_t i = 0; i < OVRA_ATP_INSTANCES && have_legacy; ++i) {
        uint8_t port_id = 0;
        if (ovra_atp_get_port_map(handle, i, nullptr, &port_id) != 1 || !_is_uart(port_id)) continue;
        for (uint8_t profile = 0; profile < 2; ++profile) {
            const uint8_t code = legacy[5 * profile + i];
            if (!code) continue;
            if (ovra_atp_profile_param_set(handle, i, _ipr_param, &code, 1) != 1)
                LOCAL_LOG("%s: [legacy IPRCFG] unable to set baudrate param", __func__);
            else if (atp_profile_save(handle, i, _ipr_param, profile) != 1)
                LOCAL_LOG("%s: [legacy IPRCFG] unable to store baudrate param", __func__);
        }
        uint8_t active = 0;
        if (ovra_atp_get_active_profile(handle, i, &active) != 1 || (active & 0x7F) > 1) active = 0;
        const uint8_t code = legacy[5 * (active & 0x7F) + i];
        if (code) ovra_atp_profile_param_set(handle, i, _ipr_param, &code, 1);
    }
    for (uint16_t i = 0; i < OVRA_ATP_INSTANCES; ++i) {
        uint8_t port_id = 0, code = 0;
        if (ovra_atp_get_port_map(handle, i, nullptr, &port_id) != 1 || !_is_uart(port_id)) continue;
        if (ovra_atp_profile_param_get(handle, i, _ipr_param, &code, 1) != 1 || code < 2 || code > 19)
            continue;
        if (ovra_atp_set_baudrate(handle, i, code) != 1)
            LOCAL_LOG("%s: bit rate of instance %d not set", __func__, i);
    }
}

}  // namespace

extern "C" int app_init_atplus(OVRA_ATP_HANDLE handle) {
    int ok = at_kit_register_each(handle, _commands);
    _ipr_startup(handle);
    return ok;
}
