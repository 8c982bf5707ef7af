#include "lwm2m/agent/persist/persist_codec.h"

#include <errno.h>
#include <stdlib.h>

#include "lwm2m/agent/util/lwm2m_log.h"
#include "ovra/ovra_trace.h"

namespace {

constexpr const char *kPrefix = "ConnPersistence: ";

void split(std::string_view text, char separator, std::vector<std::string> &out) {
    size_t start = 0;
    while (true) {
        size_t at = text.find(separator, start);
        out.emplace_back(
            text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return;
        start = at + 1;
    }
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

int zavel_conn_persistency_encode_line(const zavel_conn_persistency_line &line, std::string &out) {
    if (line.keys.empty() || line.values.empty()) return -2;
    size_t length = line.keys.size() - 1 + line.values.size() - 1 + 1 + 2;
    for (const auto &k : line.keys) {
        if (k.empty()) return -2;
        length += k.size();
    }
    for (const auto &v : line.values) {
        if (v.empty()) return -2;
        length += v.size();
    }
    if (length >= ZAVEL_CONN_PERSIST_LINE_MAX) return -1;
    out.clear();
    out.reserve(length);
    for (size_t k = 0; k < line.keys.size(); k++) {
        if (k) out += '_';
        out += line.keys[k];
    }
    out += '=';
    for (size_t k = 0; k < line.values.size(); k++) {
        if (k) out += ',';
        out += line.values[k];
    }
    out += "\r\n";
    return 0;
}

int zavel_conn_persistency_decode_line(std::string_view text, zavel_conn_persistency_line &line) {
    if (text.empty() || !line.keys.empty() || !line.values.empty()) return -2;
    size_t end = text.find_first_of("\r\n");
    if (end != std::string_view::npos) text = text.substr(0, end);
    size_t eq = text.find('=');
    size_t last_underscore = text.rfind('_');
    size_t first_comma = text.find(',');
    if (eq == std::string_view::npos || (last_underscore != std::string_view::npos && last_underscore > eq) ||
        (first_comma != std::string_view::npos && first_comma < eq)) {
        ZAVEL_LOG(TL_ERROR, "%s Wrong syntax about key-value pairs", kPrefix);
        return -1;
    }
    split(text.substr(0, eq), '_', line.keys);
    split(text.substr(eq + 1), ',', line.values);
    return 0;
}

int zavel_conn_persistency_encode_section(std::string_view name, std::string &out) {
    if (name.empty() || name.size() > ZAVEL_CONN_PERSIST_NAME_MAX) return -2;
    out.assign("[").append(name).append("]\r\n");
    return 0;
}

int zavel_conn_persistency_decode_section(std::string_view text, std::string &name) {
    size_t open = text.find('[');
    size_t close = text.find(']');
    // An empty name would match every section.
    if (open == std::string_view::npos || close == std::string_view::npos || close <= open + 1 ||
        close - open > ZAVEL_CONN_PERSIST_NAME_MAX + 1) {
        ZAVEL_LOG(TL_ERROR, "%s Decode section failed. RES %d", kPrefix, -1);
        return -1;
    }
    name.assign(text.substr(open + 1, close - open - 1));
    return 0;
}

bool zavel_conn_persistency_detect_line_to_skip(std::string_view text) {
    size_t first = text.find_first_not_of(" \t");
    return first != std::string_view::npos && text[first] == ';';
}

bool zavel_conn_persistency_detect_section_id(std::string_view text) {
    return !text.empty() && text[0] == '[';
}

int zavel_conn_persistency_section_index(std::span<const zavel_conn_persistency_section> table,
                                         std::string_view name) {
    for (const auto &row : table) {
        std::string_view candidate(row.name);
        if (candidate.size() >= name.size() && candidate.substr(0, name.size()) == name) return row.index;
    }
    return -1;
}

int zavel_conn_persistency_read_text(std::string_view text,
                                     std::span<const zavel_conn_persistency_section> table,
                                     const zavel_conn_persistency_decoder &decode) {
    int failed = 0;
    int section = -1;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        size_t next = nl == std::string_view::npos ? text.size() : nl + 1;
        std::string_view line = text.substr(start, next - start);
        start = next;
        size_t cut = line.find_first_of("\r\n");
        if (cut != std::string_view::npos) line = line.substr(0, cut);
        if (line.size() >= ZAVEL_CONN_PERSIST_LINE_MAX) {
            ZAVEL_LOG(TL_WARNING, "%s line of %zu bytes skipped", kPrefix, line.size());
            failed++;
            continue;
        }
        if (zavel_conn_persistency_detect_line_to_skip(line)) continue;
        if (zavel_conn_persistency_detect_section_id(line)) {
            std::string name;
            section = zavel_conn_persistency_decode_section(line, name) == 0
                          ? zavel_conn_persistency_section_index(table, name)
                          : -1;
            if (section < 0) ZAVEL_LOG(TL_ERROR, "%s: failed to decode section ID. RES %d", kPrefix, -1);
            continue;
        }
        if (section < 0) continue;
        zavel_conn_persistency_line parsed;
        int rc = line.empty() ? -1 : zavel_conn_persistency_decode_line(line, parsed);
        if (rc == 0) rc = decode(section, parsed);
        if (rc != 0 && rc != -101) failed++;
    }
    return failed;
}

int zavel_conn_persistency_write_text(std::span<const zavel_conn_persistency_section> table,
                                      const zavel_conn_persistency_encoder &encode, std::string &out,
                                      int *skipped) {
    out.clear();
    int lost = 0;
    std::string header, text;
    std::vector<zavel_conn_persistency_line> lines;
    for (const auto &row : table) {
        if (zavel_conn_persistency_encode_section(row.name, header) != 0) return -1;
        out += header;
        lines.clear();
        int rc = encode(row.index, lines);
        if (rc == -101) continue;
        if (rc != 0) return -1;
        for (const auto &line : lines) {
            if (zavel_conn_persistency_encode_line(line, text) != 0) {
                lost++;
                continue;
            }
            out += text;
        }
    }
    if (lost) ZAVEL_LOG(TL_WARNING, "%s Line size exceeded. MEM CHECK (%d lines)", kPrefix, lost);
    if (skipped) *skipped = lost;
    return 0;
}

std::string zavel_conn_persistency_hex(const uint8_t *bytes, size_t len) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out(len * 2, '0');
    for (size_t k = 0; k < len; k++) {
        out[2 * k] = kDigits[bytes[k] >> 4];
        out[2 * k + 1] = kDigits[bytes[k] & 15];
    }
    return out;
}

bool zavel_conn_persistency_unhex(std::string_view text, size_t length, std::vector<uint8_t> &out) {
    out.clear();
    if (text.size() != 2 * length) return false;
    out.resize(length);
    for (size_t k = 0; k < length; k++) {
        int hi = hex_digit(text[2 * k]), lo = hex_digit(text[2 * k + 1]);
        if (hi < 0 || lo < 0) {
            out.clear();
            return false;
        }
        out[k] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return true;
}

bool zavel_conn_persistency_read_u64(std::string_view text, uint64_t &out) {
    if (text.empty() || text.size() > 20 || text[0] < '0' || text[0] > '9') return false;
    std::string s(text);
    char *end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(s.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') return false;
    out = v;
    return true;
}

bool zavel_conn_persistency_read_i64(std::string_view text, int64_t &out) {
    if (text.empty() || text.size() > 20) return false;
    std::string s(text);
    char *end = nullptr;
    errno = 0;
    long long v = strtoll(s.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || end == s.c_str()) return false;
    out = v;
    return true;
}

bool zavel_conn_persistency_read_double(std::string_view text, double &out) {
    if (text.empty() || text.size() > 64) return false;
    std::string s(text);
    char *end = nullptr;
    errno = 0;
    double v = strtod(s.c_str(), &end);
    if (errno != 0 || *end != '\0' || end == s.c_str()) return false;
    out = v;
    return true;
}
