#pragma once

// The real firmware program managed by the third-party LwM2M server (the
// locked npm tree and its script): the agent of one customization mode on a
// fresh --root, an AT port and the simulated modem's control port, and the
// server's commands as the test types them.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>

#include "bench/firmware_process.h"
#include "bench/tcp_host.h"
#include "e2e/lwm2m/peer_support.h"

namespace node_run {

using namespace std::chrono_literals;

// The agent of each customization mode: its carrier id, agent id and the
// OPERATOR line that names the mode.
struct ModeAgent {
    const char *carrier;
    int agent;
    const char *operator_name;
};
inline ModeAgent agent_of(int mode) {
    static const ModeAgent agents[] = {
        {"VZW", 1, "VZW"}, {"ATT", 2, "ATT"}, {"TMO", 4, "TMO"}, {"ZVL", 0, "ZAVEL"}, {"DCM", 3, "DOCOMO"}};
    return agents[mode];
}

// One request of the server and the whole answer it expects after
// "<command> " (a regular expression): "ok VALUE" for a read, "ok" for a
// write or execute, "error ..." for a refusal. An observation writes pmin 1
// and pmax 2 first, answers with its first notification and is cancelled.
struct Step {
    const char *command;  // read, write, execute, observe
    const char *path;
    const char *argument;  // the written value
    const char *answer;
};

class NodeRun : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_EQ(lwm2m_peer_test::start_node_server(node, port), "");
        char dir[] = "/tmp/lwm2m-node-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        base = dir;
        efs = base + "/root/efs";
        std::filesystem::create_directories(efs);
    }
    void TearDown() override {
        fw.reset();
        std::error_code ec;
        if (!base.empty()) std::filesystem::remove_all(base, ec);
    }

    void put(const std::string &path, const std::string &content) const {
        std::filesystem::create_directories(std::filesystem::path(efs + "/" + path).parent_path());
        std::ofstream(efs + "/" + path) << content;
    }
    // The files of the mode's agent with the server as its management server.
    void agent_files(int mode, const std::string &general = "") const {
        ModeAgent a = agent_of(mode);
        const std::string dir = std::string("lwm2m/") + a.carrier;
        put(dir + "/lwm2m_" + a.carrier + ".ini",
            "[GENERAL]\nAPN_CID=1\nAGENT_ID=" + std::to_string(a.agent) + "\nOPERATOR=" + a.operator_name +
                "\nEP_NAME=urn:imei:358476100000017\n" + general +
                "[SECURITY_OBJECT]\nBOOT_SHORT_SERVER_ID=101\n"
                "[SERVER_OBJECT]\nDM_LIFETIME=30\nDM_BINDING_MODE=U\n");
        put(dir + "/0_0_STS", "0_0=coap://127.0.0.1:" + std::to_string(port) + "\n1_0=0\n");
        // A carrier agent starts when the module's carrier names it.
        if (a.agent != 0) put("lwm2m/carrier", a.carrier);
    }
    // Starts the program (with the AT and modem-control ports).
    void boot() {
        const int uart = tcp_free_port(), ctl = tcp_free_port();
        ASSERT_GT(uart, 0);
        ASSERT_GT(ctl, 0);
        fw = std::make_unique<FirmwareProcess>(std::vector<std::string>{
            "--root", base + "/root", "--time-scale", "10", "--no-restart", "--uart1",
            "tcp:127.0.0.1:" + std::to_string(uart), "--modem-ctl", "tcp:127.0.0.1:" + std::to_string(ctl)});
        ASSERT_TRUE(at.connect_to(uart, 30s)) << fw->err();
        ASSERT_TRUE(control.connect_to(ctl, 30s)) << fw->err();
    }
    // Waits for the agent's registration: the endpoint and its links.
    void wait_registered() {
        auto line = node.line_starting("registered ", 60000);
        ASSERT_TRUE(line) << fw->log();
        std::smatch m;
        ASSERT_TRUE(std::regex_search(*line, m, std::regex("^registered (\\S+) .* links=(.*)$"))) << *line;
        ep = m[1];
        links = m[2];
    }
    // An AT command line on the program's port, answered with OK.
    std::string ask_at(const std::string &line) { return at.ask(line, "OK\r\n", 10s); }
    // The answer of the server's command, "<command> ok [VALUE]" or "<command> error ...".
    std::string command(const std::string &what, const std::string &path, const std::string &rest = "") {
        node.send_line(what + " " + ep + " " + path + (rest.empty() ? "" : " " + rest));
        return node.line_starting(what + " ", 20000).value_or("<no answer to " + what + " " + path + ">");
    }
    // Runs the steps in order.
    void run(const std::vector<Step> &steps) {
        for (const Step &s : steps) {
            const std::string what = s.command;
            SCOPED_TRACE(what + " " + s.path + " " + s.argument);
            if (what == "observe") {
                EXPECT_EQ(command("attributes", s.path, "pmin=1&pmax=2"), "attributes ok");
            }
            const std::string got = command(what, s.path, s.argument);
            EXPECT_TRUE(std::regex_match(got, std::regex(what + " " + s.answer))) << got;
            if (what == "observe") {
                EXPECT_EQ(command("cancel", s.path), "cancel ok");
            }
        }
    }

    lwm2m_peer_test::PeerProcess node;
    uint16_t port = 0;
    std::string base, efs, ep, links;
    std::unique_ptr<FirmwareProcess> fw;
    TcpHost at, control;
};

}  // namespace node_run
