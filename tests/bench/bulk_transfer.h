#pragma once

// Bulk transfers of the online-mode tests: bytes whose every position is
// known, and a reader of a port's output that checks them as they come, so
// that tens of megabytes need neither a copy nor a hash of their own:
//
//     const std::string data = bulk::pattern(64u << 20, 1);
//     ... the peer sends data ...
//     EXPECT_EQ(bulk::expect_bytes(term, data, "\r\nNO CARRIER\r\n"), "");

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>

#include "bench/at_terminal.h"
#include "platform/serial/serial.h"

namespace bulk {

// n digits from a seeded generator: a lost, doubled or moved byte shows at
// its place. Digits hold no '+' (no escape) and none of the letters that the
// peers read as commands.
inline std::string pattern(size_t n, uint32_t seed) {
    std::string s(n, '0');
    uint32_t x = seed * 2654435761u + 1;
    for (char &c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char('0' + x % 10);
    }
    return s;
}

// The first place where `got` differs from `want`, as text ("" when equal).
inline std::string first_difference(const std::string &got, const std::string &want) {
    if (got == want) return "";
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) i++;
    return "differs at byte " + std::to_string(i) + " of " + std::to_string(want.size()) + " (got " +
           std::to_string(got.size()) + " bytes)";
}

// Reads the port's output (after what the terminal already holds) until all
// of `want` and then `tail` have come, comparing as it reads. "" when they
// came in order; else what went wrong. Output after the tail is dropped.
inline std::string expect_bytes(AtTerminal &term, const std::string &want, const std::string &tail = "",
                                std::chrono::seconds limit = std::chrono::seconds(120)) {
    std::string chunk = term.take(), after;
    size_t pos = 0;
    static char buf[65536];
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const size_t body = std::min(chunk.size(), want.size() - pos);
        if (body && std::memcmp(chunk.data(), want.data() + pos, body) != 0) {
            size_t i = 0;
            while (chunk[i] == want[pos + i]) i++;
            return "differs at byte " + std::to_string(pos + i) + " of " + std::to_string(want.size());
        }
        pos += body;
        after.append(chunk, body, std::string::npos);
        if (pos == want.size() && after.find(tail) != std::string::npos) return "";
        if (after.size() > tail.size() + 64) return "after the data: " + after.substr(0, 64);
        if (std::chrono::steady_clock::now() >= end)
            return "stalled after " + std::to_string(pos) + " of " + std::to_string(want.size()) + " bytes";
        int n = serial_mem_port_read(term.port(), buf, sizeof buf, 100);
        chunk.assign(buf, n > 0 ? size_t(n) : 0);
    }
}

}  // namespace bulk
