/*
 * Serial-port layer of the AT engine: one record per physical AT port (1, 2
 * UART1/UART2; 3, 4 the two USB modem functions), each with a receive ring and
 * a transmit ring, and the task "HW_ASC_Main" that moves bytes between the
 * rings and the SIO streams of the ports.
 *
 * Owns: the task "HW_ASC_Main", the four port records, their SIO streams.
 * Callers: the virtual-serial-device AT port API (vsd.h, at_pipe.h), the
 * multiplexer, the AT parser (through VSD_*), the start-up (HW_ASC_Init).
 *
 * Received bytes: the driver thread copies them straight into the port's
 * receive ring and reports HW_ASC_EV_RX (data = bytes waiting, capped at
 * 0x7FFF) to the port's event callback itself, and HW_ASC_EV_RX_CHAR when the
 * character event is armed and its character arrived (a driver that only
 * hands items goes through the task instead). When the ring is full the driver
 * keeps the rest and reads nothing more until a read makes room (nothing is
 * dropped). Event callbacks therefore run on driver threads and the task: they
 * only post. Transmit: HW_ASC_Write copies what fits into the transmit ring and
 * returns that count, and the ring goes to the driver at once; up to four
 * blocks are with the driver, each completing on its own. HW_ASC_EV_TX_ROOM
 * comes from the thread that saw the block leave; HW_ASC_EV_TX_EMPTY and
 * HW_ASC_EV_DTR from the task.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HW_ASC_PORT_COUNT 4
#define HW_ASC_RX_RING_SIZE 8192u
#define HW_ASC_TX_RING_SIZE 4096u

/* Port events given to the event callback. */
enum {
    HW_ASC_EV_RX = 0,       /* bytes received; data = bytes waiting */
    HW_ASC_EV_TX_EMPTY = 2, /* everything queued has left */
    HW_ASC_EV_DTR = 3,      /* DTR changed; data = new level */
    HW_ASC_EV_RX_CHAR = 5,  /* the armed event character arrived; data 0 */
    HW_ASC_EV_TX_ROOM = 6,  /* the driver took a block; data = free ring room (when asked for) */
};
typedef int (*HW_ASC_EventCb)(uint8_t port, uint8_t event, int16_t data, void *user);

typedef struct {
    uint8_t *buf;
    uint16_t mask; /* capacity - 1 */
    uint16_t wr;
    uint16_t rd;
} HW_ASC_Ring;

/* A port record. Fields are written by the task and the API without a lock;
 * each field is read consistently on its own. */
typedef struct {
    uint8_t flags;   /* bit 0: open */
    uint8_t tx_hold; /* writes refused and the queued count reads 0 while set */
    uint32_t dev_handle;
    HW_ASC_Ring rx;
    uint8_t rx_char_enable;
    uint8_t rx_char;
    uint8_t rx_char_seen;
    HW_ASC_Ring tx;
    uint8_t tx_outstanding; /* blocks with the driver */
    /* Layer's own. */
    int32_t stream;    /* SIO stream id, -1 when closed */
    uint16_t sio_port; /* 0x101, 0x102, 0x201, 0x21B */
    uint8_t bitrate;   /* AT bit-rate code 2..19 */
    uint8_t flow;      /* 0 none, 2 hardware */
    uint8_t dtr_mode;  /* 0..2 */
    HW_ASC_EventCb event_cb;
    void *event_user;
} HW_ASC_PortCtx;

/* Opens the four ports and starts "HW_ASC_Main". 1 on success (also when
 * already running), 0 on failure. */
int HW_ASC_Init(void);
/* Stops the task and closes the ports (tests, restart). */
void HW_ASC_Deinit(void);

HW_ASC_PortCtx *HW_ASC_GetPortCtx(uint8_t port, uint8_t check_open);
uint32_t HW_ASC_GetDevHandle(uint8_t port);
int HW_ASC_SetRxCharEvent(uint8_t port, uint8_t enable, uint8_t character);
int HW_ASC_TxIdle(uint8_t port);
int16_t HW_ASC_TxCount(uint8_t port);

