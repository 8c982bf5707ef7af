// CoAP and DTLS costs of the LwM2M core's stack on loopback, at kernel time
// scale 1000 (the network layer's 50 ms pause per send becomes 50 us):
// - a GET through a CoAP instance to coap-server-notls, against a one-request
//   coap-client-notls run to it (target: median ratio at most 1.0) and a
//   plain UDP exchange of the same bytes (at most 4);
// - a full PSK handshake through the DTLS layer to openssl s_server, against
//   a one-handshake openssl s_client run to it (at most 1.0).
// Medians of 200. BENCH_TIME_SCALE=1 reports the unscaled figures (no target).
// The thread that drives the instance sleeps with a timer slack of 1 ns: the
// host's default 50 us slack would double the scaled 50 us pause, which at
// scale 1 (50 ms) it never does.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/scratch.h"
#include "bench/spawn.h"
#include "net/net_test_support.h"
#include "host/boot.h"
#include "lwm2m/core/coap/coap_dtls.h"
#include "lwm2m/core/coap/coap_instance.h"
#include "lwm2m/core/coap/coap_links.h"
#include "lwm2m/core/coap/coap_network.h"
#include "lwm2m/core/model/lwm2m_core_context.h"
#include "ovra/ovra_socket.h"
#include "platform/serial/serial.h"
#include "runtime/startup/m2m_app.h"

