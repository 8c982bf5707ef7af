// Online-mode data through the multiplexer against the same data on the plain
// ports, streamed: an echo command in online mode on every instance; the host
// sends BENCH_MB (default 4) MB on each of 1 or 4 ports or DLCIs while it reads
// the echo back, both directions at once, with at most a window of 64 KB
// unanswered per port or DLCI (as a line's buffers would bound it). Plain and
// multiplexer runs alternate REPS (default 3) times; the medians and their
// ratio are printed in the same run, and the best runs' ratio (which the machine's load disturbs
// least). Target: the multiplexer carries at least 0.9 of the plain figure
// on 1 DLCI and on 4.
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/scratch.h"
#include "at/commands/atcmux.h"
#include "at/cmux/cmux.h"
#include "at/cmux/cmux_frame.h"
#include "at/engine/atptask.h"
#include "at/serial/hw_asc.h"
#include "ovra/ovra_atp.h"
#include "platform/serial/serial.h"
#include "system/system.h"
#include "tests/e2e/peers/cmux_peer.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t _window = 64 * 1024;
// The information length: BENCH_N1, else the default of +CMUX.
size_t _n1() {
    static const size_t n1 = [] {
        const char *v = getenv("BENCH_N1");
        const long n = v ? atol(v) : CMUX_N1_DEFAULT;
        return n >= 1 && n <= CMUX_N1_MAX ? static_cast<size_t>(n) : size_t{CMUX_N1_DEFAULT};
    }();
    return n1;
}

void echo_cmd(OVRA_ATP_HANDLE h, uint16_t instance) {
    ovra_atp_change_input_mode(h, instance, OVRA_ATP_MODE_ONLINE);
}

