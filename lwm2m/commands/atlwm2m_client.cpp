// #LWM2MENA, #LWM2MACK, #LWM2MSTAT and #SMSSECENA, and the module's
// parameter checks.
#include <stdio.h>
#include <string.h>

#include <array>
#include <atomic>

#include "lwm2m/agent/spine/app_events.h"
#include "lwm2m/commands/atlwm2m.h"
#include "lwm2m/commands/atlwm2m_internal.h"
#include "lwm2m/commands/atlwm2m_values.h"

namespace {

constexpr int _enable_answer = OVRA_LWM2M_ENABLE_RES, _disable_answer = OVRA_LWM2M_DISABLE_RES;
// Which #LWM2MENA form each instance runs (the answer handler reads it).
std::array<std::atomic<bool>, ATLWM2M_INSTANCES> _ena_read{};

bool _digit(char c) {
    return c >= '0' && c <= '9';
}

// The state name of #LWM2MSTAT and of the enable answer; nullptr for none.
const char *_state_name(uint8_t state) {
    switch (state) {
        case 0:
        case 1:
            return "\"DIS\"";
        case 2:
        case 5:
            return "\"WAIT\"";
        case 3:
            return "\"ACTIVE\"";
        case 4:
            return "\"IDLE\"";
        case 6:
            return "\"DEREG\"";
        default:
            return nullptr;
    }
}

bool _disabled(uint8_t state) {
    return state == 0 || state == 1 || state == 7;
}

void _ena_set(at_cmd &cmd) {
    if (atlwm2m_reboot_refused(cmd, 0)) return;
    if (!cmd.count_in(1, 5)) return cmd.cme(cme_code::not_supported);
    int64_t enable = 0;
    if (!atlwm2m_param_value(cmd, 0, 1, 1, &enable) || enable > 1) return cmd.cme(cme_code::not_allowed);
    _ena_read[cmd.instance()] = false;
    if (enable == 0) {
        if (cmd.count() != 1) return cmd.cme(cme_code::not_supported, "disable takes no more parameters");
        OVRA_LWM2M_HANDLE h = atlwm2m_async_begin(cmd, {_disable_answer});
        if (h) atlwm2m_async_posted(cmd, ovra_lwm2m_disable(h));
        return;
    }
    OVRA_LWM2M_ENABLE_T e{0, 1, 5, 5, 0};
    // Each optional parameter in order; the first empty one ends them.
    struct Optional {
        uint8_t *field;
        size_t digits;
        int64_t lo, hi;
    };
    const Optional optional[] = {
        {&e.cid, 1, 1, 6}, {&e.ack_mode, 1, 0, 1}, {&e.timeout_a, 3, 1, 100}, {&e.timeout_b, 3, 1, 100}};
    for (int i = 1; i <= 4 && cmd.has(i); ++i) {
        const Optional &o = optional[i - 1];
        int64_t v = 0;
        if (!atlwm2m_param_value(cmd, i, 1, o.digits, &v) || v < o.lo || v > o.hi)
            return cmd.cme(cme_code::not_allowed);
        *o.field = uint8_t(v);
    }
    OVRA_LWM2M_HANDLE h = atlwm2m_async_begin(cmd, {_enable_answer});
    if (h) atlwm2m_async_posted(cmd, ovra_lwm2m_enable(h, &e));
}

}  // namespace

// ---- parameter checks ----

bool atlwm2m_param_value(at_cmd &cmd, int i, int cls, size_t max, int64_t *out) {
    const char *text = cmd.item(i);
    if (!at_param_check_format(text, cls, max)) {
        ATLWM2M_LOG(TL_ERROR, "Parameter %d is not in the correct format", i);
        return cmd.refuse("Parameter is not in the correct format");
    }
    const bool negative = *text == '-';
    int64_t v = 0;
    for (const char *p = negative ? text + 1 : text; *p; ++p) {
        const int d = _digit(*p) ? *p - '0' : (*p | 0x20) - 'a' + 10;
        if (v > (INT64_MAX - d) / (cls == 2 ? 16 : 10)) return cmd.refuse("Parameter out of range");
        v = v * (cls == 2 ? 16 : 10) + d;
    }
    *out = negative ? -v : v;
    return true;
}

// ---- #LWM2MENA ----

void atlwm2m_ena(at_cmd &cmd) {
    if (!cmd.valid() || cmd.instance() >= ATLWM2M_INSTANCES)
        return cmd.cme(cme_code::not_allowed, "Invalid atpHandle");
    if (cmd.is_test()) {
        cmd.info("#LWM2MENA: (0,1),(%d-%d),(0,%d),(%d-%d),(%d-%d)", 1, 6, 1, 1, 100, 1, 100);
        return cmd.ok();
    }
    if (cmd.is_set()) return _ena_set(cmd);
    if (!cmd.is_read()) return cmd.cme(cme_code::not_supported, "***** DEFAULT *****");
    if (atlwm2m_reboot_refused(cmd, 0)) return;
    _ena_read[cmd.instance()] = true;
    const OVRA_LWM2M_ENABLE_T query{0, 1, 5, 5, 1};
    OVRA_LWM2M_HANDLE h = atlwm2m_async_begin(cmd, {_enable_answer});
    if (h) atlwm2m_async_posted(cmd, ovra_lwm2m_enable(h, &query));
}

