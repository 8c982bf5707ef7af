#pragma once

// The maker's agent on the booted firmware, managed by our LwM2M server
// peer, and an AT terminal on port 1 to drive it with #LWM2M commands.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "bench/at_terminal.h"
#include "bench/firmware_bench.h"
#include "e2e/peers/lwm2m_server/lwm2m_server.h"

using namespace std::chrono_literals;

// The maker's agent files: its INI and its server, the peer.
inline void maker_files(FirmwareBench &fw, uint16_t port) {
    fw.put_file("lwm2m/ZVL/lwm2m_ZVL.ini",
                "[GENERAL]\nAPN_CID=1\n"
                "[SECURITY_OBJECT]\nBOOT_SHORT_SERVER_ID=101\n"
                "[SERVER_OBJECT]\nDM_LIFETIME=30\nDM_BINDING_MODE=U\n");
    fw.put_file("lwm2m/ZVL/0_0_STS", "0_0=coap://127.0.0.1:" + std::to_string(port) + "\n1_0=0\n");
}

class MakerAgent : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_TRUE(server.start());
        ASSERT_TRUE(at_terminals_bind_mem());
        maker_files(fw, server.port());
        ASSERT_TRUE(fw.boot());
        ASSERT_TRUE(fw.wait_for_main_loop());
        term.emplace(1);
        ASSERT_NE(ask("ATE0").find("OK"), std::string::npos);
        ASSERT_EQ(ask("AT+CMEE=1"), "\r\nOK\r\n");
    }
    // Sends a line and returns what came up to its final result.
    std::string ask(const std::string &line, std::chrono::milliseconds t = 10s) {
        term->read_all(10ms, 50ms);
        if (!term->send(line + "\r")) return "";
        std::string got;
        auto end = std::chrono::steady_clock::now() + t;
        while (std::chrono::steady_clock::now() < end) {
            got += term->read_all(20ms, 100ms);
            if (final_result(got)) break;
        }
        return got;
    }
    // Asks #LWM2MSTAT until it answers `line` (the agent's state settles).
    bool stat_becomes(const std::string &line, std::chrono::milliseconds t = 15s) {
        auto end = std::chrono::steady_clock::now() + t;
        while (std::chrono::steady_clock::now() < end)
            if (ask("AT#LWM2MSTAT") == "\r\n" + line + "\r\n\r\nOK\r\n") return true;
        return false;
    }
    static bool final_result(const std::string &s) {
        auto ends = [&](const std::string &tail) {
            return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
        };
        if (ends("\r\nOK\r\n") || s == "OK\r\n" || ends("ERROR\r\n")) return true;
        const size_t cme = s.rfind("+CME ERROR: ");
        return cme != std::string::npos && ends("\r\n") && s.find("\r\n", cme) == s.size() - 2;
    }
    lwm2m_peer::Server server;
    FirmwareBench fw;
    std::optional<AtTerminal> term;
};