void echo_data(OVRA_ATP_HANDLE h, uint16_t instance, uint8_t kind, void *) {
    if (kind == OVRA_ATP_DATA_ESCAPE) {
        ovra_atp_release(h, instance, OVRA_ATP_OK, OVRA_ATP_NO_ERROR_CODE, nullptr);
        return;
    }
    if (kind != OVRA_ATP_DATA_RX) return;
    char buf[4096];
    int n;
    while ((n = ovra_atp_rx(h, instance, buf, sizeof buf)) > 0) {
        for (int done = 0; done < n;) {
            int w = ovra_atp_tx(h, instance, buf + done, n - done);
            if (w < 0) return;
            if (w == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
            done += w;
        }
    }
}

bool _booted = false;

bool _boot() {
    static bool up = _booted = [] {
        std::string tmpl_path = scratch_dir("cmux_bench");
        char *tmpl = tmpl_path.empty() ? nullptr : tmpl_path.data();
        if (!tmpl) return false;
        std::string root = tmpl;
        return system_at_road_up(
                   root.c_str(),
                   [](void *) {
                       OVRA_ATP_HANDLE h = nullptr;
                       AtpTaskGroup *group = nullptr;
                       ovra_atp_get_atp_handle(&h);
                       atptask_init(&group, 0, 0);
                       atptask_register(h, "#ECHO", 3, echo_cmd, echo_data, group);
                       atcmux_init(h);
                   },
                   nullptr) == 1;
    }();
    return up;
}

std::string _read(int port, int timeout_ms) {
    char buf[65536];
    int n = serial_mem_port_read(port, buf, sizeof buf, timeout_ms);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

void _quiet(const std::vector<int> &ports, int ms) {
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end)
        for (int p : ports) _read(p, 5);
}

std::string _payload(size_t n) {
    std::string s(n, 0);
    for (size_t i = 0; i < n; i++) s[i] = static_cast<char>('a' + i % 26);
    return s;
}

size_t _bytes_each() {
    const char *mb = getenv("BENCH_MB");
    const long v = mb ? atol(mb) : 4;
    return static_cast<size_t>(v > 0 ? v : 4) << 20;
}

// Counters of one stream: bytes sent and bytes back.
struct Flow {
    std::atomic<size_t> sent{0}, back{0};
};

// Plain ports: a writer and a reader thread per port. Seconds, or -1.
double _run_plain(int n, size_t each) {
    const int ports[4] = {1, 3, 4, 2};
    const std::string data = _payload(each);
    Flow flows[4];
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    const auto t0 = Clock::now();
    for (int i = 0; i < n; i++) {
        threads.emplace_back([&, i] {
            Flow &f = flows[i];
            const auto end = Clock::now() + std::chrono::seconds(60);
            while (f.sent < each && !failed) {
                if (f.sent - f.back >= _window) {
                    if (Clock::now() > end) failed = true;
                    std::this_thread::yield();
                    continue;
                }
                const size_t k = std::min<size_t>({4096, each - f.sent, _window - (f.sent - f.back)});
                serial_mem_port_write(ports[i], data.data() + f.sent, k);
                f.sent += k;
            }
        });
        threads.emplace_back([&, i] {
            Flow &f = flows[i];
            char buf[65536];
            auto last = Clock::now();
            while (f.back < each && !failed) {
                int k = serial_mem_port_read(ports[i], buf, sizeof buf, 20);
                if (k > 0) {
                    f.back += static_cast<size_t>(k);
                    last = Clock::now();
                } else if (Clock::now() - last > std::chrono::seconds(10)) {
                    failed = true;
                }
            }
        });
    }
    for (auto &t : threads) t.join();
    return failed ? -1 : std::chrono::duration<double>(Clock::now() - t0).count();
}

// The host side of the multiplexer: one writer of UIH frames over the DLCIs
// in turn, one reader that cuts frames (lean, so that the host's own cost
// stays small) and follows the module's flow control.
double _run_mux(int n, size_t each) {
    const std::string data = _payload(each);
    Flow flows[5];
    std::atomic<bool> paused[5] = {};
    std::atomic<bool> failed{false}, done{false};
    const auto t0 = Clock::now();
    std::thread reader([&] {
        std::string buf;
        char in[65536];
        auto last = Clock::now();
        size_t pos = 0;
        while (!done && !failed) {
            int k = serial_mem_port_read(1, in, sizeof in, 20);
            if (k <= 0) {
                if (Clock::now() - last > std::chrono::seconds(10)) failed = true;
                continue;
            }
            last = Clock::now();
            buf.append(in, static_cast<size_t>(k));
            for (;;) {
                while (pos < buf.size() && static_cast<uint8_t>(buf[pos]) == CMUX_FLAG) pos++;
                if (buf.size() - pos < 4) break;
                const auto *p = reinterpret_cast<const uint8_t *>(buf.data() + pos);
                size_t len = 0;
                const size_t lf = cmux_length_decode(p + 2, buf.size() - pos - 2, &len);
                if (!lf || buf.size() - pos < 2 + lf + len + 2) break;
                const uint8_t dlci = p[0] >> 2;
                const uint8_t *info = p + 2 + lf;
                if (dlci >= 1 && dlci <= 4) {
                    flows[dlci].back += len;
                } else if (dlci == 0 && len >= 4 && info[0] == (CMUX_MSG_MSC | CMUX_CR)) {
                    const uint8_t d = info[2] >> 2;
                    if (d < 5) paused[d] = (info[3] & CMUX_V24_FC) != 0;
                    std::string v(reinterpret_cast<const char *>(info + 2), 2);
                    std::string a =
                        cmux_peer::frame(0, cmux_peer::UIH, cmux_peer::message(cmux_peer::MSG_MSC & ~2, v));
                    serial_mem_port_write(1, a.data(), a.size());
                }
                pos += 2 + lf + len + 1;  // the closing flag opens the next frame
            }
            buf.erase(0, pos);
            pos = 0;
        }
    });
    // Frames are built once per run: header, information, FCS, flag.
    std::string out;
    const auto end = Clock::now() + std::chrono::seconds(60);
    for (bool left = true; left && !failed;) {
        left = false;
        out.clear();
        for (int d = 1; d <= n; d++) {
            Flow &f = flows[d];
            if (f.sent >= each) continue;
            left = true;
            // Up to 4 KB of frames per DLCI and write, as the plain writers
            // hand 4 KB per write: the host's own cost per byte stays alike.
            for (size_t chunk = 0;
                 chunk < 4096 && !paused[d] && f.sent < each && f.sent - f.back < _window;) {
                const size_t k = std::min(_n1(), each - f.sent);
                uint8_t hdr[5] = {CMUX_FLAG};
                const size_t h = cmux_header_encode(
                    hdr + 1, static_cast<uint8_t>((d << 2) | CMUX_CR | CMUX_EA), CMUX_CTRL_UIH, k);
                out.append(reinterpret_cast<char *>(hdr), 1 + h);
                out.append(data, f.sent, k);
                out += static_cast<char>(cmux_fcs(hdr + 1, h));
                out += static_cast<char>(CMUX_FLAG);
                f.sent += k;
                chunk += k;
            }
        }
        if (!out.empty())
            serial_mem_port_write(1, out.data(), out.size());
        else if (left)
            std::this_thread::yield();
        if (Clock::now() > end) failed = true;
    }
    for (int d = 1; d <= n && !failed; d++)
        while (flows[d].back < each && !failed) std::this_thread::sleep_for(std::chrono::microseconds(100));
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    done = true;
    reader.join();
    return failed ? -1 : secs;
}

bool _plain_up() {
    for (int p : {1, 2, 3, 4}) serial_mem_port_write(p, "AT#ECHO\r", 8);
    _quiet({1, 2, 3, 4}, 300);
    return true;
}

// Ends the plain echoes with the escape sequence, then starts the
// multiplexer on UART1 with an echo on every DLCI.
bool _mux_up() {
    const std::vector<int> ports = {1, 2, 3, 4};
    _quiet(ports, 1200);
    for (int p : ports) serial_mem_port_write(p, "+++", 3);
    _quiet(ports, 1500);
    const std::string cmux = "AT+CMUX=0,0,5," + std::to_string(_n1()) + "\r";
    serial_mem_port_write(1, cmux.data(), cmux.size());
    _quiet({1}, 300);
    MuxPeer peer{[](std::string_view b) { serial_mem_port_write(1, b.data(), b.size()); },
                 [](int t) { return _read(1, t); }};
    for (uint8_t d = 0; d <= 4; d++)
        if (!peer.open(d)) return false;
    for (uint8_t d = 1; d <= 4; d++) peer.send(d, "AT#ECHO\r");
    auto end = Clock::now() + std::chrono::milliseconds(300);
    while (Clock::now() < end) peer.pump(10);
    return true;
}

// Leaves the multiplexer (DISC on DLCI 0): the AT ports come back with their
// echo commands still in online mode, ready for the next plain runs.
bool _mux_down() {
    MuxPeer peer{[](std::string_view b) { serial_mem_port_write(1, b.data(), b.size()); },
                 [](int t) { return _read(1, t); }};
    const bool ok = peer.close(0);
    for (int i = 0; i < 100 && CMUX_GetState() != CMUX_STATE_OFF; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    _quiet({1, 2, 3, 4}, 200);
    return ok && CMUX_GetState() == CMUX_STATE_OFF;
}

// Median and best of the runs' figures.
struct Figure {
    double median = 0, best = 0;
};
Figure _figure(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? Figure{} : Figure{v[v.size() / 2], v.back()};
}

// Context switches of the whole process so far: a figure per MB that the
// machine's load hardly moves, unlike the rates.
double _switches() {
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_nvcsw + ru.ru_nivcsw);
}

int _reps() {
    const char *r = getenv("REPS");
    const int v = r ? atoi(r) : 3;
    return v > 0 ? v : 3;
}

}  // namespace

