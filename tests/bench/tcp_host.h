#pragma once
// A host on a loopback tcp endpoint of the real firmware program (--uart1
// tcp:127.0.0.1:PORT): connects, types lines and collects the answers.
#include <chrono>
#include <string>

// A loopback port that was free a moment ago.
int tcp_free_port();

class TcpHost {
   public:
    TcpHost() = default;
    ~TcpHost();
    TcpHost(const TcpHost &) = delete;
    TcpHost &operator=(const TcpHost &) = delete;

    // Retries until the firmware listens or the time is up.
    bool connect_to(int port, std::chrono::milliseconds timeout);
    // Sends the bytes as they stand and waits for nothing.
    void type(const std::string &bytes);
    // Sends line + "\r" and collects the answer until `want` or the time-out.
    std::string ask(const std::string &line, const std::string &want,
                    std::chrono::milliseconds timeout = std::chrono::seconds(5));

   private:
    int fd_ = -1;
};
