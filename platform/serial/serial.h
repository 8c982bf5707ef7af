/*
 * Serial I/O framework of the host platform (SIO): data items and their pools,
 * watermark queues, driver registration, open records, streams and control
 * commands; the UART and USB drivers over host endpoints (stdio, pty, tcp,
 * none) or in-memory ports; the modem lines DTR, DCD, RI and DSR of each
 * physical port, kept in memory.
 *
 * Callers: the serial-port layer and the virtual serial devices of the AT
 * engine (at/serial), the simulated modem through smd.h, the host program
 * (serial_endpoint_bind) and tests (serial_mem_port_*).
 *
 * Threads: one reader thread per bound endpoint delivers received bytes to the
 * opener's byte function, receive function or queue. Transmit writes on the
 * caller's thread when the endpoint takes the bytes at once (pty, tcp, mem);
 * a stalled endpoint (full pty, slow tcp client) drops nothing that was queued:
 * bytes wait in the port's output buffer (64 KiB) and the transmit call takes
 * only what fits.
 * tcp: one client at a time, with TCP_NODELAY. A second client while one is
 * connected reads one "busy" line and is closed; a client that went is
 * replaced by the next one. Output queued before the first client waits for
 * it; output queued for a client that went, and output until the next one
 * comes, is dropped (as on a USB port no host has open), and the next client
 * is taken once the firmware's answers to the old one have passed (output
 * that ends a line, then 100 ms without output; 3 s at most).
 * Plain behaviour chosen where the platform fixes nothing: bit-rate codes and
 * control command numbers below; a flush completes (done function called)
 * once the bytes queued before it left the driver, so that several blocks can
 * be in flight and each completes on its own.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- port ids (major << 8 | minor) ---- */
typedef uint16_t sio_port_id;
#define SIO_PORT_NULL 0x0000
#define SIO_PORT_UART_MAIN 0x0101 /* UART1 */
#define SIO_PORT_UART_AUX 0x0102  /* UART2 */
#define SIO_PORT_USB_MDM 0x0201   /* first USB modem function */
#define SIO_PORT_USB_MDM2 0x021B  /* second USB modem function */
#define SIO_PORT_VSD_BASE 0x1C00  /* virtual serial devices 0x1C00..0x1C04 */

typedef int32_t sio_stream_id;
#define SIO_NO_STREAM_ID (-1)

/* ---- data items and pools ----
 * An item holds up to `size` bytes at `data`; `used` of them are valid. Items
 * of one packet are chained through `next`; packets in a queue through `link`.
 * Items come from the allocator that the start-up installs (the firmware's
 * pool, so that its limit applies), from malloc before that. */
typedef enum {
    DSM_DS_SMALL_ITEM_POOL = 0, /* default data-services pool */
    DSM_DS_LARGE_ITEM_POOL = 1,
    DSM_DIAG_ITEM_POOL = 2,
    SIO_POOL_COUNT
} sio_pool_id;

typedef struct sio_item {
    struct sio_item *next; /* next item of the same packet */
    struct sio_item *link; /* next packet in a queue */
    uint8_t *data;
    uint16_t used;
    uint16_t size;
    uint8_t pool;
} sio_item;

typedef void *(*sio_alloc_fn)(size_t size);
typedef void (*sio_free_fn)(void *block);
/* Both or neither; NULL goes back to malloc and free. Before any item exists. */
void sio_set_allocator(sio_alloc_fn alloc, sio_free_fn release);

/* Item size of a pool (0 for an unknown pool). */
uint16_t sio_pool_item_size(int pool);
/* A new empty item; NULL when memory is short or the pool is unknown. */
sio_item *sio_item_new(int pool);
/* Builds a packet holding a copy of len bytes (len 0 gives one empty item);
 * NULL when memory is short (nothing is kept then). */
sio_item *sio_packet_from_bytes(int pool, const void *data, size_t len);
/* Total valid bytes of a packet. */
size_t sio_packet_length(const sio_item *packet);
/* Copies up to len bytes from the head of *packet and drops them; emptied
 * items are freed and *packet advances (NULL when all is taken). Returns the
 * number copied. */
