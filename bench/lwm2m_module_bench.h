#pragma once

// The booted firmware for the LwM2M benchmarks: the maker's agent, enabled on
// UART1 with #LWM2MENA=1 and registered at our LwM2M test server on
// loopback, timed round trips of command lines on that port, medians and the
// firmware's heap (its default pool). stop() disables the agent; the
// firmware shuts down with the object. Carrier: a carrier agent in the
// maker's mode (3), its task started as the core's start-up starts it,
// driven by the server as it drives its objects.

#include <malloc.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/at_terminal.h"
#include "bench/firmware_bench.h"
#include "e2e/peers/lwm2m_server/lwm2m_server.h"
#include "lwm2m/agent/startup/agent_start.h"
#include "lwm2m/core/startup/lwm2m_startup.h"
#include "ovra/ovra_os.h"
#include "platform/devinfo/devinfo_board.h"
#include "platform/serial/serial.h"

namespace lwm2m_bench {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// Bytes of the firmware's default pool in use.
inline long pool_used() {
    uint32_t used = 0;
    ovra_os_mem_default_pool_info(OVRA_OS_POOL_USED, &used);
    return long(used);
}

// Bytes of the host heap in use, of every thread (the firmware's own C++
// objects live there, not in its pool).
inline long heap_used() {
    const struct mallinfo2 m = mallinfo2();
    return long(m.uordblks + m.hblkhd);
}

inline bool final_result(const std::string &s) {
    auto ends = [&](const char *tail) {
        const size_t n = strlen(tail);
        return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
    };
    if (ends("OK\r\n") || ends("ERROR\r\n")) return true;
    const size_t cme = s.rfind("+CME ERROR: ");
    return cme != std::string::npos && ends("\r\n") && s.find("\r\n", cme) == s.size() - 2;
}

class Module {
   public:
    // --time-scale of the boot and the simulated modem's scenario (empty:
    // the built-in one).
    explicit Module(double time_scale, const std::string &modem = "")
        : fw_(FirmwareBench::Options{.time_scale = time_scale}) {
        if (modem.empty()) return;
        const std::string path = fw_.root() + "-modem.ini";
        std::ofstream(path) << modem;
        modem_file_ = path;
        fw_.set_modem_file(path);
    }
    ~Module() {
        if (!modem_file_.empty()) std::remove(modem_file_.c_str());
    }

    // Boots and registers; false (with the reason in why()) when a step failed.
    bool start() {
        if (!server.start()) return fail("server did not start");
        if (!at_terminals_bind_mem()) return fail("AT ports not bound");
        fw_.put_file("lwm2m/ZVL/lwm2m_ZVL.ini",
                     "[GENERAL]\nAPN_CID=1\n"
                     "[SECURITY_OBJECT]\nBOOT_SHORT_SERVER_ID=101\n"
                     "[SERVER_OBJECT]\nDM_LIFETIME=30\nDM_BINDING_MODE=U\n");
        fw_.put_file("lwm2m/ZVL/0_0_STS",
                     "0_0=coap://127.0.0.1:" + std::to_string(server.port()) + "\n1_0=0\n");
        if (!fw_.boot() || !fw_.wait_for_main_loop()) return fail("firmware did not boot");
        if (!ask_ok("ATE0") || !ask_ok("AT+CMEE=1")) return fail("AT port does not answer");
        return enable();
    }

    // #LWM2MENA=1 up to the registration and the state ACTIVE; the seconds
    // from the command to the registration's arrival in *took.
    bool enable(double *took = nullptr) {
        if (enabled_) return true;
        const size_t before = server.received().size();
        // Refused until the agent's task has its queue, shortly after the boot.
        const auto end = Clock::now() + 30s;
        auto t0 = Clock::now();
        while (!ask_ok("AT#LWM2MENA=1")) {
            if (Clock::now() > end) return fail("#LWM2MENA=1 refused: " + last_);
            t0 = Clock::now();
        }
        auto reg = server.wait_for(
            [](const lwm2m_peer::Message &m) { return m.code == 2 && m.path == "/rd"; }, 30s, before);
        if (!reg) return fail("no registration");
        registration = reg->text();
        if (took) *took = seconds_since(t0);
        return enabled_ = stat_becomes("#LWM2MGETSTAT: 1,\"ACTIVE\"");
    }
    // #LWM2MENA=0 up to the state DIS.
    bool disable() {
        if (!enabled_) return true;
        if (!ask_ok("AT#LWM2MENA=0")) return fail("#LWM2MENA=0 refused: " + last_);
        enabled_ = !stat_becomes("#LWM2MGETSTAT: 0,\"DIS\"");
        return !enabled_;
    }
    bool stat_becomes(const std::string &line) {
        const auto end = Clock::now() + 30s;
        while (Clock::now() < end)
            if (ask("AT#LWM2MSTAT") && last_.find(line) != std::string::npos) return true;
        return fail("#LWM2MSTAT stays " + last_);
    }

