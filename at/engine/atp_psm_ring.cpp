// RI pulses for URCs while the module is in power saving.
#include "at/engine/atp_psm_ring.h"

#include <atomic>
#include <mutex>

#include "at/engine/atp_core.h"
#include "at/serial/vsd.h"
#include "ovra/ovra_atp_config.h"
#include "ovra/ovra_low_power.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"
#include "runtime/os/os_named.h"

namespace {

constexpr uint16_t _ring_instances = 3;  // URCs reach instances 0..2 only

std::atomic<atp_psm_status_fn> _psm_status{nullptr};
std::mutex _timer_mtx;
ovra_os_tmr _timers[_ring_instances] = {};
uint8_t _ring_ports[_ring_instances] = {};

void _ring_end(ovra_os_tmr, void *argument) {
    const auto instance = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(argument));
    if (instance < _ring_instances) VSD_SetLines(_ring_ports[instance], VSD_LINE_RI, 0);
}

// The instance's one-shot pulse timer, made on first use.
ovra_os_tmr _timer(uint16_t instance) {
    if (_timers[instance]) return _timers[instance];
    ovra_os_tmr t = nullptr;
    if (os_tmr_create(&t, {{OVRA_OS_ATTR_NAME, "PSMRingTmr"},
                           {OVRA_OS_TMR_ATTR_CALLBACK, _ring_end},
                           {OVRA_OS_TMR_ATTR_ARGUMENT, instance},
                           {OVRA_OS_TMR_ATTR_TICKS, ovra_os_ms2ticks(ATP_PSM_RING_PULSE_MS)},
                           {OVRA_OS_TMR_ATTR_AUTO_START, 0}}) != OVRA_OS_SUCCESS)
        return nullptr;
    _timers[instance] = t;
    return t;
}

}  // namespace

void atp_install_psm_status(atp_psm_status_fn fn) {
    _psm_status.store(fn);
}

extern "C" void ovra_atp_send_PSM_URC_ring(uint16_t instance) {
    atp_psm_status_fn reported = _psm_status.load();
    if (instance >= _ring_instances || !reported || reported() != 1) return;
    OVRA_ATP_HANDLE h = atp_main_handle();
    uint8_t cfun = 0;
    if (ovra_cfun_get(h, 5, &cfun) != 1) {
        OVRA_TRACE(TC_GENERIC, TL_ERROR, "%s: ERROR in getting +CFUN value", __func__);
        return;
    }
    if (cfun != 1) return;
    uint8_t at_port = 0, port_id = 0;
    if (ovra_atp_get_port_map(h, instance, &at_port, &port_id) != 1) return;
    std::lock_guard lk(_timer_mtx);
    ovra_os_tmr t = _timer(instance);
    if (!t) {
        OVRA_TRACE(TC_GENERIC, TL_ERROR, "%s: no ring timer", __func__);
        return;
    }
    ovra_os_tmr_stop(t);
    _ring_ports[instance] = at_port;
    VSD_SetLines(at_port, VSD_LINE_RI, 1);
    if (ovra_os_tmr_start(t) != 0) VSD_SetLines(at_port, VSD_LINE_RI, 0);
}
