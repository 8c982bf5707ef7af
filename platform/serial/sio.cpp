// Serial I/O framework: data items, watermark queues, driver table, streams.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <mutex>

#include <atomic>
#include "platform/diag/diag.h"
#include "platform/serial/serial.h"

namespace {
// Packets are chains of fixed-size items, watermark queues hold packets in order, and two small
// tables map ports to driver operations and stream ids to ports. A port's driver must be
// registered before sio_open can give out a stream for it; stream calls then look the id up and
// pass control to that driver. The tables share one mutex, which is released before driver code
// runs, and each queue has its own. Item memory comes from malloc and free unless a replacement
// pair is set.
std::atomic<sio_alloc_fn> _alloc_fn{nullptr};
std::atomic<sio_free_fn> _free_fn{nullptr};
void *_alloc(size_t size) {
    sio_alloc_fn fn = _alloc_fn.load();
    return fn ? fn(size) : malloc(size);
}
void _release(void *block) {
    sio_free_fn fn = _free_fn.load();
    if (fn)
        fn(block);
    else
        free(block);
}
}  // namespace

// The pair is installed whole or not at all: one null function puts both back to malloc and free.
// Set it before the first item exists, because _release uses whichever function is current, not
// the one that matches the block's origin.
void sio_set_allocator(sio_alloc_fn alloc, sio_free_fn release) {
    bool both = alloc != nullptr && release != nullptr;
    _alloc_fn.store(both ? alloc : nullptr);
    _free_fn.store(both ? release : nullptr);
}

namespace {

constexpr std::array<uint16_t, SIO_POOL_COUNT> _pool_item_size = {128, 1536, 2048};

// Packets are chained through the link of their first item, while next chains the items inside one
// packet. Head and tail are both null when the queue is empty, and bytes counts payload, not item
// headers.
struct _wmq_impl {
    std::mutex lock;
    sio_item *head = nullptr;
    sio_item *tail = nullptr;
    size_t bytes = 0;
    size_t packets = 0;
    size_t dont_exceed = 0;
    size_t lo = 0, hi = 0;
    bool above_hi = false;
    sio_wmq_level_fn lo_fn = nullptr, hi_fn = nullptr;
    void *user = nullptr;
};

struct _driver {
    sio_port_id port = 0;
    const sio_driver_ops *ops = nullptr;
};

struct _stream {
    bool used = false;
    sio_port_id port = 0;
    const sio_driver_ops *ops = nullptr;
};

constexpr size_t _max_drivers = 32;
constexpr size_t _max_streams = 64;

// Guards both tables and isn't recursive. Driver operations are called with it released, so a
// driver may call back into the stream functions.
std::mutex _sio_lock;
std::array<_driver, _max_drivers> _drivers;
std::array<_stream, _max_streams> _streams;

// The caller must hold _sio_lock. A null ops marks a free slot.
const sio_driver_ops *_find_driver(sio_port_id port) {
    for (auto &d : _drivers)
        if (d.ops && d.port == port) return d.ops;
    return nullptr;
}

// Hands out a copy of the slot, so the caller can go on using port and ops after the lock is
// released.
bool _stream_get(sio_stream_id id, _stream &out) {
    if (id < 0 || static_cast<size_t>(id) >= _max_streams) return false;
    std::lock_guard<std::mutex> g(_sio_lock);
    if (!_streams[id].used) return false;
    out = _streams[id];
    return true;
}

}  // namespace

