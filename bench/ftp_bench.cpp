// FTP transfers of the client against curl, same vsftpd on loopback, same
// file system, same run: 64 MB download and upload with ovra_ftpc_get/put
// and a local file (target: at least 80 percent of curl's rate); the buffer
// engine, paced by its 200 ms pause per read (4 MB, reported); FTPS download
// through the SSL API hooks against curl --ssl-reqd (reported).
//
// Prints each ratio to its curl baseline after the benchmarks; exits 0.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>

#include "clients/ftp/ftpc_test_support.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kBig = 64u << 20;
constexpr size_t kSmall = 4u << 20;

// Seconds of every run of each benchmark, for the ratios of the means.
std::map<std::string, std::vector<double>> _runs;
double _mean(const std::string &name) {
    double sum = 0;
    for (double s : _runs[name]) sum += s;
    return sum / double(_runs[name].size());
}

// One module, one server, for the whole run.
struct World : ftpc_test::Ftpc {
    using Ftpc::dir;
    using Ftpc::fw;
    using Ftpc::home;
    void TestBody() override {}
    std::unique_ptr<ftp_peers::Vsftpd> server;
    std::string address;
    bool ok = false;
    World() {
        SetUp();
        if (HasFatalFailure()) return;
        ftpc_test::Tls::get().init();
        ftpc_ssl_api_install(&ftpc_test::kApi);
        if (!ftp_peers::make_cert(dir)) return;
        std::string cmd =
            "head -c " + std::to_string(kBig) + " /dev/urandom > '" + dir.file("home/big.bin") + "'";
        if (std::system(cmd.c_str()) != 0) return;
        cmd = "head -c " + std::to_string(kSmall) + " /dev/urandom > '" + dir.file("home/small.bin") + "'";
        if (std::system(cmd.c_str()) != 0) return;
        // The upload's local file, in the module's file system.
        cmd = "cp '" + dir.file("home/big.bin") + "' '" + fw.host_path("up.bin") + "'";
        if (std::system(cmd.c_str()) != 0) return;
        server = std::make_unique<ftp_peers::Vsftpd>("127.0.0.1", dir, home);
        address = server->address();
        ok = server->ready();
    }
    OVRA_FTPC_HANDLE session(bool tls) {
        OVRA_FTPC_HANDLE h = nullptr;
        if (ovra_ftpc_init(&h, nullptr, nullptr) != 1) return nullptr;
        static int config, ctxt;
        ovra_ftpc_conf(h, 2, OVRA_FTPC_OPT_SSL, &config, &ctxt);
        if (ovra_ftpc_connect(h, address.c_str()) != 1 || (tls && ovra_ftpc_auth_tls(h) != 1) ||
            (tls && ovra_ftpc_send_pbsz_prot_pair(h) != 1) ||
            ovra_ftpc_login(h, "anonymous", "bench@") != 1) {
            if (h->connected) ovra_ftpc_quit(h, 1);
            ovra_ftpc_deinit(h);
            return nullptr;
        }
        return h;
    }
    void end(OVRA_FTPC_HANDLE h) {
        ovra_ftpc_quit(h, 0);
        ovra_ftpc_deinit(h);
    }
};

World &_world() {
    static World w;
    return w;
}

void _record(benchmark::State &state, const std::string &name, double secs, size_t bytes) {
    _runs[name].push_back(secs);
    state.SetIterationTime(secs);
    state.counters["MB/s"] = double(bytes) / 1e6 / secs;
}

void _curl(benchmark::State &state, const std::string &name, const std::string &args, size_t bytes) {
    auto &w = _world();
    if (!w.ok) return state.SkipWithError("no server");
    for (auto _ : state) {
        auto t0 = Clock::now();
        std::string cmd = "curl -s -S " + args;
        if (std::system(cmd.c_str()) != 0) return state.SkipWithError("curl failed");
        _record(state, name, std::chrono::duration<double>(Clock::now() - t0).count(), bytes);
    }
}

