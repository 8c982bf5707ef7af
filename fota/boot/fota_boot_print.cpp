// The boot print.
#include "fota/boot/fota_boot_print.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "fota/agent/fota_agent.h"
#include "fota/agent/fota_events.h"
#include "ovra/ovra_atp.h"
#include "ovra/ovra_trace.h"
#include "ovra/ovra_uart.h"

namespace {

constexpr char _prefix[] = "[OTA] ";

int _log_port(const char *text) {
    const int32_t fd = ovra_uart_open("/dev/tty1", 0);
    if (fd < 0) return 1;
    OVRA_UART_CFG cfg{};
    if (ovra_uart_ioctl(fd, OVRA_UART_IOCTL_GET_CFG, &cfg) != 1) {
        ovra_uart_close(fd);
        return 1;
    }
    OVRA_UART_CFG set{};
    set.baud_rate = 115200;
    set.stop_bits = OVRA_UART_STOP_1;
    set.data_bits = OVRA_UART_8_BITS;
    if (ovra_uart_ioctl(fd, OVRA_UART_IOCTL_SET_CFG, &set) != 1) {
        ovra_uart_close(fd);
        return 1;
    }
    ovra_uart_write(fd, "\r\n", 2);
    if (*text) ovra_uart_write(fd, text, uint32_t(strlen(text)));
    ovra_uart_close(fd);
    return 1;
}

}  // namespace

int fota_boot_urc_printf(uint16_t level, uint32_t, const char *format, ...) {
    char line[FOTA_PRINT_BUFFER];
    memcpy(line, _prefix, sizeof _prefix - 1);
    char *text = line + sizeof _prefix - 1;
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof line - (sizeof _prefix - 1), format, ap);
    va_end(ap);
    OVRA_TRACE(TC_FOTA, TL_LOG, "%s", line);
    const uint16_t verbose = fota_boot_verbose();
    if (level == FOTA_BOOT_LOG && verbose == FOTA_BOOT_LOG) return _log_port(text);
    if (level >= verbose) return 0;
    if (!fota_boot_urc_enabled()) {
        OVRA_ATP_HANDLE atp = nullptr;
        if (ovra_atp_get_atp_handle(&atp) == 1 && atp)
            fota_boot_urc_enable();
        else
            OVRA_TRACE(TC_FOTA, TL_LOG, "%s", "Fota: no urc will be sent");
    }
    if (!fota_boot_urc_enabled()) return 0;
    return ovra_atp_unsolicited_broadcast_text(line) == 0 ? 1 : 0;
}
