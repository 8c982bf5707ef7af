#pragma once

// A carrier agent on the booted firmware (FirmwareBench), managed by our
// LwM2M server peer: its files, its task as the core's start-up creates it,
// and its lines of the diagnostic log for a failure's message.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "bench/firmware_bench.h"
#include "lwm2m/agent/startup/agent_start.h"
#include "lwm2m/core/startup/lwm2m_startup.h"
#include "ovra/ovra_os.h"

using namespace std::chrono_literals;

// Set when the agent task started by start_agent has ended.
inline std::atomic<bool> agent_bench_ended{false};

// The agent's lines of the diagnostic log, for a failure's message.
inline std::string agent_lines(const FirmwareBench &fw) {
    std::string out, log = fw.diag_log();
    for (size_t p = log.find("TC_LWM2M"); p != std::string::npos; p = log.find("TC_LWM2M", p + 1))
        out += log.substr(p, log.find('\n', p) - p) + "\n";
    return out;
}

// The files of a carrier agent whose management server is the peer.
inline void carrier_files(FirmwareBench &fw, uint16_t port, const std::string &server_keys = "") {
    fw.put_file("lwm2m/VZW/lwm2m_VZW.ini",
                "[GENERAL]\nAPN_CID=1\n"
                "[SECURITY_OBJECT]\nBOOT_SHORT_SERVER_ID=101\n"
                "[SERVER_OBJECT]\nDM_LIFETIME=30\nDM_BINDING_MODE=U\n" +
                    server_keys);
    fw.put_file("lwm2m/VZW/0_0_STS", "0_0=coap://127.0.0.1:" + std::to_string(port) + "\n1_0=0\n");
}

// The agent task of a carrier as the core's start-up creates it (once the
// firmware's own LwM2M start, which finds no agent of the module's
// customization, is over).
inline void start_agent(const FirmwareBench &fw, const char *carrier = "VZW") {
    ASSERT_TRUE(fw.wait_for_log("INI file DOESN'T exist", 10s));
    agent_bench_ended = false;
    auto *start = static_cast<lwm2m_agent_start *>(ovra_os_calloc(sizeof(lwm2m_agent_start)));
    snprintf(start->ini_path, sizeof start->ini_path, "lwm2m/%s/lwm2m_%s.ini", carrier, carrier);
    snprintf(start->name, sizeof start->name, "%s", carrier);
    ovra_os_attr a = nullptr;
    ovra_os_taskSetAttrItem(&a, 2, OVRA_OS_ATTR_CREATE, OVRA_OS_TASK_ATTR_STACK_SIZE, OVRA_V(0),
                            OVRA_V(131072));
    ovra_os_task t = nullptr;
    ASSERT_EQ(ovra_os_taskCreate(
                  &t, &a,
                  [](void *arg) {
                      zavel_lwm2m_main_task_body(arg);
                      agent_bench_ended = true;
                  },
                  start),
              OVRA_OS_SUCCESS);
}