    // Sends a line on UART1 and reads up to its final result; false on a
    // time-out. The answer stays in last().
    bool ask(const std::string &line, std::chrono::milliseconds timeout = 10s) {
        last_.clear();
        const std::string out = line + "\r";
        serial_mem_port_write(1, out.data(), out.size());
        const auto end = Clock::now() + timeout;
        char buf[2048];
        while (!final_result(last_)) {
            if (Clock::now() > end) return false;
            const int n = serial_mem_port_read(1, buf, sizeof buf, 50);
            if (n > 0) last_.append(buf, size_t(n));
        }
        return true;
    }
    bool ask_ok(const std::string &line) { return ask(line) && last_.ends_with("OK\r\n"); }
    // Seconds of one round trip of `line` ending in OK; 0 when it did not.
    double timed(const std::string &line) {
        const auto t0 = Clock::now();
        return ask_ok(line) ? seconds_since(t0) : 0;
    }
    // The median of n round trips; 0 when one failed.
    double median_of(const std::string &line, int n) {
        std::vector<double> v;
        for (int i = 0; i < n; i++) {
            const double s = timed(line);
            if (s == 0) return 0;
            v.push_back(s);
        }
        return median(v);
    }
    const std::string &last() const { return last_; }

    // Disables the agent (it deregisters).
    void stop() {
        if (fw_.booted()) disable();
    }

    const std::string &why() const { return why_; }
    FirmwareBench &fw() { return fw_; }

    lwm2m_peer::Server server;
    std::string registration;  // the payload of the last one

   private:
    bool fail(const std::string &why) {
        why_ = why;
        return false;
    }
    FirmwareBench fw_;
    std::string last_, why_, modem_file_;
    bool enabled_ = false;
};

// The pool and the heap at rest: the least of a few readings, a step (an
// AT round trip, a ping) apart (an answer being built is not a leak). The kernel keeps the
// last 1024 records it retired on the heap; filled with event groups of our
// own first, it holds the same bytes at every reading. The server's record
// of the datagrams (updates come every lifetime) is dropped first too.
struct Settled {
    long pool = 0, heap = 0;
};
inline Settled settled(lwm2m_peer::Server &server, const std::function<void()> &step) {
    server.clear_received();
    for (int i = 0; i < 1100; i++) ovra_os_ev_deinit(ovra_os_utils_ev_create("settle"));
    Settled least{pool_used(), heap_used()};
    for (int i = 0; i < 20; i++) {
        step();
        least.pool = std::min(least.pool, pool_used());
        least.heap = std::min(least.heap, heap_used());
    }
    return least;
}
inline Settled settled(Module &m) {
    return settled(m.server, [&] { m.ask("AT"); });
}

// The growth of both from `before` to `after`, printed and as counters
// (targets: 256 bytes of pool, 16 KB of heap).
inline void report_growth(benchmark::State &state, const char *what, Settled before, Settled after) {
    const long pool = after.pool - before.pool, heap = after.heap - before.heap;
    printf("pool growth %-28s %9ld bytes  (target <= 256)%s\n", what, pool, pool <= 256 ? "" : "  MISSED");
    printf("heap growth %-28s %9ld bytes  (target <= 16384)%s\n", what, heap,
           heap <= 16384 ? "" : "  MISSED");
    state.counters["pool_growth_bytes"] = double(pool);
    state.counters["pool_growth_bytes_max"] = 256;
    state.counters["heap_growth_bytes"] = double(heap);
    state.counters["heap_growth_bytes_max"] = 16384;
}

// Set when the Carrier's agent task has ended.
inline std::atomic<bool> carrier_ended{false};

class Carrier {
   public:
    // At --time-scale 50 by default, so that the agent's 50 ms polls of its
    // socket do not set the pace of many runs.
    explicit Carrier(double time_scale = 50) : fw_(FirmwareBench::Options{.time_scale = time_scale}) {}

