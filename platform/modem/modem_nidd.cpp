// Non-IP data of the simulated modem: a UDP relay per active context.
#include "platform/modem/modem_nidd.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/diag/diag.h"
#include "platform/modem/modem.h"

namespace {

constexpr size_t _uplink_keep = 2048;
// No UDP payload is longer than this, so recvfrom never cuts a datagram short.
constexpr size_t _max_packet = 65535;

// Shared by the table and the reader thread, each with its own reference, so it outlives its
// removal from the table for as long as the reader runs. Without a valid peer the relay still
// opens: it records uplink packets and takes injected ones, but sends nothing.
struct _relay {
    int fd = -1;
    sockaddr_storage peer{};
    socklen_t peer_len = 0;
    bool has_peer = false;
    std::atomic<bool> stop{false};
    std::thread reader;
};

// Never destroyed: reader threads may still run while the process exits.
std::mutex &_mtx = *new std::mutex;  // the tables below
std::map<int, std::shared_ptr<_relay>> &_relays = *new std::map<int, std::shared_ptr<_relay>>;
// Not cleared when a relay closes, so a context's history runs on across a reopen.
std::map<int, std::deque<modem_nidd_uplink>> &_uplink = *new std::map<int, std::deque<modem_nidd_uplink>>;
std::atomic<modem_nidd_downlink_fn> _downlink{nullptr};

// The last colon separates the port, which lets IPv6 hosts through: "[::1]:5000" splits at index
// 5, and the brackets are then stripped to leave "::1". The port must be digits up to the end of
// the text.
bool _split(const std::string &peer, std::string &host, int &port) {
    size_t colon = peer.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    host = peer.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    const char *b = peer.data() + colon + 1, *e = peer.data() + peer.size();
    auto r = std::from_chars(b, e, port);
    return r.ec == std::errc() && r.ptr == e && b != e && port >= 1 && port <= 65535;
}

// Numeric addresses only, with no name lookup; "localhost" is mapped by hand and so always means
// IPv4. The family set here later decides which kind of socket modem_nidd_open creates.
bool _resolve(const std::string &peer, sockaddr_storage &out, socklen_t &len) {
    std::string host;
    int port = 0;
    if (!_split(peer, host, port)) return false;
    if (host == "localhost") host = "127.0.0.1";
    memset(&out, 0, sizeof out);
    auto *v4 = reinterpret_cast<sockaddr_in *>(&out);
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(&out);
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        if ((ntohl(v4->sin_addr.s_addr) >> 24) != 127) return false;  // loopback only
        v4->sin_family = AF_INET;
        v4->sin_port = htons(uint16_t(port));
        len = sizeof *v4;
        return true;
    }
    if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        if (!IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr)) return false;
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(uint16_t(port));
        len = sizeof *v6;
        return true;
    }
    return false;
}

// Compares family, port and address field by field, because the structures also carry bytes that
// say nothing about who the sender is.
bool _same(const sockaddr_storage &a, const sockaddr_storage &b) {
    if (a.ss_family != b.ss_family) return false;
    if (a.ss_family == AF_INET) {
        auto &x = reinterpret_cast<const sockaddr_in &>(a);
        auto &y = reinterpret_cast<const sockaddr_in &>(b);
        return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
    }
    auto &x = reinterpret_cast<const sockaddr_in6 &>(a);
    auto &y = reinterpret_cast<const sockaddr_in6 &>(b);
    return x.sin6_port == y.sin6_port && memcmp(&x.sin6_addr, &y.sin6_addr, 16) == 0;
}

// The pointer is loaded once, so a listener cleared at the same moment cannot turn null between
// test and call. Callers must not hold _mtx: the listener may call back into this module.
void _deliver(int cid, const uint8_t *data, size_t size) {
    if (auto fn = _downlink.load()) fn(cid, data, size);
}

// r is taken by value to keep the relay alive even after the thread is detached.
void _read_loop(int cid, std::shared_ptr<_relay> r) {
    std::unique_ptr<uint8_t[]> buf(new uint8_t[_max_packet]);
    while (!r->stop.load()) {
        pollfd p{r->fd, POLLIN, 0};
        // The 50 ms timeout bounds how long modem_nidd_close waits for an idle reader to notice
        // stop.
        if (poll(&p, 1, 50) <= 0) continue;
        sockaddr_storage from{};
        socklen_t from_len = sizeof from;
        ssize_t n =
            recvfrom(r->fd, buf.get(), _max_packet, 0, reinterpret_cast<sockaddr *>(&from), &from_len);
        // Only errors are skipped; a zero-length datagram is valid in UDP and goes up as an empty
        // packet.
        if (n < 0) continue;
        // Only the configured peer speaks for the network.
        if (!r->has_peer || !_same(from, r->peer)) continue;
        _deliver(cid, buf.get(), size_t(n));
    }
}

