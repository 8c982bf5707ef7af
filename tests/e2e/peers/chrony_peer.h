#pragma once

// chronyd as an NTP server on a free loopback port, with an optional key
// file, for the NTP tests. Started in the foreground (-d) in the test's own
// directory and ended by its pid.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include "bench/spawn.h"

class ChronyPeer {
   public:
    // dir: a directory of the test's own; keys: the key file's text or "".
    ChronyPeer(const std::string &dir, uint16_t port, const std::string &keys = "") : port_(port) {
        std::string conf = dir + "/chrony.conf";
        std::ofstream c(conf);
        c << "port " << port << "\nbindaddress 127.0.0.1\nlocal stratum 10\nallow 127.0.0.1\ncmdport 0\n"
          << "pidfile " << dir << "/chronyd.pid\ndriftfile " << dir << "/chrony.drift\n";
        if (!keys.empty()) {
            std::ofstream k(dir + "/chrony.keys");
            k << keys;
            c << "keyfile " << dir << "/chrony.keys\n";
        }
        c.close();
        pid_ = spawn_program({"chronyd", "-d", "-x", "-u", "root", "-f", conf},
                             SpawnIo::to_file(dir + "/chronyd.log"));
    }
    ~ChronyPeer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    ChronyPeer(const ChronyPeer &) = delete;
    ChronyPeer &operator=(const ChronyPeer &) = delete;
    uint16_t port() const { return port_; }
    // Sends plain client requests from a host socket until chronyd answers.
    bool wait_ready(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port_);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        auto end = std::chrono::steady_clock::now() + timeout;
        bool ok = false;
        while (!ok && std::chrono::steady_clock::now() < end) {
            uint8_t req[48] = {0xE3, 0, 8}, rep[256];
            req[47] = 1;
            sendto(s, req, sizeof req, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
            pollfd p{s, POLLIN, 0};
            ok = poll(&p, 1, 100) > 0 && recv(s, rep, sizeof rep, 0) >= 48;
        }
        close(s);
        return ok;
    }
    pid_t pid() const { return pid_; }

   private:
    uint16_t port_;
    pid_t pid_ = -1;
};
