#pragma once

// A carrier agent ("VZW", agent 1, customization mode 0, or the maker's
// mode 3) on the booted firmware, registered with our LwM2M server peer, with its cid up and an
// update package served by python3's http.server: what the update object's
// and the update commands' tests drive.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/at_terminal.h"
#include "bench/firmware_bench.h"
#include "clients/commands/http_fixture.h"
#include "e2e/peers/lwm2m_server/lwm2m_server.h"
#include "lwm2m/agent/agent_bench.h"
#include "lwm2m/agent/context/shared_details.h"
#include "lwm2m/core/startup/lwm2m_startup.h"
#include "platform/devinfo/devinfo_board.h"
#include "tools/fota_pkg/fota_pkg.h"

namespace firmware_agent_test {

using namespace std::chrono_literals;

// A package the check passes on a fresh module.
inline std::string package(size_t payload) {
    fota_pkg_tool::Entry e;
    e.partition = 12;
    e.check_source = true;
    e.payload.resize(payload);
    for (size_t i = 0; i < payload; i++) e.payload[i] = uint8_t(i * 13 + 1);
    fota_pkg_tool::Entry items;
    items.partition = 1;
    items.agent_type = 3;
    items.check_source = true;
    const std::vector<uint8_t> p = fota_pkg_tool::build({e, items});
    return std::string(p.begin(), p.end());
}

class FirmwareAgent : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_TRUE(at_terminals_bind_mem());
        ASSERT_TRUE(server.start());
        carrier_files(fw, server.port(), maker ? "[GENERAL]\nOPERATOR=ZAVEL\n" : "");
        ASSERT_TRUE(fw.boot());
        ASSERT_TRUE(fw.wait_for_main_loop());
        // The agent's cid carries the download.
        ASSERT_TRUE(term.send("AT#SGACT=1,1\r"));
        ASSERT_TRUE(term.expect("OK\r\n", 10s)) << term.pending();
        ASSERT_TRUE(http_test::HttpAt::view_becomes(1, 1));
        const std::string dir = fw.root() + "/www";
        std::filesystem::create_directories(dir);
        std::ofstream(dir + "/pkg.bin", std::ios::binary) << package(200000);
        www_port = net_test::free_port();
        www = std::make_unique<net_test::Peer>(std::vector<std::string>{"python3", "-m", "http.server",
                                                                        "--bind", "127.0.0.1", "--directory",
                                                                        dir, std::to_string(www_port)});
        ASSERT_TRUE(net_test::wait_tcp(www_port, 10s));
    }
    void TearDown() override { zavel_lwm2m_main_stop_agents(10000); }
    lwm2m_peer::Response send(uint8_t method, const std::string &path, const std::string &text = "") {
        return server.request(lwm2m_peer::text_request(method, path, text), 5s);
    }
    // The agent registered (its location known); false on time-out.
    bool registered() {
        // The maker's customization names its client after the module's TID.
        if (maker &&
            !(devinfo::item_set(1, std::vector<uint8_t>{4}) &&
              devinfo::item_set(11, std::vector<uint8_t>{0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE}) &&
              devinfo::item_set(3, std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8})))
            return false;
        start_agent(fw);
        // The module is customized for this carrier (its rings are its own).
        if (!maker) zavel_lwm2m_init_set_global_carrier("VZW");
        auto reg =
            server.wait_for([](const lwm2m_peer::Message &m) { return m.path == "/rd" && m.code == 2; }, 15s);
        if (!reg) return false;
        registration = reg->text();
        auto end = std::chrono::steady_clock::now() + 5s;
        while (server.location().empty() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(5ms);
        return !server.location().empty();
    }
    std::string package_uri() const { return "http://127.0.0.1:" + std::to_string(www_port) + "/pkg.bin"; }
    // The States read until `last` came (each change once), or the time-out.
    std::vector<std::string> states_until(const std::string &last, std::chrono::seconds limit) {
        std::vector<std::string> seen;
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end && (seen.empty() || seen.back() != last)) {
            lwm2m_peer::Response r = send(1, "/5/0/3");
            if (r.ok && r.code == 0x45 && (seen.empty() || seen.back() != r.text())) seen.push_back(r.text());
            std::this_thread::sleep_for(20ms);
        }
        return seen;
    }

    bool maker = false;  // the maker's customization (mode 3)
    lwm2m_peer::Server server;
    FirmwareBench fw;
    AtTerminal term{1};
    std::string registration;
    uint16_t www_port = 0;
    std::unique_ptr<net_test::Peer> www;
};

}  // namespace firmware_agent_test
