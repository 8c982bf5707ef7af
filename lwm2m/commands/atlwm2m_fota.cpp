// The #LWM2M update commands and the #LWM2M URCs.
#include "lwm2m/commands/atlwm2m_fota.h"

#include <stdio.h>
#include <string.h>

#include <array>

#include "at/engine/at_kit.h"
#include "lwm2m/agent/access/obj_if.h"
#include "lwm2m/agent/util/lwm2m_log.h"
#include "lwm2m/commands/atlwm2m.h"
#include "ovra/ovra_fs.h"
#include "ovra/ovra_lwm2m.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"
#include "platform/efs/efs.h"

namespace {

void _fotacfg(at_cmd &cmd);
void _fotaack(at_cmd &cmd);
void _fotastate(at_cmd &cmd);
void _fotaurc(at_cmd &cmd);

constexpr std::array<at_kit_row, 4> _commands = {{
    {"#LWM2MFOTACFG", 7, _fotacfg},
    {"#LWM2MFOTAACK", 7, _fotaack},
    {"#LWM2MFOTASTATE", 7, _fotastate},
    {"#FOTAURC", 7, _fotaurc},
}};

// Answer events of the requests.
constexpr int kCfgRes = 17, kCfgReadRes = 19, kAckRes = 20, kStatusRes = 21;
constexpr char kUrcDir[] = "config";
constexpr char kUrcMarker[] = "extUrcEn";

bool _urc_dir_ready = false;  // under the module mutex

struct CfgReadRes {
    uint8_t failed;
    void *list;
    uint16_t count;
};
struct StatusRes {
    uint8_t result;
    void *status;
};

void _fotacfg_read(at_cmd &cmd) {
    atlwm2m_sync s(cmd);
    if (!s.held() || !s.open({kCfgReadRes})) return;
    auto *entries =
        static_cast<OVRA_LWM2M_FOTA_CFG_ENTRY_T *>(s.lend(3 * sizeof(OVRA_LWM2M_FOTA_CFG_ENTRY_T)));
    if (entries == nullptr || !s.wait(ovra_lwm2m_fota_cfg_read(s.handle(), entries, 3))) return;
    const auto &r = s.answer<CfgReadRes>();
    if (r.failed) return cmd.cme(cme_code::not_supported);
    if (r.count > 3 || (r.count && r.list != entries)) return s.fail("Unexpected FOTA configuration list");
    for (uint16_t k = 0; k < r.count; k++)
        cmd.info("#LWM2MFOTACFG: %hu,%u,%u", entries[k].agent, entries[k].mode, entries[k].timeout_action);
    cmd.ok();
}

void _fotacfg(at_cmd &cmd) {
    if (cmd.is_test()) {
        cmd.info("#LWM2MFOTACFG: (0-%d),(0-%d),(0,%d)", 3, 4, 1);
        return cmd.ok();
    }
    if (cmd.is_read()) return _fotacfg_read(cmd);
    if (!cmd.is_set() || !cmd.count_in(2, 3)) return cmd.cme(cme_code::not_supported);
    int64_t v[3] = {0, 0, 0};
    for (int i = 0; i < cmd.count(); i++)
        if (!cmd.number(i, &v[i], 0, INT32_MAX)) return cmd.cme(cme_code::not_allowed);
    if (v[0] > 2 || v[1] > 4 || v[2] > 1)
        return cmd.cme(cme_code::not_supported, "Parameters has invalid value");
    if (atlwm2m_reboot_refused(cmd, int(v[0]))) return;
    atlwm2m_sync s(cmd);
    if (!s.held() || !s.open({kCfgRes}, 0, int(v[0]))) return;
    const OVRA_LWM2M_FOTA_CFG_T cfg{int32_t(v[1]), int32_t(v[2])};
    if (s.call(ovra_lwm2m_fota_cfg(s.handle(), &cfg))) cmd.ok();
}

void _fotaack(at_cmd &cmd) {
    if (cmd.is_test()) {
        cmd.info("#LWM2MFOTAACK: (0-%d),(1)", 3);
        return cmd.ok();
    }
    if (!cmd.is_set() || !cmd.count_in(2, 2)) return cmd.cme(cme_code::not_supported);
    int64_t agent = 0, ack = 0;
    if (!cmd.number(0, &agent, 0, INT32_MAX) || !cmd.number(1, &ack, 0, INT32_MAX))
        return cmd.cme(cme_code::not_allowed);
    if (agent > 3 || ack != 1) return cmd.cme(cme_code::not_supported);
    if (atlwm2m_reboot_refused(cmd, int(agent))) return;
    atlwm2m_sync s(cmd);
    if (!s.held() || !s.open({kAckRes}, 0, int(agent))) return;
    const uint8_t value = 1;
    if (s.call(ovra_lwm2m_fota_ack(s.handle(), &value))) cmd.ok();
}

void _fotastate(at_cmd &cmd) {
    if (cmd.is_test()) {
        cmd.info("%s: (0-%d)", "#LWM2MFOTASTATE", 3);
        return cmd.ok();
    }
    if (cmd.is_read()) return cmd.ok();
    if (!cmd.is_set() || !cmd.count_in(1, 1)) return cmd.cme(cme_code::not_supported);
    int64_t agent = 0;
    if (!cmd.number(0, &agent, 0, INT32_MAX)) return cmd.cme(cme_code::not_allowed);
    if (agent > 2) return cmd.cme(cme_code::not_supported);
    if (atlwm2m_reboot_refused(cmd, int(agent))) return;
    atlwm2m_sync s(cmd);
    if (!s.held() || !s.open({kStatusRes}, 0, int(agent))) return;
    auto *status = static_cast<OVRA_LWM2M_FOTA_STATUS_T *>(s.lend(sizeof(OVRA_LWM2M_FOTA_STATUS_T)));
    if (status == nullptr || !s.call(ovra_lwm2m_fota_status(s.handle(), status))) return;
    if (s.answer<StatusRes>().status != status) return s.fail("Unexpected FOTA status record");
    cmd.info("%s: %d,%d,%lld", "#LWM2MFOTASTATE", int(status->external_status), int(status->internal_status),
             static_cast<long long>(status->seconds_left));
    cmd.ok();
}

// "config/extUrcEn": 1 present, 0 absent, -1 the test failed.
int _urc_marker(char *path, size_t size) {
    snprintf(path, size, "/%s/%s", kUrcDir, kUrcMarker);
    OVRA_FS_STAT st{};
    if (ovra_fs_stat(path, &st) == 0) return 1;
    return efs_errno() == EFS_ENOENT ? 0 : -1;
}

// Mode 1 creates the marker, 0 removes it (a missing one fails): 0 or -1.
int atlwm2m_write_ext_urc(int mode) {
    if (!_urc_dir_ready) {
        OVRA_FS_STAT st{};
        if (ovra_fs_stat(kUrcDir, &st) != 0 && efs_mkdir(kUrcDir, 0660) != 0) return -1;
        _urc_dir_ready = true;
    }
    char path[32];
    _urc_marker(path, sizeof path);
    if (mode == 1) return efs_replace(path, "", 0, 0660) == 0 ? 0 : -1;
    return efs_unlink(path) == 0 ? 0 : -1;
}

void _fotaurc(at_cmd &cmd) {
    if (cmd.is_test()) {
        cmd.info("%s: (0,1)", "#FOTAURC");
        return cmd.ok();
    }
    if (cmd.is_read()) {
        char path[32];
        int present = _urc_marker(path, sizeof path);
        if (present < 0)
            return cmd.cme(cme_code::not_allowed,
                           "Failed detecting the fota extended urc marker file presence");
        cmd.info("%s: %d", "#FOTAURC", present);
        return cmd.ok();
    }
    if (!cmd.is_set() || !cmd.count_in(1, 1)) return cmd.cme(cme_code::not_supported);
    uint8_t mode = 0;
    if (!cmd.digit(0, &mode, 9)) return cmd.cme(cme_code::not_allowed);
    if (mode > 1) return cmd.cme(cme_code::not_allowed, "Invalid parameters : action");
    atlwm2m_sync s(cmd);
    if (!s.held()) return;
    if (atlwm2m_write_ext_urc(mode) != 0) return cmd.cme(cme_code::not_allowed);
    cmd.ok();
}

int _broadcast(const char *text) {
    OVRA_ATP_HANDLE atp = nullptr;
    if (ovra_atp_get_atp_handle(&atp) != 1 || atp == nullptr) return 0;
    return ovra_atp_unsolicited_broadcast(atp, text, 0) == 1 ? 1 : 0;
}

// Texts built in a heap buffer of size bytes, dropped when there is none.
template <class... Args>
int _heap_urc(size_t size, const char *what, const char *format, Args... args) {
    auto *text = static_cast<char *>(ovra_os_malloc(size));
    if (text == nullptr) {
        ZAVEL_LOG(2, "Not enough space in HEAP for the %s URC", what);
        return -1;
    }
    snprintf(text, size, format, args...);
    int rc = _broadcast(text);
    ovra_os_free(text);
    return rc;
}

// Monitor (64) and notify-acknowledgement (65) indications of the agents;
// rings, ends and information reach the port through the core's callback.
void _indications(uint32_t event, uint16_t size, const void *payload) {
    if (event == 64 && size >= sizeof(zavel_lwm2m_monitor_ind)) {
        zavel_lwm2m_monitor_ind m;
        memcpy(&m, payload, sizeof m);
        atlwm2m_send_monitor_urc(m.object, m.instance, m.resource, m.resource_instance);
    } else if (event == 65 && size >= sizeof(zavel_lwm2m_nfyack_ind)) {
        zavel_lwm2m_nfyack_ind n;
        memcpy(&n, payload, sizeof n);
        atlwm2m_send_nfyack_urc(n.agent, n.short_server_id, n.object, n.instance, n.resource,
                                n.acknowledged == 1);
    }
}

}  // namespace

