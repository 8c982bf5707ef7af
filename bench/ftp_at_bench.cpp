// The #FTP online transfers on an in-memory AT port of the booted firmware
// against pyftpdlib on loopback: 64 MB #FTPGET and #FTPPUT, each against the
// AT road's own online-mode rate on the same kind of port in the same run (a
// command that sinks what the port brings, one that writes as much as the
// port takes). The port limits this path, not the server: target at least
// 0.8 of the road's rate (ratio = baseline time / ours).
//
// Prints the ratios after the benchmarks; exits 0.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "at/engine/atptask.h"
#include "bench/at_terminal.h"
#include "bench/firmware_bench.h"
#include "e2e/peers/ftp_peers.h"
#include "net/pdp/atpdp_utils.h"
#include "ovra/ovra_atp.h"
#include "ovra/ovra_os.h"
#include "platform/serial/serial.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr size_t kBytes = 64u << 20;
constexpr int kPort = 1;

std::map<std::string, std::vector<double>> _runs;
double _mean(const std::string &name) {
    double sum = 0;
    for (double s : _runs[name]) sum += s;
    return _runs[name].empty() ? 0 : sum / double(_runs[name].size());
}
double _secs(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}
off_t _size(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

// ---- the road's own online mode ----

std::atomic<uint64_t> _sunk{0};

void _sink_cmd(OVRA_ATP_HANDLE h, uint16_t inst) {
    ovra_atp_change_input_mode(h, inst, OVRA_ATP_MODE_ONLINE_CONNECT);
}
void _sink_data(OVRA_ATP_HANDLE h, uint16_t inst, uint8_t kind, void *) {
    if (kind == OVRA_ATP_DATA_ESCAPE) {
        ovra_atp_release(h, inst, OVRA_ATP_TEXT, OVRA_ATP_NO_ERROR_CODE, nullptr);
        return;
    }
    if (kind != OVRA_ATP_DATA_RX) return;
    static char buf[16384];
    int n;
    while ((n = ovra_atp_rx(h, inst, buf, sizeof buf)) > 0) _sunk += uint64_t(n);
}

// Writes kBytes as fast as the port takes them, in pieces of at most 1500
// bytes as the download does, then NO CARRIER.
void _source_cmd(OVRA_ATP_HANDLE h, uint16_t inst) {
    ovra_atp_change_input_mode(h, inst, OVRA_ATP_MODE_ONLINE_CONNECT);
    std::thread([h, inst] {
        static char chunk[1500];
        memset(chunk, 's', sizeof chunk);
        size_t left = kBytes;
        while (left > 0) {
            // Flat out: woken the moment the port frees room.
            int space = ovra_atp_tx_room_wait(h, inst, ovra_os_ms2ticks(100));
            if (space < 1) continue;
            int n = int(std::min<size_t>({left, size_t(space), sizeof chunk}));
            int w = ovra_atp_tx(h, inst, chunk, n);
            if (w > 0) left -= size_t(w);
        }
        ovra_atp_release(h, inst, OVRA_ATP_TEXT, OVRA_ATP_NO_ERROR_CODE, nullptr);
    }).detach();
}

// ---- one module and one server for the whole run ----

struct World {
    std::unique_ptr<FirmwareBench> fw;
    std::unique_ptr<AtTerminal> term;
    ftp_peers::TempDir dir;
    std::string home;
    std::unique_ptr<ftp_peers::PyFtpd> ftpd;
    bool ok = false;

    bool cmd(const std::string &line, const std::string &answer, std::chrono::milliseconds t = 20s) {
        return term->send(line) && term->expect(answer, t);
    }
    World() {
        if (!at_terminals_bind_mem()) return;
        fw = std::make_unique<FirmwareBench>();
        if (!fw->boot() || !fw->wait_for_main_loop(30s)) return;
        term = std::make_unique<AtTerminal>(kPort);
        OVRA_ATP_HANDLE h = nullptr;
        AtpTaskGroup *group = nullptr;
        if (ovra_atp_get_atp_handle(&h) != 1 || atptask_init(&group, 0, 0) != 1) return;
        atptask_register(h, "#BSINK", 0, _sink_cmd, _sink_data, group);
        atptask_register(h, "#BSOURCE", 0, _source_cmd, nullptr, group);
        home = dir.file("home");
        mkdir(home.c_str(), 0755);
        std::string mk = "head -c " + std::to_string(kBytes) + " /dev/urandom > '" + home + "/big.bin'";
        if (std::system(mk.c_str()) != 0) return;
        ftpd = std::make_unique<ftp_peers::PyFtpd>("127.0.0.1", home);
        if (!ftpd->ready()) return;
        if (!cmd("AT+CMEE=1\r", "OK\r\n") || !cmd("AT#SGACT=1,1\r", "OK\r\n")) return;
        auto end = Clock::now() + 10s;
        uint8_t *status = nullptr;
        while (Clock::now() < end &&
               !(atpdp_utils_sgact_get_var(ATPDP_VAR_STATUS, 1, &status) == 1 && status && *status == 1))
            std::this_thread::sleep_for(10ms);
        if (!status || *status != 1) return;
        ok = cmd("ATS12=5\r", "OK\r\n") && cmd("AT#SKIPESC=1\r", "OK\r\n") &&
             cmd("AT#FTPOPEN=\"" + ftpd->address() + "\",\"user\",\"secret\",1\r", "OK\r\n");
    }
    // Types kBytes into the port as fast as it takes them.
    void push() {
        static std::string chunk(4096, 'u');
        size_t left = kBytes;
        while (left > 0) {
            int w = serial_mem_port_write(kPort, chunk.data(), std::min(left, chunk.size()));
            if (w > 0)
                left -= size_t(w);
            else
                std::this_thread::sleep_for(100us);
        }
    }
    // Reads until kBytes and the final "NO CARRIER" arrived; false on a stall.
    // The data starts with what the terminal read together with CONNECT.
    bool pull() {
        static char buf[65536];
        std::string tail = term->take();
        size_t got = tail.size();
        auto end = Clock::now() + 60s;
        while (Clock::now() < end) {
            int n = serial_mem_port_read(kPort, buf, sizeof buf, 100);
            if (n <= 0) continue;
            got += size_t(n);
            tail.append(buf, size_t(n));
            if (tail.size() > 64) tail.erase(0, tail.size() - 64);
            if (got >= kBytes && tail.find("NO CARRIER\r\n") != std::string::npos) return true;
        }
        std::fprintf(stderr, "download stalled after %zu bytes\n", got);
        return false;
    }
    bool escape() {
        std::this_thread::sleep_for(300ms);  // the guard time before the escape
        return term->send("+++") && term->expect("NO CARRIER\r\n", 30s);
    }
};

World &_world() {
    static World w;
    return w;
}

void _record(benchmark::State &state, const std::string &name, double secs) {
    _runs[name].push_back(secs);
    state.SetIterationTime(secs);
    state.counters["MB/s"] = double(kBytes) / 1e6 / secs;
}

void BM_RoadUp(benchmark::State &state) {
    auto &w = _world();
    if (!w.ok) return state.SkipWithError("no world");
    for (auto _ : state) {
        if (!w.cmd("AT#BSINK\r", "CONNECT\r\n")) return state.SkipWithError("connect");
        uint64_t want = _sunk.load() + kBytes;
        auto t0 = Clock::now();
        w.push();
        auto end = Clock::now() + 300s;
        while (_sunk.load() < want && Clock::now() < end) std::this_thread::sleep_for(1ms);
        double s = _secs(t0);
        if (_sunk.load() < want) return state.SkipWithError("short");
        _record(state, "road up", s);
        if (!w.escape()) return state.SkipWithError("escape");
    }
}

void BM_FtpPut(benchmark::State &state) {
    auto &w = _world();
    if (!w.ok) return state.SkipWithError("no world");
    std::string path = w.home + "/up.bin";
    // The server writes the file through its own buffer: the last few
    // kilobytes land when the transfer closes.
    const off_t landed = off_t(kBytes) - 65536;
    for (auto _ : state) {
        if (!w.cmd("AT#FTPPUT=\"up.bin\"\r", "CONNECT\r\n")) return state.SkipWithError("connect");
        auto t0 = Clock::now();
        w.push();
        auto end = Clock::now() + 300s;
        while (_size(path) < landed && Clock::now() < end) std::this_thread::sleep_for(1ms);
        double s = _secs(t0);
        if (_size(path) < landed) return state.SkipWithError("short upload");
        _record(state, "ftpput", s);
        if (!w.escape()) return state.SkipWithError("escape");
        if (_size(path) != off_t(kBytes)) return state.SkipWithError("upload not whole");
    }
}

void BM_RoadDown(benchmark::State &state) {
    auto &w = _world();
    if (!w.ok) return state.SkipWithError("no world");
    for (auto _ : state) {
        if (!w.cmd("AT#BSOURCE\r", "CONNECT\r\n")) return state.SkipWithError("connect");
        auto t0 = Clock::now();
        bool got = w.pull();
        double s = _secs(t0);
        if (!got) return state.SkipWithError("short");
        _record(state, "road down", s);
    }
}

void BM_FtpGet(benchmark::State &state) {
    auto &w = _world();
    if (!w.ok) return state.SkipWithError("no world");
    for (auto _ : state) {
        if (!w.cmd("AT#FTPGET=\"big.bin\"\r", "CONNECT\r\n")) return state.SkipWithError("connect");
        auto t0 = Clock::now();
        bool got = w.pull();
        double s = _secs(t0);
        if (!got) return state.SkipWithError("short download");
        _record(state, "ftpget", s);
    }
}

BENCHMARK(BM_RoadUp)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FtpPut)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RoadDown)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FtpGet)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    auto ratio = [](const char *ours, const char *base) {
        double o = _mean(ours), b = _mean(base);
        if (o > 0 && b > 0)
            std::printf("%s: %.1f MB/s, the road %.1f MB/s, ratio %.2f (target at least 0.80)\n", ours,
                        double(kBytes) / 1e6 / o, double(kBytes) / 1e6 / b, b / o);
        else
            std::printf("%s: not measured\n", ours);
    };
    ratio("ftpput", "road up");
    ratio("ftpget", "road down");
    std::fflush(stdout);
    return 0;
}
