// TLS through the SSL API against openssl on loopback, each figure printed
// with its ratio to a baseline measured in the same run:
// - handshakes per second (TLS 1.3, TLS 1.2, RSA-2048 server) against
//   `openssl s_time -new` to the same s_server; target at least 0.5;
// - 16 MB up and 16 MB down through the secure socket against s_client
//   moving the same bytes; target at least 0.7 (time ratio baseline/ours);
// - pool bytes per open TLS 1.3 connection; target at most 96 KB.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ovra/ovra_socket.h"
#include "ovra/ovra_ssl.h"
#include "runtime/os/os_memory.h"
#include "bench/scratch.h"
#include "bench/spawn.h"

namespace {

using clock_t_ = std::chrono::steady_clock;

std::string _dir() {
    static std::string d = [] {
        std::string t_path = scratch_dir("ssl_bench");
        char *t = t_path.empty() ? nullptr : t_path.data();
        std::string dir = t;
        std::system(("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=bench -days 2 -keyout " + dir +
                     "/k.pem -out " + dir + "/c.pem >/dev/null 2>&1")
                        .c_str());
        std::system(("head -c 16777216 /dev/zero | tr '\\0' x > " + dir + "/big.bin").c_str());
        return dir;
    }();
    return d;
}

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

bool _wait_port(uint16_t port) {
    for (int i = 0; i < 500; i++) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        close(s);
        if (ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// s_server in the bench's folder; ended by its pid.
struct Server {
    pid_t pid = -1;
    uint16_t port = 0;
    explicit Server(std::vector<std::string> extra) {
        port = _free_port();
        int in[2] = {-1, -1};
        if (pipe2(in, O_CLOEXEC) != 0) return;
        std::vector<std::string> argv = {
            "openssl", "s_server",        "-accept", "127.0.0.1:" + std::to_string(port),
            "-cert",   _dir() + "/c.pem", "-key",    _dir() + "/k.pem",
            "-quiet"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        SpawnIo io = SpawnIo::to_file("/dev/null");
        io.stdin_fd = in[0];  // stdin stays open: s_server ends a session at its end
        io.cwd = _dir();      // what -WWW serves
        pid = spawn_program(argv, io);
        close(in[0]);
        stdin_w = in[1];
        _wait_port(port);
    }
    int stdin_w = -1;
    ~Server() {
        close(stdin_w);
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
};

int _tcp(uint16_t port) {
    int s = ovra_socket_bsd_socket(OVRA_AF_INET, OVRA_SOCK_STREAM, 0);
    ovra_sockaddr_in a{};
    a.sin_family = OVRA_AF_INET;
    a.sin_port = htons(port);
    a.sin_addr[0] = 127;
    a.sin_addr[3] = 1;
    ovra_timeval tv{10, 0};
    ovra_socket_bsd_set_sock_opt(s, OVRA_SOL_SOCKET, OVRA_SO_RCVTIMEO, &tv, 8);
    if (ovra_socket_bsd_connect(s, reinterpret_cast<ovra_sockaddr *>(&a), 16) != 0) {
        ovra_socket_bsd_close(s);
        return -1;
    }
    return s;
}

struct Client {
    static constexpr uint8_t ids[] = {49, 50, 51, 40, 41, 8, 10};
    sslConfigHndl cfg = nullptr;
    sslContextHndl ctx = nullptr;
    explicit Client(uint32_t version) {
        int32_t e = 0;
        cfg = ovra_ssl_create_config({version, 0, ids, uint8_t(sizeof ids)}, &e);
        ctx = ovra_ssl_create_ctxt();
    }
    ~Client() {
        ovra_ssl_delete_config(cfg);
        ovra_ssl_delete_ctxt(ctx);
    }
    // A connected session on a new socket, or nullptr.
    sslConnHndl open(uint16_t port, int *sock) {
        *sock = _tcp(port);
        if (*sock < 0) return nullptr;
        int32_t e = 0;
        sslConnHndl c = ovra_ssl_secure_socket(cfg, ctx, *sock, &e);
        if (!c || ovra_ssl_connect(c) != 0) {
            ovra_ssl_shutdown(c);
            ovra_socket_bsd_close(*sock);
            return nullptr;
        }
        return c;
    }
};

double _s_time_rate(uint16_t port, const char *version) {
    std::string cmd = "openssl s_time -connect 127.0.0.1:" + std::to_string(port) + " -new -time 3 " +
                      version + " 2>/dev/null | grep 'connections in .* real seconds' | head -n1";
    FILE *p = popen(cmd.c_str(), "r");
    char line[256] = {};
    if (!p || !fgets(line, sizeof line, p)) {
        if (p) pclose(p);
        return 0;
    }
    pclose(p);
    double n = 0, secs = 0;
    // Wall-clock, as ours is: "N connections in T real seconds" (the line
    // before it counts user CPU seconds only).
    if (sscanf(line, "%lf connections in %lf real", &n, &secs) != 2 || secs <= 0) return 0;
    return n / secs;
}

void _handshakes(benchmark::State &state, uint32_t version, const char *s_time_version) {
    Server srv({});
    Client cl(version);
    double baseline = _s_time_rate(srv.port, s_time_version);
    int done = 0;
    double t_open = 0, t_close = 0;
    auto t0 = clock_t_::now();
    for (auto _ : state) {
        int s = -1;
        auto a = clock_t_::now();
        sslConnHndl c = cl.open(srv.port, &s);
        auto b = clock_t_::now();
        if (!c) {
            state.SkipWithError("handshake failed");
            break;
        }
        ovra_ssl_shutdown(c);
        t_open += std::chrono::duration<double>(b - a).count();
        t_close += std::chrono::duration<double>(clock_t_::now() - b).count();
        ovra_socket_bsd_close(s);
        done++;
    }
    double secs = std::chrono::duration<double>(clock_t_::now() - t0).count();
    double rate = secs > 0 ? done / secs : 0;
    state.counters["handshakes_per_s"] = rate;
    state.counters["s_time_per_s"] = baseline;
    state.counters["ratio"] = baseline > 0 ? rate / baseline : 0;
    printf(
        "handshakes %s: %.1f/s, s_time %.1f/s, ratio %.2f (target >= 0.5); per connection %.2f ms open, %.2f "
        "ms "
        "close\n",
        s_time_version, rate, baseline, baseline > 0 ? rate / baseline : 0.0,
        done ? t_open * 1000 / done : 0.0, done ? t_close * 1000 / done : 0.0);
}

void BM_HandshakesTls13Rsa2048(benchmark::State &state) {
    _handshakes(state, OVRA_SSL_TLS_1_3, "-tls1_3");
}
void BM_HandshakesTls12Rsa2048(benchmark::State &state) {
    _handshakes(state, OVRA_SSL_TLS_1_2, "-tls1_2");
}

double _run_time(const std::string &cmd) {
    auto t0 = clock_t_::now();
    std::system(cmd.c_str());
    return std::chrono::duration<double>(clock_t_::now() - t0).count();
}

void BM_Transfer16MBEachWay(benchmark::State &state) {
    const size_t total = 16u << 20;
    for (auto _ : state) {
        std::string big = _dir() + "/big.bin";
        // up: to an s_server that drops what it gets
        double base_up, ours_up, base_down, ours_down;
        {
            Server srv({"-naccept", "1"});
            base_up = _run_time("openssl s_client -quiet -no_ign_eof -connect 127.0.0.1:" +
                                std::to_string(srv.port) + " < " + big + " >/dev/null 2>&1");
        }
        {
            Server srv({});
            Client cl(OVRA_SSL_TLS_1_3);
            std::ifstream f(big, std::ios::binary);
            std::vector<char> data((std::istreambuf_iterator<char>(f)), {});
            auto t0 = clock_t_::now();
            int s = -1;
            sslConnHndl c = cl.open(srv.port, &s);
            size_t sent = 0;
            while (c && sent < data.size()) {
                int n = ovra_ssl_write(c, data.data() + sent,
                                       int32_t(std::min<size_t>(16384, data.size() - sent)));
                if (n <= 0) {
                    fprintf(stderr, "upload: write %d\n", n);
                    break;
                }
                sent += size_t(n);
            }
            ovra_ssl_shutdown(c);
            ovra_socket_bsd_close(s);
            ours_up = std::chrono::duration<double>(clock_t_::now() - t0).count();
            if (sent != total) {
                fprintf(stderr, "upload: %zu of %zu bytes (connection %p)\n", sent, total, c);
                state.SkipWithError("upload incomplete");
            }
        }
        // down: a file from s_server -WWW
        {
            Server srv({"-WWW"});
            base_down = _run_time(
                "printf 'GET /big.bin HTTP/1.0\\r\\n\\r\\n' | openssl s_client -quiet -ign_eof "
                "-connect 127.0.0.1:" +
                std::to_string(srv.port) + " >/dev/null 2>&1");
            Client cl(OVRA_SSL_TLS_1_3);
            auto t0 = clock_t_::now();
            int s = -1;
            sslConnHndl c = cl.open(srv.port, &s);
            const char req[] = "GET /big.bin HTTP/1.0\r\n\r\n";
            size_t got = 0;
            if (c && ovra_ssl_write(c, req, sizeof req - 1) > 0) {
                std::vector<char> buf(16384);
                for (;;) {
                    int n = ovra_ssl_read(c, buf.data(), int32_t(buf.size()));
                    if (n <= 0) break;
                    got += size_t(n);
                }
            }
            ovra_ssl_shutdown(c);
            ovra_socket_bsd_close(s);
            ours_down = std::chrono::duration<double>(clock_t_::now() - t0).count();
            if (got < total) state.SkipWithError("download incomplete");
        }
        state.counters["up_ratio"] = base_up / ours_up;
        state.counters["down_ratio"] = base_down / ours_down;
        printf(
            "16 MB up: ours %.3fs, s_client %.3fs, ratio %.2f; down: ours %.3fs, s_client %.3fs, ratio %.2f "
            "(target >= 0.7)\n",
            ours_up, base_up, base_up / ours_up, ours_down, base_down, base_down / ours_down);
    }
}

void BM_PoolBytesPerOpenTls13Connection(benchmark::State &state) {
    Server srv({});
    Client cl(OVRA_SSL_TLS_1_3);
    size_t worst = 0, sum = 0;
    int n = 0;
    for (auto _ : state) {
        size_t before = ovra_os_mem_in_use();
        int s = -1;
        sslConnHndl c = cl.open(srv.port, &s);
        size_t open_bytes = ovra_os_mem_in_use() - before;
        ovra_ssl_shutdown(c);
        ovra_socket_bsd_close(s);
        if (!c) {
            state.SkipWithError("handshake failed");
            break;
        }
        worst = std::max(worst, open_bytes);
        sum += open_bytes;
        n++;
    }
    state.counters["bytes"] = n ? double(sum) / n : 0;
    printf("pool bytes per open TLS 1.3 connection: mean %.0f, worst %zu (target <= 98304, ratio %.2f)\n",
           n ? double(sum) / n : 0.0, worst, double(worst) / 98304.0);
}

}  // namespace

BENCHMARK(BM_HandshakesTls13Rsa2048)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_HandshakesTls12Rsa2048)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_Transfer16MBEachWay)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PoolBytesPerOpenTls13Connection)->Iterations(10);
