// UART family: "/dev/tty0" and "/dev/tty1" over the shared serial-port code.
#include "ovra/ovra_uart.h"

#include "at/hwapi/hw_serial.h"

using hw_serial::Kind;

extern "C" {

// Gives the UART family its C entry points: each call goes straight to the shared serial-port code
// with Kind::Uart fixed, adding no check or state here, so results come back exactly as that code
// returns them.
int32_t ovra_uart_open(const char *path, uint32_t flags) {
    return hw_serial::open(Kind::Uart, path, flags);
}
int32_t ovra_uart_close(int32_t fd) {
    return hw_serial::close(Kind::Uart, fd);
}
int32_t ovra_uart_ioctl(int32_t fd, uint32_t request, void *arg) {
    return hw_serial::ioctl(Kind::Uart, fd, request, arg);
}
int32_t ovra_uart_read(int32_t fd, void *buf, uint32_t count) {
    return hw_serial::read(Kind::Uart, fd, buf, count);
}
int32_t ovra_uart_write(int32_t fd, const void *buf, uint32_t count) {
    return hw_serial::write(Kind::Uart, fd, buf, count);
}

}  // extern "C"
