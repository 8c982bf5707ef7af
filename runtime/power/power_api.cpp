// Power API: power handles, reboot (with the PDP statistics backup first) and
// the system halt. Handles live in one handle list so a stale one is refused.

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "ovra/ovra_list.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_power.h"
#include "ovra/ovra_trace.h"
#include "platform/power/power.h"

struct ovra_power_handle_s {
    uint32_t magic;
    ovra_power_cb callback;
    void *user_data;
};

namespace {

constexpr uint32_t kPowerMagic = 0x5F525750;  // "PWR_"

OVRA_LIST_HANDLE _power_list = nullptr;
std::mutex _power_list_create;  // the list is made on first use, maybe by two tasks at once
std::atomic<ovra_pdp_stats_backup_fn> _pdp_stats_backup{nullptr};

// The handle when it is a live one (the list compares by address).
bool _known(OVRA_POWER_HANDLE h) {
    if (h == nullptr || _power_list == nullptr || ovra_list_lock(_power_list) != 0) return false;
    bool ok = ovra_FindItemInList(_power_list, h) >= 0 && h->magic == kPowerMagic;
    ovra_list_unlock(_power_list);
    return ok;
}

// Save the PDP figures while the data calls still exist, then ask for the restart.
int _reboot() {
    ovra_pdp_stats_backup_fn backup = _pdp_stats_backup.load();
    if (backup == nullptr || backup() != 1)
        OVRA_TRACE(TC_POWER, TL_WARNING, "pdp stats backup not performed");
    if (power_request_reboot() != 1) {
        OVRA_TRACE(TC_POWER, TL_ERROR, "Pwr_Err: %s", "reboot request refused");
        return 0;
    }
    OVRA_TRACE(TC_POWER, TL_LOG, "module reboot requested");
    return 1;
}

}  // namespace

extern "C" {

void ovra_power_set_pdp_stats_backup(ovra_pdp_stats_backup_fn fn) {
    _pdp_stats_backup.store(fn);
}

int ovra_power_init(OVRA_POWER_HANDLE *handle, ovra_power_cb callback, void *user_data) {
    if (handle == nullptr) return 0;
    auto *h = static_cast<ovra_power_handle_s *>(ovra_os_calloc(sizeof(ovra_power_handle_s)));
    if (h == nullptr) {
        OVRA_TRACE(TC_POWER, TL_ERROR, "Pwr_Err: %s", "no memory for power handle");
        return 0;
    }
    h->magic = kPowerMagic;
    h->callback = callback;
    h->user_data = user_data;
    int added;
    {
        std::lock_guard<std::mutex> lock(_power_list_create);
        added = ovra_AddHandleIntoList(&_power_list, nullptr, h);
    }
    if (added != 1) {
        ovra_os_free(h);
        OVRA_TRACE(TC_POWER, TL_ERROR, "Pwr_Err: %s", "power handle not added to list");
        return 0;
    }
    *handle = h;
    return 1;
}

int ovra_power_deinit(OVRA_POWER_HANDLE handle) {
    if (handle == nullptr || _power_list == nullptr) return 0;
    if (ovra_list_lock(_power_list) != 0) return 0;
    int index = ovra_FindItemInList(_power_list, handle);
    int result = 0;
    if (index >= 0) {
        handle->magic = 0;
        result = ovra_DeleteItemFromList(_power_list, index) >= 0 ? 1 : 0;  // the list frees it
    }
    ovra_list_unlock(_power_list);
    return result;
}

int ovra_power_reboot(OVRA_POWER_HANDLE handle) {
    if (!_known(handle)) {
        OVRA_TRACE(TC_POWER, TL_ERROR, "Pwr_Err: %s", "reboot with an unknown handle");
        return 0;
    }
    return _reboot();
}

int ovra_start_syshalt(OVRA_POWER_HANDLE handle) {
    if (handle == nullptr) {
        OVRA_TRACE(TC_POWER, TL_ERROR, "Pwr_Err: %s", "No Syshalt - NULL handle");
        return -1;
    }
    if (!_known(handle)) {
        OVRA_TRACE(TC_POWER, TL_ERROR, "Pwr_Err: %s", "halt with an unknown handle");
        return -1;
    }
    // Event 0 to every holder first (the AT side parks the UART lines), then
    // the halt itself; the callbacks run outside the list's lock.
    std::vector<std::pair<ovra_power_cb, void *>> holders;
    std::vector<ovra_power_handle_s *> handles;
    if (ovra_list_lock(_power_list) == 0) {
        int n = ovra_list_item_count(_power_list);
        for (int i = 0; i < n; i++) {
            auto *h = static_cast<ovra_power_handle_s *>(ovra_GetItemFromList(_power_list, i));
            if (h != nullptr && h->callback != nullptr) {
                holders.emplace_back(h->callback, h->user_data);
                handles.push_back(h);
            }
        }
        ovra_list_unlock(_power_list);
    }
    for (size_t i = 0; i < holders.size(); i++)
        holders[i].first(handles[i], 0, 0, nullptr, holders[i].second);
    OVRA_TRACE(TC_POWER, TL_LOG, "system halt requested");
    power_halt();
    return 0;
}

void ovra_reboot_module(void) {
    OVRA_POWER_HANDLE h = nullptr;
    if (ovra_power_init(&h, nullptr, nullptr) != 1) {
        // Callers count on the restart: ask the platform directly.
        OVRA_TRACE(TC_POWER, TL_ERROR, "Pwr_Err: %s", "no power handle, rebooting directly");
        _reboot();
        return;
    }
    if (ovra_power_reboot(h) != 1) {
        OVRA_TRACE(TC_POWER, TL_ERROR, "Pwr_Err: %s", "reboot request failed, rebooting directly");
        power_request_reboot();
    }
    ovra_power_deinit(h);
}

}  // extern "C"
