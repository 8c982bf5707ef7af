#pragma once

// chronyd as an NTP server on a free loopback port, with an optional key
// file, for the NTP tests. Started in the foreground (-d) in the test's own
// directory and ended by its pid.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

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
        pid_ = fork();
        if (pid_ == 0) {
            std::string log = dir + "/chronyd.log";
            freopen(log.c_str(), "w", stderr);
            freopen(log.c_str(), "a", stdout);
            execlp("chronyd", "chronyd", "-d", "-x", "-u", "root", "-f", conf.c_str(), (char *)nullptr);
            _exit(127);
        }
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
    pid_t pid() const { return pid_; }

   private:
    uint16_t port_;
    pid_t pid_ = -1;
};
