// Non-IP data through the AT road on in-memory ports, each against a
// baseline of the same run:
// - 1,000 AT#NIPDSEND of 100 bytes against 1,000 plain "AT" round trips on
//   the same port; target: at least half the "AT" rate.
// - 1,000 downlink packets of 1,150 bytes queued, then drained with
//   AT#NIPDRECV=1024; targets: the heap returns to where it was, and its peak
//   stays under packets x (size + 64).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <string>

#include "bench/scratch.h"
#include "net/commands/atnipd.h"
#include "ovra/ovra_atp.h"
#include "ovra/ovra_os.h"
#include "platform/modem/modem_internal.h"
#include "platform/modem/modem_nidd.h"
#include "platform/modem/modem_wds.h"
#include "platform/serial/serial.h"
#include "system/system.h"

namespace {

constexpr int _count = 1000;
constexpr int _port = 1;  // UART1
constexpr int _cid = 2;

bool _boot() {
    static bool up = [] {
        std::string tmpl_path = scratch_dir("nipd_bench");
        char *tmpl = tmpl_path.empty() ? nullptr : tmpl_path.data();
        if (!tmpl) return false;
        std::string root = tmpl;
        return system_at_road_up(
                   root.c_str(),
                   [](void *) {
                       // NV item 90000 = 4 offers the commands.
                       modem_nv_set_factory({{"/nv/item_files/modem/90000", {4}}});
                       modem_wds_ctl_define(_cid, MODEM_PDP_NON_IP, "nidd");
                       OVRA_ATP_HANDLE h = nullptr;
                       ovra_atp_get_atp_handle(&h);
                       app_init_NIPD(h);
                   },
                   nullptr) == 1;
    }();
    return up;
}

bool _round_trip(const std::string &line, const std::string &until, std::string *out = nullptr) {
    serial_mem_port_write(_port, line.data(), line.size());
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    std::string acc;
    char buf[4096];
    // An ERROR ends the wait as well.
    while (acc.find(until) == std::string::npos && acc.find("ERROR\r\n") == std::string::npos) {
        if (std::chrono::steady_clock::now() > end) return false;
        int n = serial_mem_port_read(_port, buf, sizeof buf, 100);
        if (n > 0) acc.append(buf, size_t(n));
    }
    if (out) *out = acc;
    return acc.find(until) != std::string::npos;
}

bool _connected() {
    static bool up =
        _boot() && _round_trip("AT#NIPDCFG=0,2\r", "OK\r\n") && _round_trip("AT#NIPDCONN=1\r", "OK\r\n");
    return up;
}

// Bytes in use in the firmware's pool, where the received packets live.
size_t _heap() {
    uint32_t v = 0;
    return ovra_os_mem_default_pool_info(2, &v) == OVRA_OS_SUCCESS ? v : 0;
}

void BM_NipdSendAgainstAt(benchmark::State &state) {
    if (!_connected()) return state.SkipWithError("no non-IP context");
    const std::string send = "AT#NIPDSEND=0,\"" + std::string(100, 'x') + "\"\r";
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < _count; ++i)
            if (!_round_trip("AT\r", "OK\r\n")) return state.SkipWithError("AT lost");
        double at_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < _count; ++i)
            if (!_round_trip(send, "OK\r\n")) return state.SkipWithError("send lost");
        double send_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.counters["at_per_s"] = _count / at_s;
        state.counters["send_per_s"] = _count / send_s;
        state.counters["ratio_to_at"] = at_s / send_s;
        state.counters["ratio_to_at_min"] = 0.5;
    }
}
BENCHMARK(BM_NipdSendAgainstAt)->UseRealTime()->Iterations(1);

void BM_NipdDownlinkHeap(benchmark::State &state) {
    if (!_connected()) return state.SkipWithError("no non-IP context");
    const std::vector<uint8_t> packet(1150, 0x5A);
    for (auto _ : state) {
        _round_trip("AT#NIPDRECV=0\r", "OK\r\n");
        size_t before = _heap();
        for (int i = 0; i < _count; ++i) modem_ctl_nidd_inject(_cid, packet);
        // Every packet is announced once queued.
        std::string urcs;
        int rings = 0;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        char buf[8192];
        // URCs beyond the port's queue are dropped: stop once it is quiet.
        auto quiet = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (rings < _count && std::chrono::steady_clock::now() < end &&
               std::chrono::steady_clock::now() < quiet) {
            int n = serial_mem_port_read(_port, buf, sizeof buf, 100);
            if (n <= 0) continue;
            quiet = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            urcs.append(buf, size_t(n));
            size_t at;
            while ((at = urcs.find("#NIPDSRING: 1150\r\n")) != std::string::npos) {
                ++rings;
                urcs.erase(0, at + 18);
            }
        }
        size_t peak = _heap();
        // Until the module answers ERROR: nothing left to read.
        std::string answer;
        for (int reads = 0; reads < 2 * _count; ++reads) {
            if (!_round_trip("AT#NIPDRECV=1024\r", "OK\r\n", &answer)) break;
        }
        size_t after = _heap();
        state.counters["packets_announced"] = rings;
        state.counters["peak_growth_bytes"] = double(peak) - double(before);
        state.counters["peak_limit_bytes"] = double(_count) * (packet.size() + 64);  // target: growth below
        state.counters["heap_left_bytes"] = double(after) - double(before);          // target about 0
    }
}
BENCHMARK(BM_NipdDownlinkHeap)->UseRealTime()->Iterations(1);

}  // namespace
