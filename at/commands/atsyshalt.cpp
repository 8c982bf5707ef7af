// #SYSHALT: the delayed halt and the main UART's lines on the way down.
#include "at/commands/atsyshalt.h"

#include <stdio.h>

#include <mutex>

#include "at/engine/at_kit.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_power.h"
#include "ovra/ovra_trace.h"
#include "ovra/ovra_uart.h"
#include "runtime/os/os_named.h"

namespace {

void _atsyshalt_cmd(at_cmd &cmd);

constexpr at_kit_row _commands[] = {{"#SYSHALT", 7, _atsyshalt_cmd}};

constexpr const char *_main_uart = "/dev/tty0";
// Flow control, then CTS, DSR, RI and DCD, all to 0.
constexpr uint32_t _halt_controls[] = {OVRA_UART_IOCTL_FLOW, OVRA_UART_IOCTL_CTS, OVRA_UART_IOCTL_DSR,
                                       OVRA_UART_IOCTL_RI, OVRA_UART_IOCTL_DCD};

// Module state: one mutex over the timer and the UART descriptor.
std::mutex _mtx;
OVRA_POWER_HANDLE _power = nullptr;
int32_t _uart = -1;
ovra_os_tmr _timer = nullptr;

#define SYSHALT_LOG(...) ovra_trace_emit(__FILE__, __LINE__, TC_GENERIC, TL_ERROR, __VA_ARGS__)

// Power event 0: the halt is under way.
void _halt_power_cb(void *, uint32_t event, uint16_t, void *, void *) {
    if (event != 0) return;
    int32_t fd;
    {
        std::lock_guard lk(_mtx);
        fd = _uart;
    }
    if (fd < 0) return;
    for (uint32_t request : _halt_controls) ovra_uart_ioctl(fd, request, nullptr);
}

void atsyshalt_timerCallBack(ovra_os_tmr tmr, void *) {
    if (!tmr) {
        SYSHALT_LOG("atsyshalt_timerCallBackr - invalid tmrHandle");
        return;
    }
    ovra_os_tmr_stop(tmr);
    OVRA_POWER_HANDLE power;
    {
        std::lock_guard lk(_mtx);
        if (_uart < 0) {
            _uart = ovra_uart_open(_main_uart, 0);
            if (_uart < 0) SYSHALT_LOG("Syshalt error - Unable to open Main UART Port");
        }
        power = _power;
    }
    if (ovra_start_syshalt(power) != 0) SYSHALT_LOG("atsyshalt_timerCallBack: ovra_start_syshalt error");
    std::lock_guard lk(_mtx);
    if (ovra_os_tmr_deinit(tmr) != 0) SYSHALT_LOG("atsyshalt_timerCallBack: ovra_os_tmr_deinit error");
    if (_timer == tmr) _timer = nullptr;
}

void AT_m2mWrite_setTimeout() {
    OVRA_TRACE(TC_GENERIC, TL_LOG, "%s", __func__);
    std::lock_guard lk(_mtx);
    if (_timer) return;  // a halt is pending already
    ovra_os_tmr t = nullptr;
    if (os_tmr_create(&t, {{OVRA_OS_ATTR_NAME, "atsysalt_timer"},
                           {OVRA_OS_TMR_ATTR_CALLBACK, atsyshalt_timerCallBack},
                           {OVRA_OS_TMR_ATTR_ARGUMENT, 0},
                           {OVRA_OS_TMR_ATTR_TICKS, ovra_os_ms2ticks(ATSYSHALT_DELAY_MS)},
                           {OVRA_OS_TMR_ATTR_AUTO_START, 0}}) != OVRA_OS_SUCCESS) {
        SYSHALT_LOG("atsyshalt_createTimer: ovra_os_tmr_start error");
        return;
    }
    _timer = t;
    if (ovra_os_tmr_start(t) != 0) {
        SYSHALT_LOG("atsyshalt_createTimer: ovra_os_tmr_start error");
        if (ovra_os_tmr_deinit(t) != 0) SYSHALT_LOG("atsyshalt_createTimer: ovra_os_tmr_deinit error");
        _timer = nullptr;
    }
}

void _atsyshalt_cmd(at_cmd &cmd) {
    AtpInputParams *p = nullptr;
    if (!(p = cmd.params())) {
        SYSHALT_LOG("%s@%d: atpHandle not valid", __func__, __LINE__);
        return cmd.cme(cme_code::not_allowed);
    }
    char text[48];
    switch (p->type) {
        case OVRA_ATP_EXEC:
            AT_m2mWrite_setTimeout();
            return cmd.ok();
        case OVRA_ATP_READ:
            snprintf(text, sizeof text, "%s: 0,0,1", p->command_name);
            break;
        case OVRA_ATP_TEST:
            snprintf(text, sizeof text, "%s: (0,1),(0,1),(0,1)", p->command_name);
            break;
        default:
            return cmd.cme(cme_code::not_supported);
    }
    cmd.line(text);
    cmd.ok();
}

}  // namespace

extern "C" int app_init_atsyshalt(OVRA_ATP_HANDLE handle) {
    {
        std::lock_guard lk(_mtx);
        if (!_power && ovra_power_init(&_power, _halt_power_cb, nullptr) != 1) {
            SYSHALT_LOG("%s: ovra_power_init ERROR", __func__);
            _power = nullptr;
        }
    }
    if (at_kit_register(handle, _commands) != 1) {
        SYSHALT_LOG("%s: atptask_register ERROR", __func__);
        return 0;
    }
    return 1;
}
