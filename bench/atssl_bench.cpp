// The #SSL commands on an AT port of the booted firmware against openssl
// s_server on loopback, each figure with its ratio to a baseline measured
// in the same run against the same server:
// - online mode (#SSLD connMode 0, pkt_size 1500), 1 MB up to a plain
//   s_server and 1 MB down from an s_server -WWW, against s_client moving
//   the same bytes once connected (its start and handshake are not timed,
//   as ours start after CONNECT); ratio = baseline time / ours (target at
//   least 0.5);
// - #SSLD in command mode against s_time's time per new handshake to the
//   same server; ratio = ours / (2 * s_time + one AT round trip) (target at
//   most 1).
// Prints the ratios after the benchmarks; exits 0.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bench/at_terminal.h"
#include "bench/firmware_bench.h"
#include "bench/spawn.h"
#include "net/pdp/atpdp_utils.h"
#include "platform/serial/serial.h"
#include "security/ssl_test_support.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr size_t kBytes = 1u << 20;
// Uploads are whole blocks of the profile's pkt_size (1500): a short last
// block would wait for the transmit time-out, which s_client has not.
constexpr size_t kUp = kBytes / 1500 * 1500;
const std::string kEnd = "#END-OF-DOWNLOAD#";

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

// s_client through its handshake, reading a pipe of ours: the baselines time
// only the bytes, as ours start after CONNECT.
class SClient {
   public:
    SClient(const std::string &out, uint16_t port, const std::vector<std::string> &extra = {}) : out_(out) {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0) return;
        SpawnIo io = SpawnIo::to_file(out);
        io.stdin_fd = p[0];
        std::vector<std::string> argv = {"openssl",     "s_client", "-nocommands",
                                         "-no_ign_eof", "-connect", "127.0.0.1:" + std::to_string(port)};
        argv.insert(argv.end(), extra.begin(), extra.end());
        pid_ = spawn_program(argv, io);
        close(p[0]);
        in_ = p[1];
    }
    ~SClient() {
        if (in_ >= 0) close(in_);  // the end of its input ends it
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    SClient(const SClient &) = delete;
    SClient &operator=(const SClient &) = delete;
    // The session summary follows the handshake.
    bool connected() const {
        for (auto end = Clock::now() + 20s; Clock::now() < end; std::this_thread::sleep_for(1ms))
            if (ssl_test::read_file(out_).find("Verify return code") != std::string::npos) return true;
        return false;
    }
    bool write_all(const std::string &data) const {
        for (size_t off = 0; off < data.size();) {
            ssize_t w = write(in_, data.data() + off, data.size() - off);
            if (w <= 0) return false;
            off += size_t(w);
        }
        return true;
    }

   private:
    std::string out_;
    pid_t pid_ = -1;
    int in_ = -1;
};

// One module, one upload server and one download server for the whole run.
struct World {
    std::unique_ptr<FirmwareBench> fw;
    std::unique_ptr<AtTerminal> term;
    std::unique_ptr<ssl_test::Pki> pki;
    std::unique_ptr<ssl_test::SServer> up, down;
    std::string dir, log_up;
    bool ok = false;