    bool start() {
        if (!server.start()) return fail("server did not start");
        fw_.put_file("lwm2m/VZW/lwm2m_VZW.ini",
                     "[GENERAL]\nOPERATOR=ZAVEL\nAPN_CID=1\n"
                     "[SECURITY_OBJECT]\nBOOT_SHORT_SERVER_ID=101\n"
                     "[SERVER_OBJECT]\nDM_LIFETIME=30\nDM_BINDING_MODE=U\n");
        fw_.put_file("lwm2m/VZW/0_0_STS",
                     "0_0=coap://127.0.0.1:" + std::to_string(server.port()) + "\n1_0=0\n");
        if (!fw_.boot() || !fw_.wait_for_main_loop()) return fail("firmware did not boot");
        // The maker's customization names its client after the module's TID.
        if (!devinfo::item_set(1, std::vector<uint8_t>{4}) ||
            !devinfo::item_set(11, std::vector<uint8_t>{0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE}) ||
            !devinfo::item_set(3, std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}))
            return fail("device items not set");
        // The firmware's own start finds no agent of the module's customization first.
        if (!fw_.wait_for_log("INI file DOESN'T exist", 10s)) return fail("LwM2M start not over");
        auto *s = static_cast<lwm2m_agent_start *>(ovra_os_calloc(sizeof(lwm2m_agent_start)));
        snprintf(s->ini_path, sizeof s->ini_path, "lwm2m/VZW/lwm2m_VZW.ini");
        snprintf(s->name, sizeof s->name, "VZW");
        ovra_os_attr a = nullptr;
        ovra_os_taskSetAttrItem(&a, 2, OVRA_OS_ATTR_CREATE, OVRA_OS_TASK_ATTR_STACK_SIZE, OVRA_V(0),
                                OVRA_V(131072));
        ovra_os_task t = nullptr;
        auto body = [](void *arg) {
            zavel_lwm2m_main_task_body(arg);
            carrier_ended = true;
        };
        if (ovra_os_taskCreate(&t, &a, body, s) != OVRA_OS_SUCCESS) return fail("agent task not created");
        started_ = true;
        if (!server.wait_for([](const lwm2m_peer::Message &m) { return m.path == "/rd" && m.code == 2; },
                             20s))
            return fail("no registration");
        const auto end = Clock::now() + 5s;
        while (server.location().empty() && Clock::now() < end) std::this_thread::sleep_for(5ms);
        return !server.location().empty() || fail("registration not answered");
    }
    void stop() {
        if (!started_) return;
        zavel_lwm2m_main_stop_agents(10000);
        const auto end = Clock::now() + 10s;
        while (!carrier_ended && Clock::now() < end) std::this_thread::sleep_for(5ms);
    }
    // The server's request's code (a text payload when given, and for every
    // write); 0 when nothing came. The answer's text stays in last_text.
    int ask(uint8_t method, const std::string &path, const std::string &text = "") {
        lwm2m_peer::Request r{};
        r.method = method;
        r.path = path;
        if (!text.empty() || method == 3) r.content_format = 0, r.payload = lwm2m_peer::to_bytes(text);
        lwm2m_peer::Response got = server.request(r, 10s);
        last_text = got.text();
        return got.ok ? got.code : 0;
    }
    // A plain-text read, "" when it failed.
    std::string text(const std::string &path) { return ask(1, path) == 0x45 ? last_text : ""; }
    const std::string &why() const { return why_; }
    FirmwareBench &fw() { return fw_; }

    lwm2m_peer::Server server;
    std::string last_text;

   private:
    bool fail(const std::string &why) {
        why_ = why;
        return false;
    }
    FirmwareBench fw_;
    std::string why_;
    bool started_ = false;
};

}  // namespace lwm2m_bench
