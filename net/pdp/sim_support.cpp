// FirstNet SIM support: the SIM type and the modem's FirstNet mode.
#include <stdio.h>
#include <string.h>

#include <atomic>

#include "at/modem/at_bridge.h"
#include "at/modem/extatp.h"
#include "ovra/ovra_list.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_sim_support.h"
#include "ovra/ovra_trace.h"

struct ovra_sim_support_s {
    uint32_t value;
    uint32_t spare;
};

namespace {

constexpr size_t _answer_size = 32;

std::atomic<uint32_t> _sim_type{0};
// Matched by address: two handles made with the same value stay apart.
OVRA_LIST_CALLBACKS _callbacks{nullptr, nullptr};
OVRA_LIST_HANDLE _list;

}  // namespace

extern "C" {

int ovra_sim_support_init(OVRA_SIM_SUPPORT_HANDLE *out, uint32_t value) {
    if (!out) return -1;
    auto *h = static_cast<ovra_sim_support_s *>(ovra_os_calloc(sizeof(ovra_sim_support_s)));
    if (!h) {
        *out = nullptr;
        return 0;
    }
    h->value = value;
    if (qmi_at_client_setup() != 1) {
        ovra_os_free(h);
        return 0;
    }
    if (ovra_AddHandleIntoList(&_list, &_callbacks, h) != 1) {
        ovra_os_free(h);
        return 0;
    }
    *out = h;
    return 1;
}

int ovra_sim_support_deinit(OVRA_SIM_SUPPORT_HANDLE handle) {
    if (!handle || !_list) return 0;
    if (ovra_list_lock(_list) != 0) return 0;
    int index = ovra_FindItemInList(_list, handle);
    void *item = index >= 0 ? ovra_PullItemFromList(_list, index) : nullptr;
    ovra_list_unlock(_list);
    if (!item) return 0;
    ovra_os_free(item);
    return 1;
}

int ovra_firstnet_sim_type_get(OVRA_SIM_SUPPORT_HANDLE handle, uint32_t *type) {
    if (!handle || !type) {
        OVRA_TRACE(TC_GENERIC, TL_ERROR, "[%s] NULL pointer(s)", __func__);
        return -1;
    }
    *type = _sim_type.load();
    return 1;
}

int ovra_firstnet_sim_type_set(OVRA_SIM_SUPPORT_HANDLE handle, uint32_t type) {
    if (!handle) return -1;
    _sim_type.store(type);
    return 1;
}

int ovra_firstnet_mode_get(OVRA_SIM_SUPPORT_HANDLE, uint32_t *mode) {
    char answer[_answer_size] = {};
    if (ovra_at_cmd_send("at#firstnet?", answer, sizeof answer) != OVRA_AT_BRIDGE_OK || !mode) return 0;
    if (strncmp(answer, "1\r\nOK", 5) == 0) {
        *mode = 1;
        return 1;
    }
    if (strncmp(answer, "0\r\nOK", 5) == 0) {
        *mode = 0;
        return 1;
    }
    return 0;
}

int ovra_firstnet_mode_set(OVRA_SIM_SUPPORT_HANDLE, uint32_t mode) {
    if (mode >= 2) return 0;
    char command[24];
    snprintf(command, sizeof command, "at#firstnet=%u", unsigned(mode));
    char answer[_answer_size] = {};
    if (ovra_at_cmd_send(command, answer, sizeof answer) != OVRA_AT_BRIDGE_OK) return 0;
    return strncmp(answer, "OK", 2) == 0 ? 1 : 0;
}

}  // extern "C"
