#include "lwm2m/agent/os/agent_os.h"

#include <stdio.h>

#include "lwm2m/agent/context/shared_details.h"
#include "lwm2m/agent/context/task_context.h"
#include "lwm2m/agent/util/lwm2m_log.h"
#include "ovra/ovra_psm.h"
#include "ovra/ovra_trace.h"
#include "platform/power/power.h"

namespace {

int s_rtc = -1;
int32_t s_rtc_refs = 0;

// The calling task as a key that another thread can name.
ovra_os_task self_task() {
    ovra_os_task t = ovra_os_taskCurrent();
    return t ? t : reinterpret_cast<ovra_os_task>(ovra_os_get_last_error());
}

struct init_lock {
    ovra_os_mtx m = zavel_lwm2m_init_get_mutex();
    bool held = m && ovra_os_mtx_get_traced(m, __FILE__, __LINE__) == OVRA_OS_SUCCESS;
    ~init_lock() {
        if (held) ovra_os_mtx_put_traced(m, __FILE__, __LINE__);
    }
};

int read_seconds(int request, uint64_t *seconds, uint64_t *milliseconds) {
    bool own = s_rtc < 0;
    if (own && zavel_lwm2m_utils_os_rtc_register() != 0) return -1;
    ovra_rtc_seconds s{};
    int rc = ovra_rtc_ioctl(s_rtc, request, &s);
    if (own) zavel_lwm2m_utils_os_rtc_unregister();
    if (rc != 0) {
        ZAVEL_LOG(2, "Get timestamp failed");
        return -1;
    }
    if (seconds) *seconds = s.seconds;
    if (milliseconds) *milliseconds = s.milliseconds;
    return 0;
}

// PSM answers: the last result and the value under its index of the shared
// details (0 enabled, a byte there; 1 active timer; 2 periodic timer), then
// the task's PSM bit.
void psm_callback(void *, uint32_t event, uint16_t size, void *data, void *user) {
    auto task = static_cast<ovra_os_task>(user);
    int32_t result = 1;
    int index = -1;
    uint32_t value = 0;
    switch (event) {
        case OVRA_PSM_EV_GET_ENABLED:
        case OVRA_PSM_EV_SET_ENABLED:
        case OVRA_PSM_EV_SET_ACTIVE:
        case OVRA_PSM_EV_SET_PERIODIC:
            if (data && size >= sizeof(OVRA_PSM_ENABLED_ANSWER)) {
                auto *a = static_cast<OVRA_PSM_ENABLED_ANSWER *>(data);
                result = a->result;
                if (event == OVRA_PSM_EV_GET_ENABLED) index = 0, value = a->enabled;
            }
            break;
        case OVRA_PSM_EV_GET_ACTIVE:
        case OVRA_PSM_EV_GET_PERIODIC:
            if (data && size >= sizeof(OVRA_PSM_TIMER_ANSWER)) {
                auto *a = static_cast<OVRA_PSM_TIMER_ANSWER *>(data);
                result = a->result;
                index = event == OVRA_PSM_EV_GET_ACTIVE ? 1 : 2;
                value = a->value;
            }
            break;
        case OVRA_PSM_EV_STATUS:
            ZAVEL_LOG(3, "H %x - Nothing to do (%d)", 0, int(event));
            return;
        default:
            ZAVEL_LOG(3, "H %x - Unexpected LWM2M PSM callback! (%d)", 0, int(event));
            break;
    }
    if (setTaskLwm2mPSMHandleLastResult(task, result) != 0)
        ZAVEL_LOG(2, "Error in setTaskLwm2mPSMHandleLastResult");
    if (index >= 0 && setTaskLwm2mPSMHandleConfParam(task, index, value) != 0)
        ZAVEL_LOG(2, "Error in setTaskLwm2mPSMHandleConfParam");
    auto ev = reinterpret_cast<ovra_os_ev>(zavel_lwm2m_init_get_task_handle(task, LWM2M_HANDLE_PSM_EVENT));
    if (!ev || ovra_os_ev_set(ev, LWM2M_SIGNAL_MASK_PSM, OVRA_OS_EV_OR) != OVRA_OS_SUCCESS)
        ZAVEL_LOG(2, "Error setting LWM2M_SIGNAL_MASK_PSM");
}

bool psm_ready() {
    return zavel_lwm2m_init_get_task_handle(nullptr, LWM2M_HANDLE_PSM) &&
           zavel_lwm2m_init_get_task_handle(nullptr, LWM2M_HANDLE_PSM_EVENT);
}

// One PSM request: send, wait for the answer (bounded), its result and value.
int psm_request(const char *name, int (*send)(OVRA_PSM_HANDLE, uint32_t), uint32_t argument, int index,
                uint32_t *out) {
    bool opened = !psm_ready();
    if (opened && zavel_lwm2m_utils_psm_init() != 0) return -1;
    auto handle =
        reinterpret_cast<OVRA_PSM_HANDLE>(zavel_lwm2m_init_get_task_handle(nullptr, LWM2M_HANDLE_PSM));
    auto ev = reinterpret_cast<ovra_os_ev>(zavel_lwm2m_init_get_task_handle(nullptr, LWM2M_HANDLE_PSM_EVENT));
    ovra_os_ev_clear(ev, LWM2M_SIGNAL_MASK_PSM);
    int rc = -1;
    uint32_t bits = 0;
    int32_t last = -1;
    if (send(handle, argument) == 1 &&
        zavel_lwm2m_utils_os_wait_event_for(ev, LWM2M_SIGNAL_MASK_PSM, &bits, LWM2M_SERVICE_WAIT_MS) == 0 &&
        zavel_lwm2m_init_get_psm_last_result(self_task(), &last) == 0 && last == 0)
        rc = index < 0 || getTaskLwm2mPSMHandleConfParam(self_task(), index, out) == 0 ? 0 : -1;
    if (opened && zavel_lwm2m_utils_psm_deinit() != 0) ZAVEL_LOG(2, "%s failed to disable psm family", name);
    return rc;
}

}  // namespace

