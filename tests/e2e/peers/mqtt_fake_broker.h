#pragma once

// A broker that misbehaves on purpose, on a free loopback port: it answers
// CONNECT with a chosen CONNACK code, or accepts and then never answers a
// PINGREQ, or accepts and sends a server DISCONNECT, or sends bytes given
// by the test. Built on the firmware's own MQTT codec (one codec for both
// ends of the wire). One connection at a time; the thread ends with the object.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/mqtt/mqtt_codec.h"

class MqttFakeBroker {
   public:
    enum class Mode { connack_code, silent_pings, server_disconnect, raw_reply };

    MqttFakeBroker(Mode mode, uint8_t code = 0, std::string raw = {})
        : mode_(mode), code_(code), raw_(std::move(raw)) {
        listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listen_fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t l = sizeof a;
        getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&a), &l);
        port_ = ntohs(a.sin_port);
        listen(listen_fd_, 4);
        thread_ = std::thread([this] { serve(); });
    }
    ~MqttFakeBroker() {
        stop_ = true;
        thread_.join();
        close(listen_fd_);
    }
    uint16_t port() const { return port_; }
    int connects() const { return connects_; }
    int pings() const { return pings_; }
    // Packet types received, in order.
    std::vector<uint8_t> received() {
        std::lock_guard g(m_);
        return types_;
    }

   private:
    void serve() {
        while (!stop_) {
            pollfd p{listen_fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            int fd = accept(listen_fd_, nullptr, nullptr);
            if (fd < 0) continue;
            session(fd);
            close(fd);
        }
    }
    // Reads one packet; false when the peer went or the broker stops.
    bool read_packet(int fd, MqttFixedHeader *h, std::string *body) {
        std::string buf;
        for (;;) {
            MqttRc rc =
                mqtt_decode_fixed_header(reinterpret_cast<const uint8_t *>(buf.data()), buf.size(), h);
            if (rc == MqttRc::ok && buf.size() >= h->length + size_t{h->remaining}) break;
            if (rc != MqttRc::ok && rc != MqttRc::cont) return false;
            pollfd p{fd, POLLIN, 0};
            if (stop_) return false;
            if (poll(&p, 1, 50) <= 0) continue;
            char c[4096];
            ssize_t n = recv(fd, c, sizeof c, 0);
            if (n <= 0) return false;
            buf.append(c, size_t(n));
        }
        *body = buf.substr(h->length, h->remaining);
        std::lock_guard g(m_);
        types_.push_back(h->type);
        return true;
    }
    void send_bytes(int fd, const uint8_t *b, int n) {
        if (n > 0) ::send(fd, b, size_t(n), MSG_NOSIGNAL);
    }
    void session(int fd) {
        MqttFixedHeader h{};
        std::string body;
        if (!read_packet(fd, &h, &body) || h.type != MQTT_CONNECT) return;
        connects_++;
        const uint8_t level = body.size() > 6 ? uint8_t(body[6]) : 4;
        uint8_t out[64];
        if (mode_ == Mode::raw_reply) {
            ::send(fd, raw_.data(), raw_.size(), MSG_NOSIGNAL);
        } else {
            send_bytes(
                fd, out,
                mqtt_encode_connack(out, sizeof out, level, 0, mode_ == Mode::connack_code ? code_ : 0));
        }
        if (mode_ == Mode::connack_code && code_ != 0) {
            read_packet(fd, &h, &body);  // the client closes
            return;
        }
        if (mode_ == Mode::server_disconnect) {
            send_bytes(fd, out, mqtt_encode_disconnect_reason(out, sizeof out, level, 0x8B));
            shutdown(fd, SHUT_WR);
        }
        while (read_packet(fd, &h, &body)) {
            if (h.type == MQTT_PINGREQ) pings_++;  // never answered
            if (h.type == MQTT_DISCONNECT) break;
        }
    }

    Mode mode_;
    uint8_t code_;
    std::string raw_;
    int listen_fd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connects_{0}, pings_{0};
    std::mutex m_;
    std::vector<uint8_t> types_;
};
