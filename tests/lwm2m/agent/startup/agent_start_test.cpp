// Bringing an agent up: server addresses, and a carrier agent started from
// its INI and "0_0_STS" files on the booted firmware that registers with our
// server peer by itself, answers the server and deregisters on stop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "bench/at_terminal.h"
#include "lwm2m/agent/agent_bench.h"
#include "bench/firmware_bench.h"
#include "e2e/peers/lwm2m_server/lwm2m_server.h"
#include "lwm2m/agent/context/shared_details.h"
#include "lwm2m/agent/startup/agent_start.h"
#include "lwm2m/core/startup/lwm2m_startup.h"
#include "ovra/ovra_os.h"
#include "platform/modem/modem.h"

using namespace std::chrono_literals;

namespace {

TEST(AgentStart, ServerUriOfAnAddress) {
    struct Case {
        const char *address;
        int dtls;
        const char *uri;  // nullptr: refused
    } cases[] = {
        {"127.0.0.1", 0, "coap://127.0.0.1:5683"},
        {"bs.example.com", 1, "coaps://bs.example.com:5684"},
        {"coap://h.example.com:7000", 1, "coap://h.example.com:7000"},
        {"coaps://h", 0, "coaps://h"},
        {"", 0, nullptr},
    };
    for (const auto &c : cases) {
        char out[256] = "";
        int rc = zavel_lwm2m_main_server_uri(c.address, c.dtls, out, sizeof out);
        if (c.uri) {
            EXPECT_EQ(rc, 0) << c.address;
            EXPECT_STREQ(out, c.uri);
        } else {
            EXPECT_EQ(rc, -1) << c.address;
        }
    }
    // 64 characters do not fit the customization's field: refused, not cut.
    std::string long_address = "coap://" + std::string(57, 'a');
    char out[256];
    EXPECT_EQ(zavel_lwm2m_main_server_uri(long_address.c_str(), 0, out, sizeof out), -1);
    EXPECT_EQ(zavel_lwm2m_main_server_uri(long_address.substr(1).c_str(), 0, out, sizeof out), 0);
}

class CarrierAgent : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_TRUE(server.start());
        carrier_files(fw, server.port());
        ASSERT_TRUE(fw.boot());
        ASSERT_TRUE(fw.wait_for_main_loop());
    }
    lwm2m_peer::Server server;
    FirmwareBench fw;
};

TEST_F(CarrierAgent, RegistersByItselfAnswersAReadAndDeregistersOnStop) {
    start_agent(fw);
    auto reg =
        server.wait_for([](const lwm2m_peer::Message &m) { return m.path == "/rd" && m.code == 2; }, 15s);
    ASSERT_TRUE(reg) << agent_lines(fw);
    // The carrier's endpoint name from the simulated modem's IMEI.
    EXPECT_EQ(reg->query.rfind("ep=urn:imei:", 0), 0u) << reg->query;
    EXPECT_NE(reg->query.find("&lt=30&b=U&lwm2m=1.0"), std::string::npos) << reg->query;
    auto end = std::chrono::steady_clock::now() + 5s;
    while (server.location().empty() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(5ms);
    ASSERT_FALSE(server.location().empty());

    // The agent's loop serves the server's requests (the value itself is the core's).
    lwm2m_peer::Request read{};
    read.method = 1;
    read.path = "/1/0/1";
    EXPECT_TRUE(server.request(read, 5s).ok);
    // The firmware's Device object is defined by the agent's start.
    EXPECT_NE(reg->text().find("</3/0>"), std::string::npos) << reg->text();
    lwm2m_peer::Request maker{};
    maker.method = 1;
    maker.path = "/3/0/0";
    maker.accept = 0;
    lwm2m_peer::Response r = server.request(maker, 5s);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.code, 0x45);  // 2.05
    EXPECT_FALSE(r.text().empty());

    size_t before = server.received().size();
    zavel_lwm2m_main_stop_agents(10000);
    auto dereg = server.wait_for([](const lwm2m_peer::Message &m) { return m.code == 4; }, 5s, before);
    ASSERT_TRUE(dereg);
    EXPECT_EQ(dereg->path, "/rd/1");
    EXPECT_TRUE(server.location().empty());
    // The stop returns once the agent has let go of its run; the task's
    // body ends right after.
    auto end_by = std::chrono::steady_clock::now() + 5s;
    while (!agent_bench_ended && std::chrono::steady_clock::now() < end_by) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(agent_bench_ended);
}

}  // namespace

namespace {

TEST(CarrierAgentRefused, UsedUpRegistrationAttemptsEndInAForcedExit) {
    lwm2m_peer::Server server;
    ASSERT_TRUE(server.start());
    server.add_rule({.method = 2,
                     .path = "/rd",
                     .code = 0x83,
                     .location = std::nullopt,
                     .how = lwm2m_peer::Reply::answer,
                     .times = -1});
    ASSERT_TRUE(at_terminals_bind_mem());
    FirmwareBench fw(FirmwareBench::Options{.time_scale = 50});
    carrier_files(fw, server.port(), "DM_MAX_ATTEMPTS=2\n");
    ASSERT_TRUE(fw.boot());
    ASSERT_TRUE(fw.wait_for_main_loop());
    AtTerminal uart1(1);
    start_agent(fw);
    EXPECT_TRUE(uart1.expect("LWM2M-VZW:\"FORCE_EXIT\"\r\n", 90s)) << uart1.pending();
    EXPECT_EQ(uart1.read_all(500ms).find("FORCE_EXIT"), std::string::npos);  // once
    zavel_lwm2m_main_stop_agents(10000);
}

}  // namespace

namespace {

// A server SMS from the agent's server number wakes its registration update;
// the same datagram from another number does nothing.
TEST(CarrierAgentPush, WakeUpSmsFromTheServerNumberUpdatesTheRegistration) {
    lwm2m_peer::Server server;
    ASSERT_TRUE(server.start());
    // The core skips a wake-up within 10 s of the registration: the negative
    // case's wait below passes them at this scale.
    FirmwareBench fw(FirmwareBench::Options{.time_scale = 4});
    carrier_files(fw, server.port(), "DM_LIFETIME=600\n[SECURITY_OBJECT]\nDM_SERVER_SMS_NUM=+15550100\n");
    ASSERT_TRUE(fw.boot());
    ASSERT_TRUE(fw.wait_for_main_loop());
    start_agent(fw);
    // The module's carrier: its agent's stored sections are restored.
    ASSERT_EQ(zavel_lwm2m_init_set_global_carrier("VZW"), 0);
    ASSERT_TRUE(
        server.wait_for([](const lwm2m_peer::Message &m) { return m.path == "/rd" && m.code == 2; }, 15s))
        << agent_lines(fw);
    auto update = [](const lwm2m_peer::Message &m) { return m.path == "/rd/1" && m.code == 2; };
    // CON POST /1 as the text of its hexadecimal digits.
    const std::string wake = "40021234B131";
    std::string reply;
    size_t before = server.received().size();
    ASSERT_TRUE(modem_ctl_line("sms deliver +15559999 \"" + wake + "\"", reply)) << reply;
    EXPECT_FALSE(server.wait_for(update, 3s, before));
    ASSERT_TRUE(modem_ctl_line("sms deliver +15550100 \"" + wake + "\"", reply)) << reply;
    EXPECT_TRUE(server.wait_for(update, 10s, before)) << agent_lines(fw);
    zavel_lwm2m_main_stop_agents(10000);
}

}  // namespace
