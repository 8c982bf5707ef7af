// Remote SIM profile switch: the D01 message (checked field by field), the
// shadow APN, the switch through the virtual-SIM engine, the registration
// watch with its switch and guard timers, and the rollback.
#include "net/sim/sim_remote.h"

#include "net/sim/d01_parse.h"

#include <stdio.h>
#include <string.h>

#include <mutex>
#include <string_view>

#include "net/sim/sim_internal.h"
#include "net/sim/vsim.h"
#include "ovra/ovra_atp.h"
#include "ovra/ovra_net.h"
#include "ovra/ovra_pdp.h"
#include "ovra/ovra_sys.h"
#include "runtime/os/os_named.h"

namespace {

constexpr uint32_t _guard_ms = 60000;
constexpr uint32_t _check_wait_ms = 2000;
constexpr uint32_t _end_task_stack = 10240;
constexpr uint32_t _end_task_prio = 222;

struct {
    bool active = false;
    uint8_t rollback_allowed = 0;
    uint8_t ongoing = 0;
    uint8_t prev_selection = 0xFF;
    uint8_t was_virtual = 0;
    uint8_t saved_cid = 0;
    uint8_t last_reg = 0;
    ovra_os_tmr guard = nullptr;
    ovra_os_tmr switch_tmr = nullptr;
    ovra_os_task end_task = nullptr;
    bool net_registered = false;
    char saved_apn[VSIM_APN_MAX + 1] = {};
    vsim_shadow_record shadow{};
    int shadow_rc = -3;  // what the shadow read before the switch gave
} _s;
std::recursive_mutex _mtx;

void _urc(const char *text) {
    OVRA_ATP_HANDLE h = nullptr;
    if (ovra_atp_get_atp_handle(&h) != 1 || !h) {
        SIM_LOG(TL_ERROR, "ATP handle not retrieved %d", 0);
        return;
    }
    if (ovra_atp_unsolicited_broadcast(h, text, 0) != 1) SIM_LOG(TL_ERROR, "SIM URC %d", 0);
}

void _end_switch() {
    std::lock_guard lk(_mtx);
    _s.ongoing = 0;
    if (!_s.active) return;
    _urc("SIMSWITCH: end");
    _s.active = false;
}

void _net_cb(void *, uint32_t event, uint16_t, void *data, void *);

int _remote_deinit() {
    std::lock_guard lk(_mtx);
    int ok = 1;
    if (_s.net_registered) {
        int rc = ovra_net_utils_unregister_cb(_net_cb);
        if (rc != 1) {
            SIM_LOG(TL_ERROR, "NET callback unregister %d", rc);
            return 0;
        }
        _s.net_registered = false;
        rc = ovra_net_utils_deinit();
        if (rc != 1) {
            SIM_LOG(TL_ERROR, "NET deinit %d", rc);
            ok = 0;
        }
    }
    if (_s.switch_tmr) {
        if (ovra_utility_delete(OVRA_UTIL_DEL_TMR, reinterpret_cast<void **>(&_s.switch_tmr)) != 1) {
            SIM_LOG(TL_ERROR, "TMR stop %d", 0);
            ok = 0;
        }
    }
    return ok;
}

void _restore_shadow() {
    if (_s.shadow_rc == 1) {
        if (vsim_shadow_file(1, &_s.shadow) != 1) SIM_LOG(TL_ERROR, "shadow restore failed");
    } else if (!sim_file_remove(VSIM_SHADOW_FILE)) {
        SIM_LOG(TL_ERROR, "shadow restore failed");
    }
}

void _check_task(void *) {
    bool registered = sim_remote_reg_status() == 1;
    if (registered) {
        _urc("SIMSWITCH: SIM registered");
    } else {
        SIM_LOG(TL_LOG, "SIM NOT registered");
        _urc("SIMSWITCH: SIM NOT registered");
        std::unique_lock lk(_mtx);
        if (_s.rollback_allowed && _s.prev_selection != 0xFF) {
            _remote_deinit();
            _s.active = false;
            if (_s.guard) ovra_utility_delete(OVRA_UTIL_DEL_TMR, reinterpret_cast<void **>(&_s.guard));
            _s.ongoing = 0;
            _restore_shadow();
            char apn[VSIM_APN_MAX + 1];
            memcpy(apn, _s.saved_apn, sizeof apn);
            uint8_t prev = _s.prev_selection, cid = _s.saved_cid;
            lk.unlock();
            if (sim_remote_activation(prev, 0, cid, apn) != 1) SIM_LOG(TL_ERROR, "rollback failed");
        } else {
            SIM_LOG(TL_ERROR, "rollback not possible, last status unknown");
        }
    }
    if (_remote_deinit() != 1) SIM_LOG(TL_ERROR, "remote deinit failed");
    {
        // Without a guard timer nothing else ends the switch.
        std::lock_guard lk(_mtx);
        if (!_s.guard && _s.ongoing) _end_switch();
    }
}

// Switch timer expiry, or the registration came early.
void _switch_end(ovra_os_tmr t, void *) {
    std::lock_guard lk(_mtx);
    if (t && t != _s.switch_tmr) {
        SIM_LOG(TL_ERROR, "TMR handle not matching");
        return;
    }
    if (_s.end_task) {
        uint32_t state = 0;
        if (ovra_os_taskGetItem(_s.end_task, 10, &state, sizeof state) == 0 && state == 1) {
            ovra_os_utils_task_delete(_s.end_task);
            _s.end_task = nullptr;
        } else {
            SIM_LOG(TL_ERROR, "end TASK state not retrieved");
        }
    }
    if (!_s.end_task && os_task_create(&_s.end_task,
                                       {{OVRA_OS_ATTR_NAME, "sim_remote_endTask"},
                                        {OVRA_OS_TASK_ATTR_STACK_SIZE, _end_task_stack},
                                        {OVRA_OS_TASK_ATTR_PRIORITY, _end_task_prio},
                                        {OVRA_OS_TASK_ATTR_PREEMPTION, _end_task_prio},
                                        {OVRA_OS_TASK_ATTR_AUTO_START, 1}},
                                       _check_task, nullptr) != OVRA_OS_SUCCESS)
        SIM_LOG(TL_ERROR, "unable to end task");
    if (_s.switch_tmr &&
        ovra_utility_delete(OVRA_UTIL_DEL_TMR, reinterpret_cast<void **>(&_s.switch_tmr)) != 1)
        SIM_LOG(TL_ERROR, "TMR stop");
}

void _guard_end(ovra_os_tmr t, void *) {
    {
        std::lock_guard lk(_mtx);
        if (t != _s.guard) {
            SIM_LOG(TL_ERROR, "TMR handle not matching");
            return;
        }
        if (ovra_utility_delete(OVRA_UTIL_DEL_TMR, reinterpret_cast<void **>(&_s.guard)) != 1)
            SIM_LOG(TL_ERROR, "TMR guard stop");
    }
    _end_switch();
}

void _net_cb(void *, uint32_t event, uint16_t, void *data, void *) {
    if (event != OVRA_NET_REG_STATUS_IND || !data) {
        SIM_LOG(TL_LOG, "NET Unexpected event %d for handler %p", int(event), data);
        return;
    }
    auto *r = static_cast<const OVRA_NET_REG_STATUS *>(data);
    if (r->error != 0) return;
    SIM_LOG(TL_LOG, "OVRA_NET_REG_STATUS_IND got %d", r->reg_status);
    std::lock_guard lk(_mtx);
    bool registered = r->reg_status == 1 || r->reg_status == 5;
    if (registered && _s.last_reg == 2 && _s.switch_tmr)
        _switch_end(nullptr, nullptr);
    else if (!registered)
        SIM_LOG(TL_LOG, "SIM NOT registered yet");
    _s.last_reg = r->reg_status;
}

}  // namespace

