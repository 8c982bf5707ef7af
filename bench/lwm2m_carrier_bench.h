#pragma once

// A carrier agent in the maker's mode (3) on the booted firmware, its task
// started as the core's start-up starts it and registered at our LwM2M test
// server on loopback: what the object benchmarks drive as a server drives
// its objects. stop() lets the agent deregister and its task end before the
// firmware goes.

#include <stdio.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "bench/lwm2m_module_bench.h"
#include "lwm2m/agent/startup/agent_start.h"
#include "lwm2m/core/startup/lwm2m_startup.h"
#include "platform/devinfo/devinfo_board.h"

namespace lwm2m_bench {

inline std::atomic<bool> carrier_ended{false};

class Carrier {
   public:
    // `time_scale`: --time-scale of the boot.
    explicit Carrier(double time_scale) : fw_(FirmwareBench::Options{.time_scale = time_scale}) {}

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
    // The server's request's code (a text payload when given); 0 when
    // nothing came. The answer's text stays in last_text.
    int ask(uint8_t method, const std::string &path, const std::string &text = "") {
        lwm2m_peer::Request r{};
        r.method = method;
        r.path = path;
        if (method == 1) r.accept = 0;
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
