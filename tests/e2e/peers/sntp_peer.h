#pragma once

// A small SNTP server on loopback for the NTP tests: answers each request as
// its script says (fixed time, silence, short or odd packets, wrong origin,
// kiss codes, LI 3, keyed replies with good or bad MACs, a forged sender
// first) and counts the requests. Runs on its own thread until destroyed.

#include <arpa/inet.h>
#include <mbedtls/md.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class SntpPeer {
   public:
    enum class Act {
        reply,         // a good reply
        silent,        // nothing
        length,        // a reply cut or padded to `length` bytes
        wrong_origin,  // origin stamp not the request's
        kiss,          // stratum 0 with refid `kiss`
        li3,           // not synchronised
        version,       // version field `value`
        mode,          // mode field `value`
        bad_mac,       // keyed reply with a damaged digest
        forged_first,  // the good reply from another port first, then from ours
        empty,         // an empty datagram
    };
    struct Step {
        Act act = Act::reply;
        int value = 0;
        size_t length = 48;
        const char *kiss = "RATE";
        int delay_ms = 0;
    };

    SntpPeer() {
        s_ = socket(AF_INET, SOCK_DGRAM, 0);
        other_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(s_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        bind(other_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t l = sizeof a;
        getsockname(s_, reinterpret_cast<sockaddr *>(&a), &l);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~SntpPeer() {
        stop_ = true;
        thread_.join();
        close(s_);
        close(other_);
    }
    uint16_t port() const { return port_; }

    // Steps for requests 1, 2, ...; after the last, `rest` for every request.
    void script(std::vector<Step> steps) { script(std::move(steps), Step()); }
    void script(std::vector<Step> steps, Step rest) {
        std::lock_guard g(m_);
        steps_ = std::move(steps);
        rest_ = rest;
    }
    // The server's transmit time (NTP seconds, fraction).
    void time(uint32_t ntp_seconds, uint32_t fraction = 0) {
        std::lock_guard g(m_);
        seconds_ = ntp_seconds;
        fraction_ = fraction;
    }
    // Keyed replies: MD5 (16) or SHA1 (20) digest of key + the 48 bytes.
    void key(uint32_t id, bool sha1, std::string key) {
        std::lock_guard g(m_);
        key_id_ = id;
        sha1_ = sha1;
        key_ = std::move(key);
    }
    int requests() const { return count_.load(); }
    std::vector<std::vector<uint8_t>> received() {
        std::lock_guard g(m_);
        return received_;
    }
    // Waits until n requests arrived.
    bool wait_requests(int n, std::chrono::milliseconds t = std::chrono::seconds(10)) const {
        auto end = std::chrono::steady_clock::now() + t;
        while (count_.load() < n)
            if (std::chrono::steady_clock::now() > end)
                return false;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return true;
    }
    // Replies sent so far.
    int replies() const { return replies_.load(); }

    static constexpr uint32_t kUnixToNtp = 2208988800u;

   private:
    void run() {
        while (!stop_) {
            pollfd p{s_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            uint8_t buf[2048];
            sockaddr_in from{};
            socklen_t fl = sizeof from;
            ssize_t n = recvfrom(s_, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &fl);
            if (n <= 0) continue;
            Step st;
            {
                std::lock_guard g(m_);
                received_.emplace_back(buf, buf + n);
                size_t i = size_t(count_.load());
                st = i < steps_.size() ? steps_[i] : rest_;
            }
            count_++;
            if (st.delay_ms) std::this_thread::sleep_for(std::chrono::milliseconds(st.delay_ms));
            answer(st, buf, size_t(n), from);
        }
    }

    void answer(const Step &st, const uint8_t *req, size_t n, const sockaddr_in &to) {
        if (st.act == Act::silent) return;
        std::vector<uint8_t> r(48, 0);
        uint32_t sec, frac;
        {
            std::lock_guard g(m_);
            sec = seconds_;
            frac = fraction_;
        }
        r[0] = uint8_t(0 << 6 | 4 << 3 | 4);
        r[1] = 2;
        memcpy(&r[12], "LOCL", 4);
        if (n >= 48) memcpy(&r[24], req + 40, 8);
        put32(&r[32], sec);
        put32(&r[40], sec);
        put32(&r[44], frac);
        switch (st.act) {
            case Act::wrong_origin:
                r[31] ^= 0x55;
                break;
            case Act::kiss:
                r[1] = 0;
                memcpy(&r[12], st.kiss, 4);
                break;
            case Act::li3:
                r[0] = uint8_t(3 << 6 | 4 << 3 | 4);
                break;
            case Act::version:
                r[0] = uint8_t(st.value << 3 | 4);
                break;
            case Act::mode:
                r[0] = uint8_t(4 << 3 | st.value);
                break;
            default:
                break;
        }
        {
            std::lock_guard g(m_);
            if (!key_.empty()) {
                uint8_t mac[20];
                const mbedtls_md_info_t *info =
                    mbedtls_md_info_from_type(sha1_ ? MBEDTLS_MD_SHA1 : MBEDTLS_MD_MD5);
                std::vector<uint8_t> in(key_.begin(), key_.end());
                in.insert(in.end(), r.begin(), r.begin() + 48);
                mbedtls_md(info, in.data(), in.size(), mac);
                uint8_t id[4];
                put32(id, key_id_);
                r.insert(r.end(), id, id + 4);
                r.insert(r.end(), mac, mac + mbedtls_md_get_size(info));
                if (st.act == Act::bad_mac) r.back() ^= 1;
            }
        }
        if (st.act == Act::length) r.resize(st.length, 0);
        if (st.act == Act::empty) r.clear();
        if (st.act == Act::forged_first)
            sendto(other_, r.data(), r.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
        sendto(s_, r.data(), r.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
        replies_++;
    }
    static void put32(uint8_t *p, uint32_t v) {
        p[0] = uint8_t(v >> 24);
        p[1] = uint8_t(v >> 16);
        p[2] = uint8_t(v >> 8);
        p[3] = uint8_t(v);
    }

    int s_ = -1, other_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> count_{0}, replies_{0};
    std::thread thread_;
    std::mutex m_;
    std::vector<Step> steps_;
    Step rest_;
    uint32_t seconds_ = 0, fraction_ = 0;
    uint32_t key_id_ = 0;
    bool sha1_ = false;
    std::string key_;
    std::vector<std::vector<uint8_t>> received_;
};
