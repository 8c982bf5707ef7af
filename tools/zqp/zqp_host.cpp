// Host side of a ZQP service session over tcp or a serial device.
#include "tools/zqp/zqp_host.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>
#include <arpa/inet.h>

#include <string.h>
#include <thread>

#include "fota/zqp/zqp_wire.h"

namespace zqp_host {

using namespace std::chrono;

line::~line() {
    if (fd_ >= 0) ::close(fd_);
}

bool line::open(const std::string &endpoint, milliseconds timeout, std::string *why) {
    auto fail = [&](const std::string &w) {
        if (why) *why = w;
        return false;
    };
    if (endpoint.rfind("tcp:", 0) == 0) {
        std::string rest = endpoint.substr(4), host = "127.0.0.1";
        size_t colon = rest.rfind(':');
        if (colon != std::string::npos) {
            host = rest.substr(0, colon);
            rest = rest.substr(colon + 1);
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(atoi(rest.c_str())));
        if (inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1 || a.sin_port == 0)
            return fail("bad endpoint " + endpoint);
        const auto end = steady_clock::now() + timeout;
        for (;;) {
            int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) return fail(strerror(errno));
            if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
                int one = 1;
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                fd_ = fd;
                return true;
            }
            int e = errno;
            ::close(fd);
            if (steady_clock::now() >= end) return fail(std::string("cannot connect: ") + strerror(e));
            std::this_thread::sleep_for(50ms);
        }
    }
    std::string path = endpoint.rfind("pty:", 0) == 0 ? endpoint.substr(4) : endpoint;
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return fail(path + ": " + strerror(errno));
    termios t{};
    if (tcgetattr(fd, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
    }
    fd_ = fd;
    return true;
}

bool line::write(const std::vector<uint8_t> &bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        ssize_t n = ::write(fd_, bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += size_t(n);
    }
    return true;
}

int line::read_byte(milliseconds timeout) {
    if (fd_ < 0) return -2;
    pollfd p{fd_, POLLIN, 0};
    int r = poll(&p, 1, int(timeout.count()));
    if (r == 0) return -1;
    uint8_t b = 0;
    ssize_t n = r > 0 ? ::read(fd_, &b, 1) : -1;
    if (n == 1) return b;
    ::close(fd_);
    fd_ = -1;
    return -2;
}

std::string line::read_quiet(milliseconds quiet) {
    std::string out;
    while (fd_ >= 0) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, int(quiet.count())) <= 0) break;
        char buf[512];
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0) {
            ::close(fd_);
            fd_ = -1;
            break;
        }
        out.append(buf, size_t(n));
    }
    return out;
}

bool step_result::ok() const {
    if (answers.empty()) return false;
    for (int a : answers)
        if (a != zqp::ANS_OK) return false;
    return true;
}

std::string answer_text(int answer) {
    if (answer == -1) return "none";
    if (answer == -2) return "closed";
    char t[4];
    snprintf(t, sizeof t, "%02X", answer);
    return t;
}

step_result session::send(const std::vector<std::vector<uint8_t>> &frames, step_result r) {
    for (const auto &f : frames) {
        if (!line_.write(f)) {
            r.answers.push_back(-2);
            return r;
        }
        r.answers.push_back(line_.read_byte(timeout_));
        if (r.answers.back() != zqp::ANS_OK) return r;
    }
    return r;
}

step_result session::sync() {
    step_result r;
    std::vector<uint8_t> s(zqp::SYNC_COUNT, zqp::SYNC_BYTE);
    if (!line_.write(s)) return {{-2}};
    r.answers.push_back(line_.read_byte(timeout_));
    return r;
}

step_result session::wait() {
    return {{line_.read_byte(timeout_)}};
}

step_result session::to_afs(bool on) {
    if (afs_ == on) return {{zqp::ANS_OK}};
    step_result r = send({on ? zqp::custom_frame(zqp::CST_AFS_ON) : zqp::custom_frame(zqp::AFS_END)});
    if (r.ok()) afs_ = on;
    return r;
}

step_result session::afs_on() {
    return to_afs(true);
}

step_result session::afs_end() {
    return to_afs(false);
}

step_result session::afs_action(const std::string &path, uint16_t sub) {
    step_result r = to_afs(true);
    if (!r.ok()) return r;
    std::vector<std::vector<uint8_t>> frames;
    if (!path.empty()) frames.emplace_back(path.begin(), path.end());
    frames.push_back(zqp::custom_frame(sub));
    return send(frames);
}

step_result session::mkdir(const std::string &path) {
    return afs_action(path, zqp::AFS_MKDIR);
}

step_result session::remove(const std::string &path) {
    return afs_action(path, zqp::AFS_DELETE);
}

step_result session::fs_sync() {
    return afs_action("", zqp::AFS_SYNC);
}

step_result session::put(const std::string &path, const std::string &data) {
    step_result r = afs_action(path, zqp::AFS_OPEN);
    if (!r.ok()) return r;
    auto frames = zqp::afs_file_frames(data, fragment_words_);
    frames.push_back(zqp::sum_frame(data));
    return send(frames, r);
}

step_result session::cnv_program(uint32_t slot, const std::string &data) {
    step_result r = to_afs(false);
    if (!r.ok()) return r;
    auto frames = zqp::program_frames(zqp::PROG_TYPE_FIRST + slot, data, fragment_words_);
    frames.push_back(zqp::sum_frame(data));
    return send(frames);
}

step_result session::cnv_delete() {
    step_result r = to_afs(false);
    return r.ok() ? send({zqp::custom_frame(zqp::CST_DEL)}) : r;
}

step_result session::test_flag() {
    step_result r = to_afs(false);
    return r.ok() ? send({zqp::custom_frame(zqp::CST_TEST)}) : r;
}

step_result session::sku(bool on) {
    step_result r = to_afs(false);
    return r.ok() ? send({zqp::custom_frame(on ? zqp::CST_SKU : zqp::CST_NO_SKU)}) : r;
}

step_result session::reset() {
    step_result r = to_afs(false);
    if (!r.ok()) return r;
    std::vector<uint8_t> f;
    zqp::put16(f, zqp::CMD_RESET);
    return send({f});
}

step_result session::raw(const std::vector<uint8_t> &frame) {
    return send({frame});
}

}  // namespace zqp_host