int app_init_LWM2MFOTA(OVRA_ATP_HANDLE handle) {
    atlwm2m_set_indication_hook(_indications);
    return at_kit_register(handle, _commands);
}

int atlwm2m_send_broadcast_ind(int kind, const char *text) {
    if (text == nullptr || strlen(text) > 63) {
        ZAVEL_LOG(2, "Invalid parameter");
        return -1;
    }
    const char *format = kind == 1   ? "#LWM2MRING: \"%s\""
                         : kind == 2 ? "#LWM2MEND: %s"
                         : kind == 4 ? "#LWM2MINFO: \"GEN\",%s"
                                     : nullptr;
    if (format == nullptr) {
        ZAVEL_LOG(2, "Unexpected RING code (%d)", kind);
        return -1;
    }
    return _heap_urc(128, "#LWM2M", format, text);
}

int atlwm2m_send_monitor_urc(uint16_t o, uint16_t i, uint16_t r, uint16_t ri) {
    return _heap_urc(6145, "monitor", "#LWM2MMON: UPD,\"/%d/%d/%d/%d\"", o, i, r, ri);
}

int atlwm2m_send_nfyack_urc(uint16_t agent, uint16_t ssid, uint16_t o, uint16_t i, uint16_t r, bool acked) {
    const char *word = acked ? "ACK" : "NACK";
    if (r == 65535)
        return _heap_urc(6145, "notify ack", "#LWM2MNFYACK: %hu,%hu,\"/%hu/%hu\",\"%s\"", agent, ssid, o, i,
                         word);
    return _heap_urc(6145, "notify ack", "#LWM2MNFYACK: %hu,%hu,\"/%hu/%hu/%hu\",\"%s\"", agent, ssid, o, i,
                     r, word);
}
