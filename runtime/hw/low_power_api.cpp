// Low-power handles, the functionality level and the functionality lines.
#include "ovra/ovra_low_power.h"
#include "runtime/hw/low_power_hooks.h"

#include "ovra/ovra_list.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"
#include "platform/devinfo/devinfo.h"
#include <atomic>

namespace {
// Sends the functionality level to the modem; installed by the AT modem client.
std::atomic<ovra_low_power_cfun_fn> _set_cfun{nullptr};
}  // namespace

void ovra_low_power_install_cfun(ovra_low_power_cfun_fn fn) {
    _set_cfun.store(fn);
}

struct ovra_low_power_s {
    ovra_os_task owner;  // the task that registered, NULL for other threads
};

namespace {

OVRA_LIST_HANDLE _list = nullptr;
OVRA_LIST_CALLBACKS _cbs = {nullptr, nullptr};  // matched by address

bool _known(OVRA_LOW_POWER_HANDLE h) {
    if (!h || !_list) return false;
    ovra_list_lock(_list);
    bool ok = ovra_FindItemInList(_list, h) >= 0;
    ovra_list_unlock(_list);
    return ok;
}

}  // namespace

extern "C" {

int32_t ovra_low_power_init(OVRA_LOW_POWER_HANDLE *handle) {
    if (!handle) return 0;
    auto *h = static_cast<OVRA_LOW_POWER_HANDLE>(ovra_os_calloc(sizeof(ovra_low_power_s)));
    if (!h) return 0;
    h->owner = ovra_os_taskCurrent();
    if (ovra_AddHandleIntoList(&_list, &_cbs, h) != 1) {
        ovra_os_free(h);
        return 0;
    }
    *handle = h;
    return 1;
}

int32_t ovra_low_power_deinit(OVRA_LOW_POWER_HANDLE handle) {
    if (!handle || !_list) return 0;
    ovra_list_lock(_list);
    int i = ovra_FindItemInList(_list, handle);
    if (i >= 0) ovra_DeleteItemFromList(_list, i);
    ovra_list_unlock(_list);
    return i >= 0 ? 1 : 0;
}

int32_t ovra_low_power_set_cfun(OVRA_LOW_POWER_HANDLE handle, uint8_t level) {
    if (!_known(handle) || level > 5) return 0;
    // The modem has no read of the level here, so the level is always sent:
    // skipping it on a cached value would miss a change made by AT+CFUN.
    ovra_low_power_cfun_fn set = _set_cfun.load();
    int rc = set ? set(level) : -1;
    if (rc != 0) {
        ovra_trace_emit(__FILE__, __LINE__, TC_POWER, TL_ERROR, "%s: level %u refused (%d)", __func__,
                        unsigned(level), rc);
        return 0;
    }
    return 1;
}

int32_t ovra_low_power_task_suspend(OVRA_LOW_POWER_HANDLE handle, uint32_t *time_lapse_ms) {
    if (!_known(handle)) return 0;
    if (time_lapse_ms) *time_lapse_ms = 0;
    return 1;
}

int32_t ovra_cfun_get(void *handle, uint32_t selector, uint8_t *out) {
    if (!handle || !out || (selector != 0 && selector != 5)) return 0;
    int count = devinfo_uart_count();
    if (count < 1 || count > 3) return 0;
    bool read_any = false, last_ok = false;
    uint32_t last = 0;
    for (int i = 0; i < count; i++) {
        int pin = devinfo_uart_line(i, static_cast<int>(selector));
        if (pin < 0) continue;
        read_any = true;
        last_ok = devinfo_gpio_read(static_cast<uint32_t>(pin), &last) == DEVINFO_OK;
    }
    if (!read_any || !last_ok) return 0;
    *out = last == 1 ? 0 : 1;
    return 1;
}

}  // extern "C"
