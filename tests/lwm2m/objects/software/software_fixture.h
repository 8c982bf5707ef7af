#pragma once

// The maker's customization (mode 3) on a carrier agent of the booted
// firmware, registered with our LwM2M server, its cid up, and an
// application package served over https by openssl s_server -WWW with a
// certificate of a test CA that the module holds under its CA file's name:
// what the Software Update object's tests drive.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../../security/ssl_test_support.h"
#include "bench/at_terminal.h"
#include "clients/commands/http_fixture.h"
#include "lwm2m/objects/object_server_fixture.h"
#include "lwm2m/objects/software/software_package.h"

namespace software_test {

using namespace std::chrono_literals;

class SoftwareUpdate : public objects_test::ObjectServer {
   protected:
    void SetUp() override {
        ASSERT_TRUE(at_terminals_bind_mem());
        start(3);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(term.send("AT#SGACT=1,1\r"));
        ASSERT_TRUE(term.expect("OK\r\n", 10s)) << term.pending();
        ASSERT_TRUE(http_test::HttpAt::view_becomes(1, 1));
        pki = std::make_unique<ssl_test::Pki>(fw.root());
        ASSERT_TRUE(pki->leaf("lh", "localhost", "DNS:localhost"));
        std::filesystem::create_directories(std::filesystem::path(fw.host_path(kCaFile)).parent_path());
        std::filesystem::copy_file(pki->path("ca.der"), fw.host_path(kCaFile),
                                   std::filesystem::copy_options::overwrite_existing);
        www = fw.root() + "/www";
        std::filesystem::create_directories(www);
        https = serve("lh");
        ASSERT_TRUE(https->ready());
    }
    std::unique_ptr<ssl_test::SServer> serve(const std::string &leaf) {
        return std::make_unique<ssl_test::SServer>(
            fw.root(),
            std::vector<std::string>{"-WWW", "-cert", pki->path(leaf + ".pem"), "-key",
                                     pki->path(leaf + ".key")},
            false, www);
    }
    std::string base(uint16_t port) const { return "https://localhost:" + std::to_string(port) + "/"; }
    // State and result read until they are the wanted pair, or the time-out.
    bool reaches(const std::string &state, const std::string &result, std::chrono::seconds limit = 60s) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (text("/9/0/7") == state && text("/9/0/9") == result) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
    // The URI written, the object back in INITIAL (its URC) with that result.
    bool fails_with(const std::string &uri, const std::string &result) {
        if (write_text("/9/0/3", uri).code != 0x44) return false;
        return term.expect("#LWM2MINFO: \"SWMGM\",\"INITIAL\"", 60s) && text("/9/0/7") == "0" &&
               text("/9/0/9") == result;
    }
    std::string why() {
        return "state " + text("/9/0/7") + " result " + text("/9/0/9") + "\n" + agent_lines(fw);
    }

    AtTerminal term{1};
    std::unique_ptr<ssl_test::Pki> pki;
    std::unique_ptr<ssl_test::SServer> https;
    std::string www;
    Package package;
};

}  // namespace software_test
