// The update agent's FTP download of an 8 MB package into the package area
// (download type 2, the whole task from the request to event 1) against
// `curl` fetching the same file from the same vsftpd in the same run (target:
// at least half of curl's rate). Also reported, without targets: the same
// download with the firmware's kernel time 1000 times faster (the FTP
// client's buffer engine pauses 200 ms of kernel time after every 8 KB read
// and the task waits 5.5 s before it connects: this shows what is left
// without them), and the package-area writer alone against plain file
// writes of the same pieces.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>

#include "fota/agent/fota_ftp_download.h"
#include "fota/agent/ftp_download_fixture.h"
#include "platform/kernel/kernel.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kSize = 8u << 20;

std::map<std::string, std::vector<double>> _runs;
double _mean(const std::string &name) {
    double sum = 0;
    for (double s : _runs[name]) sum += s;
    return sum / double(_runs[name].size());
}

struct World : fota_ftp_test::Module {
    using Module::dir;
    World() : Module(1.0) {
        SetUp();
        if (HasFatalFailure()) return;
        if (!ftp_peers::make_cert(dir)) return;
        std::string cmd = "head -c " + std::to_string(kSize) + " /dev/urandom > '" + home + "/pkg.bin'";
        if (std::system(cmd.c_str()) != 0) return;
        server = std::make_unique<ftp_peers::Vsftpd>("127.0.0.1", dir, home);
        if (!server->ready() || ovra_fota_init(&agent, &fota_ftp_test::AgentEvents::cb, &ev) != 1) return;
        std::ifstream f(home + "/pkg.bin", std::ios::binary);
        file.assign(std::istreambuf_iterator<char>(f), {});
        ok = file.size() == kSize;
    }
    void TestBody() override {}
    // One download; its seconds, or -1 when it failed or came out wrong.
    double download() {
        fota_ftp_request r{};
        snprintf(r.url, sizeof r.url, "ftp://%s/pkg.bin", server->address().c_str());
        snprintf(r.user, sizeof r.user, "anonymous");
        snprintf(r.password, sizeof r.password, "bench@");
        r.passive = 1;
        r.cid = 1;
        const auto t0 = Clock::now();
        if (ovra_fota_get_delta(agent, 2, &r) != 1 || ev.next_result(std::chrono::minutes(8)) != 0) return -1;
        const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
        return area(kSize) == file ? secs : -1;
    }
    std::unique_ptr<ftp_peers::Vsftpd> server;
    OVRA_FOTA_HANDLE agent = nullptr;
    fota_ftp_test::AgentEvents ev;
    std::string file;
    bool ok = false;
};

World &_world() {
    static World w;
    return w;
}

void _record(benchmark::State &state, const std::string &name, double secs) {
    _runs[name].push_back(secs);
    state.SetIterationTime(secs);
    state.counters["MB/s"] = double(kSize) / 1e6 / secs;
}

void BM_CurlGet8MB(benchmark::State &state) {
    auto &w = _world();
    if (!w.ok) return state.SkipWithError("no server");
    const std::string cmd =
        "curl -s -S -o '" + w.dir.file("curl.bin") + "' ftp://" + w.server->address() + "/pkg.bin";
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (std::system(cmd.c_str()) != 0) return state.SkipWithError("curl failed");
        _record(state, "curl", std::chrono::duration<double>(Clock::now() - t0).count());
    }
}

void _agent(benchmark::State &state, const std::string &name, double time_scale) {
    auto &w = _world();
    if (!w.ok) return state.SkipWithError("no server");
    kernel_set_time_scale(time_scale);
    for (auto _ : state) {
        const double secs = w.download();
        if (secs < 0) {
            kernel_set_time_scale(1.0);
            return state.SkipWithError("download failed");
        }
        _record(state, name, secs);
    }
    kernel_set_time_scale(1.0);
    if (_runs["curl"].empty()) return;
    const double ratio = _mean("curl") / _mean(name);
    if (time_scale == 1.0) {
        state.counters["ratio"] = ratio;
        state.counters["ratio_min"] = 0.5;
    } else {
        state.counters["ratio_fast_kernel_time"] = ratio;
    }
}

void BM_AgentFtpDownload8MB(benchmark::State &state) {
    _agent(state, "agent", 1.0);
}
void BM_AgentFtpDownload8MBFastKernelTime(benchmark::State &state) {
    _agent(state, "agent fast", 1000.0);
}

// The writer alone: 8 KB pieces into the package area, against the same
// pieces written to a plain file.
void BM_PackageAreaWriter8MB(benchmark::State &state) {
    auto &w = _world();
    if (!w.ok) return state.SkipWithError("no module");
    constexpr size_t kPiece = 8192;
    for (auto _ : state) {
        auto t0 = Clock::now();
        FILE *f = std::fopen(w.dir.file("plain.bin").c_str(), "wb");
        for (size_t at = 0; f && at < kSize; at += kPiece) std::fwrite(w.file.data() + at, 1, kPiece, f);
        if (f) std::fclose(f);
        const double plain = std::chrono::duration<double>(Clock::now() - t0).count();
        t0 = Clock::now();
        ovra_fota_write_ctx ctx{};
        int rc = 0;
        for (size_t at = 0; rc == 0 && at < kSize; at += kPiece)
            rc = ovra_fota_ftp_write_partition(&ctx, w.file.data() + at, kPiece);
        if (rc == 0) rc = ovra_fota_ftp_write_last_block(&ctx);
        const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
        if (rc != 0) return state.SkipWithError("write failed");
        _runs["plain"].push_back(plain);
        _record(state, "writer", secs);
    }
    state.counters["ratio_writer_to_plain_file"] = _mean("plain") / _mean("writer");
}

BENCHMARK(BM_CurlGet8MB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_AgentFtpDownload8MB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_AgentFtpDownload8MBFastKernelTime)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_PackageAreaWriter8MB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
