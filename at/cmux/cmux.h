/*
 * GSM 07.10 multiplexer, basic option, on one physical AT port (UART or USB).
 * DLCI 0 is the control channel; DLCIs 1..4 are the port ids 11..14, each
 * carrying one AT instance: DLCI 1 the instance that gave +CMUX, DLCIs 2..4
 * the other instances of AT ports 1..4 in order (their own ports are idle
 * while the multiplexer runs and get them back when it closes).
 *
 * Owns: the task "CMUX_Main" and its queue "CMUX_Queue" (created by the first
 * start, kept afterwards), the channel table (channels 0..5, each with a
 * receive queue of 8191 bytes and an output ring of 2048 bytes), the event
 * callback of the physical port while the multiplexer runs.
 *
 * Callers: the +CMUX command (atcmux.h: CMUX_SetN1, CMUX_Start), the AT engine
 * through the routing layer (VSD_Write/Read/Ioctl on port ids 11..14 land in
 * the channel calls below), the serial-port layer's events of the physical
 * port. Received frames are checked (DLCI, length, FCS) and bad ones dropped;
 * a channel whose receive queue fills asks the host to pause that DLCI with
 * MSC flow control; data already on its way waits on the physical port (up to
 * a second) until the channel's reader makes room, and is dropped only for a
 * reader that makes none, so that the other channels go on.
 *
 * The protocol itself (what frames mean, what goes back) is the pure machine
 * of cmux_engine.h; this layer carries out its actions.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CMUX_CHANNEL_COUNT 6
#define CMUX_DLCI_MAX 4 /* highest DLCI that carries an AT instance */
#define CMUX_RX_QUEUE_SIZE 8191
#define CMUX_TX_RING_SIZE 2048
#define CMUX_N1_DEFAULT 127
#define CMUX_N1_MAX 1500

/* Multiplexer state byte. */
enum { CMUX_STATE_OFF = 0, CMUX_STATE_STARTED = 1, CMUX_STATE_OPEN = 2 };

/* Messages of "CMUX_Queue" (id; arg). */
enum {
    CMUX_QMSG_RX = 1,     /* bytes wait on the physical port */
    CMUX_QMSG_TX = 2,     /* channel output waits for room */
    CMUX_QMSG_RESUME = 3, /* arg: DLCI whose receive queue has room again */
    CMUX_QMSG_CLOSE = 7,  /* leave the multiplexer */
};

/* Channel event given to the channel's event callback on DISC. */
#define CMUX_EV_CLOSED 4

/* N1, the largest information field, 1..1500: 1 set, 0 refused. */
int CMUX_SetN1(uint16_t n1);
uint16_t CMUX_GetN1(void);
/* Starts the multiplexer on the physical port of AT port at_port (1..7) with
 * the port's flow-control setting: 1 started, 2 already running, 0 failure
 * (the AT port is not on a UART or USB port, no task or memory). The AT port
 * keeps writing plain text until the host's first SABM, so the final result of
 * +CMUX reaches the host unframed. */
int CMUX_Start(uint8_t at_port, uint8_t flow);
/* Multiplexer state byte (CMUX_STATE_*), the physical port (0 when off). */
uint8_t CMUX_GetState(void);
uint8_t CMUX_GetPhysicalPort(void);
/* Posts message CMUX_QMSG_CLOSE; 1 posted, 0 not running. */
int CMUX_RequestClose(void);

/* Bytes held in the receive queue of a DLCI (0 for a DLCI outside the table). */
int CMUX_QueuePeek(uint8_t dlci);
/* The channel's user-data sender: copies what fits into the DLCI's output
 * ring and sends it as UIH frames of at most N1 bytes; the number of bytes
 * taken (0 while the ring is full), -1 for a DLCI that is not open. Never
 * waits: a full physical queue or a host that paused the DLCI only keeps the
 * bytes in the ring. flags: reserved, 0. */
int CMUX_UserDataSend(uint8_t dlci, const void *data, uint16_t len, uint8_t flags);
/* Takes up to len bytes received on the DLCI; the count. */
int CMUX_ChannelRead(uint8_t dlci, void *out, uint16_t len);
/* Bytes in the DLCI's output ring, 0 when not open, -1 above channel 5. */
int CMUX_TxQueued(uint8_t dlci);
/* Free room of the DLCI's output ring (0 when not open). */
int CMUX_TxSpace(uint8_t dlci);
/* Serial-line requests on a DLCI (hw_asc.h HW_ASC_IOCTL_* numbers): DCD, RI
 * and DSR go to the host as MSC; GET_DTR reads the host's RTC; bit-rate and
 * flow reads answer with the physical port's values, their writes are taken
 * without effect. 0 success, -1 bad DLCI or request. Reached as CMux_Ioctl. */
int CMUX_ChannelIoctl(uint8_t dlci, uint32_t request, uint16_t arg, void *param);

/* ---- frame layer ---- */
/* Frames buffer (address, control, length, information) with flags and FCS
 * and writes it whole, in one write, to the physical port, waiting up to 10 s
 * for room (woken when the driver takes a block). */
void SendCMuxBuffer(const uint8_t *buffer, int length);
/* A UIH frame from the module on a DLCI (same wait as SendCMuxBuffer). */
void SendUihFrame(uint8_t dlci, const uint8_t *data, uint16_t length);
void CMUX_SendUA(uint8_t dlci);
void CMUX_SendDM(uint8_t dlci);
/* MSC command with the channel's V.24 signals; nothing for channel 5 and above. */
void CMUX_SendMSC(uint8_t channel);
/* Acts on one received frame: bytes from the address to the FCS. Frames with a
 * bad FCS, a length that does not match size, or a DLCI outside the table are
 * dropped (a SABM to an unknown DLCI gets DM). */
void CMUX_HandleFrame(const uint8_t *frame, size_t size);
/* Sets the modem functionality level (power-saving control message). */
void HWPWSSet(uint8_t level);

/* The low-power calls HWPWSSet uses. Until the firmware's low-power service
 * plugs its own in, init and deinit do nothing and set_cfun sends the level
 * to the modem (extatp.h qmi_at_set_cfun_level). */
typedef struct {
    int (*init)(void **handle);                   /* 1 success */
    int (*set_cfun)(void *handle, uint8_t level); /* 1 success */
    void (*deinit)(void *handle);
} CmuxLowPowerOps;
void cmux_set_low_power_ops(const CmuxLowPowerOps *ops); /* NULL: the default */

/* Counters for diagnostics and tests. */
typedef struct {
    uint32_t frames_in;
    uint32_t bad_fcs;
    uint32_t bad_frames; /* length mismatch, unknown DLCI, too long, no flag */
    uint32_t rx_dropped; /* information bytes that found a full receive queue */
    uint32_t frames_out;
} CmuxStats;
void CMUX_GetStats(CmuxStats *out);

#ifdef __cplusplus
}
#endif
