// Virtual serial devices M2M_VSD_0..4 (the AT port API is in vsd_at_port.cpp).
#include "at/serial/vsd.h"

#include <string.h>

#include <array>

#include "at/serial/at_pipe.h"
#include "at/serial/hw_asc.h"
#include "at/serial/serial_result.h"
#include "ovra/ovra_os.h"
#include "runtime/os/os_mtx_guard.h"
#include "platform/diag/diag.h"
#include "platform/serial/smd.h"
#include "runtime/os/os_named.h"

namespace {

constexpr size_t _pending_bytes = M2M_VSD_PENDING_BITS / 8;

struct VsdDevice {
    ovra_os_mtx dev_lock = nullptr;
    uint8_t open = 0;
    uint8_t index = 0;
    uint16_t linked_port = 0;
    uint32_t link_data = 0;
    uint8_t *pending = nullptr;
    sio_dtr_event event_param{};  // commands 6 and 50
    uint16_t bitrate = SIO_BITRATE_115200;
    uintptr_t param84 = 0;
    uintptr_t param33[2] = {0, 0};

    ovra_os_mtx rx_lock = nullptr;
    uint8_t rx_alloc = 0;
    sio_wmq *rx_queue = nullptr;
    sio_rx_fn rx_fn = nullptr;
    void *rx_user = nullptr;
    int rx_pool = -1;
    uint8_t rx_mode = 4;
    sio_wmq reserved{};
    uint8_t rx_flow = 1;
    uint8_t large_pool = 0;

    ovra_os_mtx tx_lock = nullptr;
    uint8_t tx_alloc = 0;
    sio_wmq *tx_queue = nullptr;
    sio_item *cur_tx = nullptr;
    uint32_t tx_item_size = 0;
    uint8_t tx_flag = 0;
    m2m_vsd_tx_cb tx_cb = nullptr;
    sio_done_fn flush_done = nullptr;
    void *flush_user = nullptr;

