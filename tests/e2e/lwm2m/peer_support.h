#pragma once

// Helpers of the LwM2M peer tests: a scripted client (a UDP socket that sends
// literal datagrams and reads what comes back) and a spawned peer program
// whose standard input and output the test holds.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "bench/spawn.h"

namespace lwm2m_peer_test {

using Bytes = std::vector<uint8_t>;

inline Bytes operator+(Bytes a, const std::string &text) {
    a.insert(a.end(), text.begin(), text.end());
    return a;
}

inline Bytes operator+(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A UDP socket bound to a free port of 127.0.0.1.
inline int bound_udp_socket() {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    return fd;
}

inline uint16_t udp_port_of(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    return ntohs(a.sin_port);
}

// A port that was free a moment ago, for a peer that binds it itself.
inline uint16_t free_udp_port() {
    int fd = bound_udp_socket();
    uint16_t port = udp_port_of(fd);
    close(fd);
    return port;
}

struct ScriptedClient {
    int fd = bound_udp_socket();
    uint16_t last_port = 0;

    ~ScriptedClient() { close(fd); }

    void send(uint16_t port, const Bytes &datagram) const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    }
    // The next datagram within `ms`, its source port in last_port.
    std::optional<Bytes> receive(int ms = 3000) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return std::nullopt;
        Bytes b(2048);
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = recvfrom(fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr *>(&from), &len);
        if (n < 0) return std::nullopt;
        b.resize(size_t(n));
        last_port = ntohs(from.sin_port);
        return b;
    }
};

inline uint16_t client_port(const ScriptedClient &client) {
    return udp_port_of(client.fd);
}

// A peer program with a pipe on each of standard input and output.
struct PeerProcess {
    pid_t pid = -1;
    int to_child = -1, from_child = -1;
    std::string pending;

    bool start(const std::vector<std::string> &argv, const std::string &cwd = "") {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return false;
        SpawnIo io;
        io.stdin_fd = in[0];
        io.stdout_fd = out[1];
        io.cwd = cwd;
        pid = spawn_program(argv, io);
        close(in[0]);
        close(out[1]);
        to_child = in[1];
        from_child = out[0];
        return pid > 0;
    }
    ~PeerProcess() {
        if (to_child >= 0) close(to_child);
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (from_child >= 0) close(from_child);
    }
    void send_line(const std::string &line) const {
        std::string l = line + "\n";
        (void)!write(to_child, l.data(), l.size());
    }
    // The next line that starts with `prefix`, skipping others; nullopt at
    // the deadline or the end of the output.
    std::optional<std::string> line_starting(const std::string &prefix, int ms = 10000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            size_t nl;
            while ((nl = pending.find('\n')) != std::string::npos) {
                std::string line = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                if (line.compare(0, prefix.size(), prefix) == 0) return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // At least one look, so that 0 ms reads what is there already.
            pollfd p{from_child, POLLIN, 0};
            if (poll(&p, 1, left.count() > 0 ? int(left.count()) : 0) <= 0) return std::nullopt;
            char buf[4096];
            ssize_t n = read(from_child, buf, sizeof buf);
            if (n <= 0) return std::nullopt;
            pending.append(buf, size_t(n));
        }
    }
    // Every line up to and including the one that is `last`.
    std::vector<std::string> lines_until(const std::string &last, int ms = 10000) {
        std::vector<std::string> out;
        while (auto l = line_starting("", ms)) {
            out.push_back(*l);
            if (*l == last || l->compare(0, 6, "error ") == 0) break;
        }
        return out;
    }
};

// The third-party LwM2M server (the locked npm tree and its script) on a free
// port of its own, once it listens; "" or why it could not start.
inline std::string start_node_server(PeerProcess &node, uint16_t &port) {
    const std::string dir = std::string(SOURCE_ROOT) + "/tests/e2e/peers/lwm2m_node";
    if (access((dir + "/node_modules/lwm2m-node-lib/package.json").c_str(), R_OK) != 0)
        return "scripts/deps installs the node peer";
    port = free_udp_port();
    if (!node.start({"node", "--no-warnings", "lwm2m_node_server.js", std::to_string(port)}, dir))
        return "cannot start node";
    if (node.line_starting("listening", 30000).value_or("") != "listening " + std::to_string(port))
        return "the node peer does not listen";
    return "";
}

// A registration as a client sends it: CON POST /rd, mid 0x1234, token 0xAB,
// Content-Format 40, the query ep=dev1&lt=20&b=U&lwm2m=1.0 and two links.
inline Bytes registration_datagram() {
    return Bytes{0x41, 0x02, 0x12, 0x34, 0xAB, 0xB2, 'r', 'd', 0x11, 40, 0x37} + "ep=dev1" + Bytes{0x05} +
           "lt=20" + Bytes{0x03} + "b=U" + Bytes{0x09} + "lwm2m=1.0" + Bytes{0xFF} + "</1/0>,</3/0>";
}

}  // namespace lwm2m_peer_test
