/*
 * Drives a real CoAP instance through function tables whose sockets are plain objects in memory.
 * SetUp installs the clock and transport tables before it creates the instance, so the sockets the
 * instance opens are FakeSocket objects, also listed in the process-wide FakeWorld. What the
 * instance sends piles up in a socket's sent list, where sent() parses it. What a test feeds
 * through from_peer or answer is queued in inbox and read while coap_instance_process runs. The
 * clock does not run by itself; advance moves it.
 */
#pragma once

// Fakes for the CoAP instance tests: an in-memory transport (sockets are
// queues; "coap://a.b.c.d:port" and "coap://[v6]:port" resolve to themselves),
// a fake clock through the agent table, and a peer that reads what the
// instance sent and answers in raw bytes.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "lwm2m/core/coap/coap_instance.h"
#include "lwm2m/core/coap/coap_links.h"
#include "tests/lwm2m/core/lwm2m_fixture.h"

namespace coap_test {

using Bytes = std::vector<uint8_t>;

inline Lwm2mAddress make_address(const std::string &host, uint16_t port) {
    Lwm2mAddress a{};
    // The length stays 28, the larger of the two forms, for IPv4 as well. Byte 0 of sa holds the
    // form's own size, byte 1 the family, and bytes 2 and 3 the port in network order, so port
    // 5683 is stored as 16 33 in hex.
    a.length = 28;
    uint16_t p = htons(port);
    if (host.find(':') != std::string::npos) {
        a.sa[0] = 28;
        a.sa[1] = 10;
        inet_pton(AF_INET6, host.c_str(), a.sa + 8);
    } else {
        a.sa[0] = 16;
        a.sa[1] = 2;
        inet_pton(AF_INET, host.c_str(), a.sa + 4);
    }
    memcpy(a.sa + 2, &p, 2);
    return a;
}

struct Datagram {
    Lwm2mAddress peer;
    Bytes bytes;
};

struct FakeSocket {
    std::deque<Datagram> inbox;
    std::vector<Datagram> sent;
};

struct FakeWorld {
    std::vector<FakeSocket *> sockets;
    // Nothing sets the clock back between tests: a later test in the same process starts where the
    // last one stopped, so compare differences, not absolute times.
    uint64_t now_ms = 1000000;
};

inline FakeWorld &world() {
    static FakeWorld w;
    return w;
}

inline void *fake_open(const Lwm2mCoapSocketConfig *) {
    auto *s = new FakeSocket;
    world().sockets.push_back(s);
    return s;
}
inline void fake_close(void *s) {
    auto &v = world().sockets;
    for (size_t i = 0; i < v.size(); i++)
        if (v[i] == s) v.erase(v.begin() + long(i));
    delete static_cast<FakeSocket *>(s);
}
inline int fake_read(void *s, uint8_t *buffer, size_t size, Lwm2mAddress *source) {
    auto *sock = static_cast<FakeSocket *>(s);
    if (sock->inbox.empty()) return 0;
    Datagram d = sock->inbox.front();
    sock->inbox.pop_front();
    // A datagram longer than the buffer is cut, and its tail is lost because the whole entry has
    // already left the queue.
    size_t n = d.bytes.size() < size ? d.bytes.size() : size;
    memcpy(buffer, d.bytes.data(), n);
    *source = d.peer;
    return int(n);
}
inline int fake_send(void *s, const Lwm2mAddress *to, const uint8_t *bytes, size_t length) {
    static_cast<FakeSocket *>(s)->sent.push_back({*to, Bytes(bytes, bytes + length)});
    return int(length);
}
inline int fake_resolve(void *, const char *uri, int, Lwm2mAddress *out) {
    std::string u(uri);
    bool secure = u.rfind("coaps://", 0) == 0;
    size_t h = u.find("://") + 3;
    std::string host;
    size_t after;
    if (u[h] == '[') {
        size_t e = u.find(']', h);
        host = u.substr(h + 1, e - h - 1);
        after = e + 1;
    } else {
        after = u.find_first_of(":/?", h);
        host = u.substr(h, after == std::string::npos ? std::string::npos : after - h);
    }
    uint16_t port = secure ? 5684 : 5683;
    if (after != std::string::npos && after < u.size() && u[after] == ':')
        port = uint16_t(atoi(u.c_str() + after + 1));
    *out = make_address(host, port);
    // Set only after make_address, whose result overwrites the whole struct.
    out->secure = secure;
    return 0;
}
inline int fake_set_psk(const Lwm2mAddress *, const uint8_t *, size_t, const uint8_t *, size_t) {
    return 0;
}
inline int fake_refresh(void *, int) {
    return 1;
}

inline int fake_timestamp(uint64_t *out) {
    *out = world().now_ms;
    return 0;
}

// A parsed copy of a datagram the instance sent.
struct Parsed {
    // The parsed packet can point into these bytes, so they must live as long as p. Moving a
    // Parsed keeps the vector's storage; a copy's p would still point into the source's raw.
    Bytes raw;
    coap_packet p{};
    std::string path() const { return p.uri_path ? std::string(p.uri_path, p.uri_path_len) : ""; }
    Bytes payload() const { return Bytes(p.payload, p.payload + p.payload_len); }
    std::string text() const { return std::string(reinterpret_cast<const char *>(p.payload), p.payload_len); }
};

class InstanceFixture : public lwm2m_test::CoreFixture {
   protected:
    void SetUp() override {
        CoreFixture::SetUp();
        Lwm2mAgentServices s = lwm2m_agent_services_defaults();
        s.log = lwm2m_test::capture_log;
        s.timestamp_ms = fake_timestamp;
        lwm2m_agent_services_install(&s);
        Lwm2mCoapTransport t = {fake_open,    fake_close,   fake_read,   fake_send,
                                fake_resolve, fake_set_psk, fake_refresh};
        // Must come before the instance is created, which opens its sockets through this table.
        lwm2m_coap_transport_install(&t);
        Lwm2mCoapSocketConfig configs[2] = {{"", 0, 0, 0, 0}, {"", 1, 0, 0, 0}};
        inst = coap_instance_create(core, configs, 2);
        ASSERT_NE(inst, nullptr);
        sock = static_cast<FakeSocket *>(coap_instance_socket(inst, 0));
        sock6 = static_cast<FakeSocket *>(coap_instance_socket(inst, 1));
    }
    void TearDown() override {
        // Released while the fake transport is still installed, so that the sockets close through
        // fake_close, and before the core it was created on is torn down.
        coap_instance_release(&inst);
        lwm2m_coap_transport_install(nullptr);
        lwm2m_coap_links_install(nullptr);
        CoreFixture::TearDown();
    }
    // Widened before the multiplication, since 32 bits would overflow beyond 4294967 seconds. This
    // only moves the clock; timers are looked at when the instance is next processed.
    void advance(uint32_t seconds) { world().now_ms += uint64_t(seconds) * 1000; }
    // The n-th datagram the socket sent, parsed.
    Parsed sent(FakeSocket *s, size_t n) {
        Parsed out;
        EXPECT_LT(n, s->sent.size());
        // EXPECT_LT does not stop the test, so a missing datagram ends here with an empty Parsed
        // instead of an index past the end.
        if (n >= s->sent.size()) return out;
        out.raw = s->sent[n].bytes;
        // A spare byte behind the message for the parser; the length passed below leaves it out.
        out.raw.push_back(0);
        static coap_context ctx;
        EXPECT_EQ(coap_parse_message(&ctx, &out.p, out.raw.data(), uint16_t(out.raw.size() - 1)), 0);
        return out;
    }
    // A message from the peer: header, token, then options/payload bytes.
    void from_peer(FakeSocket *s, const Lwm2mAddress &peer, uint8_t type, uint8_t code, uint16_t mid,
                   const uint8_t *token, int token_len, const Bytes &rest = {}) {
        // Version 1 sits in the top two bits, then the type, then the token length: an ACK with a
        // 4-byte token gives 0x64. Any payload in rest needs its 0xFF marker in front.
        Bytes b = {uint8_t(0x40 | type << 4 | token_len), code, uint8_t(mid >> 8), uint8_t(mid)};
        b.insert(b.end(), token, token + token_len);
        b.insert(b.end(), rest.begin(), rest.end());
        s->inbox.push_back({peer, b});
        coap_instance_process(inst, 10);
    }
    // The piggybacked answer to a request the instance sent.
    void answer(FakeSocket *s, const Parsed &request, uint8_t code, const Bytes &rest = {}) {
        uint16_t port;
        memcpy(&port, s->sent.back().peer.sa + 2, 2);
        // The answer comes from the address of the socket's latest datagram, while the message ID
        // and token come from the request, so call this before the socket sends to another peer.
        from_peer(s, s->sent.back().peer, COAP_TYPE_ACK, code, request.p.mid, request.p.token,
                  request.p.token_len, rest);
    }
    Lwm2mCoapInstance *inst = nullptr;
    FakeSocket *sock = nullptr;
    FakeSocket *sock6 = nullptr;
};

// Option bytes: one option with a delta from the previous one.
inline Bytes option(unsigned delta, const Bytes &value) {
    Bytes b;
    size_t len = value.size();
    // Values from 13 up put 13 in the nibble and the remainder in one extra byte: delta 35 with a
    // 1-byte value starts D1 16 in hex. The two-byte form is not built, so delta and length must
    // stay below 269.
    auto nib = [](size_t v) { return v < 13 ? v : 13; };
    b.push_back(uint8_t(nib(delta) << 4 | nib(len)));
    if (delta >= 13) b.push_back(uint8_t(delta - 13));
    if (len >= 13) b.push_back(uint8_t(len - 13));
    b.insert(b.end(), value.begin(), value.end());
    return b;
}

// Deltas count from the option before, so the parts must be given in ascending option number.
inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (auto &p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}

// A representation with zero bytes in it, so that text handling would cut it.
inline Bytes pattern(size_t n) {
    Bytes b(n);
    // The period of 251 does not divide a block size, so mixed-up blocks show: byte 1 is 1, but
    // byte 1025, at the same place in the next 1024-byte block, is 21.
    for (size_t i = 0; i < n; i++) b[i] = uint8_t(i % 7 == 0 ? 0 : i % 251);
    return b;
}

}  // namespace coap_test