    uint8_t flowctrl = 0;
    uint8_t esc_s2 = '+', esc_e2esc = 0, esc_skip = 0;
    uint16_t esc_s12 = 50;
};

std::array<VsdDevice, M2M_VSD_DEV_COUNT> _dev;
m2m_vsd_ioctl_cb _ioctl_cb = nullptr;
diag_ulog *_log = nullptr;

#define LOCAL_VLOG(...)                                    \
    do {                                                   \
        if (!_log) _log = diag_ulog_open("VSD Log", 4096); \
        diag_ulog_printf(_log, __VA_ARGS__);               \
        diag_printf(__VA_ARGS__);                          \
    } while (0)

bool _map(sio_port_id port, uint8_t &dev) {
    if ((port >> 8) != M2M_VSD_PORT_MAJOR || (port & 0xFF) >= M2M_VSD_DEV_COUNT) return false;
    dev = static_cast<uint8_t>(port & 0xFF);
    return true;
}

bool _locks_ok(const VsdDevice &d) {
    return d.dev_lock && d.rx_lock && d.tx_lock;
}

ovra_os_mtx _new_lock(const char *name) {
    ovra_os_mtx m = nullptr;
    os_mtx_create(&m, {{OVRA_OS_ATTR_NAME, name}, {OVRA_OS_MTX_ATTR_INHERIT, 1}});
    return m;
}

void _reset_rx(VsdDevice &d) {
    d.rx_alloc = 0;
    d.rx_pool = -1;
    d.rx_mode = 4;
    d.rx_queue = nullptr;
    d.rx_fn = nullptr;
    d.rx_user = nullptr;
    d.rx_flow = 1;
    d.large_pool = 0;
    sio_wmq_destroy(&d.reserved);
}

void _reset_tx(VsdDevice &d) {
    d.tx_alloc = 0;
    sio_packet_free(&d.cur_tx);
    if (d.tx_queue && sio_wmq_packets(d.tx_queue)) {
        LOCAL_VLOG("m2m_vsd_reset_tx called with non-emtpy tx queue [%d]", d.index);
        sio_wmq_empty(d.tx_queue);
    }
    d.tx_queue = nullptr;
    d.tx_item_size = sio_pool_item_size(DSM_DS_SMALL_ITEM_POOL);
    d.tx_flag = 0;
    d.tx_cb = nullptr;
}

void _destroy_all_locks() {
    for (auto &d : _dev) {
        for (ovra_os_mtx *m : {&d.dev_lock, &d.rx_lock, &d.tx_lock}) {
            if (*m) ovra_os_mtx_deinit(*m);
            *m = nullptr;
        }
    }
}

bool _pending_test(const VsdDevice &d, uint32_t cmd) {
    return d.pending && cmd < M2M_VSD_PENDING_BITS && (d.pending[cmd / 8] & (1u << (cmd % 8)));
}
void _pending_set(VsdDevice &d, uint32_t cmd) {
    if (d.pending && cmd < M2M_VSD_PENDING_BITS) d.pending[cmd / 8] |= static_cast<uint8_t>(1u << (cmd % 8));
}
void _pending_clear(VsdDevice &d, uint32_t cmd) {
    if (d.pending && cmd < M2M_VSD_PENDING_BITS)
        d.pending[cmd / 8] &= static_cast<uint8_t>(~(1u << (cmd % 8)));
}
void _pending_free(VsdDevice &d) {
    if (d.pending) ovra_os_free(d.pending);
    d.pending = nullptr;
}

// Commands that cancel each other while held.
uint32_t _partner(uint32_t cmd) {
    static constexpr uint32_t pairs[][2] = {{3, 4},   {6, 7},   {10, 11}, {33, 34}, {37, 38},
                                            {39, 40}, {70, 71}, {72, 73}, {75, 76}};
    for (const auto &p : pairs) {
        if (cmd == p[0]) return p[1];
        if (cmd == p[1]) return p[0];
    }
    return UINT32_MAX;
}

// DTR of the linked physical port, passed to the opener's current event. The
// port holds this (stable) record instead of the opener's callback, so a
// close or a new event of the opener takes effect at once.
void _linked_dtr(void *user, int level) {
    VsdDevice &d = *static_cast<VsdDevice *>(user);
    sio_dtr_event ev{};
    {
        ovra_os_mtx_guard dl(d.dev_lock);
        if (d.open) ev = d.event_param;
    }
    if (ev.fn) ev.fn(ev.user, level);
}

// Sends a command on to the linked physical port (device lock held).
void _forward(VsdDevice &d, uint32_t cmd, void *param) {
    sio_dtr_event relay{_linked_dtr, &d};
    if ((cmd == SIO_IOCTL_ENABLE_DTR_EVENT || cmd == SIO_IOCTL_ENABLE_DTR_EVENT_EXT) &&
        param == &d.event_param)
        param = &relay;
    if (d.linked_port == SIO_PORT_UART_MAIN || d.linked_port == SIO_PORT_UART_AUX) {
        sio_ioctl(static_cast<sio_stream_id>(d.link_data), cmd, param);
    } else if (d.linked_port == SIO_PORT_USB_MDM || d.linked_port == SIO_PORT_USB_MDM2) {
        sio_control_ioctl(d.linked_port, cmd, param);
    }
}

void *_stored_param(VsdDevice &d, uint32_t cmd) {
    switch (cmd) {
        case 6:
        case 50:
            return &d.event_param;
        case 33:
            return d.param33;
        case 84:
            return &d.param84;
        default:
            return nullptr;
    }
}

}  // namespace

