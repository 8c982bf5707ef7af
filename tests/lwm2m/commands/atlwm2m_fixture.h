#pragma once

// The maker's agent on the booted firmware, managed by our LwM2M server
// peer, and an AT port to drive it with #LWM2M commands.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "bench/at_terminal.h"
#include "bench/firmware_bench.h"
#include "e2e/peers/lwm2m_server/lwm2m_server.h"
#include "lwm2m/agent/spine/agent_primitives.h"

using namespace std::chrono_literals;

// The maker's agent files: its INI and its server, the peer.
inline void maker_files(FirmwareBench &fw, uint16_t port, const std::string &general = "") {
    fw.put_file("lwm2m/ZVL/lwm2m_ZVL.ini", "[GENERAL]\nAPN_CID=1\n" + general +
                                               "[SECURITY_OBJECT]\nBOOT_SHORT_SERVER_ID=101\n"
                                               "[SERVER_OBJECT]\nDM_LIFETIME=30\nDM_BINDING_MODE=U\n");
    fw.put_file("lwm2m/ZVL/0_0_STS", "0_0=coap://127.0.0.1:" + std::to_string(port) + "\n1_0=0\n");
}

inline std::string read_host_file(const std::string &path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The agent's lines of the diagnostic log, for a failure's message.
inline std::string agent_log(const FirmwareBench &fw) {
    std::string out, log = fw.diag_log();
    for (size_t p = log.find("TC_LWM2M"); p != std::string::npos; p = log.find("TC_LWM2M", p + 1))
        out += log.substr(p, log.find('\n', p) - p) + "\n";
    return out;
}

// One AT port of the booted firmware, echo off.
class AtPort {
   public:
    explicit AtPort(int port) : term_(port) { ask("ATE0"); }
    // Sends a line and returns what came up to its final result.
    std::string ask(const std::string &line, std::chrono::milliseconds t = 10s) {
        term_.read_all(10ms, 50ms);
        if (!term_.send(line + "\r")) return "";
        std::string got;
        auto end = std::chrono::steady_clock::now() + t;
        while (std::chrono::steady_clock::now() < end) {
            got += term_.read_all(20ms, 100ms);
            if (final_result(got)) break;
        }
        return got;
    }
    // Asks #LWM2MSTAT until it answers `line` (the agent's state settles).
    bool stat_becomes(const std::string &line, std::chrono::milliseconds t = 15s) {
        auto end = std::chrono::steady_clock::now() + t;
        std::string last;
        while (std::chrono::steady_clock::now() < end)
            if ((last = ask("AT#LWM2MSTAT")) == "\r\n" + line + "\r\n\r\nOK\r\n") return true;
        ADD_FAILURE() << "#LWM2MSTAT stays " << last;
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

    // The port itself, for text entry.
    AtTerminal &terminal() { return term_; }

   private:
    AtTerminal term_;
};

class MakerAgent : public ::testing::Test {
   protected:
    explicit MakerAgent(double time_scale = 1.0) : fw(FirmwareBench::Options{.time_scale = time_scale}) {}
    void SetUp() override {
        ASSERT_TRUE(server.start());
        ASSERT_TRUE(at_terminals_bind_mem());
        maker_files(fw, server.port());
        ASSERT_TRUE(fw.boot());
        ASSERT_TRUE(fw.wait_for_main_loop());
        // A request before the agent's queue exists is refused (+CME ERROR):
        // a host waits for the agent as the tests do.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (!zavel_lwm2m_primitive_is_ready(0) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_TRUE(zavel_lwm2m_primitive_is_ready(0)) << "the maker's agent never started";
        at.emplace(1);
        ASSERT_EQ(ask("AT+CMEE=1"), "\r\nOK\r\n");
    }
    std::string ask(const std::string &line, std::chrono::milliseconds t = 10s) { return at->ask(line, t); }
    bool stat_becomes(const std::string &line, std::chrono::milliseconds t = 15s) {
        return at->stat_becomes(line, t);
    }
    // A file of the flash file system, "" when absent.
    std::string file(const std::string &path) const { return read_host_file(fw.host_path(path)); }

    lwm2m_peer::Server server;
    FirmwareBench fw;
    std::optional<AtPort> at;
};
