/*
 * UART API: the module's serial ports opened as files, "/dev/tty0" (UART1,
 * the main port) and "/dev/tty1" (UART2).
 *
 * Opening a port that the AT engine serves takes it from the AT side for as
 * long as the descriptor is open; closing gives it back. Received bytes wait in
 * the port's receive buffer until ovra_uart_read takes them; with a callback
 * in the configuration the application is told of received data, finished
 * writes and (UART 0 only) line changes.
 *
 * Descriptors are positive numbers, never reused while the module runs, so a
 * descriptor of a closed port stays invalid. Failures give -1 and are traced
 * with class TC_UART. Callers: customer applications (through the request
 * manager), the update code (ZQP, boot print), AT modules (#SYSHALT).
 * Implemented in runtime/hw/ over the serial-port layer.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Events of the application callback (descriptor, event, size, data, user data). */
enum {
    OVRA_UART_EV_RX = 0,      /* size: bytes waiting (at most 0xFFFF), no data */
    OVRA_UART_EV_TX_DONE = 1, /* size: bytes of the finished write */
    OVRA_UART_EV_LINE = 2,    /* size 1, data: the line state byte (bit 0 DTR) */
};
typedef void (*ovra_uart_cb)(int32_t fd, uint32_t event, uint16_t size, void *data, void *user_data);

/* Data bits, parity and stop bits codes. */
enum { OVRA_UART_5_BITS = 0, OVRA_UART_6_BITS = 1, OVRA_UART_7_BITS = 2, OVRA_UART_8_BITS = 3 };
enum { OVRA_UART_PARITY_NONE = 0, OVRA_UART_PARITY_ODD = 1, OVRA_UART_PARITY_EVEN = 2 };
enum { OVRA_UART_STOP_1 = 1, OVRA_UART_STOP_1_5 = 2, OVRA_UART_STOP_2 = 3 };

/* Port configuration (request 1 reads it, request 0 writes it). */
typedef struct {
    uint32_t baud_rate;        /* bits per second, default 115200 */
    uint8_t flow_ctrl;         /* 0 off (default), otherwise RTS/CTS */
    uint8_t parity;            /* default OVRA_UART_PARITY_NONE */
    uint8_t stop_bits;         /* default OVRA_UART_STOP_1 */
    uint8_t data_bits;         /* default OVRA_UART_8_BITS */
    uint32_t write_timeout_ms; /* synchronous write: 0 waits without limit */
    uint32_t reserved;
    ovra_uart_cb callback; /* NULL: writes are synchronous, no events */
    void *user_data;
} OVRA_UART_CFG;

/* Control requests of ovra_uart_ioctl. Line requests take the level as arg. */
enum {
    OVRA_UART_IOCTL_SET_CFG = 0, /* arg: const OVRA_UART_CFG* */
    OVRA_UART_IOCTL_GET_CFG = 1, /* arg: OVRA_UART_CFG* */
    OVRA_UART_IOCTL_FLOW = 4,    /* arg: 0 off, otherwise RTS/CTS */
    OVRA_UART_IOCTL_CTS = 27,    /* arg: level of the module's CTS output */
    OVRA_UART_IOCTL_DSR = 28,    /* arg: level */
    OVRA_UART_IOCTL_DCD = 29,    /* arg: level */
    OVRA_UART_IOCTL_RI = 30,     /* arg: level */
};

/* Indication a customer application receives (family 16 UART, 15 USB,
 * message id 0) in place of a callback call, in its own task. */
typedef struct {
    uint16_t size; /* of this message */
    uint16_t reserved;
    uint32_t event;     /* OVRA_UART_EV_* */
    uintptr_t app_id;   /* the descriptor's id in the application */
    void *callback;     /* the application's own callback */
    void *argument;     /* its user data */
    uint16_t data_size; /* the event's size */
    uint8_t line_state; /* OVRA_UART_EV_LINE: the line state byte */
    uint8_t pad;
} OVRA_UART_EVENT_MSG;

/* Descriptor (> 0), or -1 for an unknown path, a port already open or no memory. */
int32_t ovra_uart_open(const char *path, uint32_t flags);
/* 0 when closed, -1 for a descriptor that is not open. */
int32_t ovra_uart_close(int32_t fd);
/* 1 on success, -1 for a bad descriptor, request or value. */
int32_t ovra_uart_ioctl(int32_t fd, uint32_t request, void *arg);
/* Bytes taken (0 when nothing waits, no wait), -1 for a bad descriptor, a
 * NULL buffer or a count of 0. */
int32_t ovra_uart_read(int32_t fd, void *buf, uint32_t count);
/* Synchronous (no callback): the bytes the port confirmed within the write
 * time-out (0 when it timed out). With a callback: 0 at once, the count
 * follows with OVRA_UART_EV_TX_DONE. -1 for a bad descriptor, a NULL buffer, a
 * count of 0 or a failed transmit. */
int32_t ovra_uart_write(int32_t fd, const void *buf, uint32_t count);

#ifdef __cplusplus
}
#endif
