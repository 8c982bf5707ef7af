// The #LWM2M update commands and the #LWM2M URCs.
#include "lwm2m/commands/atlwm2m_fota.h"

#include <stdio.h>
#include <string.h>

#include <array>
#include <mutex>

#include "at/engine/at_kit.h"
#include "lwm2m/agent/util/lwm2m_log.h"
#include "lwm2m/commands/atlwm2m_utils.h"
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
constexpr uint32_t kAnswerMs = 10000;
constexpr char kUrcDir[] = "config";
constexpr char kUrcMarker[] = "extUrcEn";

std::mutex _mtx;  // one request at a time
OVRA_LWM2M_HANDLE _handle = nullptr;
bool _urc_dir_ready = false;

void _answers(void *, uint32_t event, uint16_t size, void *payload, void *) {
    if (payload == nullptr) return atlwm2m_exchange_fail();
    atlwm2m_exchange_answer(int(event), payload, size);
}

// Under _mtx: the handle, opened on first use, set to the agent.
bool _select(uint32_t agent) {
    if (_handle == nullptr && ovra_lwm2m_init(&_handle, _answers, nullptr) != 1) {
        _handle = nullptr;
        return false;
    }
    return ovra_lwm2m_agent_config(_handle, agent) == 1;
}

// Sends a request through send, waits for its answer into out and lets take
// read what the request lent before the record goes.
template <class Send, class Take>
bool _exchange(int answer, void *out, size_t size, Send send, Take take) {
    atlwm2m_exchange *x = atlwm2m_exchange_begin(size, {answer});
    if (x == nullptr) return false;
    if (send(x) != 1) {
        atlwm2m_exchange_end(x);
        return false;
    }
    int rc = atlwm2m_exchange_wait(x, kAnswerMs);
    if (rc == 0) return false;  // abandoned: the late answer frees it
    bool ok = rc == 1;
    if (ok) {
        memcpy(out, atlwm2m_exchange_slot(x), size);
        ok = take();
    }
    atlwm2m_exchange_end(x);
    return ok;
}
template <class Send>
bool _exchange(int answer, void *out, size_t size, Send send) {
    return _exchange(answer, out, size, send, [] { return true; });
}

struct CfgRes {
    uint8_t result;
    uint8_t zero[3];
    uint32_t mode;
    uint32_t timeout_action;
};
struct ListRes {
    uint8_t failed;
    void *list;
    uint16_t count;
};
struct StatusRes {
    uint8_t result;
    void *status;
};

void _fotacfg_read(at_cmd &cmd) {
    std::lock_guard lk(_mtx);
    ListRes res{};
    OVRA_LWM2M_FOTA_CFG_ENTRY_T *entries = nullptr, copy[3] = {};
    bool ok = _select(0) && _exchange(
                                kCfgReadRes, &res, sizeof res,
                                [&](atlwm2m_exchange *x) {
                                    entries = static_cast<OVRA_LWM2M_FOTA_CFG_ENTRY_T *>(
                                        atlwm2m_exchange_lend(x, sizeof copy));
                                    return entries ? ovra_lwm2m_fota_cfg_read(_handle, entries, 3) : 0;
                                },
                                [&] {
                                    if (res.failed || res.count > 3 || (res.count && res.list != entries))
                                        return false;
                                    memcpy(copy, entries, sizeof copy);
                                    return true;
                                });
    if (!ok) return cmd.cme(res.failed ? 4 : 3);
    for (uint16_t k = 0; k < res.count; k++)
        cmd.info("#LWM2MFOTACFG: %hu,%u,%u", copy[k].agent, copy[k].mode, copy[k].timeout_action);
    cmd.ok();
}

void _fotacfg(at_cmd &cmd) {
    if (cmd.is_test()) {
        cmd.info("#LWM2MFOTACFG: (0-%d),(0-%d),(0,%d)", 3, 4, 1);
        return cmd.ok();
    }
    if (cmd.is_read()) return _fotacfg_read(cmd);
    if (!cmd.is_set() || !cmd.count_in(2, 3)) return cmd.cme(4);
    int64_t agent = 0, mode = 0, action = 0;
    for (int i = 0; i < cmd.count(); i++)
        if (!cmd.number(i, i == 0 ? &agent : i == 1 ? &mode : &action, 0, 99)) return cmd.cme(3);
    if (agent > 2 || mode > 4 || action > 1) return cmd.cme(4, "Parameters has invalid value");
    std::lock_guard lk(_mtx);
    if (!_select(uint32_t(agent))) return cmd.cme(4);
    OVRA_LWM2M_FOTA_CFG_T cfg{int32_t(mode), int32_t(action)};
    CfgRes res{};
    bool ok = _exchange(kCfgRes, &res, sizeof res,
                        [&](atlwm2m_exchange *) { return ovra_lwm2m_fota_cfg(_handle, &cfg); });
    if (!ok || res.result != 0) return cmd.cme(3);
    cmd.ok();
}

