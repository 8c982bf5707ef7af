#pragma once

// Shared by the PDP, socket and AT socket tests: peers on loopback started
// and ended by the test itself (by pid), free ports, and a recorder of PDP
// events.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ovra/ovra_pdp.h"
#include "bench/spawn.h"

namespace net_test {

// A port nobody listens on right now (type SOCK_STREAM or SOCK_DGRAM).
inline uint16_t free_port(int type = SOCK_STREAM) {
    int s = socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t l = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &l);
    close(s);
    return ntohs(a.sin_port);
}

// A program run for the test; ended by its pid when the object goes.
class Peer {
   public:
    explicit Peer(std::vector<std::string> argv) { pid_ = spawn_program(argv); }
    ~Peer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;
    pid_t pid() const { return pid_; }

   private:
    pid_t pid_ = -1;
};

// Waits until a TCP port on 127.0.0.1 accepts.
inline bool wait_tcp(uint16_t port, std::chrono::milliseconds t = std::chrono::seconds(5)) {
    auto end = std::chrono::steady_clock::now() + t;
    while (std::chrono::steady_clock::now() < end) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        close(s);
        if (ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// PDP events of one handle, in order.
struct PdpEvents {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<uint32_t, uint8_t>> seen;

    static void cb(OVRA_PDP_HANDLE, uint32_t ev, uint8_t cid, void *user) {
        auto *self = static_cast<PdpEvents *>(user);
        std::lock_guard lk(self->m);
        self->seen.emplace_back(ev, cid);
        self->cv.notify_all();
    }
    bool wait(uint32_t ev, uint8_t cid, std::chrono::milliseconds t = std::chrono::seconds(5)) {
        std::unique_lock lk(m);
        return cv.wait_for(lk, t, [&] {
            for (auto &e : seen)
                if (e.first == ev && e.second == cid) return true;
            return false;
        });
    }
    void clear() {
        std::lock_guard lk(m);
        seen.clear();
    }
    size_t count(uint32_t ev) {
        std::lock_guard lk(m);
        size_t n = 0;
        for (auto &e : seen) n += e.first == ev;
        return n;
    }
};

}  // namespace net_test
