/*
 * Shared-memory data ports to the modem: the modem-facing end of the virtual
 * serial devices M2M_VSD_0..4 (port ids 0x1C00..0x1C04).
 *
 * The simulated modem's dial-up service opens a device with smd_port_open,
 * receives the AT text that the firmware forwards into it through its receive
 * callback, and writes its answers back with smd_port_write; the firmware takes
 * them out of the device's transmit queue. Under the hood these are plain SIO
 * streams (serial.h); this header only spares the modem the item handling.
 *
 * Who opens: the runtime port map of the firmware calls the dial-up service's
 * open function for each device that the map gives it (at start-up, before the
 * AT parser binds its channels); the service registers that function with
 * smd_dun_register. The open function must answer by opening the port
 * (smd_port_open) and return 0; the map is told of the result by its caller.
 *
 * Threads: the receive and DTR callbacks run on the firmware's thread that
 * forwarded the text (the AT parser task); they must not block and must not
 * call smd_port_close on the same port. smd_port_write may be called from any
 * thread.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SMD_VSD_COUNT 5
#define SMD_VSD_PORT(n) ((uint16_t)(0x1C00 | (n)))
/* Modem port number of device n in the vendor AT service's per-port messages
 * and indications (message 6, indication 6): the device's port id. */
#define SMD_MODEM_PORT(n) ((uint32_t)(0x1C00 | (n)))

typedef struct smd_port smd_port;

/* Bytes the firmware wrote into the device. */
typedef void (*smd_rx_cb)(smd_port *port, const uint8_t *data, size_t len, void *user);
/* DTR level of the host side as the firmware reports it (0 or 1). */
typedef void (*smd_dtr_cb)(smd_port *port, int level, void *user);

/* Opens device port id 0x1C00..0x1C04 for receive and transmit. rx is
 * required; dtr may be NULL. queue_limit caps the bytes waiting in the
 * device's transmit queue (0: 64 KiB). NULL when the port is no virtual
 * device, the device is already open or memory is short. */
smd_port *smd_port_open(uint16_t port_id, smd_rx_cb rx, smd_dtr_cb dtr, void *user, size_t queue_limit);
/* Queues len bytes for the firmware; the number taken (less than len when the
 * queue is full: the caller retries the rest), -1 for a closed port. */
int smd_port_write(smd_port *port, const void *data, size_t len);
/* Modem-line and other control commands of serial.h (SIO_IOCTL_CD_ASSERT,
 * SIO_IOCTL_RI_ASSERT, SIO_IOCTL_DSR_ASSERT, SIO_IOCTL_DTE_READY_ASSERTED...). */
void smd_port_ioctl(smd_port *port, uint32_t cmd, void *param);
/* Bytes still waiting in the device's transmit queue. */
size_t smd_port_pending(smd_port *port);
/* Closes the device and frees the handle. */
void smd_port_close(smd_port *port);
/* Device index 0..4 of an open port, -1 for NULL. */
int smd_port_index(const smd_port *port);

/* The dial-up service's open and close functions: open(port_id, user) → 0
 * when the port was opened; close(port_id, user). One registration; a later
 * call replaces it, NULL functions remove it. */
typedef int (*smd_dun_open_fn)(uint16_t port_id, void *user);
typedef void (*smd_dun_close_fn)(uint16_t port_id, void *user);
void smd_dun_register(smd_dun_open_fn open, smd_dun_close_fn close, void *user);
/* Used by the port map: calls the registered function; -1 when none. */
int smd_dun_open(uint16_t port_id);
int smd_dun_close(uint16_t port_id);
int smd_dun_registered(void);

#ifdef __cplusplus
}
#endif