void atlwm2m_ena_answer(OVRA_ATP_HANDLE handle, uint16_t instance, uint8_t kind, uint16_t size, void *value) {
    atlwm2m_async_answer a{};
    if (!atlwm2m_async_take(kind, size, value, &a)) return;
    at_cmd cmd(handle, instance);
    if (a.event != _enable_answer && a.event != _disable_answer) {
        ATLWM2M_LOG(TL_ERROR, "Unexpected indication %d", a.event);
        return cmd.error();
    }
    const size_t need = a.event == _enable_answer ? sizeof(zavel_lwm2m_enable_res) : 2;
    if (a.size < need) return cmd.cme(cme_code::not_allowed, "short answer");
    if (a.event == _disable_answer || !_ena_read[instance % ATLWM2M_INSTANCES])
        return a.data[0] == 0 ? cmd.ok() : cmd.error();
    zavel_lwm2m_enable_res r;
    memcpy(&r, a.data, sizeof r);
    if (r.result == 0 && _disabled(r.state)) {
        cmd.line("#LWM2MENA: 0");
        return cmd.ok();
    }
    const size_t n = strnlen(r.state_text, sizeof r.state_text);
    if (n == 0 || n > 19) {
        ATLWM2M_LOG(TL_ERROR, "Invalid string size (%d)", int(n));
        return cmd.error();
    }
    cmd.info("#LWM2MENA: %d,%d,%d,%d,%d,%.*s", 1, r.cid, r.ack_mode, r.timeout_a, r.timeout_b, int(n),
             r.state_text);
    cmd.ok();
}

// ---- #LWM2MACK ----

void atlwm2m_ack(at_cmd &cmd) {
    if (!cmd.valid()) return cmd.cme(cme_code::not_allowed, "Invalid atpHandle");
    if (cmd.is_test()) {
        cmd.line("#LWM2MACK: (1)");
        return cmd.ok();
    }
    if (!cmd.is_set()) return cmd.cme(cme_code::not_supported, "***** DEFAULT *****");
    if (atlwm2m_reboot_refused(cmd, 0)) return;
    if (!cmd.count_in(1, 1)) return cmd.cme(cme_code::not_supported, "Parameter number mismatch");
    int64_t ack = 0;
    if (!atlwm2m_param_value(cmd, 0, 0, 1, &ack)) return cmd.cme(cme_code::not_allowed);
    if (ack == 0) return cmd.cme(cme_code::not_supported, "Parameter 0 has invalid value");
    if (ack != 1) return cmd.cme(cme_code::not_allowed, "Parameter 0 is not in the proper range");
    atlwm2m_sync s(cmd);
    if (!s.held() || !s.open({OVRA_LWM2M_ACK_RES})) return;
    const uint8_t one = 1;
    if (s.call(ovra_lwm2m_ack(s.handle(), &one))) cmd.ok();
}

// ---- #LWM2MSTAT ----

void atlwm2m_stat(at_cmd &cmd) {
    if (!cmd.valid()) return cmd.cme(cme_code::not_allowed, "Invalid atpHandle");
    if (cmd.is_test()) return cmd.ok();
    if (!cmd.is_exec()) return cmd.cme(cme_code::not_supported, "***** DEFAULT *****");
    if (atlwm2m_reboot_refused(cmd, 0)) return;
    atlwm2m_sync s(cmd);
    if (!s.held() || !s.open({OVRA_LWM2M_GET_STAT_RES})) return;
    if (!s.call(ovra_lwm2m_get_stat(s.handle()))) return;
    const auto &r = s.answer<zavel_lwm2m_get_stat_res>();
    const char *name = _state_name(r.state);
    if (name)
        snprintf(s.out(), ATLWM2M_OUT_SIZE, "#LWM2MGETSTAT: %d,%s", _disabled(r.state) ? 0 : 1, name);
    else
        snprintf(s.out(), ATLWM2M_OUT_SIZE, "#LWM2MGETSTAT: 0");
    cmd.line(s.out());
    cmd.ok();
}

// ---- #SMSSECENA ----

void atlwm2m_smssecena(at_cmd &cmd) {
    if (!cmd.valid()) return cmd.cme(cme_code::not_allowed, "Invalid atpHandle");
    if (cmd.is_test()) {
        cmd.info("%s: (0-1)", cmd.name());
        return cmd.ok();
    }
    if (cmd.is_set()) {
        if (!cmd.count_in(1, 1)) return cmd.cme(cme_code::not_supported, "Parameter number mismatch");
        int64_t action = 0;
        if (!atlwm2m_param_value(cmd, 0, 1, 1, &action) || action > 1) return cmd.cme(cme_code::not_allowed);
        if (!atlwm2m_lock()) return cmd.cme(cme_code::not_allowed, "Failed getting the mutex");
        const int rc = ovra_sms_sec_ena(atlwm2m_sms_locked(), uint8_t(action));
        atlwm2m_unlock();
        if (rc != 1) return cmd.cme(cme_code::not_allowed, "Internal failure");
        return cmd.ok();
    }
    if (!cmd.is_read()) return cmd.cme(cme_code::not_supported, "***** DEFAULT *****");
    if (!atlwm2m_lock()) return cmd.cme(cme_code::not_allowed, "Failed getting the mutex");
    uint8_t enabled = 0;
    const int rc = ovra_sms_sec_get(atlwm2m_sms_locked(), &enabled);
    atlwm2m_unlock();
    if (rc != 1) return cmd.cme(cme_code::not_allowed, "Internal failure");
    cmd.info("%s: %d", cmd.name(), enabled);
    cmd.ok();
}
