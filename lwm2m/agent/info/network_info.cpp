// Radio and PDP readers, the readers' service handles, and the dual-mode
// answers of a firmware without dual mode.
#include <string.h>

#include "lwm2m/agent/context/task_context.h"
#include "lwm2m/agent/info/device_info.h"
#include "lwm2m/agent/info/info_handles.h"
#include "lwm2m/agent/util/lwm2m_log.h"
#include "ovra/ovra_net.h"
#include "ovra/ovra_trace.h"

namespace lwm2m_info {

namespace {
void _no_events(OVRA_PDP_HANDLE, uint32_t, uint8_t, void *) {}
}  // namespace

int open_info(OVRA_INFO_HANDLE *out) {
    return ovra_info_init(out);
}

int open_pdp(OVRA_PDP_HANDLE *out) {
    return ovra_pdp_init(out, _no_events, nullptr);
}

template <class H, int Kind, int (*Open)(H *), int (*Close)(H)>
TaskHandle<H, Kind, Open, Close>::TaskHandle(ovra_os_task task, const char *init_failed) {
    handle_ = reinterpret_cast<H>(zavel_lwm2m_init_get_task_handle(task, Kind));
    if (handle_ != nullptr) return;
    if (Open(&handle_) == 1 && handle_ != nullptr) {
        temporary_ = true;
        return;
    }
    handle_ = nullptr;
    if (init_failed != nullptr) ZAVEL_LOG(TL_ERROR, "%s", init_failed);
}

template <class H, int Kind, int (*Open)(H *), int (*Close)(H)>
void TaskHandle<H, Kind, Open, Close>::closed(int result) {
    if (result != 1 && Kind == LWM2M_HANDLE_INFO) ZAVEL_LOG(TL_ERROR, "ovra_info_deinit failed!");
}

template class TaskHandle<OVRA_INFO_HANDLE, LWM2M_HANDLE_INFO, open_info, ovra_info_deinit>;
template class TaskHandle<OVRA_PDP_HANDLE, LWM2M_HANDLE_PDP, open_pdp, ovra_pdp_deinit>;

}  // namespace lwm2m_info

using lwm2m_info::PdpHandle;

namespace {

// The shape of the network readers: NULL output -2, a failed read -1, each
// logged under the reader's name.
template <class T, class F>
int _net_read(const char *name, T *out, F read) {
    if (out == nullptr) {
        ZAVEL_LOG(TL_ERROR, "%s fails! INVALID ARGS", name);
        return -2;
    }
    if (!read(*out)) {
        ZAVEL_LOG(TL_ERROR, "%s fails!", name);
        return -1;
    }
    return 0;
}

bool _reg_status(OVRA_NET_REG_STATUS &st) {
    return ovra_net_utils_get_reg_status(&st) == 1 && st.error == 0;
}

// A signal value by the report's radio type: ECIO for UMTS, RSRP for LTE.
int32_t _signal_value(const OVRA_NET_UTILS_SIGNAL_INFO &s) {
    switch (s.rat) {
        case 2:
        case 4:
        case 5:
        case 6:
            return s.u.ecio;
        case 7:
        case 8:
        case 9:
            return s.u.lte.rsrp;
        default:
            return s.rssi;
    }
}

}  // namespace

int zavel_lwm2m_utils_get_rat(int8_t *out) {
    return _net_read("zavel_lwm2m_utils_get_rat", out, [](int8_t &rat) {
        OVRA_NET_REG_STATUS st{};
        if (!_reg_status(st)) return false;
        rat = static_cast<int8_t>(st.rat);
        return true;
    });
}

int zavel_lwm2m_utils_get_cell_id(uint32_t *out) {
    return _net_read("zavel_lwm2m_utils_get_cell_id", out, [](uint32_t &cell) {
        OVRA_NET_REG_STATUS st{};
        if (!_reg_status(st)) return false;
        cell = st.cell_id;
        return true;
    });
}

int zavel_lwm2m_utils_get_registration_bytes(uint8_t rat, uint8_t *a, uint8_t *b) {
    OVRA_NET_EDRX_INFO info{};
    int r = _net_read("zavel_lwm2m_utils_get_registration_bytes", b == nullptr ? nullptr : a,
                      [&](uint8_t &first) {
                          if (ovra_net_utils_get_edrx_info(rat, &info) != 1 || info.error != 0) return false;
                          first = info.value;
                          return true;
                      });
    if (r == 0) *b = info.enabled;
    return r;
}

int zavel_lwm2m_utils_get_cell_info(int32_t *out) {
    return _net_read("zavel_lwm2m_utils_get_cell_info", out, [](int32_t &value) {
        OVRA_NET_UTILS_SIGNAL_INFO s{};
        if (ovra_net_utils_get_signal_info(&s) != 1 || s.error != 0) return false;
        value = _signal_value(s);
        return true;
    });
}

int zavel_lwm2m_utils_get_apn_name(uint8_t cid, char *buffer, size_t size) {
    if (buffer == nullptr || size == 0) {
        ZAVEL_LOG(TL_ERROR, "zavel_lwm2m_utils_get_apn_name fails! INVALID ARGS");
        return -2;
    }
    PdpHandle h(nullptr);
    if (!h || ovra_pdp_APN_get(h.get(), cid, buffer, static_cast<uint32_t>(size)) != 1) {
        ZAVEL_LOG(TL_ERROR, "zavel_lwm2m_utils_get_apn_name fails!");
        return -1;
    }
    return 0;
}

int zavel_lwm2m_utils_get_apn_type(ovra_os_task task, uint8_t cid, uint8_t *out) {
    return _net_read("zavel_lwm2m_utils_get_apn_type", out, [&](uint8_t &type) {
        PdpHandle h(task);
        return h && ovra_pdp_type_get(h.get(), cid, &type) == 1;
    });
}

int zavel_lwm2m_utils_set_apn(uint8_t cid, const char *name, uint8_t type) {
    PdpHandle h(nullptr);
    if (!h || !name || ovra_pdp_APN_set(h.get(), cid, name) != 1 ||
        ovra_pdp_type_set(h.get(), cid, type) != 1) {
        ZAVEL_LOG(TL_ERROR, "zavel_lwm2m_utils_set_apn fails!");
        return -1;
    }
    return 0;
}

int zavel_lwm2m_utils_get_pdp_status(uint8_t cid) {
    PdpHandle h(nullptr);
    uint8_t status = 0;
    if (!h || ovra_pdp_status_get(h.get(), cid, &status) != 1) return 0;
    return status == 1 ? 1 : 0;
}

int zavel_lwm2m_utils_get_task_cid(void) {
    uint8_t cid = zavel_lwm2m_init_get_task_apn_cid(nullptr);
    if (cid >= OVRA_PDP_CID_MAX) return 0;
    return zavel_lwm2m_utils_get_pdp_status(cid);
}

int zavel_lwm2m_utils_get_dual_mode_flag(int) {
    return 1;
}

int zavel_lwm2m_utils_get_dual_mode_byte(int) {
    return 0;
}
