// The host device's radio-disable window and its 10-second timer, and the
// resource type reader of the client's definitions.
#include <string.h>

#include "lwm2m/agent/context/task_context.h"
#include "lwm2m/agent/info/device_info.h"
#include "lwm2m/agent/util/agent_utils.h"
#include "lwm2m/agent/util/lwm2m_log.h"
#include "lwm2m/core/client/lwm2m_client.h"
#include "lwm2m/core/client/lwm2m_static_client.h"
#include "lwm2m/core/model/lwm2m_core_context.h"
#include "lwm2m/core/model/lwm2m_definition.h"
#include "ovra/ovra_rtc.h"
#include "ovra/ovra_trace.h"

namespace {

struct _window {
    uint16_t count;
    uint64_t start;  // RTC seconds, 0: no window
    uint64_t end;
    ovra_os_tmr timer;
    void *client;
} _w;

// RTC seconds, false when the clock cannot be read.
bool _now(uint64_t &seconds) {
    int rtc = ovra_rtc_open(OVRA_RTC_DEVICE, 0);
    ovra_rtc_seconds now{};
    bool ok = rtc != -1 && ovra_rtc_ioctl(rtc, OVRA_RTC_IOCTL_GET_SECONDS, &now) == 0;
    if (rtc != -1) ovra_rtc_close(rtc);
    seconds = now.seconds;
    return ok;
}

// f() under the static-store mutex; -1 when it cannot be taken.
template <class F>
int _locked(F f) {
    ovra_os_mtx m = zavel_lwm2m_static_get_mutex();
    if (m == nullptr || ovra_os_mtx_get_traced(m, __FILE__, __LINE__) != OVRA_OS_SUCCESS) return -1;
    int r = f();
    if (ovra_os_mtx_put_traced(m, __FILE__, __LINE__) != OVRA_OS_SUCCESS)
        ZAVEL_LOG(TL_ERROR, "error releasing mtxAgents!");
    return r;
}

int _check_locked(uint64_t now) {
    if (_w.start == 0 || _w.end < _w.start) return 4;
    if (now < _w.start) return 3;
    if (now <= _w.end) return 2;
    _w.start = _w.end = 0;
    _w.count = 0;
    return 1;
}

}  // namespace

int zavel_lwm2m_utils_map_resource_type(StaticClient *client, int object, int resource) {
    if (client == nullptr || client->client == nullptr || client->client->core == nullptr) return 0;
    int type = Definition_GetResourceType(Lwm2mCore_GetDefinitions(client->client->core), object, resource);
    if (type >= ResourceTypeEnum_TypeNone && type <= ResourceTypeEnum_TypeObjectLink) return type;
    if (type >= ResourceTypeEnum_MultipleString && type <= ResourceTypeEnum_MultipleObjectLink)
        return type - 7;
    return 0;
}

int zavel_lwm2m_utils_get_host_dev_count(uint16_t *count) {
    if (count == nullptr) return -2;
    return _locked([&] {
        *count = _w.count;
        return 0;
    });
}

int zavel_lwm2m_utils_set_host_dev_state(uint16_t minutes) {
    uint64_t now = 0;
    if (!_now(now)) return -1;
    return _locked([&] {
        _w.start = now;
        _w.end = now + uint64_t(minutes) * 60;
        return 0;
    });
}

int zavel_lwm2m_utils_check_host_dev_window(void *) {
    uint64_t now = 0;
    if (!_now(now)) return -1;
    return _locked([&] { return _check_locked(now); });
}

int zavel_lwm2m_utils_set_host_dev_count(void *client, uint16_t count) {
    uint64_t now = 0;
    if (count != 0 && !_now(now)) return -1;
    ovra_os_tmr stop = nullptr;
    int r = _locked([&] {
        _w.count = count;
        _w.client = client;
        if (count == 0) {
            _w.start = _w.end = 0;
            stop = _w.timer;
            _w.timer = nullptr;
            return 0;
        }
        _w.start = now;
        _w.end = now + uint64_t(count) * 60;
        if (_w.timer != nullptr) return 0;
        return zavel_lwm2m_utils_tmr_start(&_w.timer, ZAVEL_HOST_WINDOW_TICK_MS,
                                           zavel_lwm2m_utils_disable_radio_timer_cbk, client);
    });
    if (stop != nullptr && zavel_lwm2m_utils_tmr_delete(stop) != 0)
        ZAVEL_LOG(TL_ERROR, "zavel_lwm2m_utils_tmr_stop error!");
    return r;
}

void zavel_lwm2m_utils_disable_radio_timer_cbk(ovra_os_tmr timer, void *argument) {
    uint64_t now = 0;
    bool clock = _now(now);
    _locked([&] {
        // A tick that meets a window closed meanwhile goes quietly: its
        // closer deletes the timer.
        if (_w.timer == nullptr && timer != nullptr) return 0;
        if (timer == nullptr || timer != _w.timer || argument != _w.client) {
            ZAVEL_LOG(TL_ERROR, "zavel_lwm2m_utils_disable_radio_timer_cbk error!");
            return 0;
        }
        if (clock && _check_locked(now) == 2) {
            if (zavel_lwm2m_utils_tmr_restart(timer) != 0)
                ZAVEL_LOG(TL_ERROR, "zavel_lwm2m_utils_tmr_restart error!");
            return 0;
        }
        // A one-shot timer that has fired may go from its own callback.
        if (zavel_lwm2m_utils_tmr_delete(timer) != 0)
            ZAVEL_LOG(TL_ERROR, "zavel_lwm2m_utils_tmr_stop error!");
        else
            _w.timer = nullptr;
        return 0;
    });
}
