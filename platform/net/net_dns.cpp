// DNS client of the host IP stack: server slots per interface, lookups through
// c-ares sent only to the servers of the interface asked.
#include <ares.h>
#include <arpa/inet.h>
#include <ctype.h>
#include <netdb.h>
#include <string.h>
#include <sys/select.h>

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/diag/diag.h"
#include "platform/net/net.h"

namespace {

std::mutex _mtx;  // slots and settings
// Never destroyed: tasks still look names up while the program exits.
auto &_slots = *new std::map<std::string, std::array<std::string, NET_DNSC_SLOTS>>;
auto &_server_ports = *new std::map<std::string, uint16_t>;  // key: the address's bytes
bool _started = false;
uint32_t _timeout_ms = 7000;
uint16_t _port = 53;
std::once_flag _lib_once;
int _lib_rc = -1;

bool _valid_server(const char *text) {
    uint8_t b[16];
    return text && (inet_pton(AF_INET, text, b) == 1 || inet_pton(AF_INET6, text, b) == 1);
}

// "localhost", "x.localhost" (any case, with or without the final dot).
bool _is_localhost(const char *name) {
    std::string n(name);
    if (!n.empty() && n.back() == '.') n.pop_back();
    for (auto &c : n) c = char(tolower(static_cast<unsigned char>(c)));
    constexpr std::string_view tail = ".localhost";
    return n == "localhost" ||
           (n.size() > tail.size() && n.compare(n.size() - tail.size(), tail.size(), tail) == 0);
}

// The bytes of an address text, "" for none.
std::string _addr_key(const char *text) {
    uint8_t b[16];
    if (!text) return "";
    if (inet_pton(AF_INET, text, b) == 1) return std::string(reinterpret_cast<char *>(b), 4);
    if (inet_pton(AF_INET6, text, b) == 1) return std::string(reinterpret_cast<char *>(b), 16);
    return "";
}

// The port a server is asked on. Caller holds _mtx.
uint16_t _port_of(const std::string &server) {
    auto it = _server_ports.find(_addr_key(server.c_str()));
    return it == _server_ports.end() ? _port : it->second;
}

struct _answer {
    bool done = false;
    bool ok = false;
    int family = AF_INET;
    uint8_t addr[16] = {};
};

void _on_host(void *arg, int status, int, hostent *h) {
    auto *a = static_cast<_answer *>(arg);
    a->done = true;
    if (status != ARES_SUCCESS || !h || !h->h_addr_list || !h->h_addr_list[0]) return;
    if (h->h_addrtype != a->family) return;
    memcpy(a->addr, h->h_addr_list[0], a->family == AF_INET ? 4 : 16);
    a->ok = true;
}

}  // namespace

