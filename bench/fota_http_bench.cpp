// The HTTP update download (ovra_fota_get_delta type 0) of 8 MB from nginx on
// loopback into the package area, against `curl -o` of the same file from
// the same nginx in the same run (target: at least 0.5 of curl's rate). The
// download's time runs from get_delta to its event 0, less the task's fixed
// start-up wait (5 s of kernel time, run 100 times faster here).
//
// Prints the ratio after the benchmarks; exits 0.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "bench/firmware_bench.h"
#include "clients/commands/nginx_peer.h"
#include "net/net_test_support.h"
#include "ovra/ovra_fota.h"
#include "ovra/ovra_fota_http.h"
#include "ovra/ovra_pdp.h"
#include "platform/kernel/kernel.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kBytes = 8u << 20;
constexpr double kScale = 100.0;
// The 5 s of kernel time last 0.05 s on the steady clock at this scale; download() subtracts them.
constexpr double kStartWait = 5.0 / kScale;

// Summed seconds and run counts of both sides, kept outside the benchmarks so that main can
// compare them afterwards.
double _mine = 0, _curl = 0;
int _mine_runs = 0, _curl_runs = 0;

struct _world {
    FirmwareBench fw{FirmwareBench::Options{kScale}};
    NginxPeer nginx;
    uint16_t port = 0;
    OVRA_PDP_HANDLE pdp = nullptr;
    net_test::PdpEvents pdp_ev;
    OVRA_FOTA_HANDLE fota = nullptr;
    std::mutex m;
    std::condition_variable cv;
    // -1 while a download is pending, otherwise the first payload byte of event 0. That byte is
    // unsigned, so it cannot be mistaken for -1; 0 means success.
    int result = -1;
    bool ok = false;

    static void cb(OVRA_FOTA_HANDLE, uint32_t event, uint32_t, void *payload, void *user) {
        auto *w = static_cast<_world *>(user);
        if (event != 0) return;
        std::lock_guard lk(w->m);
        w->result = static_cast<uint8_t *>(payload)[0];
        w->cv.notify_all();
    }
    // Each step needs the one before it, and a failure returns with ok still false, which makes
    // both benchmarks skip. The PDP context 1 activated here is the one the download names as its
    // cid.
    _world() {
        if (!fw.boot() || !fw.wait_for_main_loop()) return;
        if (ovra_pdp_init(&pdp, net_test::PdpEvents::cb, &pdp_ev) != 1 ||
            ovra_pdp_activate(pdp, 1, "internet", nullptr, nullptr, OVRA_PDP_IPV4) != 1 ||
            !pdp_ev.wait(OVRA_PDP_EV_ACTIVE, 1))
            return;
        port = net_test::free_port();
        if (!nginx.start(port, net_test::free_port()) || !net_test::wait_tcp(port)) return;
        std::string body(kBytes, '\0');
        // A repeatable pattern from bits 24 to 31 of the product: index 1 gives 0x9E, index 2
        // gives 0x3C.
        for (size_t i = 0; i < kBytes; i++) body[i] = char(i * 2654435761u >> 24);
        nginx.write("/www/big.bin", body);
        // The callback gets this as its user pointer, so the object must stay at one address for
        // as long as events can arrive.
        ok = ovra_fota_init(&fota, cb, this) == 1;
    }
    // Seconds of one download, 0 when it failed.
    double download() {
        fota_http_request r{};
        r.cid = 1;
        snprintf(r.host, sizeof r.host, "127.0.0.1");
        r.port = port;
        snprintf(r.path, sizeof r.path, "/big.bin");
        r.timeout = 30;
        {
            // Reset before the request goes out, or the wait below would accept the previous run's
            // result. The lock is dropped again before the request because cb takes the same
            // mutex.
            std::lock_guard lk(m);
            result = -1;
        }
        const auto t0 = Clock::now();
        if (ovra_fota_get_delta(fota, 0, &r) != 1) return 0;
        std::unique_lock lk(m);
        // The predicate also covers an event that arrived before the wait began. A timeout after
        // 120 s and a nonzero result both count as failure.
        if (!cv.wait_for(lk, std::chrono::seconds(120), [&] { return result >= 0; }) || result != 0) return 0;
        return std::chrono::duration<double>(Clock::now() - t0).count() - kStartWait;
    }
};

// Destroyed at exit, which ends nginx.
_world &_the_world() {
    static _world w;
    return w;
}

void BM_CurlGet8MB(benchmark::State &state) {
    _world &w = _the_world();
    if (!w.ok) return state.SkipWithError("no module or no nginx");
    // Built before the loop, so only the curl process itself is timed.
    const std::string cmd = "curl -s -S -o '" + w.fw.root() +
                            "/curl.bin' http://127.0.0.1:" + std::to_string(w.port) + "/big.bin";
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (std::system(cmd.c_str()) != 0) return state.SkipWithError("curl failed");
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        // The benchmark is registered with UseManualTime, so this is the time it reports.
        state.SetIterationTime(s);
        _curl += s;
        _curl_runs++;
    }
    // Total bytes over total seconds: five runs in 0.5 s altogether give 41.9 MB / 0.5 s, about 84
    // MB/s.
    state.counters["MB/s"] = double(kBytes) * double(_curl_runs) / 1e6 / _curl;
}

void BM_FotaHttpGet8MB(benchmark::State &state) {
    _world &w = _the_world();
    if (!w.ok) return state.SkipWithError("no module or no nginx");
    for (auto _ : state) {
        const double s = w.download();
        // Also catches a time that is not positive once the start-up wait has been taken off.
        if (s <= 0) return state.SkipWithError("download failed");
        state.SetIterationTime(s);
        _mine += s;
        _mine_runs++;
    }
    state.counters["MB/s"] = double(kBytes) * double(_mine_runs) / 1e6 / _mine;
}

BENCHMARK(BM_CurlGet8MB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FotaHttpGet8MB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // Either count is zero when a filter left that benchmark out or it failed before its first
    // complete run.
    if (_mine_runs && _curl_runs) {
        // Mean times divided the other way round give the rate ratio: 0.04 s for curl against 0.08
        // s here is 0.50. Means allow for unequal run counts.
        const double r = (_curl / _curl_runs) / (_mine / _mine_runs);
        std::printf("HTTP download of 8 MB into the package area: ratio %.2f of curl's rate (target 0.50)\n",
                    r);
    } else {
        std::printf("HTTP download of 8 MB into the package area: not measured\n");
    }
    benchmark::Shutdown();
    return 0;
}