int zavel_lwm2m_utils_os_get_time_ms(uint64_t *out) {
    if (!out) return -2;
    return ovra_os_time_ms_get(out) == OVRA_OS_SUCCESS ? 0 : -1;
}

int zavel_lwm2m_utils_os_get_timestamp_ms(uint64_t *out) {
    if (!out) return -2;
    uint64_t s = 0, ms = 0;
    if (zavel_lwm2m_utils_os_get_rtc_time(&s, &ms, 0) != 0) return -1;
    *out = s * 1000 + ms;
    return 0;
}

int zavel_lwm2m_utils_os_get_rtc_time(uint64_t *seconds, uint64_t *milliseconds, int flag) {
    if (!seconds) return -2;
    return read_seconds(flag ? OVRA_RTC_IOCTL_GET_SECONDS7 : OVRA_RTC_IOCTL_GET_SECONDS, seconds,
                        milliseconds);
}

int zavel_lwm2m_utils_os_get_time_record(ovra_rtc_time *out) {
    if (!out) return -2;
    bool own = s_rtc < 0;
    if (own && zavel_lwm2m_utils_os_rtc_register() != 0) return -1;
    int rc = ovra_rtc_ioctl(s_rtc, OVRA_RTC_IOCTL_GET_TIME, out);
    if (own) zavel_lwm2m_utils_os_rtc_unregister();
    if (rc != 0) ZAVEL_LOG(2, "Get timestamp failed");
    return rc == 0 ? 0 : -1;
}

int zavel_lwm2m_utils_os_get_elapsed_ms(uint64_t start, uint64_t *out) {
    if (!out) return -2;
    uint64_t now = 0;
    if (zavel_lwm2m_utils_os_get_time_ms(&now) != 0) return -1;
    *out = now >= start ? now - start : 0;
    return 0;
}

uint64_t zavel_lwm2m_utils_os_ms_to_seconds(uint64_t milliseconds) {
    return milliseconds < 1000 ? 0 : milliseconds / 1000;
}

