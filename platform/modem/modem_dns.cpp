// DNS responder of the simulated network over the host's resolver.
#include "platform/modem/modem_dns.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/diag/diag.h"

namespace {

constexpr uint16_t _type_a = 1, _type_aaaa = 28, _class_in = 1;
constexpr uint8_t _rcode_formerr = 1, _rcode_servfail = 2, _rcode_nxdomain = 3, _rcode_notimp = 4;
constexpr uint32_t _ttl = 60;
constexpr int _max_lookups = 8;  // lookups in flight; more queries are dropped (the client retries)
constexpr size_t _max_answers = 16;

std::once_flag _once;
int _fd[2] = {-1, -1};  // 127.0.0.1, ::1
std::atomic<uint16_t> _port[2] = {0, 0};
std::atomic<int> _in_flight{0};

uint16_t _get16(const uint8_t *p) {
    return uint16_t(p[0] << 8 | p[1]);
}
void _put16(std::vector<uint8_t> &o, uint16_t v) {
    o.push_back(uint8_t(v >> 8));
    o.push_back(uint8_t(v));
}

// The question's name in dotted form; its end in end. false for a name that
// is malformed, compressed or holds bytes no host name has.
bool _name(const uint8_t *q, size_t len, size_t &pos, std::string &out) {
    out.clear();
    for (;;) {
        if (pos >= len) return false;
        uint8_t n = q[pos++];
        if (n == 0) return !out.empty() && out.size() <= 253;
        if (n > 63 || pos + n > len) return false;  // a pointer or past the end
        if (!out.empty()) out.push_back('.');
        for (size_t i = 0; i < n; ++i) {
            char c = char(q[pos + i]);
            if (c <= ' ' || c > '~' || c == '.') return false;
            out.push_back(c);
        }
        pos += n;
    }
}

// The host's resolver: every distinct address of the family.
int _host_lookup(const std::string &name, int family, std::vector<std::string> &addrs) {
    addrs.clear();
    addrinfo hints{};
    hints.ai_family = family == 4 ? AF_INET : AF_INET6;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *res = nullptr;
    int rc = getaddrinfo(name.c_str(), nullptr, &hints, &res);
    if (rc == EAI_NONAME) return 3;
    if (rc == EAI_NODATA || rc == EAI_ADDRFAMILY) return 0;  // the name exists, not with this family
    if (rc != 0) return 2;
    for (addrinfo *a = res; a && addrs.size() < _max_answers; a = a->ai_next) {
        std::string b;
        if (a->ai_family == AF_INET)
            b.assign(reinterpret_cast<const char *>(&reinterpret_cast<sockaddr_in *>(a->ai_addr)->sin_addr),
                     4);
        else if (a->ai_family == AF_INET6)
            b.assign(reinterpret_cast<const char *>(&reinterpret_cast<sockaddr_in6 *>(a->ai_addr)->sin6_addr),
                     16);
        else
            continue;
        bool seen = false;
        for (auto &x : addrs) seen = seen || x == b;
        if (!seen) addrs.push_back(b);
    }
    freeaddrinfo(res);
    return 0;
}

void _serve(int fd, std::vector<uint8_t> query, sockaddr_storage from, socklen_t from_len) {
    std::vector<uint8_t> out = modem_dns_answer(query.data(), query.size(), _host_lookup);
    if (!out.empty()) sendto(fd, out.data(), out.size(), 0, reinterpret_cast<sockaddr *>(&from), from_len);
    _in_flight--;
}

void _receiver() {
    for (;;) {
        pollfd p[2];
        int n = 0;
        for (int fd : _fd)
            if (fd >= 0) p[n++] = pollfd{fd, POLLIN, 0};
        if (poll(p, nfds_t(n), -1) < 0) continue;
        for (int i = 0; i < n; ++i) {
            if (!(p[i].revents & POLLIN)) continue;
            std::vector<uint8_t> buf(512);
            sockaddr_storage from{};
            socklen_t fl = sizeof from;
            ssize_t got =
                recvfrom(p[i].fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr *>(&from), &fl);
            if (got <= 0) continue;
            buf.resize(size_t(got));
            if (_in_flight.fetch_add(1) >= _max_lookups) {
                _in_flight--;
                continue;
            }
            std::thread(_serve, p[i].fd, std::move(buf), from, fl).detach();
        }
    }
}

int _bind(int family) {
    int fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_storage a{};
    socklen_t len;
    if (family == AF_INET) {
        auto *s = reinterpret_cast<sockaddr_in *>(&a);
        s->sin_family = AF_INET;
        s->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        len = sizeof *s;
    } else {
        int only = 1;
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
        auto *s = reinterpret_cast<sockaddr_in6 *>(&a);
        s->sin6_family = AF_INET6;
        s->sin6_addr = in6addr_loopback;
        len = sizeof *s;
    }
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), len) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        close(fd);
        return -1;
    }
    uint16_t port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in *>(&a)->sin_port
                                            : reinterpret_cast<sockaddr_in6 *>(&a)->sin6_port);
    _port[family == AF_INET ? 0 : 1] = port;
    return fd;
}

}  // namespace

