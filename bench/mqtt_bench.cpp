// MQTT figures against a mosquitto started here on a free loopback port:
// - 20000 PUBLISH of 64 bytes through the API against `mosquitto_pub -l` with
//   the same messages to the same broker, its fixed start-up and leaving
//   (the same run without lines) taken off (targets: ratio at least 0.8 at
//   QoS 0, at least 0.5 at QoS 1); at QoS 1 also against a plain client's
//   synchronous loop on a socket of its own, since the API's publish waits
//   for its PUBACK while mosquitto_pub keeps up to 20 in flight; context
//   switches per message of both;
// - an AT#MQPUBS round trip at QoS 0 against an "AT" round trip on the same
//   port (target: at most 3 times);
// - the firmware pool's use before and after 10000 messages received
//   (target: flat).
// Each prints its ratio to the baseline of the same run.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/boot.h"
#include "net/pdp/atpdp_utils.h"
#include "ovra/ovra_mqtt.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_pdp.h"
#include "platform/serial/serial.h"
#include "runtime/startup/m2m_app.h"
#include "bench/scratch.h"
#include "bench/spawn.h"

namespace {

using clk = std::chrono::steady_clock;
constexpr int kMessages = 20000;

uint16_t _free_port() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t l = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &l);
    close(s);
    return ntohs(a.sin_port);
}

pid_t _spawn(const std::vector<std::string> &argv, int stdin_fd = -1) {
    SpawnIo io = SpawnIo::to_file("/dev/null");
    io.stdin_fd = stdin_fd;
    return spawn_program(argv, io);
}

