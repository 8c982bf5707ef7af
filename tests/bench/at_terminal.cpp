/*
 * Moves a port's output from the in-memory serial endpoint into buf_ and answers the waiting and
 * reading calls from that buffer. Here only pull reads the port, and it appends, so what one
 * expect leaves behind is still there for the next. Ports have to be bound before a terminal can
 * exchange bytes.
 */
#include "tests/bench/at_terminal.h"

#include "platform/serial/serial.h"

bool at_terminals_bind_mem() {
    for (int p = 1; p <= 4; p++)
        if (serial_endpoint_bind(p, "mem") != 0) return false;
    return true;
}

AtTerminal::AtTerminal(int port) : port_(port) {}

bool AtTerminal::send(std::string_view text) {
    // A partial write also counts as failure, though part of the text may then have been written.
    return serial_mem_port_write(port_, text.data(), text.size()) == static_cast<int>(text.size());
}

std::string AtTerminal::take() {
    std::string out;
    out.swap(buf_);
    return out;
}

void AtTerminal::pull(int timeout_ms) {
    char tmp[4096];
    int n = serial_mem_port_read(port_, tmp, sizeof tmp, timeout_ms);
    if (n > 0) buf_.append(tmp, static_cast<size_t>(n));
}

bool AtTerminal::expect(std::string_view text, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (true) {
        auto at = buf_.find(text);
        if (at != std::string::npos) {
            // Bytes before the match go too, while those after it stay for the next call.
            buf_.erase(0, at + text.size());
            return true;
        }
        auto now = std::chrono::steady_clock::now();
        if (now >= end) return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
        // The +1 keeps the wait above zero: with 0.4 ms left, `left` is cut to 0 and the read
        // still gets 1 ms instead of spinning. After each pull the buffer is searched before the
        // clock is checked, so text that came with the last read counts.
        pull(static_cast<int>(std::min<long long>(left, 50)) + 1);
    }
}

std::string AtTerminal::read_all(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        size_t before = buf_.size();
        pull(static_cast<int>(quiet.count()));
        if (buf_.size() == before) break;
    }
    std::string out;
    out.swap(buf_);
    return out;
}

const std::string &AtTerminal::pending() {
    pull(0);
    return buf_;
}

void AtTerminal::set_dtr(bool level) {
    serial_mem_port_set_dtr(port_, level ? 1 : 0);
}
bool AtTerminal::dcd() const {
    return serial_lines_get(port_) & SERIAL_LINE_DCD;
}
bool AtTerminal::ri() const {
    return serial_lines_get(port_) & SERIAL_LINE_RI;
}
bool AtTerminal::dsr() const {
    return serial_lines_get(port_) & SERIAL_LINE_DSR;
}
