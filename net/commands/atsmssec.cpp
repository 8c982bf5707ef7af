// #SMSSECENA, on the record of the #LWM2M AT module.
#include "net/commands/atsmssec.h"

#include <stdio.h>

#include "at/engine/at_kit.h"
#include "ovra/ovra_trace.h"
#include "runtime/os/os_named.h"

#define LWM2M_TRACE(lvl, ...) ovra_trace_emit("atlwm2m", __LINE__, TC_GENERIC, (lvl), __VA_ARGS__)

namespace {

void _smssecena(at_cmd &cmd);

constexpr at_kit_row _commands[] = {
    {"#SMSSECENA", 0, _smssecena},
};

atlwm2m_record _record{};

void _sms_events(OVRA_SMS_HANDLE, uint32_t, uint16_t, void *, void *) {}

// Caller holds the record's mutex.
OVRA_SMS_HANDLE _sms_locked() {
    if (!_record.sms && ovra_sms_init(&_record.sms, _sms_events, nullptr) != 1) _record.sms = nullptr;
    return _record.sms;
}

bool _decimal(const char *s, unsigned long &v) {
    if (!s || !*s) return false;
    v = 0;
    for (; *s; ++s) {
        if (*s < '0' || *s > '9' || v > 1000) return false;
        v = v * 10 + unsigned(*s - '0');
    }
    return true;
}

void _smssecena(at_cmd &cmd) {
    OVRA_ATP_HANDLE handle = cmd.handle();
    if (!handle) {
        LWM2M_TRACE(TL_ERROR, "Invalid atpHandle");
        return;
    }
    AtpInputParams *p = nullptr;
    if (!(p = cmd.params())) {
        cmd.cme(cme_code::not_supported);
        return;
    }
    const char *name = p->command_name ? p->command_name : "#SMSSECENA";
    char line[48];
    switch (p->type) {
        case OVRA_ATP_SET: {
            if (p->item_count != 1) {
                LWM2M_TRACE(TL_ERROR, "Parameter number mismatch: (%d)", p->item_count);
                return cmd.cme(cme_code::not_supported);
            }
            unsigned long action = 0;
            if (!_decimal(p->items[0], action)) {
                LWM2M_TRACE(TL_ERROR, "Parameter %d is not in the correct format", 0);
                return cmd.cme(cme_code::not_allowed);
            }
            if (action >= 2) {
                LWM2M_TRACE(TL_ERROR, "Invalid parameter : action %d", int(action));
                return cmd.cme(cme_code::not_allowed);
            }
            if (ovra_os_mtx_get_traced(_record.mutex, "atlwm2m", __LINE__) != OVRA_OS_SUCCESS) {
                LWM2M_TRACE(TL_ERROR, "Failed getting the mutex");
                return cmd.cme(cme_code::not_allowed);
            }
            int rc = ovra_sms_sec_ena(_sms_locked(), uint8_t(action));
            ovra_os_mtx_put_traced(_record.mutex, "atlwm2m", __LINE__);
            if (rc != 1) {
                LWM2M_TRACE(TL_ERROR, "Internal failure, error code (%d)", rc);
                return cmd.cme(cme_code::not_allowed);
            }
            return cmd.ok();
        }
        case OVRA_ATP_READ: {
            if (ovra_os_mtx_get_traced(_record.mutex, "atlwm2m", __LINE__) != OVRA_OS_SUCCESS) {
                LWM2M_TRACE(TL_ERROR, "Failed getting the mutex");
                return cmd.cme(cme_code::not_allowed);
            }
            uint8_t enabled = 0;
            int rc = ovra_sms_sec_get(_sms_locked(), &enabled);
            ovra_os_mtx_put_traced(_record.mutex, "atlwm2m", __LINE__);
            if (rc != 1) {
                LWM2M_TRACE(TL_ERROR, "Internal failure, error code (%d)", rc);
                return cmd.cme(cme_code::not_allowed);
            }
            snprintf(line, sizeof line, "%s: %d", name, enabled);
            cmd.line(line);
            return cmd.ok();
        }
        case OVRA_ATP_TEST:
            snprintf(line, sizeof line, "%s: (0-1)", name);
            cmd.line(line);
            return cmd.ok();
        default:
            LWM2M_TRACE(TL_ERROR, "***** DEFAULT *****");
            return cmd.cme(cme_code::not_supported);
    }
}

}  // namespace

extern "C" {

int atsmssec_init(OVRA_ATP_HANDLE handle) {
    if (!_record.mutex) {
        if (os_mtx_create(&_record.mutex, {}) != OVRA_OS_SUCCESS) {
            LWM2M_TRACE(TL_ERROR, "atsmssec_init: no mutex");
            return 0;
        }
    }
    return at_kit_register_each(handle, _commands);
}

atlwm2m_record *atsmssec_record(void) {
    return &_record;
}

}  // extern "C"
