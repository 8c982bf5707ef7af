// Data-call service of the host platform over the simulated modem's contexts.
#include "platform/data/data.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/diag/diag.h"
#include "platform/modem/modem_nidd.h"
#include "platform/modem/modem_wds.h"
#include "platform/net/net.h"

namespace {

enum class _state { idle, connecting, up, stopping };

struct _call {
    dss_net_ev_cb cb = nullptr;
    void *user_data = nullptr;
    int profile = 0;
    std::string apn;
    int family = 4;
    _state state = _state::idle;
    modem_wds_call info;
    uint32_t iface = 0;        // interface id of the running call, 0 when none
    bool modem_owned = false;  // a context the modem's AT side brought up
    bool non_ip = false;       // parameter 9 = 1
    int nipd_ext = 0;          // parameter 10
    uint32_t rai = 0;          // release assistance of the next packet
    bool has_user = false, has_password = false;
};

// Never destroyed: tasks still running at process exit use them.
std::mutex &_mtx = *new std::mutex;  // everything below
std::map<void *, std::shared_ptr<_call>> &_calls = *new std::map<void *, std::shared_ptr<_call>>;
std::deque<std::function<void()>> &_jobs = *new std::deque<std::function<void()>>;
// The service thread waits on it for the life of the process: never destroyed.
std::condition_variable &_cv = *new std::condition_variable;
bool _started = false;
dss_modem_call_fn _modem_call_fn = nullptr;
dss_net_ev_cb _modem_call_cb = nullptr;
uint32_t _next_iface = 1;
std::thread::id _service_id;

std::shared_ptr<_call> _get(dss_hndl_t h) {
    auto it = _calls.find(h);
    return it == _calls.end() ? nullptr : it->second;
}

void _post(std::function<void()> job) {
    {
        std::lock_guard lk(_mtx);
        _jobs.push_back(std::move(job));
    }
    _cv.notify_one();
}

// The data-service thread: runs the calls' state changes and their events.
void _thread() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lk(_mtx);
            _cv.wait(lk, [] { return !_jobs.empty(); });
            job = std::move(_jobs.front());
            _jobs.pop_front();
        }
        job();
    }
}

void _event(dss_hndl_t h, const std::shared_ptr<_call> &c, int ev) {
    if (c->cb) c->cb(h, c->user_data, ev, nullptr);
}

// Which call carries traffic from a local address.
uint32_t _resolve(int family, const uint8_t *addr) {
    std::lock_guard lk(_mtx);
    uint32_t best = 0;
    for (auto &[h, c] : _calls) {
        if (c->state != _state::up) continue;
        bool match = family == NET_AF_INET ? (c->info.has_v4 && memcmp(c->info.v4, addr, 4) == 0)
                                           : (c->info.has_v6 && memcmp(c->info.v6, addr, 16) == 0);
        if (match && c->iface > best) best = c->iface;  // the newest call of that address
    }
    return best;
}

// The ports the network gave with the call's DNS servers, for the IP
// stack's lookups.
void _dns_ports(const modem_wds_call &i) {
    char text[INET6_ADDRSTRLEN];
    for (int k = 0; k < 2; ++k) {
        if (i.dns4_valid[k] && inet_ntop(AF_INET, i.dns4[k], text, sizeof text))
            net_dnsc_set_server_port(text, i.dns4_port[k]);
        if (i.dns6_valid[k] && inet_ntop(AF_INET6, i.dns6[k], text, sizeof text))
            net_dnsc_set_server_port(text, i.dns6_port[k]);
    }
}

// A downlink packet of a non-IP context: event 6 to its call.
void _nidd_downlink(int cid, const uint8_t *data, size_t size) {
    auto copy = std::make_shared<std::vector<uint8_t>>(data, data + size);
    _post([cid, copy] {
        std::vector<std::pair<void *, std::shared_ptr<_call>>> to;
        {
            std::lock_guard lk(_mtx);
            for (auto &[h, c] : _calls)
                if (c->non_ip && c->state == _state::up && c->info.cid == cid) to.emplace_back(h, c);
        }
        for (auto &[h, c] : to) {
            dss_nipd_dl_data dl{uint32_t(copy->size()), copy->data()};
            if (c->cb) c->cb(h, c->user_data, DSS_EVT_NIPD_DL_DATA, &dl);
        }
    });
}

