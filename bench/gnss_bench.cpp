// GNSS figures, each against a baseline measured in the same run:
// - a position report to the user callback of a GNSS handle against a bare
//   QMI indication of the same size delivered to an empty callback (target:
//   median within 2 times);
// - injecting a 1 MB XTRA file against the same 1024 parts sent as plain
//   synchronous requests without the wait for each part's indication (target:
//   within 1.5 times).
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/scratch.h"
#include "host/boot.h"
#include "net/modem/ovra_qmi.h"
#include "ovra/ovra_gnss.h"
#include "platform/qmi/qmi_loc.h"
#include "platform/qmi/qmi_service.h"
#include "runtime/startup/m2m_app.h"

namespace {

using clk = std::chrono::steady_clock;
constexpr int _samples = 300;
constexpr double _marker = 12.345678;  // latitude of the reports the bench sends

std::atomic<int64_t> _arrived{0};  // steady clock nanoseconds of the last arrival

int64_t _now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(clk::now().time_since_epoch()).count();
}

void _bare(qmi_client_type, unsigned int msg, void *, unsigned int, void *) {
    if (msg == QMI_LOC_POSITION_REPORT_IND) _arrived = _now_ns();
}

void _user(void *, uint32_t event, uint16_t size, void *data, void *) {
    if (event == OVRA_GNSS_EV_POSITION && size == sizeof(OVRA_GNSS_POSITION) &&
        static_cast<OVRA_GNSS_POSITION *>(data)->latitude == _marker)
        _arrived = _now_ns();
}

std::vector<uint8_t> _report(uint8_t session) {
    std::vector<uint8_t> r(QMI_LOC_REPORT_LEN, 0);
    r[QMI_LOC_REPORT_SESSION] = session;
    r[QMI_LOC_REPORT_LAT_VALID] = 1;
    memcpy(&r[QMI_LOC_REPORT_LAT], &_marker, 8);
    return r;
}

// One indication to every client: microseconds until a callback saw it, or -1.
double _one(const std::vector<uint8_t> &r) {
    _arrived = 0;
    int64_t t0 = _now_ns();
    qmi_service_indicate(QMI_SVC_LOC, 0, QMI_LOC_POSITION_REPORT_IND, r.data(), r.size());
    auto end = clk::now() + std::chrono::seconds(2);
    while (_arrived.load() == 0) {
        if (clk::now() > end) return -1;
        std::this_thread::yield();
    }
    return double(_arrived.load() - t0) / 1000.0;
}

double _median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

bool _boot(std::string &root) {
    static bool up = false;
    static std::string dir;
    if (up) {
        root = dir;
        return true;
    }
    std::string tmpl_path = scratch_dir("gnss-bench");
    char *tmpl = tmpl_path.empty() ? nullptr : tmpl_path.data();
    if (!tmpl) return false;
    dir = tmpl;
    HostConfig cfg;
    cfg.root = dir;
    cfg.mem_ports = true;
    up = firmware_boot(cfg, BootHooks{}) == 0 && m2m_app_wait_main_loop(10000) == 1;
    root = dir;
    return up;
}

