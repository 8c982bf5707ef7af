/*
 * Virtual serial devices M2M_VSD_0..4 (SIO port ids 0x1C00..0x1C04) and the AT
 * port API of the AT engine.
 *
 * Devices: SIO drivers registered by m2m_vsd_driver_init. The modem's dial-up
 * service opens them (platform/serial/smd.h); what it transmits is queued and
 * signalled to the AT engine through the packet-available callback, which takes
 * it out with m2m_vsd_tx_usr_data; AT text the engine forwards goes to the
 * opener with m2m_vsd_rx_usr_data. Control commands of the opener go to the
 * engine's control callback or the linked physical port. Each device has three
 * mutexes, always taken device, RX, TX. Logs go to the ULog "VSD Log".
 *
 * AT ports 1..7: the AT port table (attached port id, event callback, link
 * data). AT instance i uses AT port i + 1. Every VSD_* call on an AT port goes
 * to the byte pipe of its port id (at_pipe.h). The serial-port layer's events
 * of an attached UART/USB port come back as VSD_PortEvent(AT port, event, data).
 *
 * Callers: the AT parser (H_ATP), the external AT parser channel (extatp.h),
 * the port map (rdm.h), the SSL socket service (VSD_TxQueued/VSD_TxDrained).
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "at/serial/at_pipe.h" /* VSD_Write, VSD_Ioctl, port-id classes */
#include "platform/serial/serial.h"

