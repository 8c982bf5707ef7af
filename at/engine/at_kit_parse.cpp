// The kit's pure parameter readers (no engine, no state): the fuzz target
// links this file alone.
#include <cstdint>
#include <string_view>

#include "at/engine/at_kit.h"

namespace {

bool _is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

const char *at_kit_parse_number(std::string_view t, int64_t lo, int64_t hi, int64_t *out) {
    if (t.empty()) return "empty number";
    bool negative = false;
    if (t.front() == '-') {
        if (lo >= 0) return "negative number";
        negative = true;
        t.remove_prefix(1);
        if (t.empty()) return "no digits";
    }
    // Beyond 19 digits nothing fits; the bound also keeps the sum from wrapping.
    uint64_t v = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return "not a number";
        if (v > 1000000000000000000ull) return "number out of range";
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > static_cast<uint64_t>(INT64_MAX)) return "number out of range";
    const int64_t s = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
    if (s < lo || s > hi) return "number out of range";
    *out = s;
    return nullptr;
}

const char *at_kit_parse_hex_number(std::string_view t, uint64_t lo, uint64_t hi, uint64_t *out) {
    if (t.empty()) return "empty number";
    uint64_t v = 0;
    for (char c : t) {
        if (!_is_hex(c)) return "not hex";
        if (v >> 60) return "number out of range";
        v = v * 16 + static_cast<uint64_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    if (v < lo || v > hi) return "number out of range";
    *out = v;
    return nullptr;
}

const char *at_kit_parse_text(std::string_view t, size_t max, bool quotes_required, std::string_view *out) {
    if (!t.empty() && t.front() == '"') {
        if (t.size() < 2 || t.back() != '"') return "unterminated quote";
        t = t.substr(1, t.size() - 2);
    } else if (quotes_required) {
        return "text not quoted";
    }
    if (t.find('"') != std::string_view::npos) return "unpaired quote";
    if (t.size() > max) return "text too long";
    *out = t;
    return nullptr;
}

const char *at_kit_parse_hex(std::string_view t, size_t max, std::string_view *out) {
    std::string_view v;
    if (const char *why = at_kit_parse_text(t, max, false, &v)) return why;
    if (v.size() % 2) return "odd hex length";
    for (char c : v)
        if (!_is_hex(c)) return "not hex";
    *out = v;
    return nullptr;
}
