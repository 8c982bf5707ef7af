#pragma once

// Fixture of the tests on real sockets: the firmware booted on the test
// bench with PDP context 1 up, the core, resolved addresses released at the
// end, and an instance with one IPv4 socket that a loop drives.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "../../../net/net_test_support.h"
#include "bench/firmware_bench.h"
#include "lwm2m/core/coap/coap_links.h"
#include "lwm2m/core/coap/coap_network.h"
#include "ovra/ovra_pdp.h"
#include "ovra/ovra_socket.h"
#include "tests/lwm2m/core/lwm2m_fixture.h"

namespace coap_test {

using namespace std::chrono_literals;

// A host UDP socket bound on 127.0.0.1 (a peer of the tests); its port.
inline int loopback_udp(uint16_t *port) {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in me{};
    me.sin_family = AF_INET;
    me.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, reinterpret_cast<sockaddr *>(&me), sizeof me) != 0) return -1;
    socklen_t l = sizeof me;
    getsockname(s, reinterpret_cast<sockaddr *>(&me), &l);
    *port = ntohs(me.sin_port);
    return s;
}

// Waits until a program has bound a UDP port on 127.0.0.1.
inline bool wait_udp_taken(uint16_t port, std::chrono::milliseconds limit = 10s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool taken = bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0;
        close(s);
        if (taken) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// What the core's response callback of a request got.
struct Outcome {
    int calls = 0;
    int code = -1;
    std::string payload;
};
inline Outcome outcome;
inline void on_reply(uint16_t, Lwm2mCoreContext *, int, const char *, int code, int, const uint8_t *payload,
                     int length) {
    outcome.calls++;
    outcome.code = code;
    outcome.payload.assign(reinterpret_cast<const char *>(payload), payload ? size_t(length) : 0);
}

inline uint16_t port_of(const NetworkAddress *a) {
    uint16_t p;
    memcpy(&p, a->sa + 2, 2);
    return ntohs(p);
}

class NetworkTest : public lwm2m_test::CoreFixture {
   protected:
    void SetUp() override {
        ASSERT_TRUE(fw.boot());
        // The booted firmware installs the client layer's links; these tests
        // talk to libcoap's peers with the defaults.
        lwm2m_coap_links_install(nullptr);
        ASSERT_EQ(ovra_pdp_init(&pdp, net_test::PdpEvents::cb, &ev), 1);
        ASSERT_EQ(ovra_pdp_activate(pdp, 1, "internet", nullptr, nullptr, OVRA_PDP_IPV4), 1);
        ASSERT_TRUE(ev.wait(OVRA_PDP_EV_ACTIVE, 1));
        CoreFixture::SetUp();
    }
    void TearDown() override {
        for (NetworkAddress *&a : held) NetworkAddress_ResetCache(&a, 0);
        if (inst) coap_instance_release(&inst);
        CoreFixture::TearDown();
        if (pdp) ovra_pdp_deinit(pdp);
    }
    NetworkAddress *resolve(const std::string &uri) {
        NetworkAddress *a = NetworkAddress_Resolve(uri.c_str(), int(uri.size()), 0, 1);
        if (a) held.push_back(a);
        return a;
    }
    // An instance with one IPv4 socket on cid 1; its local port.
    uint16_t start_instance() {
        Lwm2mCoapSocketConfig config = {"", 0, 0, 0, 1};
        inst = coap_instance_create(core, &config, 1);
        EXPECT_NE(inst, nullptr);
        if (inst == nullptr) return 0;
        int fd = NetworkSocket_GetFd(static_cast<NetworkSocket *>(coap_instance_socket(inst, 0)));
        ovra_sockaddr_in local{};
        int32_t len = sizeof local;
        ovra_socket_bsd_get_sock_name(fd, reinterpret_cast<ovra_sockaddr *>(&local), &len);
        return ntohs(local.sin_port);
    }
    // Runs the instance until done() or the deadline.
    template <typename Done>
    bool pump(Done done, std::chrono::milliseconds limit = 20s) {
        auto end = std::chrono::steady_clock::now() + limit;
        int fd = NetworkSocket_GetFd(static_cast<NetworkSocket *>(coap_instance_socket(inst, 0)));
        while (std::chrono::steady_clock::now() < end) {
            coap_instance_process(inst, 10);
            if (done()) return true;
            ovra_fd_set set;
            ovra_socket_bsd_fd_zero(&set);
            ovra_socket_bsd_fd_set(fd, &set);
            ovra_timeval tv{0, 20000};
            ovra_socket_bsd_select(fd + 1, &set, nullptr, nullptr, &tv);
        }
        return false;
    }
    FirmwareBench fw;
    OVRA_PDP_HANDLE pdp = nullptr;
    net_test::PdpEvents ev;
    std::vector<NetworkAddress *> held;
    Lwm2mCoapInstance *inst = nullptr;
};

}  // namespace coap_test
