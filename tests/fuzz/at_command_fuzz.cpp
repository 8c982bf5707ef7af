// libFuzzer target: assembled lines through the command tokenizer as the
// parser walks them (commands, parameter items, result-setting recognition),
// and the modem's output, cut where the input says, through the echo match of
// a forwarded line. Links only the pure sources it names in CMakeLists.txt.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "at/engine/atp_command_scan.h"
#include "at/engine/atp_echo_match.h"
#include "at/engine/atp_escape.h"
#include "at/engine/atp_line.h"
#include "ovra/ovra_atp.h"

namespace {

void _walk(char *line, uint16_t len) {
    AtpLineCursor c{line, len, 0, 0, 13};
    for (int guard = 0; c.pos < c.length && guard <= len + 1; ++guard) {
        while (c.pos < c.length && (line[c.pos] == ' ' || line[c.pos] == ';')) ++c.pos;
        if (c.pos >= c.length) break;
        const uint16_t before = c.pos;
        AtpParsedCommand p;
        const bool ok = atp_command_scan(c, p);
        if (c.pos > c.length || p.seg_end > c.length || p.param_start + p.param_len > c.length)
            __builtin_trap();
        if (std::strlen(p.name) >= sizeof(p.name)) __builtin_trap();
        atp_command_snoop(line + p.seg_start, p.seg_end - p.seg_start);
        if (ok && p.type == OVRA_ATP_SET) {
            std::string params(line + p.param_start, p.param_len);
            std::vector<char> work(params.size() + 1);
            char *items[OVRA_ATP_MAX_ITEMS];
            int n = atp_command_split_items(params.c_str(), params.size(), work.data(), items,
                                            OVRA_ATP_MAX_ITEMS);
            for (int i = 0; i < n; i++) (void)std::strlen(items[i]);
        }
        if (c.pos == before) ++c.pos;
    }
}

void _echo(const uint8_t *data, size_t size) {
    if (size < 2) return;
    const size_t sent_len = data[0] % (size);
    const std::string sent(reinterpret_cast<const char *>(data) + 1,
                           sent_len > size - 1 ? size - 1 : sent_len);
    AtpEchoMatch m;
    atp_echo_match_start(m, sent.data(), sent.size());
    std::string passed;
    const uint8_t *p = data + 1;
    size_t left = size - 1;
    const size_t step = 1 + data[1] % 17;
    while (left) {
        const size_t n = left < step ? left : step;
        const AtpEchoStep s = atp_echo_match_feed(m, reinterpret_cast<const char *>(p), n);
        if (s.give_back > sent.size() || s.skip > n) __builtin_trap();
        passed.append(sent, 0, s.give_back);
        passed.append(reinterpret_cast<const char *>(p) + s.skip, n - s.skip);
        p += n;
        left -= n;
    }
}

// Online data in blocks at ticks drawn from the input: what passes on is never
// more than what came plus the held escape characters.
void _escape(const uint8_t *data, size_t size) {
    AtpEscape e;
    atp_escape_reset(e, 0);
    uint32_t now = 0;
    uint8_t out[64 + 3];
    for (size_t i = 0; i + 1 < size;) {
        const size_t n = std::min<size_t>(1 + data[i] % 64, size - i - 1);
        now += data[i + 1] % 80;
        const size_t k = atp_escape_feed(e, data + i + 1, n, now, 50, '+', data[i] & 1, out);
        if (k > n + 3) __builtin_trap();
        atp_escape_due(e, now + data[i + 1] % 100);
        i += 1 + n;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    constexpr uint16_t cap = 1024;
    std::vector<char> buf(cap + 1);
    AtpLineAssembler a;
    atp_line_init(a, buf.data(), cap);
    for (size_t i = 0; i < size; ++i) {
        AtpEcho e;
        if (atp_line_feed(a, data[i], 13, 8, &e) != AtpFeed::Line) continue;
        std::vector<char> line(a.line, a.line + a.length + 1);
        _walk(line.data(), a.length);
    }
    // The raw input as one line too (the assembler drops control bytes).
    std::vector<char> raw(reinterpret_cast<const char *>(data),
                          reinterpret_cast<const char *>(data) + (size > 0xFFFF ? 0xFFFF : size));
    raw.push_back('\0');
    _walk(raw.data(), static_cast<uint16_t>(raw.size() - 1));
    _echo(data, size);
    _escape(data, size);
    return 0;
}
