// Online-mode data through the multiplexer against the same data on the plain
// ports: an echo command in online mode on every instance, 4 KB blocks to and
// back from one port or DLCI and from four at once, sent in 1 KB slices that
// each wait for their echo (the same pacing on both sides). Target: the multiplexer
// carries at least 70 percent of the plain figure (compare BM_Mux/n with
// BM_Plain/n).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "at/cmux/atcmux.h"
#include "at/cmux/cmux.h"
#include "at/engine/atptask.h"
#include "at/serial/hw_asc.h"
#include "at/serial/rdm.h"
#include "at/serial/vsd.h"
#include "ovra/ovra_atp.h"
#include "ovra/ovra_os.h"
#include "platform/efs/efs.h"
#include "platform/modem/modem.h"
#include "platform/serial/serial.h"
#include "system/system.h"
#include "tests/e2e/peers/cmux_peer.h"

namespace {

constexpr size_t _BLOCK = 4096;
constexpr size_t _SLICE = 1024;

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
            if (w == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
            done += w;
        }
    }
}

std::string _read(int port, int timeout_ms) {
    char buf[16384];
    int n = serial_mem_port_read(port, buf, sizeof buf, timeout_ms);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

bool _booted = false;

bool _boot() {
    static bool up = _booted = [] {
        char tmpl[] = "/tmp/cmux_bench_XXXXXX";
        if (!mkdtemp(tmpl)) return false;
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

// Waits until everything the ports sent is read and the line was quiet.
void _quiet(const std::vector<int> &ports, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end)
        for (int p : ports) _read(p, 5);
}

bool _plain_echo_on(int port) {
    static bool on[5] = {};
    if (on[port]) return true;
    serial_mem_port_write(port, "AT#ECHO\r", 8);
    _quiet({port}, 200);
    return on[port] = true;
}

const std::string &_block() {
    static const std::string b = [] {
        std::string s(_BLOCK, 0);
        for (size_t i = 0; i < s.size(); i++) s[i] = static_cast<char>('a' + i % 26);
        return s;
    }();
    return b;
}

void BM_Plain(benchmark::State &state) {
    if (!_boot()) return state.SkipWithError("boot failed");
    const int n = static_cast<int>(state.range(0));
    const int ports[4] = {1, 3, 4, 2};
    for (int i = 0; i < n; i++) _plain_echo_on(ports[i]);
    for (auto _ : state) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        size_t got[4] = {};
        for (size_t off = 0; off < _BLOCK; off += _SLICE) {
            for (int i = 0; i < n; i++) serial_mem_port_write(ports[i], _block().data() + off, _SLICE);
            for (bool done = false; !done;) {
                done = true;
                for (int i = 0; i < n; i++) {
                    if (got[i] < off + _SLICE) got[i] += _read(ports[i], 1).size();
                    done = done && got[i] >= off + _SLICE;
                }
                if (std::chrono::steady_clock::now() > end) return state.SkipWithError("echo stalled");
            }
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n * static_cast<int64_t>(_BLOCK));
}
BENCHMARK(BM_Plain)->Arg(1)->Arg(4)->UseRealTime();

MuxPeer &_peer() {
    static MuxPeer p{[](std::string_view b) { serial_mem_port_write(1, b.data(), b.size()); },
                     [](int t) { return _read(1, t); }};
    return p;
}

// Ends the plain echoes with the escape sequence, then starts the
// multiplexer on UART1 with an echo on every DLCI.
bool _mux_up() {
    static bool up = [] {
        const std::vector<int> ports = {1, 2, 3, 4};
        _quiet(ports, 1200);
        for (int p : ports) serial_mem_port_write(p, "+++", 3);
        _quiet(ports, 1500);
        serial_mem_port_write(1, "AT+CMUX=0\r", 10);
        _quiet({1}, 300);
        MuxPeer &peer = _peer();
        for (uint8_t d = 0; d <= 4; d++)
            if (!peer.open(d)) return false;
        for (uint8_t d = 1; d <= 4; d++) peer.send(d, "AT#ECHO\r");
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (std::chrono::steady_clock::now() < end) peer.pump(10);
        for (uint8_t d = 1; d <= 4; d++) peer.data(d).clear();
        return true;
    }();
    return up;
}

void BM_Mux(benchmark::State &state) {
    if (!_boot() || !_mux_up()) return state.SkipWithError("multiplexer not up");
    const int n = static_cast<int>(state.range(0));
    MuxPeer &peer = _peer();
    for (auto _ : state) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (size_t off = 0; off < _BLOCK; off += _SLICE) {
            for (int d = 1; d <= n; d++)
                peer.send(static_cast<uint8_t>(d), std::string_view(_block()).substr(off, _SLICE));
            for (bool done = false; !done;) {
                peer.pump(1);
                done = true;
                for (int d = 1; d <= n; d++)
                    done = done && peer.data(static_cast<uint8_t>(d)).size() >= _SLICE;
                if (std::chrono::steady_clock::now() > end) return state.SkipWithError("echo stalled");
            }
            for (int d = 1; d <= n; d++) peer.data(static_cast<uint8_t>(d)).erase(0, _SLICE);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n * static_cast<int64_t>(_BLOCK));
}
BENCHMARK(BM_Mux)->Arg(1)->Arg(4)->UseRealTime();

}  // namespace

// The road's own shutdown stops its threads before the process exits.
int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (_booted) system_at_road_down();
    return 0;
}
