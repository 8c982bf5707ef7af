#pragma once

// Serial ports opened as files, shared by the UART and USB families: the
// handle records and lists, the hand-over of a physical port between the AT
// engine and the opener, and the transfers.
//
// A physical port (1 UART1, 2 UART2, 3 USB0, 4 USB1) that the serial-port
// layer of the AT engine holds is borrowed: the AT ports attached to it are
// detached and the layer's events come here until the close attaches them
// again. A port that layer does not hold (before it starts, or not an AT port)
// is opened directly on the serial framework.
//
// Owns: the two handle lists, one event group per open handle. Callers:
// uart_api.cpp and usb_api.cpp.

#include <stdint.h>

#include "ovra/ovra_list.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_uart.h"

namespace hw_serial {

enum class Kind : uint8_t { Uart = 0, Usb = 1 };

// Handle record (widened: pointers are 64-bit here).
struct Handle {
    uint16_t number;  // UART or USB number; first word, compared by the list
    uint8_t port;     // physical port 1..4
    uint8_t state;    // 2 open, 3 closing
    Kind kind;
    int32_t fd;
    uint32_t flags;
    ovra_os_ev ev;  // 0x1 write done, 0x2 data received
    OVRA_UART_CFG cfg;
    char *name;       // 16 bytes: the path opened
    uint8_t *rx_buf;  // 4096 bytes: data received on a directly opened port
};
constexpr size_t NAME_SIZE = 16;
constexpr size_t RX_BUF_SIZE = 4096;
constexpr uint32_t EV_TX_DONE = 0x1;
constexpr uint32_t EV_RX = 0x2;

int32_t open(Kind kind, const char *path, uint32_t flags);
int32_t close(Kind kind, int32_t fd);
int32_t ioctl(Kind kind, int32_t fd, uint32_t request, void *arg);
int32_t read(Kind kind, int32_t fd, void *buf, uint32_t count);
int32_t write(Kind kind, int32_t fd, const void *buf, uint32_t count);

// Record helpers (the UART and USB families use the same ones).
Handle *handle_alloc(void);
void handle_free(Handle *h);
int handle_compare(const void *a, const void *b);
int ev_create(const char *name, ovra_os_ev *group);
int ev_delete(ovra_os_ev *group);
// The open handle of that number, its list index in *index (-1 when absent);
// NULL when not open or index is NULL.
Handle *find(Kind kind, uint16_t number, int16_t *index);

}  // namespace hw_serial
