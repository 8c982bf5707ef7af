#pragma once

// A carrier agent of a chosen carrier and mode on the booted firmware,
// registered with our LwM2M server peer, and the server's requests on it:
// what the object tests drive the objects through.

#include <gtest/gtest.h>

#include <stdio.h>

#include <fstream>
#include <string>
#include <vector>

#include "e2e/peers/lwm2m_server/lwm2m_server.h"
#include "lwm2m/agent/agent_bench.h"

namespace carrier_bench {

using lwm2m_peer::Bytes;
using lwm2m_peer::Request;
using lwm2m_peer::Response;

constexpr int kText = 0;
constexpr int kOpaque = 42;
constexpr int kTlv = 11542;

class CarrierAgent : public ::testing::Test {
   protected:
    CarrierAgent() : fw(FirmwareBench::Options{}) {}
    // Module time runs `time_scale` times faster than the host's.
    explicit CarrierAgent(double time_scale) : fw(FirmwareBench::Options{.time_scale = time_scale}) {}
    // A scenario of the simulated modem for the boot (before start()).
    void modem(const std::string &scenario) {
        std::string path = fw.root() + "/scenario.ini";
        std::ofstream(path) << scenario;
        fw.set_modem_file(path);
    }
    // Boots and starts the agent of `carrier` (VZW mode 0, ATT 1, TMO 2;
    // `op` names the mode when the agent id has none of its own); the test
    // goes on once it is registered.
    void start(const std::string &carrier, int agent, const std::string &op = "") {
        ASSERT_TRUE(server.start());
        std::string dir = "lwm2m/" + carrier;
        fw.put_file(dir + "/lwm2m_" + carrier + ".ini",
                    "[GENERAL]\nAPN_CID=1\nAGENT_ID=" + std::to_string(agent) +
                        "\nOPERATOR=" + (op.empty() ? carrier : op) +
                        "\nEP_NAME=urn:imei:356938035643809\n"
                        "[SECURITY_OBJECT]\nBOOT_SHORT_SERVER_ID=101\n"
                        "[SERVER_OBJECT]\nDM_LIFETIME=30\nDM_BINDING_MODE=U\n");
        fw.put_file(dir + "/0_0_STS", "0_0=coap://127.0.0.1:" + std::to_string(server.port()) + "\n1_0=0\n");
        ASSERT_TRUE(fw.boot());
        ASSERT_TRUE(fw.wait_for_main_loop());
        ASSERT_TRUE(fw.wait_for_log("INI file DOESN'T exist", 10s));
        auto *s = static_cast<lwm2m_agent_start *>(ovra_os_calloc(sizeof(lwm2m_agent_start)));
        snprintf(s->ini_path, sizeof s->ini_path, "%s/lwm2m_%s.ini", dir.c_str(), carrier.c_str());
        snprintf(s->name, sizeof s->name, "%s", carrier.c_str());
        ovra_os_attr a = nullptr;
        ovra_os_taskSetAttrItem(&a, 2, OVRA_OS_ATTR_CREATE, OVRA_OS_TASK_ATTR_STACK_SIZE, OVRA_V(0),
                                OVRA_V(131072));
        ovra_os_task t = nullptr;
        ASSERT_EQ(ovra_os_taskCreate(
                      &t, &a, [](void *arg) { zavel_lwm2m_main_task_body(arg); }, s),
                  OVRA_OS_SUCCESS);
        auto reg =
            server.wait_for([](const lwm2m_peer::Message &m) { return m.path == "/rd" && m.code == 2; }, 15s);
        ASSERT_TRUE(reg) << agent_lines(fw);
        links = reg->text();
        auto end = std::chrono::steady_clock::now() + 5s;
        while (server.location().empty() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(5ms);
        ASSERT_FALSE(server.location().empty());
        started = true;
    }
    void TearDown() override {
        if (started) zavel_lwm2m_main_stop_agents(10000);
    }

    Response get(const std::string &path, int accept = kTlv) {
        Request r{};
        r.method = 1;
        r.path = path;
        r.accept = accept;
        return server.request(r, 10s);
    }
    Response put(const std::string &path, const Bytes &payload, int format = kText) {
        Request r{};
        r.method = 3;
        r.path = path;
        r.content_format = format;
        r.payload = payload;
        return server.request(r, 10s);
    }
    Response put_text(const std::string &path, const std::string &text) {
        return put(path, lwm2m_peer::to_bytes(text));
    }
    Response post(const std::string &path) {
        Request r{};
        r.method = 2;
        r.path = path;
        return server.request(r, 10s);
    }
    // The text of a resource read as plain text ("" when refused).
    std::string text(const std::string &path) {
        Response r = get(path, kText);
        return r.ok && r.code == 0x45 ? r.text() : "";
    }
    std::string hex(const std::string &path) {
        Response r = get(path);
        return r.ok && r.code == 0x45 ? lwm2m_peer::to_hex(r.payload) : "code " + std::to_string(r.code);
    }
    // Polls a text read until it equals `want` or the deadline passes.
    bool text_becomes(const std::string &path, const std::string &want, std::chrono::milliseconds within) {
        auto end = std::chrono::steady_clock::now() + within;
        do {
            if (text(path) == want) return true;
            std::this_thread::sleep_for(50ms);
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }

    lwm2m_peer::Server server;
    FirmwareBench fw;
    std::string links;
    bool started = false;
};

// TLV of a multiple string resource, instances 0, 1, ... in order.
inline Bytes tlv_strings(uint16_t id, const std::vector<std::string> &texts) {
    Bytes body;
    for (size_t k = 0; k < texts.size(); ++k) {
        const std::string &t = texts[k];
        if (t.size() < 8) {
            body.push_back(uint8_t(0x40 | t.size()));
        } else {
            body.push_back(0x48);
        }
        body.push_back(uint8_t(k));
        if (t.size() >= 8) body.push_back(uint8_t(t.size()));
        body.insert(body.end(), t.begin(), t.end());
    }
    Bytes out;
    out.push_back(uint8_t(0x80 | (id > 255 ? 0x20 : 0) | (body.size() < 8 ? body.size() : 0x08)));
    if (id > 255) out.push_back(uint8_t(id >> 8));
    out.push_back(uint8_t(id));
    if (body.size() >= 8) out.push_back(uint8_t(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// CoAP codes.
constexpr uint8_t kContent = 0x45, kChanged = 0x44, kBadRequest = 0x80, kNotAllowed = 0x85, kInternal = 0xA0;

}  // namespace carrier_bench
