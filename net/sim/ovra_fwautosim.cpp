// Automatic SIM selection: handles and the two bridge commands.
#include "ovra/ovra_fwautosim.h"

#include <stdio.h>
#include <string.h>

#include <mutex>

#include "at/modem/at_bridge.h"
#include "net/modem/ovra_net_internal.h"
#include "ovra/ovra_list.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"

#define FWAUTOSIM_LOG(...) ovra_trace_emit("ovra_fwautosim", __LINE__, TC_SIM, TL_ERROR, __VA_ARGS__)

struct ovra_fwautosim_handle_s {
    void *user_data;
    uintptr_t spare;
};

namespace {

constexpr size_t _answer_size = 32;

// Matched by address: two handles with the same user data stay two handles.
OVRA_LIST_CALLBACKS _cbs = {nullptr, nullptr};
OVRA_LIST_HANDLE _handles = nullptr;
std::mutex _list_create;

bool _known(OVRA_FWAUTOSIM_HANDLE h) {
    if (!h || !_handles || ovra_list_lock(_handles) != 0) return false;
    const bool ok = ovra_FindItemInList(_handles, h) >= 0;
    ovra_list_unlock(_handles);
    return ok;
}

}  // namespace

extern "C" {

int ovra_fwautosim_init(OVRA_FWAUTOSIM_HANDLE *handle, ovra_api_callback, void *user_data) {
    if (!handle) return -1;
    *handle = nullptr;
    auto h = static_cast<OVRA_FWAUTOSIM_HANDLE>(ovra_os_calloc(sizeof(ovra_fwautosim_handle_s)));
    if (!h) return 0;
    h->user_data = user_data;
    if (!net_at_client_ready()) {
        FWAUTOSIM_LOG("%s: AT client not ready", __func__);
        ovra_os_free(h);
        return 0;
    }
    int added;
    {
        std::lock_guard lk(_list_create);
        added = ovra_AddHandleIntoList(&_handles, &_cbs, h);
    }
    if (added != 1) {
        ovra_os_free(h);
        return 0;
    }
    *handle = h;
    return 1;
}

int ovra_fwautosim_deinit(OVRA_FWAUTOSIM_HANDLE handle) {
    if (!handle || !_handles) return 0;
    return ovra_list_remove_item(&_handles, handle) == 1 ? 1 : 0;
}

int ovra_fwautosim_set(OVRA_FWAUTOSIM_HANDLE handle, int32_t value) {
    if (!_known(handle) || value < 0 || value > 1) return 0;
    char cmd[24];
    snprintf(cmd, sizeof cmd, "at#fwautosim=%d", static_cast<int>(value));
    char answer[_answer_size] = {};
    int rc = ovra_at_cmd_send(cmd, answer, sizeof answer);
    if (rc != OVRA_AT_BRIDGE_OK && rc != OVRA_AT_BRIDGE_FAILED) {
        FWAUTOSIM_LOG("%s: send failed %d", __func__, rc);
        return 0;
    }
    return strncmp(answer, "OK", 2) == 0 ? 1 : 0;
}

int ovra_fwautosim_get(OVRA_FWAUTOSIM_HANDLE handle, int32_t *value) {
    if (!value || !_known(handle)) return 0;
    char answer[_answer_size] = {};
    int rc = ovra_at_cmd_send("at#fwautosim?", answer, sizeof answer);
    if (rc != OVRA_AT_BRIDGE_OK && rc != OVRA_AT_BRIDGE_FAILED) {
        FWAUTOSIM_LOG("%s: send failed %d", __func__, rc);
        return 0;
    }
    if (strncmp(answer, "1\r\nOK", 5) == 0) {
        *value = 1;
        return 1;
    }
    if (strncmp(answer, "0\r\nOK", 5) == 0) {
        *value = 0;
        return 1;
    }
    return 0;
}

}  // extern "C"