#ifdef __cplusplus
extern "C" {
#endif

#define M2M_VSD_DEV_COUNT 5
#define M2M_VSD_PORT_MAJOR 0x1C
#define M2M_VSD_PENDING_BITS 96 /* control commands 0..95 can be held while unlinked */

/* ---- driver side (called through the SIO framework) ---- */
int m2m_vsd_driver_init(sio_register_fn reg);
uint8_t m2m_vsd_dev_count(void);
int m2m_vsd_open(sio_open_rec *rec); /* 0 opened, 1 refused, 255 set-up failed */
void m2m_vsd_close(sio_stream_id stream, sio_port_id port, sio_done_fn done, void *user);
void m2m_vsd_ioctl(sio_stream_id stream, sio_port_id port, uint32_t cmd, void *param);
void m2m_vsd_transmit(sio_stream_id stream, sio_port_id port, sio_item *packet);
void m2m_vsd_flush_tx(sio_stream_id stream, sio_port_id port, sio_done_fn done, void *user);
void m2m_vsd_disable_device(sio_port_id port);

/* ---- AT engine side ---- */
int m2m_vsd_port2dev_id(uint16_t port_id, uint8_t *dev);
int m2m_vsd_dev2port_id(uint8_t dev, uint16_t *port_id);
int m2m_vsd_get_linked_phy_dev(uint8_t dev, uint16_t *port_id, uint32_t *link_data);
/* Links an open, unlinked device to 0x101, 0x102, 0x201 or 0x21B and replays
 * the control commands held while unlinked. 1 on success, 0 otherwise. */
int m2m_vsd_link_phy_dev(uint8_t dev, uint16_t port_id, uint32_t link_data);

typedef void (*m2m_vsd_tx_cb)(uint8_t dev);
/* (device, command, 1, parameter) → 0 when handled. */
typedef int (*m2m_vsd_ioctl_cb)(uint8_t dev, uint32_t cmd, uint32_t argc, void *param);
int m2m_vsd_register_tx_cb(uint8_t dev, m2m_vsd_tx_cb cb);
int m2m_vsd_register_dcd_ioctl_cb(uint8_t dev, m2m_vsd_ioctl_cb cb);

/* Takes up to size bytes the opener transmitted; the count (0 when nothing
 * waits), -1 for a bad device or buffer. */
int m2m_vsd_tx_usr_data(uint8_t dev, uint8_t *out, size_t size);
/* Bytes the opener transmitted that wait to be taken; -1 for a bad device. */
int m2m_vsd_tx_pending(uint8_t dev);
/* Hands len bytes of AT text to the opener (receive function or queue); the
 * number handed over, -1 for a bad device, a closed receive direction or no
 * memory. Receive flow disabled by the opener (command 9) refuses with 0. */
int m2m_vsd_rx_usr_data(uint8_t dev, const uint8_t *data, size_t len);
/* Modem-side port number of the device (smd.h SMD_MODEM_PORT); 1 on success. */
int m2m_vsd_vsd2smd(uint8_t dev, uint32_t *modem_port);
int m2m_vsd_set_flowctrl(uint8_t dev, uint8_t value);
int m2m_vsd_rx_dtr_ind(uint8_t dev, uint8_t level);
int m2m_vsd_set_dsm_large_pool(uint8_t dev, uint8_t enable);
/* Escape settings copied in by ovra_atp_sync_vsd_settings. */
int m2m_vsd_set_escape(uint8_t dev, uint8_t s2, uint8_t e2esc, uint16_t s12, uint8_t skipesc);

/* ---- AT port table and API (AT ports 1..7) ---- */
#define VSD_AT_PORT_COUNT 7
typedef int (*VSD_EventCb)(uint8_t at_port, uint8_t event, int16_t data);
typedef struct {
    uint8_t port_id;    /* 1-2 UART, 3-4 USB, 5-10 application instances, 11-14 mux DLCI 1..4; 0 none */
    VSD_EventCb cb;     /* the AT parser's port-event callback */
    uint32_t link_data; /* SIO stream of a UART/USB port, given to the device link */
} VsdAtPort;

/* Port events, beside the serial-port layer's (hw_asc.h HW_ASC_EV_*). */
#define VSD_EV_EXT_DATA 6

/* The entry of AT port 1..7, NULL otherwise. */
VsdAtPort *VSD_GetAtPort(uint8_t at_port);
/* Stores the event callback of an AT port; 0, or -1 for a bad port. */
int VSD_RegisterEventCb(uint8_t at_port, VSD_EventCb cb);
/* Attaches AT port to port id (0 detaches); UART/USB ports route their
 * serial-layer events to VSD_PortEvent. 0, negative on failure (-1 bad AT
 * port, -2 bad port id). */
int VSD_Reattach(uint8_t at_port, uint8_t port_id);

int VSD_PortEvent(uint8_t at_port, uint8_t event, int16_t data);
int VSD_PortEvent1(uint8_t event, int16_t data);
int VSD_PortEvent2(uint8_t event, int16_t data);
int VSD_PortEvent3(uint8_t event, int16_t data);
int VSD_PortEvent4(uint8_t event, int16_t data);
int VSD_PortEvent5(uint8_t event, int16_t data);
int VSD_PortEvent6(uint8_t event, int16_t data);
int VSD_PortEvent7(uint8_t event, int16_t data);

/* Bytes read / waiting (-1 for a port outside 1..7 or unattached). */
int VSD_Read(uint8_t at_port, void *out, uint16_t len);
int VSD_RxCount(uint8_t at_port);
/* Reads and discards everything waiting; the number discarded or -1. */
int VSD_FlushRx(uint8_t at_port);
/* Free transmit space, -1 as above. */
int VSD_TxSpace(uint8_t at_port);
int VSD_TxQueued(uint8_t at_port);
int VSD_TxDrained(uint8_t at_port);
int VSD_TxState(uint8_t at_port);
/* Writes modem-parser output to the AT port (VSD_Write); bytes taken. */
int VSD_TxCompletion(uint8_t at_port, const void *data, uint16_t len);

/* Line masks of VSD_SetLines. */
#define VSD_LINE_DSR 0x0400
#define VSD_LINE_DCD 0x0800
#define VSD_LINE_RI 0x1000
/* Sets (value nonzero) or clears the lines of mask on the AT port's serial
 * port; 0, negative on failure. */
int VSD_SetLines(uint8_t at_port, uint32_t mask, uint32_t value);
/* Port configuration: AT bit-rate code, frame byte, flow-control byte. 0 or
 * negative. */
int VSD_ConfigRead(uint8_t at_port, uint8_t *bitrate, uint8_t *frame, uint8_t *flow);
/* Programs bit-rate code, frame byte and flow byte; 0, negative on failure. */
int VSD_ConfigProgram(uint8_t at_port, uint8_t bitrate, uint8_t frame, uint8_t flow, uint8_t bits,
                      uint8_t reserved);
/* 1 when the AT port is attached to port id 1, or to a mux channel while the
 * multiplexer runs; otherwise the attached port id. -1 for a bad AT port. */
int VSD_IsMainOrMuxPort(uint8_t at_port);

#ifdef __cplusplus
}
#endif
