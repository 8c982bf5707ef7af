// Modem-facing end of the virtual serial devices: SIO streams on 0x1C00..0x1C04
// with byte-oriented receive and write.
#include "platform/serial/smd.h"

#include <string.h>

#include <algorithm>
#include <mutex>
#include <new>

#include "ovra/ovra_os.h"
#include "platform/diag/diag.h"
#include "platform/serial/serial.h"

// Each handle wraps one SIO stream and its transmit queue, turning item packets into plain byte
// callbacks and byte writes into packets. Received packets go through _rx to the owner's callback,
// and writes are cut to the room left in the queue before sio_transmit takes them. The handle is
// the user pointer of the stream's callbacks, so it must live until the stream is closed.
// Separately, a mutex-guarded registration holds the dial-up service's open and close functions.
struct smd_port {
    uint16_t port_id = 0;
    sio_stream_id stream = SIO_NO_STREAM_ID;
    smd_rx_cb rx = nullptr;
    smd_dtr_cb dtr = nullptr;
    void *user = nullptr;
    size_t limit = 0;
    sio_wmq txq{};
    std::mutex write_lock;
};

namespace {

constexpr size_t _default_limit = 64 * 1024;

std::mutex _dun_lock;
smd_dun_open_fn _dun_open = nullptr;
smd_dun_close_fn _dun_close = nullptr;
void *_dun_user = nullptr;

// Calls the owner once per non-empty item, so one packet may arrive in several pieces. The data is
// valid only during the callback, as the packet is freed right after.
void _rx(sio_item *packet, void *user) {
    auto *p = static_cast<smd_port *>(user);
    for (sio_item *it = packet; it; it = it->next)
        if (it->used && p->rx) p->rx(p, it->data, it->used, p->user);
    sio_packet_free(&packet);
}

void _dtr(void *user, int level) {
    auto *p = static_cast<smd_port *>(user);
    if (p->dtr) p->dtr(p, level, p->user);
}

}  // namespace

extern "C" {

smd_port *smd_port_open(uint16_t port_id, smd_rx_cb rx, smd_dtr_cb dtr, void *user, size_t queue_limit) {
    // The high byte must be 0x1C and the low byte below SMD_VSD_COUNT: 0x1C04 passes, 0x1C05
    // doesn't.
    if ((port_id >> 8) != 0x1C || (port_id & 0xFF) >= SMD_VSD_COUNT || !rx) return nullptr;
    auto *p = new (std::nothrow) smd_port;
    if (!p) return nullptr;
    p->port_id = port_id;
    p->rx = rx;
    p->dtr = dtr;
    p->user = user;
    p->limit = queue_limit ? queue_limit : _default_limit;
    // The queue must exist before sio_open, which passes its address to the driver in the record.
    if (!sio_wmq_init(&p->txq, p->limit)) {
        delete p;
        return nullptr;
    }
    sio_open_rec rec{};
    rec.stream_type = SIO_STREAM_RXTX;
    rec.stream_mode = 0;
    rec.tx_queue = &p->txq;
    rec.rx_bitrate = rec.tx_bitrate = SIO_BITRATE_115200;
    rec.port_id = port_id;
    rec.rx_fn = _rx;
    rec.rx_user = p;
    p->stream = sio_open(&rec);
    if (p->stream == SIO_NO_STREAM_ID) {
        sio_wmq_destroy(&p->txq);
        delete p;
        return nullptr;
    }
    // DTR events need a stream id, so they are enabled only after the open has succeeded.
    if (dtr) {
        sio_dtr_event ev{_dtr, p};
        sio_ioctl(p->stream, SIO_IOCTL_ENABLE_DTR_EVENT, &ev);
    }
    return p;
}

int smd_port_write(smd_port *p, const void *data, size_t len) {
    if (!p || p->stream == SIO_NO_STREAM_ID) return -1;
    if (!len) return 0;
    if (!data) return -1;
    // Keeps the room check and the transmit together, so two writers can't both claim the same
    // free space.
    std::lock_guard<std::mutex> g(p->write_lock);
    size_t held = sio_wmq_bytes(&p->txq);
    // With a limit of 65536 and 65500 bytes held, a write of 100 takes 36 and returns 36. The
    // comparison keeps the unsigned subtraction from wrapping.
    size_t room = held < p->limit ? p->limit - held : 0;
    size_t n = std::min(len, room);
    if (!n) return 0;
    sio_item *pkt = sio_packet_from_bytes(DSM_DS_SMALL_ITEM_POOL, data, n);
    // Short memory looks like a full queue: 0 bytes taken, and the caller can retry.
    if (!pkt) return 0;
    sio_transmit(p->stream, pkt);
    return static_cast<int>(n);
}

void smd_port_ioctl(smd_port *p, uint32_t cmd, void *param) {
    if (p && p->stream != SIO_NO_STREAM_ID) sio_ioctl(p->stream, cmd, param);
}

size_t smd_port_pending(smd_port *p) {
    return p ? sio_wmq_bytes(&p->txq) : 0;
}

void smd_port_close(smd_port *p) {
    if (!p) return;
    // The stream is closed first because the driver was given the address of txq; then the queue
    // and the handle can go.
    if (p->stream != SIO_NO_STREAM_ID) sio_close(p->stream, nullptr, nullptr);
    sio_wmq_destroy(&p->txq);
    delete p;
}

int smd_port_index(const smd_port *p) {
    return p ? (p->port_id & 0xFF) : -1;
}

void smd_dun_register(smd_dun_open_fn open, smd_dun_close_fn close, void *user) {
    std::lock_guard<std::mutex> g(_dun_lock);
    _dun_open = open;
    _dun_close = close;
    _dun_user = user;
}

int smd_dun_open(uint16_t port_id) {
    smd_dun_open_fn fn;
    void *user;
    {
        // Function and user pointer are copied as a pair under the lock, and the call is made
        // after it is released, so the service may call smd_dun_register from inside its open
        // function.
        std::lock_guard<std::mutex> g(_dun_lock);
        fn = _dun_open;
        user = _dun_user;
    }
    return fn ? fn(port_id, user) : -1;
}

int smd_dun_close(uint16_t port_id) {
    smd_dun_close_fn fn;
    void *user;
    {
        std::lock_guard<std::mutex> g(_dun_lock);
        fn = _dun_close;
        user = _dun_user;
    }
    // The close function returns nothing, so 0 means only that one was registered and called.
    if (!fn) return -1;
    fn(port_id, user);
    return 0;
}

// Looks at the open function alone; a registration with just a close function counts as none.
int smd_dun_registered(void) {
    std::lock_guard<std::mutex> g(_dun_lock);
    return _dun_open != nullptr;
}

}  // extern "C"
