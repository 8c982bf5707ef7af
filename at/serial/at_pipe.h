/*
 * Byte pipes of the AT ports: one interface for every kind of port that an AT
 * instance can be attached to (the serial-port layer's physical ports, the
 * multiplexer's DLCIs, the application AT instances) and for the virtual
 * serial devices towards the modem. A pipe is a table of calls on an index;
 * each port id of the AT port table (1..14) names one pipe and an index in it.
 * A new kind of port (an online mode, a tunnel) becomes a new pipe, not a new
 * case in the VSD_* calls.
 *
 * Owns: the pipe table, the port-id classes and the routing of VSD_Write and
 * VSD_Ioctl to the pipe of an AT port. The serial-port layer's pipe is built
 * in; the multiplexer and the application AT instances install theirs at
 * start-up (through the AT engine, atp_routing.h).
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Any entry may be NULL: write, read and the counts then give 0, control -4,
 * tx_idle 1, flush_rx reads until nothing is left, attach and room_arm do
 * nothing, room_wait sleeps. */
typedef struct AtPipeOps {
    int (*write)(uint8_t index, const void *data, uint16_t len);                /* bytes taken */
    int (*read)(uint8_t index, void *out, uint16_t len);                        /* bytes read */
    int (*rx_ready)(uint8_t index);                                             /* bytes waiting */
    int (*tx_queued)(uint8_t index);                                            /* bytes not yet gone */
    int (*tx_room)(uint8_t index);                                              /* bytes write takes now */
    int (*control)(uint8_t index, uint32_t request, uint16_t arg, void *param); /* HW_ASC_IOCTL_* */
    int (*active)(void);            /* 1 while the pipe's carrier runs (the multiplexer) */
    int (*tx_idle)(uint8_t index);  /* 1 when everything written has gone */
    int (*flush_rx)(uint8_t index); /* bytes discarded */
    /* Port events of the index go to VSD_PortEvent(at_port, ...) from now on
     * (at_port 0: no longer); *link_data gets what the device link needs. */
    void (*attach)(uint8_t index, uint8_t at_port, uint32_t *link_data);
    /* Waiting for room without a lost wake-up: arm, write, and only when the
     * write took nothing wait (up to ticks) until room is freed after the arm.
     * Without them the wait sleeps the ticks plainly. */
    void (*room_arm)(uint8_t index);
    void (*room_wait)(uint8_t index, uint32_t ticks);
} AtPipeOps;

/* Kinds of pipe behind the port ids. */
typedef enum {
    AT_PIPE_SERIAL = 0, /* port ids 1..4: UART1, UART2, USB0, USB1 (index 1..4) */
    AT_PIPE_ATI = 1,    /* port ids 5..10: application AT instances (index 0..5) */
    AT_PIPE_MUX = 2,    /* port ids 11..14: multiplexer DLCI 1..4 (index 1..4) */
    AT_PIPE_KINDS = 3
} AtPipeKind;

/* Installs the pipe of a kind (NULL: the kind takes nothing again). The serial
 * kind has the serial-port layer's pipe until replaced. */
void at_pipe_install(AtPipeKind kind, const AtPipeOps *ops);
const AtPipeOps *at_pipe_installed(AtPipeKind kind);
/* The pipe behind a port id and the index in it; NULL for 0 or an id outside
 * 1..14. A kind without a pipe gets one that takes nothing. */
const AtPipeOps *at_pipe_of(uint8_t port_id, uint8_t *index);

/* The calls with the NULL defaults above. */
int at_pipe_write(const AtPipeOps *p, uint8_t index, const void *data, uint16_t len);
int at_pipe_read(const AtPipeOps *p, uint8_t index, void *out, uint16_t len);
int at_pipe_rx_ready(const AtPipeOps *p, uint8_t index);
int at_pipe_tx_queued(const AtPipeOps *p, uint8_t index);
int at_pipe_tx_room(const AtPipeOps *p, uint8_t index);
int at_pipe_control(const AtPipeOps *p, uint8_t index, uint32_t request, uint16_t arg, void *param);
int at_pipe_active(const AtPipeOps *p);
int at_pipe_tx_idle(const AtPipeOps *p, uint8_t index);
int at_pipe_flush_rx(const AtPipeOps *p, uint8_t index);
void at_pipe_attach(const AtPipeOps *p, uint8_t index, uint8_t at_port, uint32_t *link_data);
void at_pipe_room_arm(const AtPipeOps *p, uint8_t index);
void at_pipe_room_wait(const AtPipeOps *p, uint8_t index, uint32_t ticks);

/* Port ids: 1..2 UART, 3..4 USB, 5..10 application instances, 11..14 mux DLCI 1..4. */
int tal_port_is_uart(uint8_t port_id, uint8_t *index);
int tal_port_is_usb(uint8_t port_id, uint8_t *index);
int tal_port_is_ati(uint8_t port_id, uint8_t *index);
int tal_port_is_cmux(uint8_t port_id, uint8_t *index);

/* The calls of an AT port (1..7, vsd.h), routed to the pipe of the port id
 * attached to it. VSD_Write: bytes taken, or -1 AT port 0 or 8+, -2
 * unattached, -3 unknown class. */
int VSD_Write(uint8_t at_port, const void *data, uint16_t len);
/* The pipe's result, or -2 AT port 0 or 8+, -3 unattached, -4 a port without
 * serial-line control (an application instance) or an unknown id. */
int VSD_Ioctl(uint8_t at_port, uint32_t request, uint16_t arg, void *param);
/* The multiplexer pipe's control of a DLCI; -1 without one. */
int CMux_Ioctl(uint8_t dlci, uint32_t request, uint16_t arg, void *param);

/* The serial-port layer's pipe (hw_asc.cpp) and the virtual serial devices'
 * (vsd.cpp; index = device 0..4: write hands AT text to the modem, read takes
 * what the modem sent, rx_ready counts it). */
const AtPipeOps *hw_asc_pipe(void);
const AtPipeOps *m2m_vsd_pipe(void);

#ifdef __cplusplus
}
#endif
