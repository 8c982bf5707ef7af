// #FIRSTNET: the modem's FirstNet mode, offered on ATT modules only.
#include "net/at/atfirstnet.h"

#include <stdio.h>
#include <string.h>

#include "at/engine/atptask.h"
#include "ovra/ovra_info.h"
#include "ovra/ovra_sim_support.h"
#include "ovra/ovra_trace.h"

#define LOCAL_LOG(...) ovra_trace_emit("atfirstnet", __LINE__, TC_GENERIC, TL_ERROR, __VA_ARGS__)

namespace {

constexpr uint16_t _cme_incorrect = 100;

AtpTaskGroup *_group;
char _customization[4];  // the first three characters
OVRA_SIM_SUPPORT_HANDLE _support;

bool _att() {
    return strcmp(_customization, "ATT") == 0;
}

void _release(OVRA_ATP_HANDLE h, uint16_t instance, uint8_t response,
              uint16_t code = OVRA_ATP_NO_ERROR_CODE) {
    ovra_atp_release(h, instance, response, code, nullptr);
}

void FIRSTNETCallback(OVRA_ATP_HANDLE h, uint16_t instance) {
    AtpInputParams *p = nullptr;
    if (ovra_atp_get_input_data(h, instance, &p) != 1 || !p) return _release(h, instance, OVRA_ATP_ERROR);
    if (!_att()) {
        LOCAL_LOG("FIRSTNETCallback   curCustomizationOPERATOR is not ATT");
        return _release(h, instance, OVRA_ATP_CME_ERROR, _cme_incorrect);
    }
    const char *name = p->command_name ? p->command_name : "#FIRSTNET";
    char line[48];
    switch (p->type) {
        case OVRA_ATP_SET: {
            const char *v = p->item_count == 1 ? p->items[0] : nullptr;
            if (!v || strlen(v) != 1 || (v[0] != '0' && v[0] != '1'))
                return _release(h, instance, OVRA_ATP_ERROR);
            if (ovra_firstnet_mode_set(_support, uint32_t(v[0] - '0')) != 1)
                return _release(h, instance, OVRA_ATP_ERROR);
            return _release(h, instance, OVRA_ATP_OK);
        }
        case OVRA_ATP_READ: {
            uint32_t mode = 0;
            if (ovra_firstnet_mode_get(_support, &mode) != 1) return _release(h, instance, OVRA_ATP_ERROR);
            snprintf(line, sizeof line, "%s: %u", name, unsigned(mode));
            ovra_atp_msgout(h, instance, line);
            return _release(h, instance, OVRA_ATP_OK);
        }
        case OVRA_ATP_TEST:
            snprintf(line, sizeof line, "%s: (0,1)", name);
            ovra_atp_msgout(h, instance, line);
            return _release(h, instance, OVRA_ATP_OK);
        default:
            return _release(h, instance, OVRA_ATP_ERROR);
    }
}

void _read_customization() {
    OVRA_INFO_HANDLE info = nullptr;
    if (ovra_info_init(&info) != 1) {
        LOCAL_LOG("Failed to init info_handle");
        return;
    }
    char *text = nullptr;
    if (ovra_info_get_customization(info, &text) == 1 && text) {
        snprintf(_customization, sizeof _customization, "%s", text);
    } else {
        LOCAL_LOG("Cannot read module customization");
    }
    ovra_info_deinit(info);
}

}  // namespace

extern "C" int firstnet_sim_support_init(uint32_t value) {
    if (_support) return 0;
    OVRA_SIM_SUPPORT_HANDLE h = nullptr;
    if (ovra_sim_support_init(&h, value) != 1) return 0;
    _support = h;
    return 1;
}

extern "C" int app_init_FIRSTNET(OVRA_ATP_HANDLE handle) {
    if (!_group && atptask_init(&_group, 0, 0) != 1) {
        LOCAL_LOG("%s: atptask_init ERROR", __func__);
        return 0;
    }
    _read_customization();
    uint16_t flags = _att() ? 3 : uint16_t(3 | OVRA_ATP_CMD_HIDDEN);
    int rc = atptask_register(handle, "#FIRSTNET", flags, FIRSTNETCallback, nullptr, _group) == 1 ? 1 : 0;
    firstnet_sim_support_init(uint32_t(reinterpret_cast<uintptr_t>(_group)));
    return rc;
}