    bool cmd(const std::string &line, const std::string &answer, std::chrono::milliseconds t = 20s) {
        return term->send(line) && term->expect(answer, t);
    }
    World() {
        if (!at_terminals_bind_mem()) return;
        fw = std::make_unique<FirmwareBench>();
        if (!fw->boot() || !fw->wait_for_main_loop(30s)) return;
        term = std::make_unique<AtTerminal>(1);
        pki = std::make_unique<ssl_test::Pki>(fw->root());
        dir = fw->root() + "/www";
        std::string mk = "mkdir -p '" + dir + "' && head -c " + std::to_string(kBytes - kEnd.size()) +
                         " /dev/urandom | base64 -w 0 | head -c " + std::to_string(kBytes - kEnd.size()) +
                         " > '" + dir + "/big.bin' && printf '" + kEnd + "' >> '" + dir + "/big.bin'";
        if (std::system(mk.c_str()) != 0) return;
        std::vector<std::string> args = {"-cert", pki->path("server.pem"), "-key", pki->path("server.key")};
        up = std::make_unique<ssl_test::SServer>(fw->root(), args);
        // -WWW serves files relative to its working directory.
        char old[4096];
        if (!getcwd(old, sizeof old) || chdir(dir.c_str()) != 0) return;
        auto www = args;
        www.push_back("-WWW");
        down = std::make_unique<ssl_test::SServer>(fw->root(), www);
        if (chdir(old) != 0) return;
        log_up = fw->root() + "/s_server." + std::to_string(up->port()) + ".log";
        if (!up->ready() || !down->ready()) return;
        if (!cmd("AT+CMEE=1\r", "OK\r\n") || !cmd("AT#SGACT=1,1\r", "OK\r\n")) return;
        auto end = Clock::now() + 10s;
        uint8_t *status = nullptr;
        while (Clock::now() < end &&
               !(atpdp_utils_sgact_get_var(ATPDP_VAR_STATUS, 1, &status) == 1 && status && *status == 1))
            std::this_thread::sleep_for(10ms);
        if (!status || *status != 1) return;
        ok = cmd("AT#SSLEN=1,1\r", "OK\r\n") && cmd("AT#SSLCFG=1,1,1500,90,100,1,0,1\r", "OK\r\n");
    }
    // Reads the port in large pieces until `end` has come (the terminal's
    // expect looks through all it holds on every piece).
    bool pull_until(const std::string &end, std::chrono::milliseconds t) {
        std::string tail = term->take();
        if (tail.find(end) != std::string::npos) return true;
        static char buf[65536];
        for (auto until = Clock::now() + t; Clock::now() < until;) {
            int n = serial_mem_port_read(1, buf, sizeof buf, 100);
            if (n <= 0) continue;
            tail.append(buf, size_t(n));
            if (tail.find(end) != std::string::npos) return true;
            if (tail.size() > 2 * end.size()) tail.erase(0, tail.size() - 2 * end.size());
        }
        return false;
    }
    // Escape from online mode and close the connection.
    bool hang_up() {
        std::this_thread::sleep_for(1200ms);  // the escape's guard time
        term->send("+++");
        if (!term->expect("OK\r\n", 10s)) return false;
        return cmd("AT#SSLH=1\r", "OK\r\n");
    }
};

World &_world() {
    static World w;
    return w;
}

void _record(benchmark::State &state, const std::string &name, double secs, size_t bytes) {
    _runs[name].push_back(secs);
    state.SetIterationTime(secs);
    if (bytes) state.counters["MB/s"] = double(bytes) / 1e6 / secs;
}

void BM_OnlineUp(benchmark::State &state) {
    auto &w = _world();
    if (!w.ok) return state.SkipWithError("no world");
    std::string data(kUp, 'u');
    for (auto _ : state) {
        if (!w.cmd("AT#SSLD=1," + std::to_string(w.up->port()) + ",\"127.0.0.1\",0,0\r", "CONNECT\r\n"))
            return state.SkipWithError("connect");
        off_t base = _size(w.log_up);
        auto t0 = Clock::now();
        w.term->send(data);
        auto end = Clock::now() + 120s;
        while (_size(w.log_up) < base + off_t(kUp) && Clock::now() < end) std::this_thread::sleep_for(1ms);
        double s = _secs(t0);
        if (_size(w.log_up) < base + off_t(kUp)) return state.SkipWithError("short upload");
        _record(state, "online up", s, kUp);
        if (!w.hang_up()) return state.SkipWithError("hang up");
    }
}

void BM_OnlineDown(benchmark::State &state) {
    auto &w = _world();
    if (!w.ok) return state.SkipWithError("no world");
    for (auto _ : state) {
        if (!w.cmd("AT#SSLD=1," + std::to_string(w.down->port()) + ",\"127.0.0.1\",0,0\r", "CONNECT\r\n"))
            return state.SkipWithError("connect");
        auto t0 = Clock::now();
        // One whole block, so that it goes at once rather than at the
        // transmit time-out.
        std::string get = "GET /big.bin HTTP/1.0\r\nX-Pad: ";
        get += std::string(1500 - get.size() - 4, 'p') + "\r\n\r\n";
        w.term->send(get);
        bool got = w.pull_until(kEnd, 120s);
        double s = _secs(t0);
        if (!got) return state.SkipWithError("short download");
        _record(state, "online down", s, kBytes);
        // The server closes after the file.
        w.term->expect("NO CARRIER", 30s);
        w.term->read_all();
    }
}

// s_client's upload in its own records (16 KB), or in records of the
// profile's pkt_size as ours are (argument 1): what the server's cost per
// record holds.
void BM_SClientUp(benchmark::State &state) {
    auto &w = _world();
    if (!w.ok) return state.SkipWithError("no world");
    const std::string data(kUp, 'u');
    const bool small = state.range(0) == 1;
    std::vector<std::string> extra;
    if (small) extra = {"-max_send_frag", "1500"};
    for (auto _ : state) {
        SClient c(w.dir + "/s_client_up.log", w.up->port(), extra);
        if (!c.connected()) return state.SkipWithError("s_client connect");
        off_t base = _size(w.log_up);
        auto t0 = Clock::now();
        if (!c.write_all(data)) return state.SkipWithError("s_client input");
        auto end = Clock::now() + 120s;
        while (_size(w.log_up) < base + off_t(kUp) && Clock::now() < end) std::this_thread::sleep_for(1ms);
        double s = _secs(t0);
        if (_size(w.log_up) < base + off_t(kUp)) return state.SkipWithError("short upload");
        _record(state, small ? "s_client up 1500" : "s_client up", s, kUp);
    }
}