void BM_PositionReportToCallback(benchmark::State &state) {
    std::string root;
    if (!_boot(root)) return state.SkipWithError("boot failed");
    auto report = _report(0);
    std::vector<double> bare, api;
    for (auto _ : state) {
        qmi_client_type raw = ovra_qmi_init_client(OVRA_QMI_IDX_LOC, _bare, nullptr);
        if (!raw) return state.SkipWithError("no LOC client");
        for (int i = 0; i < _samples; i++)
            if (double us = _one(report); us >= 0) bare.push_back(us);
        ovra_qmi_deinit_client(raw);
        qmi_callbacks_drain();

        OVRA_GNSS_HANDLE h = nullptr;
        if (ovra_gnss_init(&h, _user, nullptr) != 1 || ovra_gnss_enable(h, OVRA_GNSS_SERVICE_POSITION) != 1 ||
            ovra_gnss_start(h) != 1)
            return state.SkipWithError("GNSS handle not started");
        for (int i = 0; i < _samples; i++)
            if (double us = _one(report); us >= 0) api.push_back(us);
        ovra_gnss_stop(h);
        ovra_gnss_deinit(h);
    }
    double mb = _median(bare), ma = _median(api);
    state.counters["bare_us"] = mb;
    state.counters["api_us"] = ma;
    state.counters["ratio"] = mb > 0 ? ma / mb : 0;
    printf(
        "position report: bare indication median %.1f us, user callback median %.1f us, ratio %.2f (target "
        "<= 2)"
        " (%zu/%zu samples)\n",
        mb, ma, mb > 0 ? ma / mb : 0, bare.size(), api.size());
}
BENCHMARK(BM_PositionReportToCallback)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_XtraInjection1MB(benchmark::State &state) {
    std::string root;
    if (!_boot(root)) return state.SkipWithError("boot failed");
    constexpr uint32_t size = 1024 * 1024;
    std::string data(size, '\0');
    for (uint32_t i = 0; i < size; i++) data[i] = char(i * 31);
    std::filesystem::create_directories(root + "/efs/GNSS");
    std::ofstream(root + "/efs/GNSS/xtra.bin", std::ios::binary) << data;
    double plain_ms = 0, api_ms = 0;
    for (auto _ : state) {
        qmi_client_type raw = ovra_qmi_init_client(OVRA_QMI_IDX_LOC, nullptr, nullptr);
        if (!raw) return state.SkipWithError("no LOC client");
        auto *req = static_cast<qmi_loc_inject_xtra_req *>(calloc(1, sizeof(qmi_loc_inject_xtra_req)));
        auto t0 = clk::now();
        bool ok = true;
        for (uint32_t n = 1; n <= size / QMI_LOC_XTRA_PART_MAX && ok; n++) {
            req->total_size = size;
            req->total_parts = uint16_t(size / QMI_LOC_XTRA_PART_MAX);
            req->part = uint16_t(n);
            req->part_length = QMI_LOC_XTRA_PART_MAX;
            memcpy(req->data, data.data() + (n - 1) * QMI_LOC_XTRA_PART_MAX, QMI_LOC_XTRA_PART_MAX);
            qmi_loc_resp resp{};
            ok = qmi_client_send_msg_sync(raw, QMI_LOC_INJECT_XTRA, req, sizeof *req, &resp, sizeof resp,
                                          5000) == QMI_NO_ERR &&
                 resp.result == 0;
        }
        plain_ms = std::chrono::duration<double, std::milli>(clk::now() - t0).count();
        free(req);
        ovra_qmi_deinit_client(raw);
        if (!ok) return state.SkipWithError("plain parts refused");

        OVRA_GNSS_HANDLE h = nullptr;
        if (ovra_gnss_init(&h, _user, nullptr) != 1) return state.SkipWithError("no GNSS handle");
        t0 = clk::now();
        int rc = ovra_gnss_inject_xtra_file(h);
        api_ms = std::chrono::duration<double, std::milli>(clk::now() - t0).count();
        ovra_gnss_deinit(h);
        if (rc != 1) return state.SkipWithError("injection failed");
    }
    state.counters["plain_ms"] = plain_ms;
    state.counters["api_ms"] = api_ms;
    state.counters["ratio"] = plain_ms > 0 ? api_ms / plain_ms : 0;
    state.counters["ratio_max"] = 1.5;
    printf(
        "xtra injection of 1 MB: plain synchronous parts %.1f ms, ovra_gnss_inject_xtra_file %.1f ms, ratio "
        "%.2f"
        " (target <= 1.5)\n",
        plain_ms, api_ms, plain_ms > 0 ? api_ms / plain_ms : 0);
}
BENCHMARK(BM_XtraInjection1MB)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Last: the firmware goes down before the process ends.
void BM_Shutdown(benchmark::State &state) {
    for (auto _ : state) firmware_shutdown();
}
BENCHMARK(BM_Shutdown)->Iterations(1);

}  // namespace