// The modem ended a context: every call on it goes down with "no network".
void _modem_down(int cid) {
    modem_nidd_close(cid);
    _post([cid] {
        std::vector<std::pair<void *, std::shared_ptr<_call>>> down;
        {
            std::lock_guard lk(_mtx);
            for (auto &[h, c] : _calls)
                if ((c->state == _state::up || c->state == _state::stopping) && c->info.cid == cid) {
                    c->state = _state::idle;
                    down.emplace_back(h, c);
                }
        }
        for (auto &[h, c] : down) _event(h, c, DSS_EVT_NET_NO_NET);
    });
}

// A context the modem's AT side activated: a call of the modem follows it.
void _modem_up(int cid) {
    _post([cid] {
        dss_modem_call_fn fn;
        auto c = std::make_shared<_call>();
        {
            std::lock_guard lk(_mtx);
            fn = _modem_call_fn;
            c->cb = _modem_call_cb;
        }
        if (!fn || !c->cb || !modem_wds_call_join(cid, 10, c->info)) return;
        _dns_ports(c->info);
        void *h = c.get();
        {
            std::lock_guard lk(_mtx);
            c->modem_owned = true;
            c->profile = cid;
            c->family = 10;
            c->iface = _next_iface++;
            c->state = _state::up;
            _calls[h] = c;
        }
        if (fn(h, cid) != 1) {
            std::lock_guard lk(_mtx);
            _calls.erase(h);
            return;
        }
        _event(h, c, DSS_EVT_NET_IS_CONN);
    });
}

// The modem's AT side changed a context: its result waits until the jobs
// queued for the change (the call, its event to the PDP family and, through
// it, every service's view) have run on the service thread.
void _settle() {
    {
        std::lock_guard lk(_mtx);
        if (!_started || std::this_thread::get_id() == _service_id) return;
    }
    struct fence {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
    };
    auto f = std::make_shared<fence>();
    _post([f] {
        std::lock_guard lk(f->m);
        f->done = true;
        f->cv.notify_all();
    });
    std::unique_lock lk(f->m);
    // Bounded: an event handler that waits for this very AT port must not
    // hang it for good.
    if (!f->cv.wait_for(lk, std::chrono::seconds(10), [&] { return f->done; }))
        diag_printf("dss: context change still being delivered when the modem answered");
}

}  // namespace