void BM_SClientDown(benchmark::State &state) {
    auto &w = _world();
    if (!w.ok) return state.SkipWithError("no world");
    const std::string out = w.dir + "/down.out";
    for (auto _ : state) {
        SClient c(out, w.down->port());
        if (!c.connected()) return state.SkipWithError("s_client connect");
        off_t base = _size(out);
        auto t0 = Clock::now();
        if (!c.write_all("GET /big.bin HTTP/1.0\r\n\r\n")) return state.SkipWithError("s_client input");
        // The reply's few header bytes come before the file: the file ends
        // at most those bytes after the size is reached.
        auto end = Clock::now() + 120s;
        while (_size(out) < base + off_t(kBytes) && Clock::now() < end) std::this_thread::sleep_for(1ms);
        while (ssl_test::read_file(out).find(kEnd) == std::string::npos && Clock::now() < end)
            std::this_thread::sleep_for(100us);
        double s = _secs(t0);
        if (ssl_test::read_file(out).find(kEnd) == std::string::npos)
            return state.SkipWithError("short download");
        _record(state, "s_client down", s, kBytes);
    }
}

void BM_SslDConnect(benchmark::State &state) {
    auto &w = _world();
    if (!w.ok) return state.SkipWithError("no world");
    for (auto _ : state) {
        auto t0 = Clock::now();
        bool ok = w.cmd("AT#SSLD=1," + std::to_string(w.up->port()) + ",\"127.0.0.1\",0,1\r", "OK\r\n");
        double s = _secs(t0);
        if (!ok) return state.SkipWithError("connect");
        _record(state, "ssld", s, 0);
        if (!w.cmd("AT#SSLH=1\r", "OK\r\n")) return state.SkipWithError("close");
    }
}

void BM_AtRoundTrip(benchmark::State &state) {
    auto &w = _world();
    if (!w.ok) return state.SkipWithError("no world");
    for (auto _ : state) {
        auto t0 = Clock::now();
        if (!w.cmd("AT\r", "OK\r\n")) return state.SkipWithError("AT");
        _record(state, "at", _secs(t0), 0);
    }
}

// openssl s_time: new handshakes for two seconds, the mean time of one.
void BM_STimeHandshake(benchmark::State &state) {
    auto &w = _world();
    if (!w.ok) return state.SkipWithError("no world");
    for (auto _ : state) {
        std::string c =
            "openssl s_time -new -time 2 -connect 127.0.0.1:" + std::to_string(w.up->port()) + " 2>/dev/null";
        FILE *p = popen(c.c_str(), "r");
        if (!p) return state.SkipWithError("s_time");
        std::string text;
        char buf[512];
        while (fgets(buf, sizeof buf, p)) text += buf;
        pclose(p);
        std::smatch m;
        if (!std::regex_search(text, m, std::regex(R"((\d+) connections in ([0-9.]+) real seconds)")) ||
            std::stoi(m[1]) == 0)
            return state.SkipWithError("s_time output");
        double s = std::stod(m[2]) / std::stod(m[1]);
        _record(state, "s_time", s, 0);
    }
}

}  // namespace

BENCHMARK(BM_SClientUp)->Arg(0)->Arg(1)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OnlineUp)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SClientDown)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OnlineDown)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AtRoundTrip)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_STimeHandshake)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SslDConnect)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    auto ratio = [](const char *what, double r, const char *target) {
        std::printf("%-34s ratio %.2f (%s)\n", what, r, target);
    };
    if (_mean("online up") > 0)
        ratio("online up vs s_client", _mean("s_client up") / _mean("online up"), "target >= 0.5");
    if (_mean("online up") > 0 && _mean("s_client up 1500") > 0)
        ratio("online up vs s_client, 1500 B records", _mean("s_client up 1500") / _mean("online up"),
              "no target: what records of pkt_size allow");
    if (_mean("online down") > 0)
        ratio("online down vs s_client", _mean("s_client down") / _mean("online down"), "target >= 0.5");
    if (_mean("ssld") > 0)
        ratio("#SSLD vs 2*s_time+AT", _mean("ssld") / (2 * _mean("s_time") + _mean("at")), "target <= 1");
    return 0;
}
