// MQTT-SN figure against the tests' gateway peer in front of a mosquitto,
// both started here on free loopback ports: QoS 1 PUBLISH of 64 bytes on
// the predefined topic 300 through the API, each waiting for its PUBACK,
// against a plain UDP loop that sends the same PUBLISH and waits for the same
// PUBACK through the same gateway (target: at least 0.5 of its rate), two
// rounds of each in turns. Prints the ratio to the baseline of the same run.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "bench/scratch.h"
#include "clients/mqtt_test_support.h"
#include "e2e/peers/mqttsn_gateway_peer.h"
#include "host/boot.h"
#include "ovra/ovra_mqttsn.h"
#include "ovra/ovra_pdp.h"
#include "runtime/startup/m2m_app.h"

namespace {

using clk = std::chrono::steady_clock;
constexpr int kMessages = 3000;
constexpr uint16_t kTopic = 300;

// The whole firmware once for the run, with cid 1 up.
OVRA_PDP_HANDLE _boot() {
    static OVRA_PDP_HANDLE pdp = [] {
        OVRA_PDP_HANDLE p = nullptr;
        std::string dir_path = scratch_dir("mqttsn_bench");
        char *dir = dir_path.empty() ? nullptr : dir_path.data();
        if (!dir) return p;
        HostConfig cfg;
        cfg.root = dir;
        cfg.mem_ports = true;
        if (firmware_boot(cfg, BootHooks{}) != 0 || m2m_app_wait_main_loop(5000) != 1) return p;
        std::atexit(firmware_shutdown);  // the firmware's threads end before the process does
        if (ovra_pdp_init(&p, nullptr, nullptr) != 1) return p;
        ovra_pdp_activate(p, 1, "internet", nullptr, nullptr, OVRA_PDP_IPV4);
        uint8_t st = 0;
        for (int i = 0; i < 500 && st != 1; i++) {
            ovra_pdp_status_get(p, 1, &st);
            if (st != 1) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return st == 1 ? p : nullptr;
    }();
    return pdp;
}

std::string _payload() {
    return std::string(64, 's');
}

// The baseline: CONNECT, then kMessages PUBLISH at QoS 1, each waiting for its
// PUBACK, on a connected UDP socket. Seconds, or a negative number.
double _plain_loop(uint16_t port) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return close(fd), -1;
    auto answer = [&](uint8_t type) {
        uint8_t buf[64];
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0) return false;
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n >= 2 && buf[1] == type) return true;
        }
    };
    const std::string id = "bench-base";
    std::string conn = {char(6 + id.size()), 0x04, 0x04, 0x01, 0x00, 0x3C};
    conn += id;
    if (send(fd, conn.data(), conn.size(), 0) != ssize_t(conn.size()) || !answer(0x05)) return close(fd), -1;
    const std::string body = _payload();
    std::string pub = {char(7 + body.size()), 0x0C, 0x21, char(kTopic >> 8), char(kTopic & 0xFF), 0, 0};
    pub += body;
    auto t0 = clk::now();
    for (int i = 1; i <= kMessages; i++) {
        pub[5] = char(i >> 8);
        pub[6] = char(i & 0xFF);
        if (send(fd, pub.data(), pub.size(), 0) != ssize_t(pub.size()) || !answer(0x0D)) return close(fd), -1;
    }
    double s = std::chrono::duration<double>(clk::now() - t0).count();
    const char disc[] = {2, 0x18};
    send(fd, disc, sizeof disc, 0);
    close(fd);
    return s;
}

// The same through the API. Seconds, or a negative number.
double _api_loop(OVRA_PDP_HANDLE pdp, uint16_t port) {
    OVRA_MQTTSN_HANDLE h = nullptr;
    if (ovra_mqttsn_init(&h, nullptr, nullptr) != 0) return -1;
    int32_t cid = 1;
    ovra_mqttsn_conf(h, 1, OVRA_MQTTSN_OPT_CID, &cid);
    ovra_mqttsn_conf(h, 1, OVRA_MQTTSN_OPT_CLIENT_ID, "bench-api");
    ovra_mqttsn_conf(h, 1, OVRA_MQTTSN_OPT_PDP_HANDLE, pdp);
    uint8_t code = 0;
    double s = -1;
    if (ovra_mqttsn_socket(h, "127.0.0.1", port) == 0) {
        if (ovra_mqttsn_connect(h, &code) == 0 && code == 0) {
            const std::string body = _payload();
            OVRA_MQTTSN_PUBLISH p{};
            p.qos = 1;
            p.topic_type = OVRA_MQTTSN_TOPIC_PREDEFINED;
            p.topic_id = kTopic;
            p.payload = body.c_str();
            auto t0 = clk::now();
            int i = 0;
            for (; i < kMessages; i++)
                if (ovra_mqttsn_publish(h, p, &code) != 0 || code != 0) break;
            if (i == kMessages) s = std::chrono::duration<double>(clk::now() - t0).count();
        }
        ovra_mqttsn_disconnect(h);
    }
    ovra_mqttsn_deinit(h);
    return s;
}

void BM_MqttSnPublishQos1(benchmark::State &state) {
    OVRA_PDP_HANDLE pdp = _boot();
    if (!pdp) return state.SkipWithError("no firmware");
    mqtt_test::Mosquitto broker;
    if (!broker.ready()) return state.SkipWithError("no mosquitto");
    mqttsn_test::GatewayPeer gw(broker.plain, broker.dir() + "/gateway.log");
    if (!gw.ready()) return state.SkipWithError("no gateway");
    // Two rounds each, taken in turns; the faster of each side counts.
    double fw = 0, base = 0;
    for (auto _ : state)
        for (int round = 0; round < 2; round++) {
            double f = _api_loop(pdp, gw.port), b = _plain_loop(gw.port);
            if (f <= 0 || b <= 0) return state.SkipWithError("a loop failed");
            fw = round ? std::min(fw, f) : f;
            base = round ? std::min(base, b) : b;
        }
    state.counters["fw_msgs_per_s"] = kMessages / fw;
    state.counters["base_msgs_per_s"] = kMessages / base;
    state.counters["ratio"] = base / fw;  // the API's rate over the plain loop's; target: at least 0.5
}

}  // namespace

BENCHMARK(BM_MqttSnPublishQos1)->Iterations(1)->Unit(benchmark::kMillisecond);