extern "C" {

int dss_init(int mode) {
    (void)mode;
    std::lock_guard lk(_mtx);
    if (_started) return DSS_SUCCESS;
    _started = true;
    std::thread t(_thread);
    _service_id = t.get_id();
    t.detach();
    net_set_iface_resolver(_resolve);
    modem_wds_set_down_listener(_modem_down);
    modem_wds_set_up_listener(_modem_up);
    modem_wds_set_settle_listener(_settle);
    modem_nidd_set_downlink(_nidd_downlink);
    return DSS_SUCCESS;
}

int dss_set_modem_call_listener(dss_modem_call_fn fn, dss_net_ev_cb cb) {
    {
        std::lock_guard lk(_mtx);
        if (!_started) return DSS_ERROR;
        _modem_call_fn = fn;
        _modem_call_cb = cb;
    }
    if (fn && cb)
        for (int cid : modem_wds_active_cids()) _modem_up(cid);
    return DSS_SUCCESS;
}

dss_hndl_t dss_get_data_srvc_hndl(dss_net_ev_cb cb, void *user_data) {
    if (!cb) return nullptr;
    std::lock_guard lk(_mtx);
    if (!_started) return nullptr;
    auto c = std::make_shared<_call>();
    c->cb = cb;
    c->user_data = user_data;
    void *h = c.get();
    _calls[h] = std::move(c);
    return h;
}

int dss_release_data_srvc_hndl(dss_hndl_t hndl) {
    std::shared_ptr<_call> c;
    {
        std::lock_guard lk(_mtx);
        c = _get(hndl);
        if (!c) return DSS_ERROR;
        _calls.erase(hndl);
    }
    if (!c->modem_owned && (c->state == _state::up || c->state == _state::stopping)) {
        if (c->non_ip) modem_nidd_close(c->info.cid);
        modem_wds_call_down(c->info.cid);
    }
    return DSS_SUCCESS;
}

int dss_set_data_call_param(dss_hndl_t hndl, int identifier, const dss_call_param_value *info) {
    if (!info) return DSS_ERROR;
    std::lock_guard lk(_mtx);
    auto c = _get(hndl);
    if (!c) return DSS_ERROR;
    switch (identifier) {
        case DSS_CALL_INFO_PROFILE_IDX:
            if (info->num_val < 1 || info->num_val > 20) return DSS_ERROR;
            c->profile = info->num_val;
            return DSS_SUCCESS;
        case DSS_CALL_INFO_APN_NAME: {
            if (info->buf_val.len < 0 || info->buf_val.len > 150 ||
                (info->buf_val.len && !info->buf_val.buf_val))
                return DSS_ERROR;
            c->apn.assign(
                info->buf_val.buf_val ? info->buf_val.buf_val : "",
                strnlen(info->buf_val.buf_val ? info->buf_val.buf_val : "", size_t(info->buf_val.len)));
            return DSS_SUCCESS;
        }
        case DSS_CALL_INFO_TECH_PREF:
            return DSS_SUCCESS;
        case DSS_CALL_INFO_USERNAME:
        case DSS_CALL_INFO_PASSWORD:
            // Only whether they were given: the simulated network asks none.
            if (info->buf_val.len < 0 || info->buf_val.len > 127 ||
                (info->buf_val.len && !info->buf_val.buf_val))
                return DSS_ERROR;
            (identifier == DSS_CALL_INFO_USERNAME ? c->has_user : c->has_password) = true;
            return DSS_SUCCESS;
        case DSS_CALL_INFO_CALL_TYPE:
            if (info->num_val != 0 && info->num_val != 1) return DSS_ERROR;
            c->non_ip = info->num_val == 1;
            return DSS_SUCCESS;
        case DSS_CALL_INFO_NIPD_EXT:
            if (info->num_val != 2) return DSS_ERROR;
            c->nipd_ext = info->num_val;
            return DSS_SUCCESS;
        case DSS_CALL_INFO_IP_VERSION:
            if (info->num_val != 4 && info->num_val != 6 && info->num_val != 10) return DSS_ERROR;
            c->family = info->num_val;
            return DSS_SUCCESS;
        default:
            return DSS_ERROR;
    }
}

int dss_start_data_call(dss_hndl_t hndl) {
    std::shared_ptr<_call> c;
    {
        std::lock_guard lk(_mtx);
        c = _get(hndl);
        if (!c || c->state != _state::idle) return DSS_ERROR;
        c->state = _state::connecting;
    }
    _post([hndl, c] {
        modem_wds_call info;
        int family = c->non_ip ? MODEM_WDS_FAMILY_NON_IP : c->family;
        bool ok = modem_wds_call_up(c->profile, c->apn, family, info);
        if (ok && c->non_ip && !modem_nidd_open(info.cid)) {
            modem_wds_call_down(info.cid);
            ok = false;
        }
        {
            std::lock_guard lk(_mtx);
            if (!_get(hndl) || c->state != _state::connecting) {  // released or stopped meanwhile
                if (ok) {
                    if (c->non_ip) modem_nidd_close(info.cid);
                    modem_wds_call_down(info.cid);
                }
                return;
            }
            if (ok) {
                _dns_ports(info);
                c->info = info;
                c->iface = _next_iface++;
                c->state = _state::up;
            } else {
                c->state = _state::idle;
            }
        }
        if (!ok) diag_printf("dss: call on APN \"%s\" not brought up", c->apn.c_str());
        _event(hndl, c, ok ? DSS_EVT_NET_IS_CONN : DSS_EVT_NET_NO_NET);
    });
    return DSS_SUCCESS;
}

int dss_stop_data_call(dss_hndl_t hndl) {
    std::shared_ptr<_call> c;
    {
        std::lock_guard lk(_mtx);
        c = _get(hndl);
        if (!c || c->state == _state::idle || c->state == _state::stopping) return DSS_ERROR;
        c->state = _state::stopping;
    }
    _post([hndl, c] {
        int cid;
        {
            std::lock_guard lk(_mtx);
            if (!_get(hndl) || c->state != _state::stopping) return;  // released, or the modem ended it
            cid = c->info.cid;
            c->state = _state::idle;
        }
        if (cid && c->non_ip) modem_nidd_close(cid);
        if (cid) modem_wds_call_down(cid);
        _event(hndl, c, DSS_EVT_NET_ENDED);
    });
    return DSS_SUCCESS;
}

int dss_get_ip_addr(dss_hndl_t hndl, dss_addr_info *info, int family) {
    if (!info || (family != 4 && family != 6)) return DSS_ERROR;
    std::lock_guard lk(_mtx);
    auto c = _get(hndl);
    if (!c || c->state != _state::up) return DSS_ERROR;
    const modem_wds_call &i = c->info;
    memset(info, 0, sizeof *info);
    if (family == 4) {
        if (!i.has_v4) return DSS_ERROR;
        info->iface.valid = 1;
        memcpy(info->iface.addr, i.v4, 4);
        info->iface_mask = 0xFFFFFFFFu;
        info->dnsp.valid = i.dns4_valid[0];
        memcpy(info->dnsp.addr, i.dns4[0], 4);
        info->dnss.valid = i.dns4_valid[1];
        memcpy(info->dnss.addr, i.dns4[1], 4);
    } else {
        if (!i.has_v6) return DSS_ERROR;
        info->iface.valid = 1;
        memcpy(info->iface.addr, i.v6, 16);
        info->iface_mask = 128;
        info->dnsp.valid = i.dns6_valid[0];
        memcpy(info->dnsp.addr, i.dns6[0], 16);
        info->dnss.valid = i.dns6_valid[1];
        memcpy(info->dnss.addr, i.dns6[1], 16);
    }
    return DSS_SUCCESS;
}

int dss_get_link_mtu(dss_hndl_t hndl, uint32_t *mtu) {
    if (!mtu) return DSS_ERROR;
    std::lock_guard lk(_mtx);
    auto c = _get(hndl);
    if (!c || c->iface == 0) return DSS_ERROR;
    *mtu = c->info.mtu;
    return DSS_SUCCESS;
}

int dss_get_pkt_stats(dss_hndl_t hndl, dss_data_pkt_stats *stats) {
    if (!stats) return DSS_ERROR;
    uint32_t iface;
    {
        std::lock_guard lk(_mtx);
        auto c = _get(hndl);
        if (!c || c->iface == 0) return DSS_ERROR;  // the figures of the last call stay readable
        iface = c->iface;
    }
    net_iface_stats st;
    net_iface_stats_get(iface, &st);
    memset(stats, 0, sizeof *stats);
    stats->pkts_tx = uint32_t(st.tx_packets);
    stats->pkts_rx = uint32_t(st.rx_packets);
    stats->bytes_tx = st.tx_bytes;
    stats->bytes_rx = st.rx_bytes;
    return DSS_SUCCESS;
}

int dss_reset_pkt_stats(dss_hndl_t hndl) {
    uint32_t iface;
    {
        std::lock_guard lk(_mtx);
        auto c = _get(hndl);
        if (!c || c->state != _state::up) return DSS_ERROR;
        iface = c->iface;
    }
    net_iface_stats_reset(iface);
    return DSS_SUCCESS;
}

int dss_get_device_name(dss_hndl_t hndl, char *buf, int len) {
    if (!buf || len <= 0) return DSS_ERROR;
    std::lock_guard lk(_mtx);
    auto c = _get(hndl);
    if (!c || c->state != _state::up) return DSS_ERROR;
    int n = snprintf(buf, size_t(len), "rmnet_data%u", c->iface);
    return n < 0 || n >= len ? DSS_ERROR : DSS_SUCCESS;
}

int dss_nipd_send(dss_hndl_t hndl, const void *data, uint32_t length, uint8_t option) {
    (void)option;
    if (!data || length == 0 || length > 65535) return DSS_ERROR;
    int cid;
    uint32_t rai;
    {
        std::lock_guard lk(_mtx);
        auto c = _get(hndl);
        if (!c || !c->non_ip || c->state != _state::up) return DSS_ERROR;
        cid = c->info.cid;
        rai = c->rai;
        c->rai = 0;
    }
    return modem_nidd_send(cid, data, length, rai) ? DSS_SUCCESS : DSS_ERROR;
}

int dss_nipd_set_transfer_status(dss_hndl_t hndl, uint32_t status) {
    if (status < 1 || status > 2) return DSS_ERROR;
    std::lock_guard lk(_mtx);
    auto c = _get(hndl);
    if (!c || !c->non_ip) return DSS_ERROR;
    c->rai = status;
    return DSS_SUCCESS;
}

}  // extern "C"