extern "C" {

int net_dnsc_is_started(void) {
    std::lock_guard lk(_mtx);
    return _started ? 1 : 0;
}

int net_dnsc_command(int command) {
    if (command != NET_DNSC_START) return -1;
    std::call_once(_lib_once, [] { _lib_rc = ares_library_init(ARES_LIB_INIT_ALL); });
    if (_lib_rc != ARES_SUCCESS) return -1;
    std::lock_guard lk(_mtx);
    _started = true;
    return 0;
}

int net_dnsc_add_server_on_iface(const char *server, uint32_t slot, const char *iface) {
    if (!iface || !_valid_server(server)) return -1;
    std::lock_guard lk(_mtx);
    auto &s = _slots[iface];
    if (slot == NET_DNSC_ANY_SLOT) {
        for (auto &x : s)
            if (x.empty()) {
                x = server;
                return 0;
            }
        return -1;
    }
    if (slot >= NET_DNSC_SLOTS || !s[slot].empty()) return -1;
    s[slot] = server;
    return 0;
}

int net_dnsc_del_server_on_iface(uint32_t slot, const char *iface) {
    if (!iface || slot >= NET_DNSC_SLOTS) return -1;
    std::lock_guard lk(_mtx);
    auto it = _slots.find(iface);
    if (it != _slots.end()) it->second[slot].clear();
    return 0;
}

int net_dnsc_add_server(const char *server, uint32_t slot) {
    return net_dnsc_add_server_on_iface(server, slot, NET_DNSC_DEFAULT_IFACE);
}

int net_dnsc_del_server(uint32_t slot) {
    return net_dnsc_del_server_on_iface(slot, NET_DNSC_DEFAULT_IFACE);
}

int net_dnsc_server_count(const char *iface) {
    if (!iface) return 0;
    std::lock_guard lk(_mtx);
    auto it = _slots.find(iface);
    int n = 0;
    if (it != _slots.end())
        for (auto &x : it->second) n += x.empty() ? 0 : 1;
    return n;
}

int net_dnsc_reshost_on_iface(const char *name, net_dnsc_addr *out, const char *iface) {
    if (!name || !out || !iface || (out->family != NET_AF_INET && out->family != NET_AF_INET6)) return -1;
    std::string csv;
    uint32_t timeout;
    {
        std::lock_guard lk(_mtx);
        if (!_started) return -1;
        auto it = _slots.find(iface);
        if (it == _slots.end()) return -1;
        for (auto &x : it->second) {
            if (x.empty()) continue;
            if (!csv.empty()) csv += ",";
            csv += x.find(':') != std::string::npos ? "[" + x + "]:" + std::to_string(_port_of(x))
                                                    : x + ":" + std::to_string(_port_of(x));
        }
        timeout = _timeout_ms;
    }
    // The resolver library never sends these to a server (RFC 6761): they
    // are the loopback address, as on the host.
    if (_is_localhost(name)) {
        memset(out->addr, 0, sizeof out->addr);
        if (out->family == NET_AF_INET)
            inet_pton(AF_INET, "127.0.0.1", out->addr);
        else
            inet_pton(AF_INET6, "::1", out->addr);
        return 0;
    }
    if (csv.empty()) return -1;

    ares_options opt{};
    opt.flags = ARES_FLAG_NOSEARCH | ARES_FLAG_NOALIASES;
    opt.timeout = int(timeout);
    opt.tries = 1;
    opt.ndomains = 0;
    opt.domains = nullptr;
    char lookups[] = "b";  // the servers only: no hosts file
    opt.lookups = lookups;
    ares_channel ch = nullptr;
    int mask = ARES_OPT_FLAGS | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_DOMAINS | ARES_OPT_LOOKUPS;
    if (ares_init_options(&ch, &opt, mask) != ARES_SUCCESS) return -1;
    if (ares_set_servers_ports_csv(ch, csv.c_str()) != ARES_SUCCESS) {
        ares_destroy(ch);
        return -1;
    }
    _answer a;
    a.family = out->family == NET_AF_INET ? AF_INET : AF_INET6;
    ares_gethostbyname(ch, name, a.family, _on_host, &a);
    while (!a.done) {
        fd_set rd, wr;
        FD_ZERO(&rd);
        FD_ZERO(&wr);
        int nfds = ares_fds(ch, &rd, &wr);
        if (nfds == 0) break;
        timeval tv{}, *tvp = ares_timeout(ch, nullptr, &tv);
        select(nfds, &rd, &wr, nullptr, tvp);
        ares_process(ch, &rd, &wr);
    }
    ares_destroy(ch);  // runs the callback with ARES_EDESTRUCTION when still pending
    if (!a.ok) return -1;
    memcpy(out->addr, a.addr, sizeof a.addr);
    return 0;
}

int net_dnsc_set_client_timeout(uint32_t timeout_ms) {
    if (timeout_ms == 0) return -1;
    std::lock_guard lk(_mtx);
    _timeout_ms = timeout_ms;
    return 0;
}

void net_dnsc_set_port(uint16_t port) {
    std::lock_guard lk(_mtx);
    _port = port ? port : 53;
}

int net_dnsc_set_server_port(const char *server, uint16_t port) {
    std::string key = _addr_key(server);
    if (key.empty()) return -1;
    std::lock_guard lk(_mtx);
    if (port)
        _server_ports[key] = port;
    else
        _server_ports.erase(key);
    return 0;
}

}  // extern "C"
