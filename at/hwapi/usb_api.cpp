// USB serial family: "/dev/USB0" and "/dev/USB1" over the shared serial-port code.
#include "ovra/ovra_usb.h"

#include "at/hwapi/hw_serial.h"

using hw_serial::Kind;

extern "C" {

// Gives the USB serial family its C entry points: each call goes straight to the shared
// serial-port code with Kind::Usb fixed, which is all that tells these descriptors from those of
// the UART family there.
int32_t ovra_usb_open(const char *path, uint32_t flags) {
    return hw_serial::open(Kind::Usb, path, flags);
}
int32_t ovra_usb_close(int32_t fd) {
    return hw_serial::close(Kind::Usb, fd);
}
int32_t ovra_usb_ioctl(int32_t fd, uint32_t request, void *arg) {
    return hw_serial::ioctl(Kind::Usb, fd, request, arg);
}
int32_t ovra_usb_read(int32_t fd, void *buf, uint32_t count) {
    return hw_serial::read(Kind::Usb, fd, buf, count);
}
int32_t ovra_usb_write(int32_t fd, const void *buf, uint32_t count) {
    return hw_serial::write(Kind::Usb, fd, buf, count);
}

}  // extern "C"