size_t sio_packet_pullup(sio_item **packet, void *out, size_t len);
/* Frees every item of the packet and clears *packet. */
void sio_packet_free(sio_item **packet);

/* ---- watermark queues ----
 * A locked FIFO of packets with byte counts. dont_exceed (0 = no limit) caps
 * the bytes held: sio_wmq_put refuses a packet that would pass it, and the
 * caller keeps the packet. The hi/lo callbacks fire when the count crosses
 * hi upwards and lo downwards. */
typedef void (*sio_wmq_level_fn)(void *user);
typedef struct sio_wmq {
    void *impl; /* owned by the queue; NULL before sio_wmq_init */
} sio_wmq;

int sio_wmq_init(sio_wmq *q, size_t dont_exceed);
void sio_wmq_set_levels(sio_wmq *q, size_t lo, size_t hi, sio_wmq_level_fn lo_fn, sio_wmq_level_fn hi_fn,
                        void *user);
/* 1 queued, 0 refused (queue not initialised, NULL packet or over the limit). */
int sio_wmq_put(sio_wmq *q, sio_item *packet);
/* Oldest packet, or NULL. */
sio_item *sio_wmq_get(sio_wmq *q);
/* Bytes and packets held. */
size_t sio_wmq_bytes(sio_wmq *q);
size_t sio_wmq_packets(sio_wmq *q);
/* Frees every queued packet; the number of packets freed. */
size_t sio_wmq_empty(sio_wmq *q);
/* Empties and releases the queue (sio_wmq_init may be called again). */
void sio_wmq_destroy(sio_wmq *q);

/* ---- control commands (sio_ioctl) ---- */
enum {
    SIO_IOCTL_CD_ASSERT = 0,
    SIO_IOCTL_CD_DEASSERT = 1,
    SIO_IOCTL_GET_CURRENT_RTS = 2, /* param: uint8_t* */
    SIO_IOCTL_RI_ASSERT = 3,
    SIO_IOCTL_RI_DEASSERT = 4,
    SIO_IOCTL_ENABLE_DTR_EVENT = 6, /* param: sio_dtr_event* */
    SIO_IOCTL_DISABLE_DTR_EVENT = 7,
    SIO_IOCTL_INBOUND_FLOW_ENABLE = 8,
    SIO_IOCTL_INBOUND_FLOW_DISABLE = 9,
    SIO_IOCTL_DSR_ASSERT = 10,
    SIO_IOCTL_DSR_DEASSERT = 11,
    SIO_IOCTL_DTE_READY_ASSERTED = 12, /* param: first word points to a uint8_t answer */
    SIO_IOCTL_CHANGE_BITRATE = 14,     /* param: uint32_t* bit-rate code */
    SIO_IOCTL_GET_BITRATE = 15,        /* param: uint32_t* */
    SIO_IOCTL_SET_FLOW_CTL = 33,       /* param: uint32_t[2] {tx flow, rx flow} */
    SIO_IOCTL_GET_FLOW_CTL = 34,       /* param: uint32_t[2] */
    SIO_IOCTL_ENABLE_DTR_EVENT_EXT = 50,
    SIO_IOCTL_IS_READY = 51, /* param: first word points to a uint8_t answer */
    SIO_IOCTL_SET_PACKET_HINT = 84,
    SIO_IOCTL_COUNT = 96 /* commands are 0..95 */
};
/* Flow-control values of SIO_IOCTL_SET_FLOW_CTL. */
enum { SIO_FCTL_OFF = 0, SIO_FCTL_BEST = 1, SIO_FCTL_HW = 2 };

/* DTR event: fn(user, level) runs on the thread that saw the change. A UART
 * or USB port keeps up to four (its opener's and those a linked device
 * forwards); the same fn and user count once. SIO_IOCTL_DISABLE_DTR_EVENT with
 * a sio_dtr_event* removes that one, without a parameter all of them. */
