// Dial-up service of the simulated modem: an AT parser on each virtual serial
// device that the port map gives it.
#include <array>
#include <memory>
#include <mutex>

#include "platform/diag/diag.h"
#include "platform/modem/modem.h"
#include "platform/modem/modem_internal.h"
#include "platform/serial/smd.h"

namespace {

struct _dun_port {
    explicit _dun_port(int dev) : at(dev) {}
    std::mutex mtx;  // parser and pending output
    smd_port *port = nullptr;
    modem_at_port at;
    std::string pending;  // output the device's queue could not take yet
};

std::mutex _ports_mtx;  // the table; never held while a port's mutex is taken
// Never destroyed: the AT parser tasks still feed the devices while the program exits.
auto &_ports = *new std::array<std::shared_ptr<_dun_port>, SMD_VSD_COUNT>;

std::shared_ptr<_dun_port> _get(int device) {
    if (device < 0 || device >= SMD_VSD_COUNT) return nullptr;
    std::lock_guard lk(_ports_mtx);
    return _ports[size_t(device)];
}

// Caller holds p.mtx. What the queue refuses waits for the next write.
void _write(_dun_port &p, std::string &out) {
    if (!p.pending.empty()) {
        p.pending += out;
        out.swap(p.pending);
        p.pending.clear();
    }
    if (out.empty() || !p.port) return;
    int n = smd_port_write(p.port, out.data(), out.size());
    if (n < 0) return;  // closed underneath us
    if (size_t(n) < out.size()) {
        // Bounded: a device nobody reads keeps at most one line buffer's worth.
        p.pending.assign(out, size_t(n), std::string::npos);
        if (p.pending.size() > 4 * MODEM_AT_LINE_MAX) {
            diag_printf("modem: M2M_VSD_%d output dropped (%zu bytes), device not read", p.at.device(),
                        p.pending.size());
            p.pending.clear();
        }
    }
}

void _rx(smd_port *, const uint8_t *data, size_t len, void *user) {
    auto *p = static_cast<_dun_port *>(user);
    {
        std::lock_guard lk(p->mtx);
        std::string out;
        p->at.feed(data, len, out);
        _write(*p, out);
    }
    modem_changed();
}

void _dtr(smd_port *, int, void *) {
    // No online mode yet: a DTR change has nothing to end.
}

int _open(uint16_t port_id, void *) {
    int device = port_id - SMD_VSD_PORT(0);
    if (device < 0 || device >= SMD_VSD_COUNT) return -1;
    auto p = std::make_shared<_dun_port>(device);
    // Held until the port is open, so that a close racing with this open
    // waits for it and closes what it opened.
    std::unique_lock plk(p->mtx);
    {
        std::lock_guard lk(_ports_mtx);
        if (_ports[size_t(device)]) return -1;
        _ports[size_t(device)] = p;
    }
    p->at.set_state_hook(
        [device](uint32_t state, modem_at_result r, int cme) { modem_vat_state_ind(device, state, r, cme); });
    {
        std::string out;
        p->at.registration_urcs(out);  // takes the current registration as reported
        p->port = smd_port_open(port_id, _rx, _dtr, p.get(), 0);
    }
    plk.unlock();
    if (!p->port) {
        std::lock_guard lk(_ports_mtx);
        _ports[size_t(device)].reset();
        diag_printf("modem: M2M_VSD_%d cannot be opened", device);
        return -1;
    }
    return 0;
}

void _close(uint16_t port_id, void *) {
    int device = port_id - SMD_VSD_PORT(0);
    if (device < 0 || device >= SMD_VSD_COUNT) return;
    std::shared_ptr<_dun_port> p;
    {
        std::lock_guard lk(_ports_mtx);
        p.swap(_ports[size_t(device)]);
    }
    if (!p) return;
    std::lock_guard lk(p->mtx);
    if (p->port) smd_port_close(p->port);
    p->port = nullptr;
}

}  // namespace

int modem_dun_start() {
    smd_dun_register(_open, _close, nullptr);
    return 0;
}

void modem_dun_stop() {
    smd_dun_register(nullptr, nullptr, nullptr);
    for (int d = 0; d < SMD_VSD_COUNT; ++d) _close(SMD_VSD_PORT(d), nullptr);
}

void modem_dun_urcs() {
    for (int d = 0; d < SMD_VSD_COUNT; ++d) {
        auto p = _get(d);
        if (!p) continue;
        std::lock_guard lk(p->mtx);
        std::string out;
        p->at.registration_urcs(out);
        _write(*p, out);
    }
}

int modem_dun_port_state(int device) {
    auto p = _get(device);
    if (!p) return -1;
    std::lock_guard lk(p->mtx);
    return int(p->at.state());
}

bool modem_dun_port_control(int device, uint32_t code, uint32_t &state_after) {
    auto p = _get(device);
    if (!p) return false;
    std::lock_guard lk(p->mtx);
    uint32_t st = p->at.state();
    switch (code) {
        case QMI_VAT_PORT_READ:
            break;
        case QMI_VAT_PORT_ABORT:
            if (st == QMI_VAT_STATE_RUNNING || st == QMI_VAT_STATE_PROMPT_OPEN)
                p->at.set_state(QMI_VAT_STATE_IDLE);
            break;
        case QMI_VAT_PORT_ESCAPE:
            if (st == QMI_VAT_STATE_ONLINE) p->at.set_state(QMI_VAT_STATE_CMD);
            break;
        case QMI_VAT_PORT_HANGUP:
            if (st == QMI_VAT_STATE_ONLINE || st == QMI_VAT_STATE_CMD) p->at.set_state(QMI_VAT_STATE_IDLE);
            break;
        default:
            return false;
    }
    // The answer knows idle, running and online only.
    st = p->at.state();
    state_after = st == QMI_VAT_STATE_ONLINE                                         ? 3u
                  : (st == QMI_VAT_STATE_RUNNING || st == QMI_VAT_STATE_PROMPT_OPEN) ? 1u
                                                                                     : 0u;
    return true;
}

std::vector<std::string> modem_dun_received(int device) {
    auto p = _get(device);
    if (!p) return {};
    std::lock_guard lk(p->mtx);
    auto d = p->at.received();
    return {d.begin(), d.end()};
}

void modem_dun_clear_received() {
    for (int d = 0; d < SMD_VSD_COUNT; ++d) {
        auto p = _get(d);
        if (!p) continue;
        std::lock_guard lk(p->mtx);
        p->at.clear_received();
    }
}
