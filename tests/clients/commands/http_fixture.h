/*
 * Drives the firmware through an AT terminal and checks the HTTP traffic from the other side,
 * through the files the peer writes for each request. A test calls boot() first, then peer_up(),
 * then profile(), because profile() puts into its command the port that peer_up() chose. After
 * that, cmd() or receive() starts a transfer and request() or requests() shows what arrived. The
 * firmware, terminal and peer are members, so each test has its own set.
 */
#pragma once

// Boots the firmware on the test bench with cid 1 up through #SGACT and runs
// the recording HTTP peer (tests/e2e/peers/http_peer.py) on a free port.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "../../net/net_test_support.h"
#include "bench/at_terminal.h"
#include "bench/firmware_bench.h"
#include "net/pdp/atpdp_utils.h"

namespace http_test {

using namespace std::chrono_literals;

// Binary mode keeps the bytes as they are, line ends included. A file that cannot be opened gives
// an empty string, the same as an empty file.
inline std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

class HttpAt : public ::testing::Test {
   public:
    // Pass false to start with no context active. CMEE=1 gives numeric errors, the "+CME ERROR: N"
    // form that receive() reports.
    void boot(bool with_context = true) {
        ASSERT_TRUE(at_terminals_bind_mem());
        ASSERT_TRUE(fw.boot());
        ASSERT_TRUE(fw.wait_for_main_loop());
        cmd("AT+CMEE=1\r", "OK\r\n");
        if (with_context) context_up(1);
    }
    void context_up(uint8_t cid) {
        cmd("AT#SGACT=" + std::to_string(cid) + ",1\r", "OK\r\n");
        ASSERT_TRUE(view_becomes(cid, 1)) << "cid " << int(cid) << " not seen active";
    }
    // Polls for up to 10 s until the view holds the wanted status, so it can await a context going
    // down as well as up. The pointer is read only when the call returned 1 and set it.
    static bool view_becomes(uint8_t cid, uint8_t status) {
        auto until = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < until) {
            uint8_t *s = nullptr;
            if (atpdp_utils_sgact_get_var(ATPDP_VAR_STATUS, cid, &s) == 1 && s && *s == status) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    void peer_up() {
        port = net_test::free_port();
        log_dir = fw.root() + "/peer";
        peer = std::make_unique<net_test::Peer>(
            std::vector<std::string>{"/usr/bin/python3", SOURCE_ROOT "/tests/e2e/peers/http_peer.py",
                                     "--port", std::to_string(port), "--log", log_dir});
        // The process needs time to start listening; without this wait the first request could be
        // refused.
        ASSERT_TRUE(net_test::wait_tcp(port, 10s));
    }
    // Profile 0 (or `id`) on the peer with the given extra settings (",1,\"u\",\"p\"").
    void profile(int id, const std::string &rest = "", const std::string &host = "127.0.0.1") {
        cmd("AT#HTTPCFG=" + std::to_string(id) + ",\"" + host + "\"," + std::to_string(port) + rest + "\r",
            "OK\r\n");
    }
    // Unlike a failed send, a wrong answer does not end the function early, but neither stops the
    // calling test.
    void cmd(const std::string &line, const std::string &answer, std::chrono::milliseconds t = 10s) {
        ASSERT_TRUE(term.send(line));
        EXPECT_TRUE(term.expect(answer, t)) << line << " got: " << term.pending();
    }
    // The n-th request the peer recorded (1 first), waiting for it.
    std::string request(int n, std::chrono::milliseconds t = 10s) {
        std::string path = log_dir + "/req_" + std::to_string(n) + ".txt";
        auto until = std::chrono::steady_clock::now() + t;
        while (std::chrono::steady_clock::now() < until) {
            if (std::filesystem::exists(path)) return slurp(path);
            std::this_thread::sleep_for(10ms);
        }
        // An empty string means the request did not come in time.
        return {};
    }
    // Counts upward from req_1 and stops at the first gap, so files 1, 2 and 4 give 2. It does not
    // wait for requests still on their way.
    int requests() const {
        int n = 0;
        while (std::filesystem::exists(log_dir + "/req_" + std::to_string(n + 1) + ".txt")) n++;
        return n;
    }
    // Sends a receive command; returns what came after its prompt ("\r\n<<<"
    // for #HTTPRCV, nothing for #HTTPRCVOTA) and before the final result,
    // which goes to `final` ("OK", "+CME ERROR: N" or "timeout").
    std::string receive(const std::string &line, std::string &final, const std::string &prompt = "\r\n<<<",
                        std::chrono::milliseconds t = 15s) {
        final = "timeout";
        EXPECT_TRUE(term.send(line));
        if (!prompt.empty() && !term.expect(prompt, t)) {
            ADD_FAILURE() << line << " no prompt, got: " << term.pending();
            return {};
        }
        auto until = std::chrono::steady_clock::now() + t;
        while (std::chrono::steady_clock::now() < until) {
            // pending() only looks at the output, so each round searches again from the end of the
            // prompt.
            std::string p = term.pending();
            size_t ok = p.find("\r\nOK\r\n");
            size_t cme = p.find("\r\n+CME ERROR: ");
            // The error counts only once its line end has arrived, otherwise a number could be cut
            // short. The search starts at cme + 2 to pass the line end in front of the error.
            size_t cme_end = cme == std::string::npos ? cme : p.find("\r\n", cme + 2);
            // When both results are present, the earlier one ends this command.
            if (ok != std::string::npos && (cme == std::string::npos || ok < cme)) {
                final = "OK";
                // Takes the output up to and including the result, so the next command does not
                // find it again.
                term.expect("\r\nOK\r\n", 1s);
                return p.substr(0, ok);
            }
            if (cme_end != std::string::npos) {
                // For "ab\r\n+CME ERROR: 30011\r\n", cme is 2 and cme_end is 21, so 17 characters
                // from position 4 give "+CME ERROR: 30011" and the returned output is "ab".
                final = p.substr(cme + 2, cme_end - cme - 2);
                term.expect(final + "\r\n", 1s);
                return p.substr(0, cme);
            }
            std::this_thread::sleep_for(5ms);
        }
        // Here final is still "timeout", and the caller gets whatever came so far.
        return term.pending();
    }

    // Declared first and so destroyed last: the peer, whose log folder lies under the bench's
    // root, goes before it.
    FirmwareBench fw;
    AtTerminal term{1};
    uint16_t port = 0;
    std::string log_dir;
    std::unique_ptr<net_test::Peer> peer;
};

}  // namespace http_test