struct _broker {
    uint16_t port = _free_port();
    pid_t pid = _spawn({"mosquitto", "-p", std::to_string(port)});
    ~_broker() {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    bool wait() const {
        for (int i = 0; i < 500; i++) {
            int s = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(port);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            bool ok = connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
            close(s);
            if (ok) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
};

std::string _payload() {
    return std::string(64, 'm');
}

// `mosquitto_pub -l` sending `count` lines of 64 bytes: seconds.
double _mosquitto_pub(uint16_t port, int qos, int count) {
    static const std::string dir = scratch_dir("mqtt_bench_lines");
    const std::string file = dir + "/lines";
    {
        std::ofstream f(file);
        for (int i = 0; i < count; i++) f << _payload() << '\n';
    }
    int fd = open(file.c_str(), O_RDONLY);
    auto t0 = clk::now();
    pid_t pid = _spawn({"mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(port), "-t", "bench/base",
                        "-q", std::to_string(qos), "-l"},
                       fd);
    waitpid(pid, nullptr, 0);
    double s = std::chrono::duration<double>(clk::now() - t0).count();
    close(fd);
    unlink(file.c_str());
    return s;
}

// mosquitto_pub's time for kMessages without its fixed part (start, connect,
// the wait before it leaves): the same run with no lines, the best of three,
// taken off.
double _baseline(uint16_t port, int qos) {
    double fixed = 1e9;
    for (int i = 0; i < 3; i++) fixed = std::min(fixed, _mosquitto_pub(port, qos, 0));
    return std::max(_mosquitto_pub(port, qos, kMessages) - fixed, 1e-6);
}

// A plain client's QoS 1 loop on its own socket: each PUBLISH written at once
// and its PUBACK read before the next, as the API's synchronous publish does
// (mosquitto_pub keeps up to 20 in flight). Seconds for kMessages, or 0.
double _sync_loop(uint16_t port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto read_n = [s](uint8_t *b, size_t n) {
        for (size_t got = 0; got < n;) {
            ssize_t r = recv(s, b + got, n - got, 0);
            if (r <= 0) return false;
            got += size_t(r);
        }
        return true;
    };
    const uint8_t connect_pkt[] = {0x10, 20, 0, 4,   'M', 'Q', 'T', 'T', 4,   2,   0,
                                   60,   0,  8, 'r', 'a', 'w', 'b', 'e', 'n', 'c', 'h'};
    uint8_t ack[4];
    if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        send(s, connect_pkt, sizeof connect_pkt, 0) != ssize_t(sizeof connect_pkt) || !read_n(ack, 4)) {
        close(s);
        return 0;
    }
    const std::string topic = "bench/raw", payload = _payload();
    std::string pkt;
    pkt += char(0x32);
    pkt += char(2 + topic.size() + 2 + payload.size());
    pkt += char(0);
    pkt += char(topic.size());
    pkt += topic;
    const size_t id_at = pkt.size();
    pkt += std::string(2, '\0');
    pkt += payload;
    auto t0 = clk::now();
    for (int i = 0; i < kMessages; i++) {
        const uint16_t id = uint16_t(i % 65535 + 1);
        pkt[id_at] = char(id >> 8);
        pkt[id_at + 1] = char(id & 0xFF);
        if (send(s, pkt.data(), pkt.size(), 0) != ssize_t(pkt.size()) || !read_n(ack, 4)) {
            close(s);
            return 0;
        }
    }
    double secs = std::chrono::duration<double>(clk::now() - t0).count();
    close(s);
    return secs;
}

// The whole firmware once for the run, with cid 1 up.
bool _boot() {
    static bool up = [] {
        std::string dir_path = scratch_dir("mqtt_bench");
        char *dir = dir_path.empty() ? nullptr : dir_path.data();
        if (!dir) return false;
        HostConfig cfg;
        cfg.root = dir;
        cfg.mem_ports = true;
        if (firmware_boot(cfg, BootHooks{}) != 0 || m2m_app_wait_main_loop(5000) != 1) return false;
        std::atexit(firmware_shutdown);  // the firmware's threads end before the process does
        OVRA_PDP_HANDLE pdp = nullptr;
        if (ovra_pdp_init(&pdp, nullptr, nullptr) != 1) return false;
        ovra_pdp_activate(pdp, 1, "internet", nullptr, nullptr, OVRA_PDP_IPV4);
        uint8_t st = 0;
        for (int i = 0; i < 500 && st != 1; i++) {
            ovra_pdp_status_get(pdp, 1, &st);
            if (st != 1) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return st == 1;
    }();
    return up;
}

OVRA_MQTT_HANDLE _client(uint16_t port, const char *id, ovra_api_callback cb = nullptr,
                         void *user = nullptr) {
    OVRA_MQTT_HANDLE h = nullptr;
    if (ovra_mqtt_init(&h, cb, user) != 0) return nullptr;
    int32_t cid = 1;
    ovra_mqtt_conf(h, 1, OVRA_MQTT_OPT_CID, &cid);
    ovra_mqtt_conf(h, 1, OVRA_MQTT_OPT_CLIENT_ID, id);
    if (ovra_mqtt_connect(h, "127.0.0.1", port) != 0) {
        ovra_mqtt_deinit(h);
        return nullptr;
    }
    return h;
}

// Context switches of the whole process so far (every firmware thread).
double _switches() {
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_nvcsw + ru.ru_nivcsw);
}

// kMessages through the API: seconds, or 0 when a publish failed.
double _api_loop(OVRA_MQTT_HANDLE h, int qos) {
    const std::string p = _payload();
    auto t0 = clk::now();
    for (int i = 0; i < kMessages; i++)
        if (ovra_mqtt_publish(h, uint8_t(qos), 0, uint16_t(i % 65535 + 1), "bench/fw",
                              reinterpret_cast<const uint8_t *>(p.data()), uint32_t(p.size())) != 0)
            return 0;
    return std::chrono::duration<double>(clk::now() - t0).count();
}

// The best of a few rounds, each figure beside its baselines in the same
// round, so that a burst of load on the machine does not pick a side.
void _publish_rate(benchmark::State &state, int qos) {
    if (!_boot()) return state.SkipWithError("no firmware");
    _broker b;
    if (!b.wait()) return state.SkipWithError("no mosquitto");
    OVRA_MQTT_HANDLE h = _client(b.port, "bench");
    if (!h) return state.SkipWithError("no connection");
    constexpr int rounds = 3;
    double fw = 1e9, base = 1e9, sync = 1e9, fw_sw = 1e9, sync_sw = 1e9;
    for (auto _ : state) {
        for (int r = 0; r < rounds; r++) {
            double sw = _switches();
            double t = _api_loop(h, qos);
            if (t <= 0) return state.SkipWithError("publish failed");
            fw = std::min(fw, t);
            fw_sw = std::min(fw_sw, (_switches() - sw) / kMessages);
            base = std::min(base, _baseline(b.port, qos));
            if (qos == 1) {
                sw = _switches();
                t = _sync_loop(b.port);
                if (t > 0) {
                    sync = std::min(sync, t);
                    sync_sw = std::min(sync_sw, (_switches() - sw) / kMessages);
                }
            }
        }
    }
    ovra_mqtt_deinit(h);
    state.counters["fw_msgs_per_s"] = kMessages / fw;
    state.counters["fw_switches_per_msg"] = fw_sw;
    state.counters["base_msgs_per_s"] = kMessages / base;
    state.counters["ratio"] = base / fw;  // rate of the firmware over mosquitto_pub's
    state.counters["ratio_min"] = qos ? 0.5 : 0.8;
    if (qos == 1 && sync < 1e9) {
        // What holds a synchronous publish: the same exchange without the firmware.
        state.counters["sync_loop_msgs_per_s"] = kMessages / sync;
        state.counters["sync_loop_switches_per_msg"] = sync_sw;
        state.counters["ratio_to_sync_loop"] = sync / fw;
    }
}
void BM_MqttPublishQos0(benchmark::State &state) {
    _publish_rate(state, 0);
}
void BM_MqttPublishQos1(benchmark::State &state) {
    _publish_rate(state, 1);
}

// Median round trip of a line on UART1, in microseconds.
double _round_trip(const std::string &line, int count) {
    std::vector<double> t;
    for (int i = 0; i < count; i++) {
        std::string got;
        auto t0 = clk::now();
        serial_mem_port_write(1, line.data(), int(line.size()));
        while (got.find("OK\r\n") == std::string::npos && got.find("ERROR") == std::string::npos) {
            char buf[256];
            int n = serial_mem_port_read(1, buf, sizeof buf, 1000);
            if (n <= 0) return -1;
            got.append(buf, size_t(n));
        }
        t.push_back(std::chrono::duration<double, std::micro>(clk::now() - t0).count());
        if (got.find("ERROR") != std::string::npos) return -1;
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

void BM_AtMqpubsRoundTrip(benchmark::State &state) {
    if (!_boot()) return state.SkipWithError("no firmware");
    _broker b;
    if (!b.wait()) return state.SkipWithError("no mosquitto");
    std::string port = std::to_string(b.port);
    for (const char *l : {"ATE0\r", "AT#SGACT=1,1\r"}) _round_trip(l, 1);
    uint8_t *status = nullptr;
    for (int i = 0;
         i < 500 && !(atpdp_utils_sgact_get_var(ATPDP_VAR_STATUS, 1, &status) == 1 && status && *status); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (_round_trip("AT#MQEN=1,1\r", 1) < 0 ||
        _round_trip("AT#MQCFG=1,\"127.0.0.1\"," + port + ",1\r", 1) < 0 ||
        _round_trip("AT#MQCONN=1,\"at-bench\",\"\",\"\"\r", 1) < 0)
        return state.SkipWithError("#MQ setup failed");
    double pubs = 0, at = 0;
    for (auto _ : state) {
        at = _round_trip("AT\r", 200);
        pubs = _round_trip("AT#MQPUBS=1,\"bench/at\",0,0,\"" + _payload() + "\"\r", 200);
    }
    _round_trip("AT#MQDISC=1\r", 1);
    _round_trip("AT#MQEN=1,0\r", 1);
    state.counters["at_us"] = at;
    state.counters["mqpubs_us"] = pubs;
    state.counters["ratio"] = pubs / at;  // target: at most 3
}

void BM_MqttHeapOverReceivedMessages(benchmark::State &state) {
    if (!_boot()) return state.SkipWithError("no firmware");
    _broker b;
    if (!b.wait()) return state.SkipWithError("no mosquitto");
    static std::atomic<int> got{0};
    auto cb = [](void *, uint32_t ev, uint16_t, void *data, void *) {
        if (ev == OVRA_MQTT_EV_MESSAGE && !static_cast<OVRA_MQTT_MSG_EVENT *>(data)->more) got++;
    };
    OVRA_MQTT_HANDLE h = _client(b.port, "heap", cb);
    if (!h) return state.SkipWithError("no connection");
    OVRA_MQTT_TOPIC t{"bench/heap", 0, nullptr, nullptr};
    ovra_mqtt_subscribe(h, 1, 1, &t);
    uint32_t before = 0, after = 0;
    for (auto _ : state) {
        got = 0;
        ovra_os_mem_default_pool_info(2, &before);
        std::string file = "/tmp/mqtt_bench_heap_" + std::to_string(getpid());
        {
            std::ofstream f(file);
            for (int i = 0; i < 10000; i++) f << _payload() << '\n';
        }
        int fd = open(file.c_str(), O_RDONLY);
        pid_t pid = _spawn({"mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(b.port), "-t",
                            "bench/heap", "-q", "0", "-l"},
                           fd);
        waitpid(pid, nullptr, 0);
        close(fd);
        unlink(file.c_str());
        for (int i = 0; i < 3000 && got < 10000; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ovra_os_mem_default_pool_info(2, &after);
    }
    ovra_mqtt_deinit(h);
    state.counters["received"] = got.load();
    state.counters["pool_used_before"] = before;
    state.counters["pool_used_after"] = after;
    state.counters["ratio"] = before ? double(after) / before : 0;  // target: 1
}

}  // namespace

BENCHMARK(BM_MqttPublishQos0)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MqttPublishQos1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AtMqpubsRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MqttHeapOverReceivedMessages)->Iterations(1)->Unit(benchmark::kMillisecond);
