/*
 * Plays the host end of a TCP connection to the firmware on the loopback address. connect_to
 * retries until something listens and leaves the socket in fd_, which type and ask then use, so it
 * must succeed first. ask sends one line and gathers the answer until the wanted text shows up.
 */
#include "bench/tcp_host.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

using namespace std::chrono_literals;

int tcp_free_port() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    // sin_port stays 0, which makes bind choose an unused port; getsockname then tells which one.
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(s);
    return port;
}

TcpHost::~TcpHost() {
    if (fd_ >= 0) close(fd_);
}

bool TcpHost::connect_to(int port, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) return true;
        close(fd_);
        // Each try needs a new socket, and the reset keeps the destructor from closing a
        // descriptor that is already closed.
        fd_ = -1;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

void TcpHost::type(const std::string &bytes) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // would end the test process.
    if (send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) {
        // A firmware that went away shows in the next answer.
    }
}

std::string TcpHost::ask(const std::string &line, const std::string &want,
                         std::chrono::milliseconds timeout) {
    std::string text = line + "\r";
    if (send(fd_, text.data(), text.size(), MSG_NOSIGNAL) < 0) return "";
    std::string got;
    auto end = std::chrono::steady_clock::now() + timeout;
    // Each recv gives up after 20 ms, so a silent peer cannot hold the loop far past its deadline.
    timeval tv{0, 20000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    while (got.find(want) == std::string::npos && std::chrono::steady_clock::now() < end) {
        char buf[512];
        ssize_t n = recv(fd_, buf, sizeof buf, 0);
        if (n > 0) got.append(buf, static_cast<size_t>(n));
    }
    // On a time-out this is whatever arrived, so the caller has to check for the wanted text
    // itself.
    return got;
}