std::vector<uint8_t> modem_dns_answer(const uint8_t *q, size_t len, modem_dns_lookup_fn lookup) {
    std::vector<uint8_t> out;
    if (!q || len < 12 || (q[2] & 0x80)) return out;  // too short, or a response
    uint8_t opcode = (q[2] >> 3) & 0x0F;
    uint16_t qdcount = _get16(q + 4);
    auto header = [&](uint8_t rcode, uint16_t qd, uint16_t an) {
        out.assign(q, q + 2);                           // id
        out.push_back(uint8_t(0x80 | (q[2] & 0x79)));   // QR, opcode and RD kept
        out.push_back(uint8_t(0x80 | (rcode & 0x0F)));  // RA
        _put16(out, qd);
        _put16(out, an);
        _put16(out, 0);
        _put16(out, 0);
    };
    if (opcode != 0 || qdcount != 1) {
        header(_rcode_notimp, 0, 0);
        return out;
    }
    size_t pos = 12;
    std::string name;
    if (!_name(q, len, pos, name) || pos + 4 > len) {
        header(_rcode_formerr, 0, 0);
        return out;
    }
    uint16_t type = _get16(q + pos), cls = _get16(q + pos + 2);
    size_t qend = pos + 4;
    std::vector<std::string> addrs;
    uint8_t rcode = 0;
    if (cls == _class_in && (type == _type_a || type == _type_aaaa)) {
        int rc = lookup(name, type == _type_a ? 4 : 6, addrs);
        rcode = rc == 0 ? 0 : rc == 3 ? _rcode_nxdomain : _rcode_servfail;
        if (rc != 0) addrs.clear();
    }
    // Other types: the name has no record of them here.
    if (addrs.size() > _max_answers) addrs.resize(_max_answers);
    header(rcode, 1, uint16_t(addrs.size()));
    out.insert(out.end(), q + 12, q + qend);
    for (auto &a : addrs) {
        _put16(out, 0xC00C);  // the question's name
        _put16(out, type);
        _put16(out, _class_in);
        _put16(out, uint16_t(_ttl >> 16));
        _put16(out, uint16_t(_ttl));
        _put16(out, uint16_t(a.size()));
        out.insert(out.end(), a.begin(), a.end());
    }
    return out;
}

bool modem_dns_server_parse(const std::string &text, std::string &address, uint16_t &port) {
    port = 0;
    std::string a = text, p;
    if (!a.empty() && a[0] == '[') {
        size_t close = a.find(']');
        if (close == std::string::npos || close + 1 == a.size() || a[close + 1] != ':') return false;
        p = a.substr(close + 2);
        a = a.substr(1, close - 1);
        in6_addr b;
        if (inet_pton(AF_INET6, a.c_str(), &b) != 1) return false;
    } else if (size_t colon = a.find(':');
               colon != std::string::npos && a.find(':', colon + 1) == std::string::npos) {
        p = a.substr(colon + 1);
        a.resize(colon);
        in_addr b;
        if (inet_pton(AF_INET, a.c_str(), &b) != 1) return false;
    } else {
        uint8_t b[16];
        if (inet_pton(AF_INET, a.c_str(), b) != 1 && inet_pton(AF_INET6, a.c_str(), b) != 1) return false;
        address = a;
        return true;
    }
    if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos) return false;
    unsigned long v = strtoul(p.c_str(), nullptr, 10);
    if (v < 1 || v > 65535) return false;
    address = a;
    port = uint16_t(v);
    return true;
}

bool modem_dns_start() {
    std::call_once(_once, [] {
        _fd[0] = _bind(AF_INET);
        _fd[1] = _bind(AF_INET6);
        if (_fd[0] < 0 && _fd[1] < 0) {
            diag_printf("modem: DNS responder not started (no loopback socket)");
            return;
        }
        std::thread(_receiver).detach();
    });
    return _port[0] != 0 || _port[1] != 0;
}

uint16_t modem_dns_port(int family) {
    return _port[family == 6 ? 1 : 0];
}
