// #LWM2MSKIP, #LWM2MINJKEYS, +ODIS and #LWM2MCOAPACK: start-up markers,
// credentials, identity texts and the CoAP acknowledgement setting.
#include <stdio.h>
#include <string.h>

#include <condition_variable>
#include <mutex>

#include "lwm2m/agent/config/carrier_names.h"
#include "lwm2m/agent/spine/app_events.h"
#include "lwm2m/commands/atlwm2m.h"
#include "lwm2m/commands/atlwm2m_internal.h"
#include "lwm2m/commands/atlwm2m_values.h"
#include "lwm2m/core/coap/coap_ack_mode.h"
#include "ovra/ovra_nv.h"
#include "ovra/ovra_os.h"
#include "platform/efs/efs.h"

namespace {

constexpr int kInjkeysRes = 22, kOdisRes = 23;
constexpr char kDontStart[] = "lwm2m_dont_start";
constexpr size_t kText = 65;  // an identity text: 64 characters and the terminator
constexpr uint32_t kNvIdentity = 50155, kNvDevice = 50200;

bool _exists(const char *path) {
    struct efs_stat st {};
    return efs_stat(path, &st) == 0;
}

void _skip_path(int agent, char (&path)[64]) {
    snprintf(path, sizeof path, "/%s/%s/%s", "lwm2m", zavel_lwm2m_carrier_config_get_carrier_name(agent),
             "lwm2m_skip");
}

// One agent's marker: created (action 1) or removed (0). false on failure.
bool _update_agent_skip(int agent, int action, bool *changed) {
    char path[64];
    _skip_path(agent, path);
    const bool present = _exists(path);
    if (action == 1 && !present) {
        char dir[48];
        snprintf(dir, sizeof dir, "/%s/%s", "lwm2m", zavel_lwm2m_carrier_config_get_carrier_name(agent));
        efs_mkdir("/lwm2m", 0755);
        efs_mkdir(dir, 0755);
        if (efs_replace(path, "", 0, 0644) != 0) {
            ATLWM2M_LOG(TL_ERROR, "Failed creating the SKIP file");
            return false;
        }
        *changed = true;
    } else if (action == 0 && present) {
        if (efs_unlink(path) != 0) {
            ATLWM2M_LOG(TL_ERROR, "Failed removing the SKIP file");
            return false;
        }
        *changed = true;
    }
    return true;
}

bool _update_skip_file(int action, unsigned mask, bool *changed) {
    if (_exists(kDontStart) && efs_unlink(kDontStart) != 0)
        ATLWM2M_LOG(TL_ERROR, "Failed removing %s", kDontStart);
    bool any = false;
    for (int i = 0; i < ATLWM2M_AGENTS; ++i)
        if ((mask & (1u << i)) && _update_agent_skip(i, action, changed)) any = true;
    if (!any) ATLWM2M_LOG(TL_ERROR, "Failed updating skip information for agent mask 0x%x", mask);
    return any;
}

// ---- NV items, synchronously ----

struct NvWait {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    uint32_t result = 0;
};

void _nv_event(OVRA_NV_HANDLE, uint32_t event, uint16_t, void *data, void *user) {
    auto *w = static_cast<NvWait *>(user);
    std::lock_guard g(w->m);
    if (data && event == OVRA_NV_EVENT_READ) w->result = static_cast<OVRA_NV_READ_EVENT *>(data)->result;
    if (data && event == OVRA_NV_EVENT_WRITE) w->result = static_cast<OVRA_NV_WRITE_EVENT *>(data)->result;
    w->done = true;
    w->cv.notify_all();
}

class NvItems {
   public:
    NvItems() {
        if (ovra_nv_init(&nv_, _nv_event, &wait_) != 1) nv_ = nullptr;
    }
    ~NvItems() {
        if (nv_) ovra_nv_deinit(nv_);
    }
    bool open() const { return nv_ != nullptr; }
    // Reads the item whole into buf (its size at most cap): its size, 0 on failure.
    uint32_t read(uint32_t item, void *buf, uint32_t cap) {
        const uint32_t size = nv_ ? ovra_nv_item_lookup(nv_, item) : 0;
        if (size == 0 || size > cap) return 0;
        return finish(ovra_nv_read(nv_, item, size, buf)) ? size : 0;
    }
    bool write(uint32_t item, const void *data, uint32_t size) {
        return nv_ && finish(ovra_nv_write_req(nv_, item, size, data));
    }