typedef void (*sio_dtr_fn)(void *user, int level);
typedef struct {
    sio_dtr_fn fn;
    void *user;
} sio_dtr_event;

/* Framework bit-rate codes. */
enum {
    SIO_BITRATE_300 = 6,
    SIO_BITRATE_600 = 7,
    SIO_BITRATE_1200 = 8,
    SIO_BITRATE_2400 = 9,
    SIO_BITRATE_4800 = 10,
    SIO_BITRATE_9600 = 11,
    SIO_BITRATE_14400 = 12,
    SIO_BITRATE_19200 = 13,
    SIO_BITRATE_38400 = 14,
    SIO_BITRATE_57600 = 15,
    SIO_BITRATE_76800 = 16,
    SIO_BITRATE_115200 = 17,
    SIO_BITRATE_230400 = 18,
    SIO_BITRATE_460800 = 19,
    SIO_BITRATE_921600 = 20,
    SIO_BITRATE_1000000 = 34,
    SIO_BITRATE_1500000 = 35,
    SIO_BITRATE_2000000 = 37,
    SIO_BITRATE_3000000 = 39,
    SIO_BITRATE_4000000 = 41,
};
/* Bits per second of a code, 0 for an unknown code. */
uint32_t sio_bitrate_bps(uint32_t code);

/* ---- open records ---- */
typedef void (*sio_rx_fn)(sio_item *packet, void *user); /* receiver owns the packet */
typedef void (*sio_done_fn)(void *user);
/* Received bytes straight from the driver's read, without items: returns how
 * many the opener took. When it takes fewer than len the driver keeps the rest
 * and reads nothing more until the opener sends SIO_IOCTL_INBOUND_FLOW_ENABLE;
 * then the rest is offered again, in order. Runs on the driver's thread. Only
 * the UART and USB drivers offer it; others call rx_fn, so set both. */
typedef size_t (*sio_rx_bytes_fn)(const uint8_t *data, size_t len, void *user);

typedef struct {
    uint32_t pool; /* nonzero: pool id + 1 to use for received data */
} sio_open_param;

typedef enum { SIO_STREAM_RX_ONLY = 0, SIO_STREAM_TX_ONLY = 1, SIO_STREAM_RXTX = 2 } sio_stream_type;

typedef struct {
    uint8_t stream_type; /* sio_stream_type */
    uint8_t stream_mode; /* 0, 1, 4 default pool; 2 large; 3 diag */
    sio_wmq *rx_queue;   /* used when rx_fn is NULL */
    sio_wmq *tx_queue;
    uint16_t rx_bitrate;
    uint16_t tx_bitrate;
    sio_port_id port_id;
    sio_rx_fn rx_fn;
    void *rx_user;
    const sio_open_param *open_param; /* may be NULL */
    sio_stream_id stream_id;          /* set by sio_open before the driver's open */
    sio_rx_bytes_fn rx_bytes;         /* may be NULL; used instead of rx_fn where offered */
} sio_open_rec;

/* ---- drivers ---- */
typedef struct {
    int (*open)(sio_open_rec *rec); /* 0 opened, nonzero refused */
    void (*close)(sio_stream_id stream, sio_port_id port, sio_done_fn done, void *user);
    void (*ioctl)(sio_stream_id stream, sio_port_id port, uint32_t cmd, void *param);
    void (*transmit)(sio_stream_id stream, sio_port_id port, sio_item *packet); /* driver owns packet */
    void (*flush_tx)(sio_stream_id stream, sio_port_id port, sio_done_fn done, void *user);
    void (*disable_device)(sio_port_id port);
} sio_driver_ops;

/* 1 registered, 0 refused (NULL table, port 0, or port already registered). */
int sio_register_driver(sio_port_id port, int forwarded, int available, const sio_driver_ops *ops);
typedef int (*sio_register_fn)(sio_port_id port, int forwarded, int available, const sio_driver_ops *ops);