namespace {

using clk = std::chrono::steady_clock;
// Samples behind each median, all taken within a single benchmark iteration.
constexpr int kSamples = 200;
// The key as the openssl command line takes it; it must spell the same 16 bytes as kKey, which the
// psk callback hands out, or the handshakes fail.
const char *kKeyHex = "000102030405060708090a0b0c0d0e0f";
const uint8_t kKey[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// Owns a server process: leaving the benchmark, also through an early error return, terminates and
// reaps it.
struct Child {
    pid_t pid = -1;
    ~Child() {
        // The test matters because kill with -1, the value of a child that was not started, would
        // signal every process the user may signal.
        if (pid > 0) kill(pid, SIGTERM), waitpid(pid, nullptr, 0);
    }
};

// Waits until a server holds the port. UDP has no connection to probe, so the function tries to
// bind the port itself: a failed bind means somebody has it. The probe socket is closed each time
// to leave the port free for the server. 500 tries with 10 ms between them give it about 5 s.
bool udp_taken(uint16_t port) {
    for (int i = 0; i < 500; i++) {
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool taken = bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0;
        close(s);
        if (taken) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Takes a copy, so sorting leaves the caller's samples in order. For an even count it returns the
// upper of the two middle values: the element at index 100 of 200. No samples give 0, which the
// callers test before dividing.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double since_us(clk::time_point t0) {
    return std::chrono::duration<double, std::micro>(clk::now() - t0).count();
}

// Sends a line to UART1 and collects the output until the expected text appears in it. The pieces
// are joined before searching, since the text may be split over several reads. False after the
// timeout.
bool at(const std::string &line, const std::string &until, int timeout_ms = 10000) {
    serial_mem_port_write(1, line.data(), line.size());
    std::string got;
    auto end = clk::now() + std::chrono::milliseconds(timeout_ms);
    char buf[256];
    while (got.find(until) == std::string::npos) {
        if (clk::now() > end) return false;
        int n = serial_mem_port_read(1, buf, sizeof buf, 10);
        if (n > 0) got.append(buf, size_t(n));
    }
    return true;
}

// Runs a program to its end: microseconds, or -1.
double run_us(const std::vector<std::string> &argv) {
    // The child gets no input and its output is dropped, so neither a terminal nor a pipe slows it
    // or keeps it waiting.
    SpawnIo io;
    io.stdin_path = "/dev/null";
    io.stdout_path = "/dev/null";
    io.stderr_path = "/dev/null";
    auto t0 = clk::now();
    pid_t pid = spawn_program(argv, io);
    if (pid <= 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    // The time includes starting the process and waiting for its end. A failed exit or a death by
    // signal gives -1, which callers leave out of the median.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? since_us(t0) : -1;
}

// The scaled pause lasts what it says (see the head of this file).
void precise_sleeps() {
    // The setting belongs to the calling thread, so each benchmark calls this on the thread that
    // later runs pump.
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
}

double time_scale() {
    const char *s = getenv("BENCH_TIME_SCALE");
    // Unset, zero, negative and non-numeric values all fall back to 1000.
    return s && atof(s) > 0 ? atof(s) : 1000.0;
}

// One boot serves both benchmarks (the firmware boots once per process); the
// last one shuts it down.
bool boot(const std::string &dir) {
    // -1 means not tried yet, 0 failed, 1 running. A failure is remembered, so the second
    // benchmark does not try again.
    static int booted = -1;
    if (booted >= 0) return booted == 1;
    HostConfig cfg;
    // The folder of the first caller counts; a later call returns before it looks at dir.
    cfg.root = dir + "/root";
    cfg.mem_ports = true;
    cfg.time_scale = time_scale();
    // The order matters: the AT command can be answered once the main loop runs, and each step is
    // skipped if the one before it failed.
    booted = firmware_boot(cfg, BootHooks{}) == 0 && m2m_app_wait_main_loop(5000) == 1 &&
             at("AT#SGACT=1,1\r", "OK\r\n");
    return booted == 1;
}

// Last result and running count of replies, written by on_reply. A waiter compares the count with
// its value before the request, because the code is the same for each successful GET and cannot
// show that a new reply came.
int reply_code = -1;
int replies = 0;
void on_reply(uint16_t, Lwm2mCoreContext *, int, const char *, int code, int, const uint8_t *, int) {
    reply_code = code;
    replies++;
}

// Supplies the credentials for the DTLS handshake. The identity is five bytes without a
// terminating zero; its length travels separately.
int psk(Lwm2mCoreContext *, const Lwm2mAddress *, uint8_t *identity, size_t *identity_len, uint8_t *key,
        size_t *key_len) {
    memcpy(identity, "lwm2m", 5);
    *identity_len = 5;
    memcpy(key, kKey, sizeof kKey);
    *key_len = sizeof kKey;
    return 0;
}

// Drives the instance until done() or 10 s.
template <typename Done>
bool pump(Lwm2mCoapInstance *inst, Done done) {
    // The wait below watches this one socket, index 0, which matches the single socket that
    // instance() configures.
    int fd = NetworkSocket_GetFd(static_cast<NetworkSocket *>(coap_instance_socket(inst, 0)));
    auto end = clk::now() + std::chrono::seconds(10);
    while (clk::now() < end) {
        // Processing comes first and done() is tested right after it, so a finished exchange is
        // not charged for another wait.
        coap_instance_process(inst, 10);
        if (done()) return true;
        // select changes the set and may change the timeout, so both are rebuilt on each pass.
        ovra_fd_set set;
        ovra_socket_bsd_fd_zero(&set);
        ovra_socket_bsd_fd_set(fd, &set);
        ovra_timeval tv{0, 1000};
        // Returns as soon as a datagram arrives, or after 1 ms at the latest, so the instance
        // keeps being driven even when nothing comes in.
        ovra_socket_bsd_select(fd + 1, &set, nullptr, nullptr, &tv);
    }
    return false;
}

Lwm2mCoapInstance *instance(Lwm2mCoreContext *core) {
    Lwm2mCoapSocketConfig config = {"", 0, 0, 0, 1};
    return coap_instance_create(core, &config, 1);
}

// Takes the three kinds of sample in turn within one loop, so that a change in the machine's load
// falls on all of them. The server must hold its port before the first request, and the links are
// replaced after the boot because the boot installs its own.
void BM_CoapGetAgainstLibcoapClientAndPlainUdp(benchmark::State &state) {
    precise_sleeps();
    std::string dir = scratch_dir("coap-bench");
    if (dir.empty()) return state.SkipWithError("no scratch folder");
    uint16_t port = net_test::free_port(SOCK_DGRAM);
    Child server;
    SpawnIo quiet;
    quiet.stdout_path = quiet.stderr_path = "/dev/null";
    server.pid = spawn_program({"coap-server-notls", "-A", "127.0.0.1", "-p", std::to_string(port)}, quiet);
    if (server.pid <= 0 || !udp_taken(port)) return state.SkipWithError("coap-server-notls did not start");
    if (!boot(dir)) return state.SkipWithError("boot failed");
    // The booted firmware installs the client layer's links, which know no
    // server here: the defaults take every address as server 0.
    lwm2m_coap_links_install(nullptr);
    Lwm2mCoreContext *core = Lwm2mCore_New();
    Lwm2mCoapInstance *inst = instance(core);
    if (inst == nullptr) return state.SkipWithError("no instance");
    std::string uri = "coap://127.0.0.1:" + std::to_string(port) + "/time";

    // The plain exchange: the GET's bytes from a host socket.
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Each plain request gets a new message ID, since a CoAP server may treat a repeated one from
    // the same sender as a duplicate.
    uint16_t mid = 1;
    auto plain = [&]() -> double {
        // The message ID goes out high byte first: 258 becomes 1, 2. The path at the end is the
        // one in uri, so both ways ask for the same resource.
        uint8_t req[] = {0x44, 0x01, uint8_t(mid >> 8), uint8_t(mid), 1, 2, 3, 4, 0xB4, 't', 'i', 'm', 'e'},
                rep[1500];
        mid++;
        auto t0 = clk::now();
        sendto(s, req, sizeof req, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
        pollfd p{s, POLLIN, 0};
        // No answer within 1 s, or one shorter than the 4-byte CoAP header, makes the sample
        // invalid.
        if (poll(&p, 1, 1000) <= 0 || recv(s, rep, sizeof rep, 0) < 4) return -1;
        return since_us(t0);
    };
    std::vector<double> ours, client, bare;
    for (auto _ : state) {
        for (int i = 0; i < kSamples; i++) {
            double b = plain();
            if (b >= 0) bare.push_back(b);
            double c = run_us({"coap-client-notls", "-m", "get", "-B", "5", uri});
            if (c >= 0) client.push_back(c);
            // Taken before the request is issued, so that its reply is sure to raise the count
            // above it.
            int before = replies;
            auto t0 = clk::now();
            // A request that was refused is skipped at once; waiting for its reply would cost the
            // full 10 s of pump.
            if (coap_instance_request(inst, Lwm2mCoap_Get, uri.c_str(), -1, 0, nullptr, 0, on_reply, 0) != 0)
                continue;
            // 205 is CoAP's 2.05 Content, written as class times 100 plus detail. Timeouts and
            // other codes give no sample.
            if (pump(inst, [&] { return replies > before; }) && reply_code == 205)
                ours.push_back(since_us(t0));
        }
    }
    close(s);
    double mo = median(ours), mc = median(client), mb = median(bare);
    state.counters["get_us"] = mo;
    state.counters["client_us"] = mc;
    state.counters["plain_us"] = mb;
    // Below 1 the engine is faster: 600 us against 2400 us gives 0.25. With no client samples the
    // ratio is reported as 0.
    state.counters["ratio_client"] = mc > 0 ? mo / mc : 0;
    state.counters["ratio_plain"] = mb > 0 ? mo / mb : 0;
    // The targets hold at the default scale, so their counters and the printed limits appear at
    // exactly 1000.
    bool scaled = time_scale() == 1000.0;
    if (scaled) {
        state.counters["ratio_client_max"] = 1.0;
        state.counters["ratio_plain_max"] = 4.0;
    }
    // The sample counts are printed as well: fewer than 200 shows how many exchanges failed.
    printf(
        "coap get (time scale %g): engine median %.1f us, coap-client run %.1f us, plain UDP %.1f us; "
        "ratio %.2f against the client%s, ratio %.2f against plain UDP%s (%zu/%zu/%zu samples)\n",
        time_scale(), mo, mc, mb, mc > 0 ? mo / mc : 0, scaled ? " (target <= 1.0)" : "",
        mb > 0 ? mo / mb : 0, scaled ? " (target <= 4)" : "", ours.size(), client.size(), bare.size());
    // The instance was created on the core, so it is released first.
    coap_instance_release(&inst);
    Lwm2mCore_Delete(core);
}
// Benchmarks run in the order of registration. This one must stay ahead of the DTLS one, whose end
// shuts the firmware down while boot() would still report it as running.
BENCHMARK(BM_CoapGetAgainstLibcoapClientAndPlainUdp)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Measures the handshake alone: a coaps request makes the DTLS layer connect, and the clock stops
// when the session is established, without waiting for a CoAP answer. The session is torn down
// after each sample so that the next one starts from nothing.
void BM_DtlsPskHandshakeAgainstOpensslClient(benchmark::State &state) {
    precise_sleeps();
    std::string dir = scratch_dir("dtls-bench");
    if (dir.empty()) return state.SkipWithError("no scratch folder");
    uint16_t port = net_test::free_port(SOCK_DGRAM);
    Child server;
    SpawnIo quiet;
    quiet.stdout_path = quiet.stderr_path = "/dev/null";
    // The server reads its input from this pipe. The write end stays open and silent until the
    // samples are taken, so the server sees no end of input meanwhile.
    int in[2];
    if (pipe(in) != 0) return state.SkipWithError("no pipe");
    quiet.stdin_fd = in[0];
    server.pid =
        spawn_program({"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-dtls1_2",
                       "-nocert", "-psk", kKeyHex, "-cipher", "PSK-AES128-CCM8", "-quiet"},
                      quiet);
    // The child has its own copy of the read end; the parent has no use for this one.
    close(in[0]);
    if (server.pid <= 0 || !udp_taken(port)) return state.SkipWithError("s_server did not start");
    if (!boot(dir)) return state.SkipWithError("boot failed");
    Lwm2mCoapLinks links{};
    // Without this link the DTLS layer would have no key to offer for the server.
    links.server_psk = psk;
    lwm2m_coap_links_install(&links);
    Lwm2mCoreContext *core = Lwm2mCore_New();
    Lwm2mCoapInstance *inst = instance(core);
    if (inst == nullptr) return state.SkipWithError("no instance");
    std::string uri = "coaps://127.0.0.1:" + std::to_string(port) + "/x";
    // Resolved from the same uri as the requests, so the established test and the reset below
    // refer to the session those requests open.
    NetworkAddress *a = NetworkAddress_Resolve(uri.c_str(), int(uri.size()), 0, 1);
    std::vector<double> ours, client;
    for (auto _ : state) {
        for (int i = 0; i < kSamples; i++) {
            // run_us gives s_client an empty input, so it ends by itself after connecting.
            double c =
                run_us({"openssl", "s_client", "-dtls1_2", "-connect", "127.0.0.1:" + std::to_string(port),
                        "-psk", kKeyHex, "-psk_identity", "lwm2m", "-cipher", "PSK-AES128-CCM8"});
            if (c >= 0) client.push_back(c);
            dtls_newhs_timer_set(0);
            auto t0 = clk::now();
            coap_instance_request(inst, Lwm2mCoap_Get, uri.c_str(), -1, 0, nullptr, 0, on_reply, 0);
            if (pump(inst, [&] { return DTLS_IsEstablished(a) == 1; })) ours.push_back(since_us(t0));
            // s_server does not speak CoAP, so the GET stays unanswered; it is dropped here to
            // keep it from being sent again during the next sample.
            coap_instance_clear_transactions(inst);
            DTLS_Reset(a);  // close_notify: s_server takes the next one
        }
    }
    close(in[1]);
    double mo = median(ours), mc = median(client);
    state.counters["handshake_us"] = mo;
    state.counters["s_client_us"] = mc;
    state.counters["ratio_s_client"] = mc > 0 ? mo / mc : 0;
    bool scaled = time_scale() == 1000.0;
    if (scaled) state.counters["ratio_s_client_max"] = 1.0;
    printf(
        "dtls psk handshake (time scale %g): DTLS layer median %.1f us, s_client run %.1f us, ratio %.2f%s "
        "(%zu/%zu samples)\n",
        time_scale(), mo, mc, mc > 0 ? mo / mc : 0, scaled ? " (target <= 1.0)" : "", ours.size(),
        client.size());
    NetworkAddress_ResetCache(&a, 0);
    coap_instance_release(&inst);
    Lwm2mCore_Delete(core);
    // links is a local variable, so the defaults go back in before it goes out of scope.
    lwm2m_coap_links_install(nullptr);
    // Ends the boot shared by both benchmarks; nothing that needs the firmware may run after this.
    firmware_shutdown();
}
BENCHMARK(BM_DtlsPskHandshakeAgainstOpensslClient)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