void BM_CurlGetFile(benchmark::State &state) {
    auto &w = _world();
    _curl(state, "curl get", "-o '" + w.fw.host_path("curl.bin") + "' ftp://" + w.address + "/big.bin", kBig);
}
void BM_CurlPutFile(benchmark::State &state) {
    auto &w = _world();
    _curl(state, "curl put", "-T '" + w.dir.file("home/big.bin") + "' ftp://" + w.address + "/curl_up.bin",
          kBig);
}
void BM_CurlFtpsGetFile(benchmark::State &state) {
    auto &w = _world();
    _curl(state, "curl ftps get",
          "--ssl-reqd -k -o '" + w.fw.host_path("curl_tls.bin") + "' ftp://" + w.address + "/big.bin", kBig);
}

void _ftp(benchmark::State &state, const std::string &name, bool tls, bool up, bool in_buffer) {
    auto &w = _world();
    if (!w.ok) return state.SkipWithError("no server");
    std::vector<uint8_t> buf(64 * 1024);
    for (auto _ : state) {
        auto *h = w.session(tls);
        if (!h) return state.SkipWithError("session");
        OVRA_FTPC_XFER_T x{};
        size_t bytes = in_buffer ? kSmall : kBig;
        if (in_buffer) {
            x.type = OVRA_FTPC_XFER_BUFFER;
            x.u.buf.buffer = buf.data();
            x.u.buf.size = uint32_t(buf.size());
            x.u.buf.expected = uint32_t(kSmall);
        } else {
            x.type = OVRA_FTPC_XFER_FILE;
            x.u.file.path = up ? "up.bin" : "ftp.bin";
        }
        auto t0 = Clock::now();
        int32_t rc = up ? ovra_ftpc_put(h, &x, "ftp_up.bin", 'I')
                        : ovra_ftpc_get(h, &x, in_buffer ? "small.bin" : "big.bin", 'I');
        double secs = std::chrono::duration<double>(Clock::now() - t0).count();
        w.end(h);
        if (rc != 1) return state.SkipWithError("transfer failed");
        _record(state, name, secs, bytes);
    }
}

void BM_FtpcGetFile(benchmark::State &state) {
    _ftp(state, "ftpc get", false, false, false);
}
void BM_FtpcPutFile(benchmark::State &state) {
    _ftp(state, "ftpc put", false, true, false);
}
void BM_FtpcGetBuffer4MB(benchmark::State &state) {
    _ftp(state, "ftpc get buffer", false, false, true);
}
void BM_FtpcFtpsGetFile(benchmark::State &state) {
    _ftp(state, "ftpc ftps get", true, false, false);
}

BENCHMARK(BM_CurlGetFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FtpcGetFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CurlPutFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FtpcPutFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FtpcGetBuffer4MB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CurlFtpsGetFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FtpcFtpsGetFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void _ratio(const char *what, const std::string &mine, const std::string &base, double bytes_mine,
            double bytes_base, const char *target) {
    if (_runs[mine].empty() || _runs[base].empty()) {
        std::printf("%s: not measured\n", what);
        return;
    }
    double r = (bytes_mine / _mean(mine)) / (bytes_base / _mean(base));
    std::printf("%s: %.2f of curl's rate (%s)\n", what, r, target);
}

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    _ratio("download 64 MB to a file", "ftpc get", "curl get", kBig, kBig, "target 0.80");
    _ratio("upload 64 MB from a file", "ftpc put", "curl put", kBig, kBig, "target 0.80");
    _ratio("download 4 MB into a buffer", "ftpc get buffer", "curl get", kSmall, kBig, "paced, no target");
    _ratio("FTPS download 64 MB to a file", "ftpc ftps get", "curl ftps get", kBig, kBig, "no target");
    benchmark::Shutdown();
    return 0;
}