extern "C" {

int sim_remote_apn_get(uint8_t cid, char *buffer) {
    if (!buffer) return 0;
    OVRA_PDP_HANDLE pdp = nullptr;
    int rc = ovra_pdp_init(&pdp, nullptr, nullptr);
    if (rc != 1) {
        SIM_LOG(TL_ERROR, "pdp init %d", rc);
        return 0;
    }
    rc = ovra_pdp_APN_get(pdp, cid, buffer, VSIM_APN_MAX + 1);
    if (rc != 1) SIM_LOG(TL_ERROR, "APN get %d", rc);
    int d = ovra_pdp_deinit(pdp);
    if (d != 1) SIM_LOG(TL_ERROR, "pdp deinit %d", d);
    return rc == 1 ? 1 : 0;
}

int sim_remote_apn_set(uint8_t cid, const char *apn, uint8_t save) {
    if (!apn || strlen(apn) > VSIM_APN_MAX) {
        SIM_LOG(TL_ERROR, "Got too long APN");
        return 0;
    }
    if (save) {
        std::lock_guard lk(_mtx);
        char old[VSIM_APN_MAX + 1] = {};
        if (sim_remote_apn_get(cid, old) != 1) return 0;
        memcpy(_s.saved_apn, old, sizeof old);
        _s.saved_cid = cid;
    }
    OVRA_PDP_HANDLE pdp = nullptr;
    int rc = ovra_pdp_init(&pdp, nullptr, nullptr);
    if (rc != 1) {
        SIM_LOG(TL_ERROR, "pdp init %d", rc);
        return 0;
    }
    rc = ovra_pdp_APN_set(pdp, cid, apn);
    if (rc != 1) SIM_LOG(TL_ERROR, "APN set %d", rc);
    int d = ovra_pdp_deinit(pdp);
    if (d != 1) SIM_LOG(TL_ERROR, "pdp deinit %d", d);
    return rc == 1 ? 1 : 0;
}

int sim_remote_reg_status(void) {
    OVRA_NET_REG_STATUS st{};
    int rc = ovra_net_utils_get_reg_status(&st);
    if (rc != 1) {
        SIM_LOG(TL_ERROR, "Unable to retrieve reg status: ovra res %d, err %d", rc, st.error);
        return 0;
    }
    std::lock_guard lk(_mtx);
    _s.last_reg = st.reg_status;
    return st.reg_status == 1 || st.reg_status == 5 ? 1 : 0;
}

int sim_remote_shadow_manage(uint8_t shadow, uint8_t cid) {
    if (cid < 1 || cid > 6) return -1;
    vsim_shadow_record stored{};
    int rc = vsim_shadow_file(0, &stored);
    {
        std::lock_guard lk(_mtx);
        _s.shadow_rc = rc;
        _s.shadow = stored;
    }
    bool write = false;
    if (rc == 1) {
        if (stored.cid == cid)
            write = stored.enabled != shadow;
        else if (shadow && stored.enabled) {
            SIM_LOG(TL_ERROR, "enabled cid %d, enabling cid %d", stored.cid, cid);
            return 0;
        } else
            write = shadow == 1;
    } else {
        if (rc != -3) SIM_LOG(TL_ERROR, "shadow file not read");
        write = shadow == 1;
    }
    if (!write) return 1;
    vsim_shadow_record rec{};
    rec.enabled = shadow;
    rec.cid = cid;
    if (shadow && sim_remote_apn_get(cid, rec.apn) != 1) {
        SIM_LOG(TL_ERROR, "APN not got");
        return 0;
    }
    return vsim_shadow_file(1, &rec) == 1 ? 1 : 0;
}

int sim_remote_activation(uint8_t profile, uint32_t timeout, uint8_t cid, const char *apn) {
    if (timeout >= 3600 || cid == 0 || !apn || strlen(apn) > VSIM_APN_MAX) {
        SIM_LOG(TL_ERROR, "Invalid arg(s) APN %p", static_cast<const void *>(apn));
        return 0;
    }
    std::unique_lock lk(_mtx);
    if (_s.ongoing) {
        SIM_LOG(TL_ERROR, "Remote activation already ongoing");
        return 0;
    }
    _s.ongoing = 1;
    _s.active = true;
    _s.rollback_allowed = timeout ? 1 : 0;
    uint8_t sel = 0xFF;
    if (ovra_sim_get_selection(&sel) != 1) {
        SIM_LOG(TL_ERROR, "Unable to retrieve current SIM selection");
        lk.unlock();
        _end_switch();
        return 0;
    }
    _s.prev_selection = sel;
    _s.was_virtual = sel == 1;
    if (sel != 0xFF && sel == profile) {
        int rc = sim_remote_apn_set(cid, apn, 0);
        if (rc != 1) SIM_LOG(TL_ERROR, "APN set %d", rc);
        // Nothing was switched: no URC.
        _s.active = false;
        _s.ongoing = 0;
        return rc;
    }
    bool failed = false;
    if (timeout) {
        int rc = ovra_net_utils_register_cb(_net_cb);
        if (rc != 1) {
            SIM_LOG(TL_ERROR, "NET callback register %d", rc);
            lk.unlock();
            _end_switch();
            return 0;
        }
        _s.net_registered = true;
    }
    int rc = sim_remote_apn_set(cid, apn, timeout ? 1 : 0);
    if (rc != 1) {
        SIM_LOG(TL_ERROR, "SIM APN set %d", rc);
        if (timeout) _remote_deinit();
        lk.unlock();
        _end_switch();
        return 0;
    }
    _s.last_reg = 4;
    rc = vsim_load_files(profile, 1);
    if (rc != 1) {
        SIM_LOG(TL_ERROR, "SIM activation %d", rc);
        failed = true;
    } else if ((rc = ovra_sim_save_profile(profile)) != 1) {
        SIM_LOG(TL_ERROR, "SIM save profile %d", rc);
    }
    if (!failed && timeout) {
        if (ovra_os_utils_tmr_create(&_s.switch_tmr, timeout * 1000, _switch_end, nullptr) != 0) {
            SIM_LOG(TL_ERROR, "TMR start %d", 0);
            _s.switch_tmr = nullptr;
            failed = true;
        }
    }
    if (!failed) {
        char urc[48];
        snprintf(urc, sizeof urc, "SIMSWITCH: Switching to SIM profile %d", profile);
        _urc(urc);
        if (timeout < 60 || !_s.switch_tmr) {
            if (ovra_os_utils_tmr_create(&_s.guard, _guard_ms, _guard_end, nullptr) != 0) {
                SIM_LOG(TL_ERROR, "TMR GUARD start %d", 0);
                _s.guard = nullptr;
                lk.unlock();
                _end_switch();
                return 1;
            }
        }
        return 1;
    }
    if (sim_remote_apn_set(_s.saved_cid ? _s.saved_cid : cid, _s.saved_apn, 0) != 1)
        SIM_LOG(TL_ERROR, "SIM APN restore %d", 0);
    if (timeout && _remote_deinit() != 1) SIM_LOG(TL_ERROR, "SIM remote deinit failed");
    lk.unlock();
    _end_switch();
    return 0;
}

int sim_remote_mgmDSim(const sim_remote_record *rec) {
    if (!rec) return -1;
    d01_values v{};
    switch (d01_values_of(rec, &v)) {
        case d01_result::ok:
            break;
        case d01_result::bad_cid:
            SIM_LOG(TL_ERROR, "sim_remote_mgmDSim: wrong apn cid");
            return 0;
        case d01_result::bad_timeout:
            SIM_LOG(TL_ERROR, "sim_remote_mgmDSim: wrong timeout");
            return 0;
        case d01_result::bad_profile:
            SIM_LOG(TL_ERROR, "sim_remote_mgmDSim: wrong profile id");
            return 0;
        case d01_result::bad_shadow:
            SIM_LOG(TL_ERROR, "sim_remote_mgmDSim: wrong shadow apn");
            return 0;
        default:
            SIM_LOG(TL_ERROR, "sim_remote_mgmDSim: no shadow on local sim");
            return 0;
    }
    const long cid = v.cid, timeout = long(v.timeout), profile = v.profile, shadow = v.shadow;
    ovra_os_taskSleep(ovra_os_ms2ticks(_check_wait_ms));
    {
        std::lock_guard lk(_mtx);
        if (_s.ongoing) {
            SIM_LOG(TL_ERROR, "sim_remote_mgmDSim: already ongoing");
            return 0;
        }
    }
    if (sim_remote_shadow_manage(uint8_t(shadow), uint8_t(cid)) != 1) {
        SIM_LOG(TL_ERROR, "shadow management failed");
        return 0;
    }
    if (sim_remote_activation(uint8_t(profile), uint32_t(timeout), uint8_t(cid), rec->slot[0]) != 1) {
        SIM_LOG(TL_ERROR, "sim_remote_mgmDSim: sim_remote_activation Error");
        std::lock_guard lk(_mtx);
        _restore_shadow();
        return 0;
    }
    return 1;
}

int sim_remote_mgmSmsD01(uint8_t commas, const char *text) {
    if (!text) {
        SIM_LOG(TL_ERROR, "sim_remote_mgmSmsD01 wrong parameter: sms_clear");
        return -1;
    }
    auto *rec = static_cast<sim_remote_record *>(ovra_os_calloc(sizeof(sim_remote_record)));
    if (!rec) {
        SIM_LOG(TL_ERROR, "Not enough space in HEAP");
        return 0;
    }
    int result = 0;
    switch (d01_split(commas, text, rec)) {
        case d01_result::ok:
            if (sim_remote_mgmDSim(rec) == 1) {
                SIM_LOG(TL_LOG, "D01 message processed with success");
                result = 1;
            } else {
                SIM_LOG(TL_ERROR, "sim_remote_mgmDSim Error");
            }
            break;
        case d01_result::commas:
            SIM_LOG(TL_ERROR, "D01 format message Error: commas");
            break;
        case d01_result::too_long:
            SIM_LOG(TL_ERROR, "Len SMS D01 > LEN_SMS_COMPLEX_DECRYPTED: wrong D01 Format Message");
            break;
        case d01_result::no_padding:
            SIM_LOG(TL_ERROR, "D01 message Error: wrong padding");
            break;
        case d01_result::padding_len:
            SIM_LOG(TL_ERROR, "D01 message Error: padding len");
            break;
        default:
            SIM_LOG(TL_ERROR, "D01 format message: wrong padding type");
            break;
    }
    ovra_os_free(rec);
    return result;
}

}  // extern "C"
