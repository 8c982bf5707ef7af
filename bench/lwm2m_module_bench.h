#pragma once

// The booted firmware for the LwM2M benchmarks: the maker's agent, enabled on
// UART1 with #LWM2MENA=1 and registered at our LwM2M test server on
// loopback, timed round trips of command lines on that port, medians and the
// firmware's heap (its default pool). stop() disables the agent; the
// firmware shuts down with the object.

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "bench/at_terminal.h"
#include "bench/firmware_bench.h"
#include "e2e/peers/lwm2m_server/lwm2m_server.h"
#include "ovra/ovra_os.h"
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
    // --time-scale of the boot; the maker's agent at the server peer.
    explicit Module(double time_scale) : fw_(FirmwareBench::Options{.time_scale = time_scale}) {}

    // Boots and registers; false (with the reason in why()) when a step failed.
    bool start() {
        if (!server.start()) return fail("server did not start");
        if (!at_terminals_bind_mem()) return fail("AT ports not bound");
        fw_.put_file("lwm2m/ZVL/lwm2m_ZVL.ini", "[GENERAL]\nAPN_CID=1\n"
                                                 "[SECURITY_OBJECT]\nBOOT_SHORT_SERVER_ID=101\n"
                                                 "[SERVER_OBJECT]\nDM_LIFETIME=30\nDM_BINDING_MODE=U\n");
        fw_.put_file("lwm2m/ZVL/0_0_STS", "0_0=coap://127.0.0.1:" + std::to_string(server.port()) + "\n1_0=0\n");
        if (!fw_.boot() || !fw_.wait_for_main_loop()) return fail("firmware did not boot");
        if (!ask_ok("ATE0") || !ask_ok("AT+CMEE=1")) return fail("AT port does not answer");
        return enable();
    }

    // #LWM2MENA=1 up to the registration and the state ACTIVE.
    bool enable() {
        const size_t before = server.received().size();
        // Refused until the agent's task has its queue, shortly after the boot.
        const auto end = Clock::now() + 30s;
        while (!ask_ok("AT#LWM2MENA=1"))
            if (Clock::now() > end) return fail("#LWM2MENA=1 refused: " + last_);
        if (!server.wait_for([](const lwm2m_peer::Message &m) { return m.code == 2 && m.path == "/rd"; }, 30s,
                             before))
            return fail("no registration");
        return stat_becomes("#LWM2MGETSTAT: 1,\"ACTIVE\"");
    }
    // #LWM2MENA=0 up to the state DIS.
    bool disable() {
        if (!ask_ok("AT#LWM2MENA=0")) return fail("#LWM2MENA=0 refused: " + last_);
        return stat_becomes("#LWM2MGETSTAT: 0,\"DIS\"");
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
        if (fw_.booted()) ask("AT#LWM2MENA=0");
        stat_becomes("#LWM2MGETSTAT: 0,\"DIS\"");
    }

    const std::string &why() const { return why_; }
    FirmwareBench &fw() { return fw_; }

    lwm2m_peer::Server server;

   private:
    bool fail(const std::string &why) {
        why_ = why;
        return false;
    }
    FirmwareBench fw_;
    std::string last_, why_;
};

}  // namespace lwm2m_bench