   private:
    bool finish(int rc) {
        std::unique_lock lk(wait_.m);
        if (rc != 1) return false;
        // Each chunk ends by itself within 10 s of kernel time.
        wait_.cv.wait(lk, [this] { return wait_.done; });
        wait_.done = false;
        return wait_.result == 1;
    }
    OVRA_NV_HANDLE nv_ = nullptr;
    NvWait wait_;
};

// The identity texts written directly: both items, or neither.
bool _odis_direct(int index, const char (&texts)[4][kText]) {
    NvItems nv;
    uint8_t identity[8 * kText] = {}, device[12 * kText] = {};
    const uint32_t ni = nv.open() ? nv.read(kNvIdentity, identity, sizeof identity) : 0;
    const uint32_t nd = ni ? nv.read(kNvDevice, device, sizeof device) : 0;
    if (ni < 2 * kText || nd < 6 * kText || index < 0 || index > 1) {
        ATLWM2M_LOG(TL_ERROR, "Failed managing Odis change request");
        return false;
    }
    uint8_t old_identity[sizeof identity];
    memcpy(old_identity, identity, ni);
    memcpy(identity + size_t(index) * kText, texts[0], kText);
    for (int i = 0; i < 3; ++i) memcpy(device + size_t(index + 2 * i) * kText, texts[i + 1], kText);
    const bool first = nv.write(kNvIdentity, identity, ni);
    const bool second = first && nv.write(kNvDevice, device, nd);
    if (first && !second && !nv.write(kNvIdentity, old_identity, ni))
        ATLWM2M_LOG(TL_ERROR, "Failed restoring nv item %u", unsigned(kNvIdentity));
    if (!second) ATLWM2M_LOG(TL_ERROR, "Failed saving nv items: %d %d", int(first), int(second));
    return second;
}

void _odis_read(at_cmd &cmd) {
    NvItems nv;
    char device[12 * kText] = {};
    if (!nv.open() || nv.read(kNvDevice, device, sizeof device) < 6 * kText)
        return cmd.cme(cme_code::not_allowed, "NV item unreadable");
    // The texts may lack their terminator: at most 64 characters each.
    for (int i = 0; i < 2; ++i)
        cmd.info("+ODIS: %d,\"%.64s\",\"%.64s\",\"%.64s\"", i, device + size_t(i) * kText,
                 device + size_t(i + 2) * kText, device + size_t(i + 4) * kText);
    cmd.ok();
}

// The agent's answer to the four texts; false sends the command to the
// direct write.
bool _odis_by_agent(at_cmd &cmd, int index, const char (&texts)[4][kText]) {
    atlwm2m_sync s(cmd);
    if (!s.held()) return true;  // answered
    s.silent();
    bool ok = true;
    for (int i = 0; i < 4 && ok; ++i) ok = ovra_lwm2m_odis_config(s.handle(), uint32_t(i), texts[i]) == 1;
    ok = ok && s.open({kOdisRes}) && s.call(ovra_lwm2m_odis_set(s.handle(), uint8_t(index)));
    ovra_lwm2m_odis_reset(s.handle());
    if (ok) cmd.ok();
    return ok;
}

}  // namespace

// ---- #LWM2MSKIP ----

void atlwm2m_skip(at_cmd &cmd) {
    if (!cmd.valid()) return cmd.cme(cme_code::not_allowed, "Invalid atpHandle");
    if (cmd.is_test()) {
        cmd.info("#LWM2MSKIP: (0,%d),(1-%X),(0,%d)", 1, 0xFF, 1);
        return cmd.ok();
    }
    if (cmd.is_read()) {
        unsigned mask = 0;
        const bool none = _exists(kDontStart);
        for (int i = 0; i <= 4; ++i) {
            char path[64];
            _skip_path(i, path);
            if (none || _exists(path)) mask |= 1u << i;
        }
        cmd.info("#LWM2MSKIP: %d,%X", mask ? 1 : 0, mask);
        return cmd.ok();
    }
    if (!cmd.is_set()) return cmd.cme(cme_code::not_supported, "***** DEFAULT *****");
    if (!cmd.count_in(1, 3)) return cmd.cme(cme_code::not_supported, "Parameter number mismatch");
    if (cmd.count() > 1 && !cmd.has(1) && !cmd.has(2))
        return cmd.cme(cme_code::not_allowed, "empty parameters");
    int64_t action = 0, mask = 0xFF, restart = 1;
    const bool restart_given = cmd.has(2);
    if (!atlwm2m_param_value(cmd, 0, 1, 1, &action) ||
        (cmd.has(1) && !atlwm2m_param_value(cmd, 1, 2, 2, &mask)) ||
        (restart_given && !atlwm2m_param_value(cmd, 2, 1, 1, &restart)))
        return cmd.cme(cme_code::not_allowed);
    if (action > 1 || mask < 1 || mask > 0xFF || restart > 1) {
        ATLWM2M_LOG(TL_ERROR, "Invalid parameters : action %d, agent mask 0x%x, rst %d", int(action),
                    unsigned(mask), int(restart));
        return cmd.cme(cme_code::not_allowed);
    }
    if (!atlwm2m_lock()) return cmd.cme(cme_code::not_allowed, "Failed getting the mutex");
    bool changed = false;
    const bool ok = _update_skip_file(int(action), unsigned(mask), &changed);
    atlwm2m_unlock();
    if (!ok) return cmd.cme(cme_code::not_allowed);
    cmd.ok();
    if ((!restart_given && changed) || (restart_given && restart == 1)) atlwm2m_reboot_module();
}