int main() {
    if (!_boot()) {
        fprintf(stderr, "cmux_bench: the AT road did not come up\n");
        return 0;
    }
    const size_t each = _bytes_each();
    const int reps = _reps();
    // Plain and multiplexer runs alternate, so that the machine's load falls
    // on both alike.
    std::vector<double> plain_v[5], mux_v[5];
    double plain_sw[5] = {}, mux_sw[5] = {};  // context switches over all runs
    _plain_up();
    for (int r = 0; r < reps; r++) {
        for (int n : {1, 4}) {
            const double sw = _switches();
            const double s = _run_plain(n, each);
            plain_sw[n] += _switches() - sw;
            if (s > 0) plain_v[n].push_back(2.0 * n * each / s / 1e6);
        }
        if (!_mux_up()) {
            fprintf(stderr, "cmux_bench: the multiplexer did not come up\n");
            break;
        }
        for (int n : {1, 4}) {
            const double sw = _switches();
            const double s = _run_mux(n, each);
            mux_sw[n] += _switches() - sw;
            if (s > 0) mux_v[n].push_back(2.0 * n * each / s / 1e6);
        }
        if (!_mux_down()) {
            fprintf(stderr, "cmux_bench: the multiplexer did not close\n");
            break;
        }
    }
    Figure plain_mbs[5], mux_mbs[5];
    for (int n : {1, 4}) {
        plain_mbs[n] = _figure(plain_v[n]);
        mux_mbs[n] = _figure(mux_v[n]);
    }
    printf("streamed %zu MB each way per port or DLCI, both directions at once, N1 %zu, median of %d runs\n",
           each >> 20, _n1(), reps);
    for (int n : {1, 4}) {
        const Figure &p = plain_mbs[n], &m = mux_mbs[n];
        printf(
            "plain %d port%s: %7.2f MB/s (best %7.2f)   multiplexer %d DLCI%s: %7.2f MB/s (best %7.2f)   "
            "ratio %.2f, of the best %.2f (target >= 0.90)\n",
            n, n > 1 ? "s" : " ", p.median, p.best, n, n > 1 ? "s" : " ", m.median, m.best,
            p.median > 0 ? m.median / p.median : 0.0, p.best > 0 ? m.best / p.best : 0.0);
    }
    // The DLCIs share one physical port: what they carry together against what
    // that port carries alone.
    printf(
        "multiplexer 4 DLCIs against the one plain port: %7.2f MB/s against %7.2f MB/s, ratio %.2f "
        "(target >= 0.90)\n",
        mux_mbs[4].median, plain_mbs[1].median,
        plain_mbs[1].median > 0 ? mux_mbs[4].median / plain_mbs[1].median : 0.0);
    const double mb_run = 2.0 * double(each) / 1e6 * reps;  // MB through one port or DLCI over all runs
    for (int n : {1, 4})
        printf("context switches per MB, %d port%s: plain %.0f, multiplexer %.0f\n", n, n > 1 ? "s" : " ",
               plain_sw[n] / (mb_run * n), mux_sw[n] / (mb_run * n));
    CmuxStats st{};
    CMUX_GetStats(&st);
    printf("multiplexer: %u frames in, %u out, %u bytes dropped, %u bad frames\n", st.frames_in,
           st.frames_out, st.rx_dropped, st.bad_fcs + st.bad_frames);
    if (_booted) system_at_road_down();
    return 0;
}