extern "C" {

uint16_t sio_pool_item_size(int pool) {
    if (pool < 0 || pool >= SIO_POOL_COUNT) return 0;
    return _pool_item_size[pool];
}

sio_item *sio_item_new(int pool) {
    uint16_t size = sio_pool_item_size(pool);
    if (!size) return nullptr;
    // Header and payload share one block, so a single _release frees both. Only the header is
    // zeroed below; the payload starts out undefined.
    auto *it = static_cast<sio_item *>(_alloc(sizeof(sio_item) + size));
    if (!it) return nullptr;
    memset(it, 0, sizeof(*it));
    it->data = reinterpret_cast<uint8_t *>(it + 1);
    it->size = size;
    it->pool = static_cast<uint8_t>(pool);
    return it;
}

sio_item *sio_packet_from_bytes(int pool, const void *data, size_t len) {
    const auto *src = static_cast<const uint8_t *>(data);
    sio_item *head = nullptr, **tailp = &head;
    // The body runs once even for len 0, which gives a packet of one empty item rather than null.
    // With 128-byte items, 300 bytes become items of 128, 128 and 44.
    do {
        sio_item *it = sio_item_new(pool);
        if (!it) {
            // The chain built so far is freed, so the caller gets the whole packet or nothing.
            sio_packet_free(&head);
            return nullptr;
        }
        size_t n = std::min<size_t>(len, it->size);
        if (n) memcpy(it->data, src, n);
        it->used = static_cast<uint16_t>(n);
        src += n;
        len -= n;
        *tailp = it;
        tailp = &it->next;
    } while (len);
    return head;
}

size_t sio_packet_length(const sio_item *packet) {
    size_t n = 0;
    for (; packet; packet = packet->next) n += packet->used;
    return n;
}

// Moves up to len bytes from the front of the packet to out and frees the items it empties. With
// items of 128 and 72 bytes and len 150, the first is copied and freed, 22 bytes come from the
// second, and its other 50 move to the start of its buffer. A short packet gives a smaller return
// value.
size_t sio_packet_pullup(sio_item **packet, void *out, size_t len) {
    if (!packet) return 0;
    auto *dst = static_cast<uint8_t *>(out);
    size_t done = 0;
    while (*packet && done < len) {
        sio_item *it = *packet;
        size_t n = std::min<size_t>(len - done, it->used);
        if (n) {
            memcpy(dst + done, it->data, n);
            memmove(it->data, it->data + n, it->used - n);
            it->used = static_cast<uint16_t>(it->used - n);
            done += n;
        }
        if (it->used == 0) {
            *packet = it->next;
            it->next = nullptr;
            _release(it);
        }
    }
    // Drop empty trailing items so an empty packet reads as NULL.
    while (*packet && (*packet)->used == 0) {
        sio_item *it = *packet;
        *packet = it->next;
        _release(it);
    }
    return done;
}

void sio_packet_free(sio_item **packet) {
    if (!packet) return;
    sio_item *it = *packet;
    while (it) {
        sio_item *next = it->next;
        _release(it);
        it = next;
    }
    *packet = nullptr;
}

int sio_wmq_init(sio_wmq *q, size_t dont_exceed) {
    if (!q) return 0;
    // The impl pointer is read here, so q must be zeroed before its first init. A second init
    // discards the packets still queued.
    if (q->impl) sio_wmq_destroy(q);
    auto *impl = new (std::nothrow) _wmq_impl;
    if (!impl) return 0;
    impl->dont_exceed = dont_exceed;
    q->impl = impl;
    return 1;
}

// The new levels aren't compared with the present fill; they take effect at the next put or get.
void sio_wmq_set_levels(sio_wmq *q, size_t lo, size_t hi, sio_wmq_level_fn lo_fn, sio_wmq_level_fn hi_fn,
                        void *user) {
    if (!q || !q->impl) return;
    auto *w = static_cast<_wmq_impl *>(q->impl);
    std::lock_guard<std::mutex> g(w->lock);
    w->lo = lo;
    w->hi = hi;
    w->lo_fn = lo_fn;
    w->hi_fn = hi_fn;
    w->user = user;
}

// On 1 the queue owns the packet; on 0 it stays with the caller, who must free or retry it.
int sio_wmq_put(sio_wmq *q, sio_item *packet) {
    if (!q || !q->impl || !packet) return 0;
    auto *w = static_cast<_wmq_impl *>(q->impl);
    size_t len = sio_packet_length(packet);
    sio_wmq_level_fn fire = nullptr;
    void *user = nullptr;
    {
        std::lock_guard<std::mutex> g(w->lock);
        // A limit of 0 means none. Filling up to the limit exactly is allowed: with 90 bytes held
        // and a limit of 100, 10 more are taken and 11 are refused.
        if (w->dont_exceed && w->bytes + len > w->dont_exceed) return 0;
        packet->link = nullptr;
        if (w->tail)
            w->tail->link = packet;
        else
            w->head = packet;
        w->tail = packet;
        w->bytes += len;
        w->packets++;
        // Each level fires once per crossing. With lo 20 and hi 80, reaching 81 bytes calls hi_fn,
        // and further puts stay silent until a get brings the queue to 20 or less, which calls
        // lo_fn and arms hi again.
        if (w->hi && !w->above_hi && w->bytes > w->hi) {
            w->above_hi = true;
            fire = w->hi_fn;
            user = w->user;
        }
    }
    // Called after the lock is released, so the callback may itself use this queue.
    if (fire) fire(user);
    return 1;
}

sio_item *sio_wmq_get(sio_wmq *q) {
    if (!q || !q->impl) return nullptr;
    auto *w = static_cast<_wmq_impl *>(q->impl);
    sio_wmq_level_fn fire = nullptr;
    void *user = nullptr;
    sio_item *p;
    {
        std::lock_guard<std::mutex> g(w->lock);
        p = w->head;
        if (!p) return nullptr;
        w->head = p->link;
        if (!w->head) w->tail = nullptr;
        p->link = nullptr;
        // The length is counted afresh, so the subtraction is clamped: a packet that grew while
        // queued can't wrap the total below zero.
        w->bytes -= std::min(w->bytes, sio_packet_length(p));
        w->packets--;
        if (w->above_hi && w->bytes <= w->lo) {
            w->above_hi = false;
            fire = w->lo_fn;
            user = w->user;
        }
    }
    if (fire) fire(user);
    return p;
}

size_t sio_wmq_bytes(sio_wmq *q) {
    if (!q || !q->impl) return 0;
    auto *w = static_cast<_wmq_impl *>(q->impl);
    std::lock_guard<std::mutex> g(w->lock);
    return w->bytes;
}

size_t sio_wmq_packets(sio_wmq *q) {
    if (!q || !q->impl) return 0;
    auto *w = static_cast<_wmq_impl *>(q->impl);
    std::lock_guard<std::mutex> g(w->lock);
    return w->packets;
}

// Takes packets out through sio_wmq_get, so the low-level callback can fire on the way. Returns
// the number of packets freed.
size_t sio_wmq_empty(sio_wmq *q) {
    size_t n = 0;
    while (sio_item *p = sio_wmq_get(q)) {
        sio_packet_free(&p);
        n++;
    }
    return n;
}

// No other thread may still be using the queue, since its mutex is deleted with it. Calling it
// again is harmless because impl is null by then.
void sio_wmq_destroy(sio_wmq *q) {
    if (!q || !q->impl) return;
    sio_wmq_empty(q);
    delete static_cast<_wmq_impl *>(q->impl);
    q->impl = nullptr;
}

// The codes have gaps, so the table is searched, not indexed. An unknown code gives 0.
uint32_t sio_bitrate_bps(uint32_t code) {
    struct Row {
        uint32_t code, bps;
    };
    static constexpr Row _rows[] = {
        {6, 300},     {7, 600},      {8, 1200},     {9, 2400},     {10, 4800},    {11, 9600},    {12, 14400},
        {13, 19200},  {14, 38400},   {15, 57600},   {16, 76800},   {17, 115200},  {18, 230400},  {19, 460800},
        {20, 921600}, {34, 1000000}, {35, 1500000}, {37, 2000000}, {39, 3000000}, {41, 4000000},
    };
    for (const auto &r : _rows)
        if (r.code == code) return r.bps;
    return 0;
}

// The first driver of a port stays: a second registration returns 0, as does a full table. Only
// the ops pointer is stored, so the structure must outlive its use here.
int sio_register_driver(sio_port_id port, int forwarded, int available, const sio_driver_ops *ops) {
    (void)forwarded;
    if (!ops || port == SIO_PORT_NULL || !available) return 0;
    std::lock_guard<std::mutex> g(_sio_lock);
    if (_find_driver(port)) return 0;
    for (auto &d : _drivers) {
        if (!d.ops) {
            d.port = port;
            d.ops = ops;
            return 1;
        }
    }
    return 0;
}

sio_stream_id sio_open(sio_open_rec *rec) {
    if (!rec) return SIO_NO_STREAM_ID;
    const sio_driver_ops *ops;
    sio_stream_id id = SIO_NO_STREAM_ID;
    {
        std::lock_guard<std::mutex> g(_sio_lock);
        ops = _find_driver(rec->port_id);
        if (!ops || !ops->open) return SIO_NO_STREAM_ID;
        for (size_t i = 0; i < _max_streams; i++) {
            if (!_streams[i].used) {
                // The slot is reserved under the lock before the driver is called, so two
                // concurrent opens can't get the same id.
                _streams[i] = {true, rec->port_id, ops};
                id = static_cast<sio_stream_id>(i);
                break;
            }
        }
    }
    if (id == SIO_NO_STREAM_ID) return id;
    // Set before the driver's open runs, so the driver can already read its stream id from the
    // record.
    rec->stream_id = id;
    if (ops->open(rec) != 0) {
        std::lock_guard<std::mutex> g(_sio_lock);
        _streams[id] = {};
        return SIO_NO_STREAM_ID;
    }
    return id;
}

void sio_close(sio_stream_id stream, sio_done_fn done, void *user) {
    _stream s;
    if (!_stream_get(stream, s)) return;
    // The slot is released after the driver's close returns, so the id can't be given to a new
    // stream while the driver is still closing the old one.
    if (s.ops->close) s.ops->close(stream, s.port, done, user);
    std::lock_guard<std::mutex> g(_sio_lock);
    _streams[stream] = {};
}

// Takes over the packet in every case: it goes to the driver, or is freed here when the stream
// isn't open.
void sio_transmit(sio_stream_id stream, sio_item *packet) {
    _stream s;
    if (!_stream_get(stream, s) || !s.ops->transmit) {
        sio_packet_free(&packet);
        return;
    }
    s.ops->transmit(stream, s.port, packet);
}

void sio_ioctl(sio_stream_id stream, uint32_t cmd, void *param) {
    _stream s;
    if (!_stream_get(stream, s) || !s.ops->ioctl) return;
    s.ops->ioctl(stream, s.port, cmd, param);
}

// Reaches a driver by port without an open stream, which the driver can tell from
// SIO_NO_STREAM_ID.
void sio_control_ioctl(sio_port_id port, uint32_t cmd, void *param) {
    const sio_driver_ops *ops;
    {
        std::lock_guard<std::mutex> g(_sio_lock);
        ops = _find_driver(port);
    }
    if (ops && ops->ioctl) ops->ioctl(SIO_NO_STREAM_ID, port, cmd, param);
}

void sio_flush_tx(sio_stream_id stream, sio_done_fn done, void *user) {
    _stream s;
    if (!_stream_get(stream, s) || !s.ops->flush_tx) {
        // With nothing to flush, done is called at once on the caller's thread, so a caller
        // waiting for it isn't left hanging.
        if (done) done(user);
        return;
    }
    s.ops->flush_tx(stream, s.port, done, user);
}

sio_port_id sio_stream_port(sio_stream_id stream) {
    _stream s;
    return _stream_get(stream, s) ? s.port : SIO_PORT_NULL;
}

}  // extern "C"