int zavel_lwm2m_utils_os_rtc_register(void) {
    init_lock lk;
    if (!lk.held) {
        ZAVEL_LOG(2, "Railed registering to RTC service");
        return -1;
    }
    if (s_rtc < 0) {
        s_rtc = ovra_rtc_open(OVRA_RTC_DEVICE, 0);
        if (s_rtc < 0) {
            ZAVEL_LOG(3, "failed initializing RTC");
            ZAVEL_LOG(2, "Railed registering to RTC service");
            return -1;
        }
    }
    s_rtc_refs++;
    return 0;
}

int zavel_lwm2m_utils_os_rtc_unregister(void) {
    init_lock lk;
    if (!lk.held || s_rtc_refs <= 0) {
        ZAVEL_LOG(2, "Railed unregistering from RTC service");
        return -1;
    }
    if (--s_rtc_refs == 0) {
        if (ovra_rtc_close(s_rtc) != 0) ZAVEL_LOG(3, "failed releasing RTC");
        s_rtc = -1;
    }
    return 0;
}

int zavel_lwm2m_utils_os_rtc_descriptor(void) {
    init_lock lk;
    return s_rtc;
}

int zavel_lwm2m_utils_os_ev_init(ovra_os_ev *out) {
    if (!out) return -2;
    char name[32];
    snprintf(name, sizeof name, "%s%d", "OSEV", int(reinterpret_cast<uintptr_t>(out)));
    *out = ovra_os_utils_ev_create(name);
    if (!*out) {
        ZAVEL_LOG(2, "OVRA_OS_EV init failed! [%d]", -1);
        return -1;
    }
    return 0;
}

int zavel_lwm2m_utils_os_ev_deinit(ovra_os_ev event) {
    ovra_os_result rc = ovra_os_ev_deinit(event);
    if (rc != OVRA_OS_SUCCESS) {
        ZAVEL_LOG(2, "OVRA_OS_EV deinit failed %x!", unsigned(rc));
        return -1;
    }
    return 0;
}

int zavel_lwm2m_utils_os_wait_event(ovra_os_ev event, uint32_t mask, uint32_t *bits) {
    if (!event || !bits) return -2;
    return ovra_os_ev_get(event, mask, OVRA_OS_EV_OR, bits, OVRA_OS_WAIT_FOREVER) == OVRA_OS_SUCCESS ? 0 : -1;
}

int zavel_lwm2m_utils_os_wait_event_for(ovra_os_ev event, uint32_t mask, uint32_t *bits, uint32_t ms) {
    if (!event || !bits) return -2;
    return ovra_os_ev_get(event, mask, OVRA_OS_EV_OR_CLEAR, bits, ovra_os_ms2ticks(ms)) == OVRA_OS_SUCCESS
               ? 0
               : -1;
}

int zavel_lwm2m_utils_psm_init(void) {
    if (psm_ready()) return 0;
    OVRA_PSM_HANDLE handle = nullptr;
    if (ovra_psm_init(&handle, psm_callback, self_task()) != 1 || !handle) {
        ZAVEL_LOG(2, "ovra_psm_init failed");
        return -1;
    }
    ovra_os_ev ev = nullptr;
    if (setTaskLwm2mHandle(nullptr, LWM2M_HANDLE_PSM, reinterpret_cast<uintptr_t>(handle)) != 0 ||
        zavel_lwm2m_utils_os_ev_init(&ev) != 0 ||
        setTaskLwm2mHandle(nullptr, LWM2M_HANDLE_PSM_EVENT, reinterpret_cast<uintptr_t>(ev)) != 0) {
        ZAVEL_LOG(2, "zavel_lwm2m_utils_psm_init failed - Not able to store handle value");
        if (ev) zavel_lwm2m_utils_os_ev_deinit(ev);
        setTaskLwm2mHandle(nullptr, LWM2M_HANDLE_PSM, 0);
        if (ovra_psm_deinit(handle) != 1) ZAVEL_LOG(2, "ovra_psm_deinit deinit failed!");
        return -1;
    }
    return 0;
}

