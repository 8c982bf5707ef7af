/*
 * USB serial API: the module's USB serial functions opened as files,
 * "/dev/USB0" and "/dev/USB1". The same calls and rules as the UART API
 * (ovra_uart.h): a port the AT engine serves is taken from it while open,
 * descriptors are positive and never reused, failures give -1 (traced with
 * class TC_USB). No line events.
 * Implemented in runtime/hw/ over the serial-port layer.
 */
#pragma once

#include <stdint.h>

#include "ovra/ovra_uart.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef OVRA_UART_CFG OVRA_USB_CFG;
typedef ovra_uart_cb ovra_usb_cb;

enum {
    OVRA_USB_IOCTL_SET_CFG = OVRA_UART_IOCTL_SET_CFG,
    OVRA_USB_IOCTL_GET_CFG = OVRA_UART_IOCTL_GET_CFG,
    OVRA_USB_IOCTL_DSR = OVRA_UART_IOCTL_DSR,
    OVRA_USB_IOCTL_DCD = OVRA_UART_IOCTL_DCD,
    OVRA_USB_IOCTL_RI = OVRA_UART_IOCTL_RI,
};

int32_t ovra_usb_open(const char *path, uint32_t flags);
int32_t ovra_usb_close(int32_t fd);
int32_t ovra_usb_ioctl(int32_t fd, uint32_t request, void *arg);
int32_t ovra_usb_read(int32_t fd, void *buf, uint32_t count);
int32_t ovra_usb_write(int32_t fd, const void *buf, uint32_t count);

#ifdef __cplusplus
}
#endif