// ---- #LWM2MINJKEYS ----

namespace {

// The key record of mode 1 from its 3 or 5 parameters.
bool _fill_keys_create(at_cmd &cmd, OVRA_LWM2M_KEYS_T *k) {
    size_t ep = 0, id = 0, key = 0;
    if (cmd.count() == 3)
        return atlwm2m_unquote(cmd.item(2), k->endpoint, sizeof k->endpoint, &ep) && ep >= 1;
    if (cmd.count() != 5) return false;
    return atlwm2m_unquote(cmd.item(2), k->endpoint, sizeof k->endpoint, &ep) &&
           atlwm2m_unquote(cmd.item(3), k->identity, sizeof k->identity, &id) && id >= 1 &&
           atlwm2m_unquote(cmd.item(4), k->key, sizeof k->key, &key) && key >= 1;
}

}  // namespace

void atlwm2m_injkeys(at_cmd &cmd) {
    if (!cmd.valid()) return cmd.error("Invalid atpHandle");
    if (cmd.is_read() || cmd.is_test()) return cmd.ok();
    if (!cmd.is_set()) return cmd.error("***** DEFAULT *****");
    int64_t agent = 0, mode = 0;
    if (!cmd.count_in(2, 5) || !atlwm2m_param_value(cmd, 0, 1, 1, &agent) || agent > 3 ||
        !atlwm2m_param_value(cmd, 1, 1, 1, &mode) || mode > 3)
        return cmd.error("bad parameters");
    static constexpr uint8_t kOperation[] = {3, 0, 1, 2};
    // The texts stay off the log; the record is wiped once answered.
    OVRA_LWM2M_KEYS_T keys{};
    if (mode == 1 && !_fill_keys_create(cmd, &keys)) {
        memset(&keys, 0, sizeof keys);
        return cmd.error("bad key parameters");
    }
    atlwm2m_sync s(cmd);
    s.plain_error();
    auto *lent = s.held() && s.open({kInjkeysRes}, 0, int(agent))
                     ? static_cast<OVRA_LWM2M_KEYS_T *>(s.lend(sizeof keys))
                     : nullptr;
    if (lent) memcpy(lent, &keys, sizeof keys);
    memset(&keys, 0, sizeof keys);
    if (lent == nullptr) return;
    const bool ok = s.call(ovra_lwm2m_injkeys(s.handle(), kOperation[mode], lent));
    if (ok) {
        memset(lent, 0, sizeof *lent);
        cmd.ok();
    }
}

// ---- +ODIS ----

void atlwm2m_odis(at_cmd &cmd) {
    if (!cmd.valid()) return cmd.cme(cme_code::not_allowed, "Invalid atpHandle");
    if (cmd.is_test()) {
        cmd.info("+ODIS: (0,1),%d,%d,%d,%d", 64, 64, 64, 64);
        return cmd.ok();
    }
    if (cmd.is_read()) return _odis_read(cmd);
    if (!cmd.is_set()) return cmd.cme(cme_code::not_supported, "***** DEFAULT *****");
    if (!cmd.count_in(5, 5)) return cmd.cme(cme_code::not_supported, "Parameter number mismatch");
    int64_t index = 0;
    char texts[4][kText] = {};
    bool ok = atlwm2m_param_value(cmd, 0, 0, 1, &index) && index >= 0 && index <= 1;
    for (int i = 0; i < 4 && ok; ++i)
        ok = strlen(cmd.item(i + 1)) <= kText - 1 && atlwm2m_unquote(cmd.item(i + 1), texts[i], kText);
    if (!ok) return cmd.cme(cme_code::not_allowed, "Invalid Odis parameters format");
    if (_odis_by_agent(cmd, int(index), texts)) return;
    ATLWM2M_LOG(TL_ERROR, "Fallback to Odis direct Nv write");
    if (!atlwm2m_lock()) return cmd.cme(cme_code::not_allowed, "Failed getting the mutex");
    const bool written = _odis_direct(int(index), texts);
    atlwm2m_unlock();
    if (written) return cmd.ok();
    cmd.cme(cme_code::not_allowed);
}

// ---- #LWM2MCOAPACK ----

void atlwm2m_coapack(at_cmd &cmd) {
    if (!cmd.valid()) return cmd.error("Invalid atpHandle");
    if (cmd.is_test()) return cmd.ok();
    if (cmd.is_read()) {
        uint32_t v = 0;
        coap_get_ack_mode(&v);
        cmd.info("%s: %d", cmd.name(), int(v));
        return cmd.ok();
    }
    int64_t v = 0;
    if (!cmd.is_set() || !cmd.has(0) || !atlwm2m_param_value(cmd, 0, 1, 10, &v) || v < 1 ||
        v > int64_t(UINT32_MAX))
        return cmd.error("value below 1");
    coap_set_ack_mode(uint32_t(v));
    cmd.ok();
}