extern "C" {

// ---- driver side ----

static const sio_driver_ops _vsd_ops = {m2m_vsd_open,     m2m_vsd_close,    m2m_vsd_ioctl,
                                        m2m_vsd_transmit, m2m_vsd_flush_tx, m2m_vsd_disable_device};

static void m2m_vsd_dev_init(void) {
    for (uint8_t n = 0; n < M2M_VSD_DEV_COUNT; n++) {
        VsdDevice &d = _dev[n];
        d.open = 0;
        d.index = n;
        if (!d.dev_lock) d.dev_lock = _new_lock("VSD_dev");
        if (!d.dev_lock) {
            LOCAL_VLOG("m2m_vsd_dev_init: error creating port data lock [%d]", n);
            goto failure;
        }
        d.linked_port = 0;
        d.link_data = 0;
        _pending_free(d);
        d.bitrate = SIO_BITRATE_115200;
        _reset_rx(d);
        if (!d.rx_lock) d.rx_lock = _new_lock("VSD_rx");
        if (!d.rx_lock) {
            LOCAL_VLOG("m2m_vsd_dev_init: error creating RX data lock [%d]", n);
            goto failure;
        }
        _reset_tx(d);
        if (!d.tx_lock) d.tx_lock = _new_lock("VSD_tx");
        if (!d.tx_lock) {
            LOCAL_VLOG("m2m_vsd_dev_init: error creating TX data lock [%d]", n);
            goto failure;
        }
    }
    return;
failure:
    _destroy_all_locks();
    LOCAL_VLOG("-m2m_vsd_dev_init FAILURE");
}

int m2m_vsd_driver_init(sio_register_fn reg) {
    m2m_vsd_dev_init();
    if (!reg) reg = sio_register_driver;
    for (uint16_t n = 0; n < M2M_VSD_DEV_COUNT; n++) {
        if (!reg(static_cast<sio_port_id>(SIO_PORT_VSD_BASE + n), 0, 1, &_vsd_ops))
            diag_printf("m2m_vsd: registration of device 0x%04X refused", SIO_PORT_VSD_BASE + n);
    }
    return 1;
}

uint8_t m2m_vsd_dev_count(void) {
    return M2M_VSD_DEV_COUNT;
}

int m2m_vsd_open(sio_open_rec *rec) {
    uint8_t n;
    if (!rec || !_map(rec->port_id, n)) return 1;
    VsdDevice &d = _dev[n];
    if (!_locks_ok(d)) return 1;
    ovra_os_mtx_guard dl(d.dev_lock);
    if (d.open) return 1;
    int fail = 0;
    bool rx_set = false, tx_set = false;
    if (rec->stream_type == SIO_STREAM_RX_ONLY || rec->stream_type == SIO_STREAM_RXTX) {
        ovra_os_mtx_guard rl(d.rx_lock);
        if (d.rx_alloc || (!rec->rx_queue && !rec->rx_fn)) {
            fail = 1;
        } else {
            d.rx_queue = rec->rx_queue;
            d.rx_fn = rec->rx_fn;
            d.rx_user = rec->rx_user;
            d.rx_mode = rec->stream_mode;
            d.rx_flow = 1;
            if (rec->open_param && rec->open_param->pool) {
                d.rx_pool = static_cast<int>(rec->open_param->pool - 1);
            } else {
                switch (rec->stream_mode) {
                    case 0:
                    case 1:
                    case 4:
                        d.rx_pool = DSM_DS_SMALL_ITEM_POOL;
                        break;
                    case 2:
                        d.rx_pool = DSM_DS_LARGE_ITEM_POOL;
                        break;
                    case 3:
                        d.rx_pool = DSM_DIAG_ITEM_POOL;
                        break;
                    default:
                        LOCAL_VLOG(
                            "m2m_vsd_set_rx: device [%d]: invalid dsm pool detected for stream mode: %d", n,
                            rec->stream_mode);
                        fail = 2;
                }
            }
            if (!fail) {
                sio_wmq_init(&d.reserved, 0);
                d.rx_alloc = 1;
            }
            rx_set = true;
        }
    }
    if (!fail && (rec->stream_type == SIO_STREAM_TX_ONLY || rec->stream_type == SIO_STREAM_RXTX)) {
        ovra_os_mtx_guard tl(d.tx_lock);
        if (d.tx_alloc) {
            fail = 1;
        } else {
            d.tx_queue = rec->tx_queue;
            d.cur_tx = nullptr;
            d.tx_item_size = 0;
            d.tx_flag = 0;
            d.tx_alloc = 1;
            tx_set = true;
        }
    }
    if (fail) {
        if (rx_set) {
            ovra_os_mtx_guard rl(d.rx_lock);
            _reset_rx(d);
        }
        if (tx_set) {
            ovra_os_mtx_guard tl(d.tx_lock);
            _reset_tx(d);
        }
        return 255;
    }
    if (rec->stream_type == SIO_STREAM_TX_ONLY) {
        d.bitrate = rec->tx_bitrate;
    } else {
        if (rec->stream_type == SIO_STREAM_RXTX && rec->rx_bitrate != rec->tx_bitrate)
            LOCAL_VLOG("m2m_vsd_open: device [%d]: rx rate %d differs from tx rate %d", n, rec->rx_bitrate,
                       rec->tx_bitrate);
        d.bitrate = rec->rx_bitrate;
    }
    d.open = 1;
    return 0;
}

void m2m_vsd_close(sio_stream_id, sio_port_id port, sio_done_fn done, void *user) {
    uint8_t n;
    if (!_map(port, n)) {
        LOCAL_VLOG("m2m_vsd_close: port 0x%04X is no virtual device", port);
        return;
    }
    VsdDevice &d = _dev[n];
    if (!_locks_ok(d)) {
        LOCAL_VLOG("m2m_vsd_close: device [%d] not initialised", n);
        return;
    }
    sio_done_fn flush_done = nullptr;
    void *flush_user = nullptr;
    {
        ovra_os_mtx_guard dl(d.dev_lock);
        if (!d.open) {
            LOCAL_VLOG("m2m_vsd_close: device [%d] not open", n);
            return;
        }
        _pending_free(d);
        d.linked_port = 0;
        d.link_data = 0;
        d.event_param = {};
        ovra_os_mtx_guard rl(d.rx_lock);
        if (d.rx_alloc) _reset_rx(d);
        ovra_os_mtx_guard tl(d.tx_lock);
        if (d.tx_alloc) _reset_tx(d);
        flush_done = d.flush_done;
        flush_user = d.flush_user;
        d.flush_done = nullptr;
        if (done) done(user);
        d.open = 0;
    }
    // A flush still waiting completes with the close.
    if (flush_done) flush_done(flush_user);
}

void m2m_vsd_ioctl(sio_stream_id, sio_port_id port, uint32_t cmd, void *param) {
    uint8_t n;
    if (!_map(port, n)) {
        LOCAL_VLOG("m2m_vsd_ioctl: port 0x%04X is no virtual device", port);
        return;
    }
    VsdDevice &d = _dev[n];
    if (!_locks_ok(d)) return;
    ovra_os_mtx_guard dl(d.dev_lock);
    if (d.linked_port == 0) {
        if (cmd >= M2M_VSD_PENDING_BITS) {
            // The held set has 96 bits; a larger command cannot be held.
            LOCAL_VLOG("m2m_vsd_ioctl: device [%d]: command %u out of range", n, cmd);
            return;
        }
        if (!d.pending) {
            d.pending = static_cast<uint8_t *>(ovra_os_calloc(_pending_bytes));
            if (!d.pending) return;
        }
        _pending_set(d, cmd);
        uint32_t other = _partner(cmd);
        if (other != UINT32_MAX && (cmd != 6 || param)) _pending_clear(d, other);
        switch (cmd) {
            case 6:
            case 50:
                if (param) d.event_param = *static_cast<sio_dtr_event *>(param);
                break;
            case 33:
                if (param) {
                    d.param33[0] = static_cast<uintptr_t *>(param)[0];
                    d.param33[1] = static_cast<uintptr_t *>(param)[1];
                }
                break;
            case 84:
                if (param) d.param84 = *static_cast<uintptr_t *>(param);
                break;
            case 51:
                _pending_clear(d, 51);
                if (param) {
                    auto *answer = *static_cast<uint8_t **>(param);
                    if (answer) *answer = 1;
                }
                break;
            default:
                break;
        }
        return;
    }
    if (_ioctl_cb && _ioctl_cb(n, cmd, 1, param) == 0) return;
    switch (cmd) {
        case 6:
            if (param) d.event_param = *static_cast<sio_dtr_event *>(param);
            break;
        case 7:
            d.event_param = {};
            break;
        case 8:
        case 9: {
            ovra_os_mtx_guard rl(d.rx_lock);
            d.rx_flow = cmd == 8 ? 1 : 0;
            break;
        }
        case 14:
            break;
        case 50:
            if (param) d.event_param = *static_cast<sio_dtr_event *>(param);
            break;
        default:
            _forward(d, cmd, param);
            break;
    }
}

void m2m_vsd_transmit(sio_stream_id, sio_port_id port, sio_item *packet) {
    uint8_t n;
    if (!_map(port, n)) {
        sio_packet_free(&packet);
        return;
    }
    VsdDevice &d = _dev[n];
    if (!d.tx_alloc || !d.tx_queue) {
        LOCAL_VLOG("m2m_vsd_transmit: device [%d]: TX is on closed stream.", n);
        sio_packet_free(&packet);
        return;
    }
    if (!sio_wmq_put(d.tx_queue, packet)) {
        LOCAL_VLOG("m2m_vsd_transmit: device [%d]: transmit queue full, %zu bytes refused", n,
                   sio_packet_length(packet));
        sio_packet_free(&packet);
        return;
    }
    m2m_vsd_tx_cb cb = d.tx_cb;
    if (cb)
        cb(n);
    else
        LOCAL_VLOG("m2m_vsd_transmit: device [%d]: Unable to signal packet available.", n);
}

void m2m_vsd_flush_tx(sio_stream_id, sio_port_id port, sio_done_fn done, void *user) {
    uint8_t n;
    if (!_map(port, n)) {
        if (done) done(user);
        return;
    }
    VsdDevice &d = _dev[n];
    LOCAL_VLOG("m2m_vsd_flush_tx: device [%d]", n);
    bool now = true;
    if (d.tx_lock) {
        ovra_os_mtx_guard tl(d.tx_lock);
        if (d.tx_alloc && (d.cur_tx || sio_wmq_bytes(d.tx_queue))) {
            // Completes once the AT engine has taken everything out.
            d.flush_done = done;
            d.flush_user = user;
            now = false;
        }
    }
    if (now && done) done(user);
}

void m2m_vsd_disable_device(sio_port_id port) {
    LOCAL_VLOG("m2m_vsd_disable_device: port 0x%04X", port);
}

// ---- AT engine side ----

int m2m_vsd_port2dev_id(uint16_t port_id, uint8_t *dev) {
    uint8_t n;
    if (!_map(port_id, n)) return 0;
    if (dev) *dev = n;
    return 1;
}

int m2m_vsd_dev2port_id(uint8_t dev, uint16_t *port_id) {
    if (dev >= M2M_VSD_DEV_COUNT) return 0;
    if (port_id) *port_id = static_cast<uint16_t>(SIO_PORT_VSD_BASE | dev);
    return 1;
}

int m2m_vsd_get_linked_phy_dev(uint8_t dev, uint16_t *port_id, uint32_t *link_data) {
    if (dev >= M2M_VSD_DEV_COUNT || (!port_id && !link_data)) return 0;
    VsdDevice &d = _dev[dev];
    if (!d.open) return 0;
    if (port_id) *port_id = d.linked_port;
    if (link_data) *link_data = d.link_data;
    return 1;
}

int m2m_vsd_link_phy_dev(uint8_t dev, uint16_t port_id, uint32_t link_data) {
    if (dev >= M2M_VSD_DEV_COUNT || port_id == 0) return 0;
    VsdDevice &d = _dev[dev];
    if (!_locks_ok(d)) return 0;
    ovra_os_mtx_guard dl(d.dev_lock);
    if (!d.open || d.linked_port) return 0;
    d.linked_port = port_id;
    d.link_data = link_data;
    bool uart = port_id == SIO_PORT_UART_MAIN || port_id == SIO_PORT_UART_AUX;
    if (d.pending) {
        if (uart)
            _pending_clear(d, 14);
        else {
            _pending_clear(d, 50);
            _pending_clear(d, 84);
        }
        for (uint32_t cmd = 0; cmd <= 92; cmd++) {
            if (!_pending_test(d, cmd)) continue;
            void *param = _stored_param(d, cmd);
            if (_ioctl_cb && _ioctl_cb(dev, cmd, 1, param) == 0) continue;
            _forward(d, cmd, param);
        }
        _pending_free(d);
    }
    return 1;
}

int m2m_vsd_register_tx_cb(uint8_t dev, m2m_vsd_tx_cb cb) {
    if (dev >= M2M_VSD_DEV_COUNT || !cb) return 0;
    VsdDevice &d = _dev[dev];
    if (!d.open || !d.tx_alloc) return 0;
    d.tx_cb = cb;
    return 1;
}

int m2m_vsd_register_dcd_ioctl_cb(uint8_t dev, m2m_vsd_ioctl_cb cb) {
    if (dev >= M2M_VSD_DEV_COUNT || !cb || !_dev[dev].open) return 0;
    _ioctl_cb = cb;
    return 1;
}

int m2m_vsd_tx_usr_data(uint8_t dev, uint8_t *out, size_t size) {
    if (dev >= M2M_VSD_DEV_COUNT || (!out && size)) return -1;
    VsdDevice &d = _dev[dev];
    if (!d.tx_lock) return -1;
    size_t got = 0;
    sio_done_fn done = nullptr;
    void *user = nullptr;
    {
        ovra_os_mtx_guard tl(d.tx_lock);
        if (!d.tx_alloc || !d.tx_queue) return 0;
        while (got < size) {
            if (!d.cur_tx) d.cur_tx = sio_wmq_get(d.tx_queue);
            if (!d.cur_tx) break;
            got += sio_packet_pullup(&d.cur_tx, out + got, size - got);
        }
        if (d.flush_done && !d.cur_tx && !sio_wmq_bytes(d.tx_queue)) {
            done = d.flush_done;
            user = d.flush_user;
            d.flush_done = nullptr;
        }
    }
    if (done) done(user);
    return static_cast<int>(got);
}

int m2m_vsd_tx_pending(uint8_t dev) {
    if (dev >= M2M_VSD_DEV_COUNT) return -1;
    VsdDevice &d = _dev[dev];
    if (!d.tx_lock) return -1;
    ovra_os_mtx_guard tl(d.tx_lock);
    if (!d.tx_alloc || !d.tx_queue) return 0;
    return static_cast<int>(sio_packet_length(d.cur_tx) + sio_wmq_bytes(d.tx_queue));
}

int m2m_vsd_rx_usr_data(uint8_t dev, const uint8_t *data, size_t len) {
    if (dev >= M2M_VSD_DEV_COUNT || (!data && len)) return -1;
    VsdDevice &d = _dev[dev];
    if (!d.rx_lock) return -1;
    ovra_os_mtx_guard rl(d.rx_lock);
    if (!d.rx_alloc) return -1;
    if (!d.rx_flow) return 0;
    if (!len) return 0;
    int pool = d.large_pool ? DSM_DS_LARGE_ITEM_POOL : d.rx_pool;
    sio_item *pkt = sio_packet_from_bytes(pool, data, len);
    if (!pkt) return -1;
    if (d.rx_fn) {
        d.rx_fn(pkt, d.rx_user);
    } else if (!sio_wmq_put(d.rx_queue, pkt)) {
        sio_packet_free(&pkt);
        return 0;
    }
    return static_cast<int>(len);
}

int m2m_vsd_vsd2smd(uint8_t dev, uint32_t *modem_port) {
    if (dev >= M2M_VSD_DEV_COUNT || !modem_port) return 0;
    *modem_port = SMD_MODEM_PORT(dev);
    return 1;
}

int m2m_vsd_set_flowctrl(uint8_t dev, uint8_t value) {
    if (dev >= M2M_VSD_DEV_COUNT) return 0;
    _dev[dev].flowctrl = value;
    return 1;
}

int m2m_vsd_rx_dtr_ind(uint8_t dev, uint8_t level) {
    if (dev >= M2M_VSD_DEV_COUNT || !_dev[dev].dev_lock) return 0;
    VsdDevice &d = _dev[dev];
    sio_dtr_event ev;
    {
        ovra_os_mtx_guard dl(d.dev_lock);
        if (!d.open) return 0;
        ev = d.event_param;
    }
    if (ev.fn) ev.fn(ev.user, level ? 1 : 0);
    return 1;
}

int m2m_vsd_set_dsm_large_pool(uint8_t dev, uint8_t enable) {
    if (dev >= M2M_VSD_DEV_COUNT || !_dev[dev].rx_lock) return 0;
    ovra_os_mtx_guard rl(_dev[dev].rx_lock);
    _dev[dev].large_pool = enable ? 1 : 0;
    return 1;
}

int m2m_vsd_set_escape(uint8_t dev, uint8_t s2, uint8_t e2esc, uint16_t s12, uint8_t skipesc) {
    if (dev >= M2M_VSD_DEV_COUNT) return 0;
    VsdDevice &d = _dev[dev];
    d.esc_s2 = s2;
    d.esc_e2esc = e2esc;
    d.esc_s12 = s12;
    d.esc_skip = skipesc;
    return 1;
}

}  // extern "C"