/* Event callback of a port (NULL removes it). 0, or -1 for a bad port. */
int HW_ASC_SetEventCb(uint8_t port, HW_ASC_EventCb cb, void *user);

/* Bytes taken into the transmit ring (0 while the hold is set), -1 for a
 * port that is not open or a NULL buffer. */
int HW_ASC_Write(uint8_t port, const void *data, uint16_t len);
/* Online-mode write: waits (up to timeout_ms) for room until every byte is
 * queued; the number queued, -1 as HW_ASC_Write. */
int HW_ASC_QueueWrite_OnLineMode(uint8_t port, const void *data, uint16_t len, uint32_t timeout_ms);
/* Waiting for transmit room without a lost wake-up: arm, then write, and only
 * when the write took nothing wait (up to ticks) until the ring frees room
 * after the arm. The wait sleeps plainly when the port or event is missing. */
void HW_ASC_TxRoomArm(uint8_t port);
void HW_ASC_TxRoomWait(uint8_t port, uint32_t ticks);
/* Free room of the transmit ring; -1 for a port not open. */
int HW_ASC_TxSpace(uint8_t port);
/* Wakes the task to push the transmit ring to the driver. */
void HW_ASC_TxKick(uint8_t port);
/* Asks for HW_ASC_EV_TX_ROOM each time the driver takes a block, so that a
 * writer refills as soon as there is room instead of when all has left
 * (enable 1), or stops it (0). 0 success, -1 bad port. */
int HW_ASC_SetTxRoomEvent(uint8_t port, uint8_t enable);

/* Takes up to len received bytes; the count, -1 for a port not open. */
int HW_ASC_Read(uint8_t port, void *out, uint16_t len);
/* Bytes waiting, -1 for a port not open. */
int HW_ASC_RxCount(uint8_t port);
/* Discards the received bytes; the number discarded or -1. */
int HW_ASC_FlushRx(uint8_t port);

/* Serial-line requests of HW_ASC_Ioctl. arg carries values, param pointers. */
enum {
    HW_ASC_IOCTL_SET_BITRATE = 0x02,      /* arg: AT bit-rate code 2..19 */
    HW_ASC_IOCTL_GET_BITRATE = 0x03,      /* param: uint8_t* */
    HW_ASC_IOCTL_SET_FLOW = 0x04,         /* arg: 0 none, 2 RTS/CTS */
    HW_ASC_IOCTL_GET_FLOW = 0x05,         /* param: uint8_t* */
    HW_ASC_IOCTL_GET_DTR = 0x1A,          /* param: uint8_t* (1 asserted) */
    HW_ASC_IOCTL_SET_DSR = 0x1C,          /* arg: level */
    HW_ASC_IOCTL_SET_DCD = 0x1D,          /* arg: level */
    HW_ASC_IOCTL_SET_RI = 0x1E,           /* arg: level */
    HW_ASC_IOCTL_DTR_MODES = 0x20,        /* param: uint8_t* bit mask of allowed modes */
    HW_ASC_IOCTL_DTR_MODE_CUR = 0x21,     /* param: uint8_t* */
    HW_ASC_IOCTL_DTR_MODE_SET = 0x22,     /* arg: mode 0..2 */
    HW_ASC_IOCTL_DTR_MODE_DEFAULT = 0x23, /* param: uint8_t* */
};
/* 0 on success, -1 for a bad port or request or value. */
int HW_ASC_Ioctl(uint8_t port, uint32_t request, uint16_t arg, void *param);

/* AT bit-rate codes 2..19 (+IPR) and the framework's codes. */
uint32_t HW_ASC_BitrateToSio(uint8_t code); /* 0 when unknown */
uint32_t HW_ASC_BitrateBps(uint8_t code);   /* 0 when unknown */
/* 1 when the code is served on that UART (0 or 1). */
int HW_ASC_BitrateSupported(uint8_t uart, uint8_t code);

#ifdef __cplusplus
}
#endif
