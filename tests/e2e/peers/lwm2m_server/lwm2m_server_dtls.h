#pragma once

// The server side of one DTLS 1.2 PSK session for the test LwM2M server:
// wolfSSL fed from datagrams the server's thread reads, its records sent to
// the client's address. Owner: tests/e2e/peers/lwm2m_server.

#include <netinet/in.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace lwm2m_peer {

class DtlsSession {
   public:
    DtlsSession(int fd, const sockaddr_in &peer, const std::string &identity,
                const std::vector<uint8_t> &key);
    ~DtlsSession();
    DtlsSession(const DtlsSession &) = delete;
    DtlsSession &operator=(const DtlsSession &) = delete;

    enum class Step { more, plain, failed };
    // Feeds one record datagram. `plain` when an application datagram came
    // out (in *out); `failed` when the handshake broke.
    Step feed(const uint8_t *data, size_t length, std::vector<uint8_t> *out);
    bool established() const { return established_; }
    // True when the client's handshake resumed a session of the server's cache.
    bool resumed() const;
    bool send(const uint8_t *data, size_t length);
    const sockaddr_in &peer() const { return peer_; }

    // wolfSSL's I/O and PSK callbacks reach these.
    int io_recv(char *buffer, int size);
    int io_send(const char *buffer, int size);
    unsigned psk(const char *identity, unsigned char *key, unsigned max) const;

   private:
    int fd_;
    sockaddr_in peer_;
    std::string identity_;
    std::vector<uint8_t> key_;
    std::vector<uint8_t> inbox_;
    bool has_inbox_ = false;
    bool established_ = false;
    void *ssl_ = nullptr;
};

}  // namespace lwm2m_peer