std::string _peer_of(int cid) {
    for (const auto &p : modem_ctl_scenario().pdp)
        if (p.cid == cid) return p.nidd_peer;
    return "";
}

}  // namespace

bool modem_nidd_peer_valid(const std::string &peer) {
    sockaddr_storage a;
    socklen_t len = 0;
    return _resolve(peer, a, len);
}

void modem_nidd_set_downlink(modem_nidd_downlink_fn fn) {
    _downlink.store(fn);
}

bool modem_nidd_open(int cid) {
    // A reopen replaces the old relay, whose reader and socket end first; the new one gets its own
    // local port.
    modem_nidd_close(cid);
    auto r = std::make_shared<_relay>();
    std::string peer = _peer_of(cid);
    r->has_peer = !peer.empty() && _resolve(peer, r->peer, r->peer_len);
    int family = r->has_peer ? r->peer.ss_family : AF_INET;
    r->fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (r->fd < 0) return false;
    sockaddr_storage local{};
    socklen_t local_len;
    if (family == AF_INET6) {
        auto *a = reinterpret_cast<sockaddr_in6 *>(&local);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        local_len = sizeof *a;
    } else {
        auto *a = reinterpret_cast<sockaddr_in *>(&local);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        local_len = sizeof *a;
    }
    // The port in local is still zero, so the system picks a free one; modem_ctl_nidd_port reports
    // it.
    if (bind(r->fd, reinterpret_cast<sockaddr *>(&local), local_len) != 0) {
        close(r->fd);
        return false;
    }
    r->reader = std::thread(_read_loop, cid, r);
    std::lock_guard lk(_mtx);
    _relays[cid] = r;
    return true;
}

void modem_nidd_close(int cid) {
    std::shared_ptr<_relay> r;
    {
        std::lock_guard lk(_mtx);
        auto it = _relays.find(cid);
        if (it == _relays.end()) return;
        r = it->second;
        _relays.erase(it);
    }
    // Done after _mtx is released: the reader may be inside a listener that needs the lock, and
    // joining it with the lock held would deadlock.
    r->stop.store(true);
    if (r->reader.joinable()) {
        // A listener may close its own context, and a thread cannot join itself. Detached, it
        // returns to the loop, sees stop already set and leaves without touching the closed
        // socket.
        if (r->reader.get_id() == std::this_thread::get_id())
            r->reader.detach();
        else
            r->reader.join();
    }
    close(r->fd);
}

bool modem_nidd_send(int cid, const void *data, size_t size, uint32_t rai) {
    std::shared_ptr<_relay> r;
    {
        std::lock_guard lk(_mtx);
        auto it = _relays.find(cid);
        if (it == _relays.end()) return false;
        r = it->second;
        // Recorded before sending and whether or not there is a peer. rai is kept only here; the
        // datagram carries just the data. Packet 2049 pushes out the oldest.
        auto &q = _uplink[cid];
        const auto *b = static_cast<const uint8_t *>(data);
        q.push_back({std::vector<uint8_t>(b, b + size), rai});
        if (q.size() > _uplink_keep) q.pop_front();
    }
    if (r->has_peer) sendto(r->fd, data, size, 0, reinterpret_cast<const sockaddr *>(&r->peer), r->peer_len);
    // True means that the relay was open, not that the packet reached the peer.
    return true;
}

bool modem_ctl_nidd_inject(int cid, const std::vector<uint8_t> &data) {
    {
        std::lock_guard lk(_mtx);
        if (!_relays.count(cid)) return false;
    }
    // Runs the listener on the caller's thread, outside the lock, and skips the sender check, so
    // it works without a peer too.
    _deliver(cid, data.data(), data.size());
    return true;
}

std::vector<modem_nidd_uplink> modem_ctl_nidd_uplink(int cid) {
    std::lock_guard lk(_mtx);
    auto it = _uplink.find(cid);
    if (it == _uplink.end()) return {};
    return {it->second.begin(), it->second.end()};
}

int modem_ctl_nidd_port(int cid) {
    std::lock_guard lk(_mtx);
    auto it = _relays.find(cid);
    if (it == _relays.end()) return 0;
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (getsockname(it->second->fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) return 0;
    return a.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6 &>(a).sin6_port)
                                   : ntohs(reinterpret_cast<sockaddr_in &>(a).sin_port);
}