/* Opens a stream on rec->port_id; the stream id or SIO_NO_STREAM_ID. */
sio_stream_id sio_open(sio_open_rec *rec);
void sio_close(sio_stream_id stream, sio_done_fn done, void *user);
/* Hands a packet to the stream's driver (which then owns it); a packet for an
 * unknown stream is freed. */
void sio_transmit(sio_stream_id stream, sio_item *packet);
void sio_ioctl(sio_stream_id stream, uint32_t cmd, void *param);
/* Control call by port id, for ports opened by someone else. */
void sio_control_ioctl(sio_port_id port, uint32_t cmd, void *param);
void sio_flush_tx(sio_stream_id stream, sio_done_fn done, void *user);
/* The port of an open stream, SIO_PORT_NULL otherwise. */
sio_port_id sio_stream_port(sio_stream_id stream);

/* ---- UART and USB drivers over endpoints ----
 * Registers the drivers of 0x101, 0x102, 0x201 and 0x21B (once; later calls do
 * nothing). A port without an endpoint behaves as "none": writes are taken and
 * dropped, nothing is received. */
void serial_drivers_init(void);

/* Binds physical AT port 1..4 (1 UART1, 2 UART2, 3 USB0, 4 USB1) to an
 * endpoint: "stdio", "pty[:LINK]", "tcp:[HOST:]PORT" (default host 127.0.0.1),
 * "none", or "mem" (in-memory, for tests). Prints "<name>: <path>" to stderr
 * for pty and tcp. 0 on success, -1 for a bad port or endpoint text, -2 when the
 * endpoint cannot be opened. Rebinding closes the old endpoint first. */
int serial_endpoint_bind(int port, const char *ep_spec);
/* Why the last serial_endpoint_bind of the port failed: the system's error text
 * ("Address already in use" ...), "" after a successful bind. Valid until the
 * next bind of the port. */
const char *serial_endpoint_error(int port);
/* Closes every endpoint and restores the terminal of stdio. */
void serial_endpoints_close(void);
/* stdio on a terminal runs raw (Ctrl-C is data for the firmware); "Ctrl-] q"
 * calls fn instead (on the endpoint's thread, which fn must not join), and the
 * endpoint says so when it is bound. Ctrl-] twice sends one Ctrl-]. A fatal
 * signal restores the terminal before it ends the program. */
void serial_set_quit_hook(void (*fn)(void));
/* The path of a pty endpoint or the port number of a tcp one ("" otherwise). */
const char *serial_endpoint_name(int port);

/* Modem lines of a physical port (1..4). DTR is the host's line; DCD, RI, DSR
 * the module's. */
enum { SERIAL_LINE_DTR = 0x1, SERIAL_LINE_DCD = 0x2, SERIAL_LINE_RI = 0x4, SERIAL_LINE_DSR = 0x8 };
/* Current lines as a SERIAL_LINE_* mask (0 for a bad port). */
uint32_t serial_lines_get(int port);

/* In-memory ports for tests: serial_endpoint_bind(port, "mem") first. */
/* Bytes as if typed on the host side; the number taken (-1 not a mem port). */
int serial_mem_port_write(int port, const void *data, size_t len);
/* Takes up to size bytes the firmware sent; waits up to timeout_ms for the
 * first byte (0: no wait). Returns the count, -1 for not a mem port. */
int serial_mem_port_read(int port, void *out, size_t size, int timeout_ms);
/* Sets the host's DTR line (raises the DTR event of the opener). */
int serial_mem_port_set_dtr(int port, int level);

/* Request numbers of the UART and USB control calls below. */
#define SERIAL_UART_GET_DEV_HANDLE 0x26
#define SERIAL_USB_GET_DEV_HANDLE 0x13
/* Control of the UART (port 1..2) and USB (3..4) drivers by request; 0 on
 * success (the handle is written to *(uint32_t*)arg), -1 refused. */
int serial_uart_control(int port, uint32_t request, void *arg);
int serial_usb_control(int port, uint32_t request, void *arg);

#ifdef __cplusplus
}
#endif