int zavel_lwm2m_utils_psm_deinit(void) {
    auto handle =
        reinterpret_cast<OVRA_PSM_HANDLE>(zavel_lwm2m_init_get_task_handle(nullptr, LWM2M_HANDLE_PSM));
    auto ev = reinterpret_cast<ovra_os_ev>(zavel_lwm2m_init_get_task_handle(nullptr, LWM2M_HANDLE_PSM_EVENT));
    int rc = 0;
    if (handle && ovra_psm_deinit(handle) != 1) {
        ZAVEL_LOG(2, "ovra_psm_deinit deinit failed!");
        rc = -1;
    }
    if (ev && zavel_lwm2m_utils_os_ev_deinit(ev) != 0) {
        ZAVEL_LOG(2, "psmOS deinit failed!");
        rc = -1;
    }
    setTaskLwm2mHandle(nullptr, LWM2M_HANDLE_PSM, 0);
    setTaskLwm2mHandle(nullptr, LWM2M_HANDLE_PSM_EVENT, 0);
    return rc;
}

namespace {
int get_enabled(OVRA_PSM_HANDLE h, uint32_t) {
    return ovra_psm_get_psm_enabled(h);
}
int get_active(OVRA_PSM_HANDLE h, uint32_t) {
    return ovra_psm_get_active_timer(h);
}
int get_periodic(OVRA_PSM_HANDLE h, uint32_t) {
    return ovra_psm_get_periodic_timer(h);
}
int set_enabled(OVRA_PSM_HANDLE h, uint32_t v) {
    return ovra_psm_set_psm_enabled(h, uint8_t(v));
}
int set_active(OVRA_PSM_HANDLE h, uint32_t v) {
    return ovra_psm_set_active_timer(h, v);
}
int set_periodic(OVRA_PSM_HANDLE h, uint32_t v) {
    return ovra_psm_set_periodic_timer(h, v);
}
}  // namespace

int zavel_lwm2m_utils_psm_get_active_timer(uint32_t *out) {
    return out ? psm_request(__func__, get_active, 0, 1, out) : -2;
}
int zavel_lwm2m_utils_psm_get_periodic_timer(uint32_t *out) {
    return out ? psm_request(__func__, get_periodic, 0, 2, out) : -2;
}
int zavel_lwm2m_utils_psm_get_psm_enabled(uint32_t *out) {
    return out ? psm_request(__func__, get_enabled, 0, 0, out) : -2;
}
int zavel_lwm2m_utils_psm_set_active_timer(uint32_t value) {
    return psm_request(__func__, set_active, value, -1, nullptr);
}
int zavel_lwm2m_utils_psm_set_periodic_timer(uint32_t value) {
    return psm_request(__func__, set_periodic, value, -1, nullptr);
}
int zavel_lwm2m_utils_psm_set_psm_enabled(uint32_t value) {
    return psm_request(__func__, set_enabled, value, -1, nullptr);
}

void zavel_lwm2m_utils_bytes_to_hex(char *text, const uint8_t *bytes, size_t count) {
    if (!text || !bytes || count == 0) return;
    constexpr char kHex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < count; i++) {
        text[2 * i] = kHex[bytes[i] >> 4];
        text[2 * i + 1] = kHex[bytes[i] & 0xF];
    }
}

int zavel_lwm2m_utils_decode_pon_reason(uint8_t flags[4]) {
    if (!flags) return -1;
    uint32_t bits = power_pon_reason();
    flags[0] = (bits & POWER_PON_RTC_ALARM) ? 1 : 0;
    flags[1] = (bits & POWER_PON_SOFT_RESTART) ? 1 : 0;
    flags[2] = (bits & POWER_PON_KEY) ? 1 : 0;
    flags[3] = (bits & 0x3Au) ? 1 : 0;
    return 1;
}

int zavel_lwm2m_utils_get_pon_reason_rtc(uint8_t *flag) {
    uint8_t flags[4];
    if (!flag) {
        ZAVEL_LOG(2, "zavel_lwm2m_utils_get_pon_reason_rtc ERROR: wrong values");
        return -2;
    }
    zavel_lwm2m_utils_decode_pon_reason(flags);
    *flag = flags[0];
    return 0;
}
