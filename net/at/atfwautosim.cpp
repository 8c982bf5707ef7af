// #FWAUTOSIM=<0|1>: the modem's automatic SIM selection.
#include "net/at/atfwautosim.h"

#include <stdio.h>

#include <mutex>

#include "at/engine/atptask.h"
#include "at/util/at_param_util.h"
#include "ovra/ovra_fwautosim.h"
#include "ovra/ovra_trace.h"

namespace {

AtpTaskGroup *_group = nullptr;
std::mutex _mtx;
OVRA_FWAUTOSIM_HANDLE _autosim = nullptr;  // opened on first use: the modem's AT client comes up late

#define AUTOSIM_LOG(...) ovra_trace_emit(__FILE__, __LINE__, TC_SIM, TL_ERROR, __VA_ARGS__)

OVRA_FWAUTOSIM_HANDLE _handle() {
    std::lock_guard lk(_mtx);
    if (!_autosim && ovra_fwautosim_init(&_autosim, nullptr, nullptr) != 1) _autosim = nullptr;
    return _autosim;
}

void _release(OVRA_ATP_HANDLE h, uint16_t instance, bool ok) {
    ovra_atp_release(h, instance, ok ? OVRA_ATP_OK : OVRA_ATP_ERROR, OVRA_ATP_NO_ERROR_CODE, nullptr);
}

void _atfwautosim_cmd(OVRA_ATP_HANDLE h, uint16_t instance) {
    AtpInputParams *p = nullptr;
    if (ovra_atp_get_input_data(h, instance, &p) != 1 || !p) return _release(h, instance, false);
    switch (p->type) {
        case OVRA_ATP_SET: {
            int32_t v = -1;
            const bool ok = p->item_count == 1 && util_is_digits_only(p->items[0]) &&
                            util_str_to_int32(p->items[0], &v) == 0 && v <= 1 &&
                            ovra_fwautosim_set(_handle(), v) == 1;
            return _release(h, instance, ok);
        }
        case OVRA_ATP_READ: {
            int32_t v = 0;
            if (ovra_fwautosim_get(_handle(), &v) != 1) return _release(h, instance, false);
            char text[24];
            snprintf(text, sizeof text, "#FWAUTOSIM: %d", static_cast<int>(v));
            ovra_atp_msgout(h, instance, text);
            return _release(h, instance, true);
        }
        case OVRA_ATP_TEST:
            ovra_atp_msgout(h, instance, "#FWAUTOSIM: (0,1)");
            return _release(h, instance, true);
        default:
            return _release(h, instance, false);
    }
}

}  // namespace

extern "C" int app_init_FWAUTOSIM(OVRA_ATP_HANDLE handle) {
    OVRA_TRACE(TC_SIM, TL_LOG, "%s", __func__);
    if (!_group && atptask_init(&_group, 0, 0) != 1) {
        AUTOSIM_LOG("%s: atptask_init ERROR", __func__);
        return 0;
    }
    if (atptask_register(handle, "#FWAUTOSIM", 3, _atfwautosim_cmd, nullptr, _group) != 1) {
        AUTOSIM_LOG("%s: atptask_register ERROR", __func__);
        return 0;
    }
    return 1;
}
