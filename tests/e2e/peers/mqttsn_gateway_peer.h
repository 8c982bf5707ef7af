#pragma once

// The MQTT-SN gateway peer (mqttsn_gateway.py) started by a test on free
// loopback ports in front of a test broker, with predefined topic 300 =
// "sn/pre"; its control channel takes one command a line.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "clients/mqtt_test_support.h"

namespace mqttsn_test {

using namespace std::chrono_literals;
using mqtt_test::Child;

// The gateway peer, ended by its pid; its control channel answers a line a command.
class GatewayPeer {
   public:
    // `predefined`: "ID=topic" entries besides 300 = "sn/pre".
    GatewayPeer(uint16_t broker, const std::string &log, const std::vector<std::string> &predefined = {}) {
        port = net_test::free_port(SOCK_DGRAM);
        control = net_test::free_port();
        std::vector<std::string> argv{
            "/usr/bin/python3", std::string(SOURCE_ROOT) + "/tests/e2e/peers/mqttsn_gateway.py",
            "--port",           std::to_string(port),
            "--control",        std::to_string(control),
            "--broker",         std::to_string(broker),
            "--predefined",     "300=sn/pre"};
        for (const auto &p : predefined) {
            argv.push_back("--predefined");
            argv.push_back(p);
        }
        proc_ = std::make_unique<Child>(argv, log);
        ready_ = net_test::wait_tcp(control, 10s);
    }
    bool ready() const { return ready_; }
    std::string command(const std::string &line) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(control);
        inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        std::string out;
        if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
            std::string l = line + "\n";
            (void)!write(fd, l.data(), l.size());
            char buf[65536];
            ssize_t n;
            while ((n = read(fd, buf, sizeof buf)) > 0) {
                out.append(buf, size_t(n));
                if (out.back() == '\n') break;
            }
        }
        close(fd);
        return out;
    }
    uint16_t port = 0, control = 0;

   private:
    std::unique_ptr<Child> proc_;
    bool ready_ = false;
};

}  // namespace mqttsn_test