void _fotaack(at_cmd &cmd) {
    if (cmd.is_test()) {
        cmd.info("#LWM2MFOTAACK: (0-%d),(1)", 3);
        return cmd.ok();
    }
    if (!cmd.is_set() || !cmd.count_in(2, 2)) return cmd.cme(4);
    int64_t agent = 0, ack = 0;
    if (!cmd.number(0, &agent, 0, 99) || !cmd.number(1, &ack, 0, 99)) return cmd.cme(3);
    if (agent > 3 || ack != 1) return cmd.cme(4);
    std::lock_guard lk(_mtx);
    if (!_select(uint32_t(agent))) return cmd.cme(4);
    const uint8_t value = 1;
    uint8_t result = 1;
    bool ok = _exchange(kAckRes, &result, 1, [&](atlwm2m_exchange *) { return ovra_lwm2m_fota_ack(_handle, &value); });
    if (!ok || result != 0) return cmd.cme(3);
    cmd.ok();
}

void _fotastate(at_cmd &cmd) {
    if (cmd.is_test()) {
        cmd.info("%s: (0-%d)", "#LWM2MFOTASTATE", 3);
        return cmd.ok();
    }
    if (cmd.is_read()) return cmd.ok();
    if (!cmd.is_set() || !cmd.count_in(1, 1)) return cmd.cme(4);
    int64_t agent = 0;
    if (!cmd.number(0, &agent, 0, 99)) return cmd.cme(3);
    if (agent > 2) return cmd.cme(4);
    std::lock_guard lk(_mtx);
    if (!_select(uint32_t(agent))) return cmd.cme(4);
    StatusRes res{};
    OVRA_LWM2M_FOTA_STATUS_T status{};
    OVRA_LWM2M_FOTA_STATUS_T *lent = nullptr;
    bool ok = _exchange(
        kStatusRes, &res, sizeof res,
        [&](atlwm2m_exchange *x) {
            lent = static_cast<OVRA_LWM2M_FOTA_STATUS_T *>(atlwm2m_exchange_lend(x, sizeof status));
            return lent ? ovra_lwm2m_fota_status(_handle, lent) : 0;
        },
        [&] {
            if (res.result != 0 || res.status != lent) return false;
            status = *lent;
            return true;
        });
    if (!ok) return cmd.cme(3);
    cmd.info("%s: %d,%d,%lld", "#LWM2MFOTASTATE", int(status.external_status), int(status.internal_status),
             static_cast<long long>(status.seconds_left));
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
        if (present < 0) return cmd.cme(3, "Failed detecting the fota extended urc marker file presence");
        cmd.info("%s: %d", "#FOTAURC", present);
        return cmd.ok();
    }
    if (!cmd.is_set() || !cmd.count_in(1, 1)) return cmd.cme(4);
    uint8_t mode = 0;
    if (!cmd.digit(0, &mode, 9)) return cmd.cme(3);
    if (mode > 1) return cmd.cme(3, "Invalid parameters : action");
    std::lock_guard lk(_mtx);
    if (atlwm2m_write_ext_urc(mode) != 0) return cmd.cme(3);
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

}  // namespace

int app_init_LWM2MFOTA(OVRA_ATP_HANDLE handle) {
    return at_kit_register(handle, _commands);
}

int atlwm2m_send_broadcast_ind(int kind, const char *text) {
    if (text == nullptr || strlen(text) > 63) {
        ZAVEL_LOG(2, "Invalid parameter");
        return -1;
    }
    const char *format = kind == 1 ? "#LWM2MRING: \"%s\"" : kind == 2 ? "#LWM2MEND: %s" : kind == 4 ? "#LWM2MINFO: \"GEN\",%s" : nullptr;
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
    if (r == 65535) return _heap_urc(6145, "notify ack", "#LWM2MNFYACK: %hu,%hu,\"/%hu/%hu\",\"%s\"", agent, ssid, o, i, word);
    return _heap_urc(6145, "notify ack", "#LWM2MNFYACK: %hu,%hu,\"/%hu/%hu/%hu\",\"%s\"", agent, ssid, o, i, r, word);
}
