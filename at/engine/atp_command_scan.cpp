// AT command tokenizer; see the header.
#include "at/engine/atp_command_scan.h"

#include <strings.h>

#include <cstring>

#include "ovra/ovra_atp.h"
#include "platform/atcodec/at_chars.h"

// Works out where one command starts and ends, and its name, form and parameter range, choosing
// the route by the first character: a prefix sign, D, an ampersand or a plain letter. The
// parameters stay in the line as an offset and length. Splitting is a separate pass over a copy of
// such a text, because it writes terminators into it. The snoop works on the command text alone
// and needs no earlier scan. None of the three keeps state between calls.
bool atp_command_scan(AtpLineCursor &c, AtpParsedCommand &p) {
    p.seg_start = c.pos;
    p.type = OVRA_ATP_EXEC;
    p.param_start = p.param_len = 0;
    p.name[0] = '\0';
    const char ch = c.line[c.pos];
    size_t nl = 0;
    auto name_from = [&](uint16_t from, uint16_t to) {
        const size_t span = static_cast<size_t>(to - from);
        // A name over 47 characters is cut to fit with its NUL; the cursor still moves past the
        // whole name.
        nl = span < sizeof(p.name) - 1 ? span : sizeof(p.name) - 1;
        for (size_t i = 0; i < nl; ++i) p.name[i] = at_upper(c.line[from + i]);
        p.name[nl] = '\0';
    };
    if (ch == '+' || ch == '#' || ch == '$' || ch == '%' || ch == '^') {
        ++c.pos;
        atp_line_scan(&c, 5);
        name_from(p.seg_start, c.pos);
        uint16_t rest = c.pos;
        atp_line_scan(&c, 6);
        p.seg_end = c.pos;
        while (rest < p.seg_end && c.line[rest] == ' ') ++rest;
        const uint16_t rn = static_cast<uint16_t>(p.seg_end - rest);
        if (rn == 0)
            p.type = OVRA_ATP_EXEC;
        else if (rn >= 2 && c.line[rest] == '=' && c.line[rest + 1] == '?')
            p.type = OVRA_ATP_TEST;
        else if (c.line[rest] == '?' && rn == 1)
            p.type = OVRA_ATP_READ;
        else if (c.line[rest] == '=') {
            // "=2" gives a length of 1. A bare "=" stays a set command with length 0, unlike the
            // basic commands below.
            p.type = OVRA_ATP_SET;
            p.param_start = static_cast<uint16_t>(rest + 1);
            p.param_len = static_cast<uint16_t>(rn - 1);
        } else
            return nl > 1;
        // A lone prefix sign has nl 1 and is refused, with the cursor already past it.
        return nl > 1;
    }
    if (!at_is_alpha(ch) && ch != '&') {
        atp_line_scan(&c, 6);
        p.seg_end = c.pos;
        return false;
    }
    const char up = at_upper(ch);
    if (up == 'D') {
        ++c.pos;
        name_from(p.seg_start, c.pos);
        p.param_start = c.pos;
        atp_line_scan(&c, 6);
        p.seg_end = c.pos;
        p.param_len = static_cast<uint16_t>(p.seg_end - p.param_start);
        p.type = p.param_len ? OVRA_ATP_SET : OVRA_ATP_EXEC;
        return true;
    }
    if (up == '&') {
        ++c.pos;
        if (c.pos >= c.length || !at_is_alpha(c.line[c.pos])) {
            atp_line_scan(&c, 6);
            p.seg_end = c.pos;
            return false;
        }
        atp_line_scan(&c, 1);
    } else if (up == 'S' && c.pos + 1 < c.length && at_is_digit(c.line[c.pos + 1])) {
        // The digits become part of the name, so "S3=13" is named "S3" with parameter "13".
        ++c.pos;
        atp_line_scan(&c, 2);
    } else {
        atp_line_scan(&c, 1);
    }
    name_from(p.seg_start, c.pos);
    if (c.pos < c.length && c.line[c.pos] == '=' && c.pos + 1 < c.length && c.line[c.pos + 1] == '?') {
        c.pos = static_cast<uint16_t>(c.pos + 2);
        p.type = OVRA_ATP_TEST;
    } else if (c.pos < c.length && c.line[c.pos] == '?') {
        ++c.pos;
        p.type = OVRA_ATP_READ;
    } else {
        // The equals sign is optional: "E1" and "E=1" both give "1".
        if (c.pos < c.length && c.line[c.pos] == '=') ++c.pos;
        p.param_start = c.pos;
        atp_line_scan(&c, 2);
        p.param_len = static_cast<uint16_t>(c.pos - p.param_start);
        p.type = p.param_len ? OVRA_ATP_SET : OVRA_ATP_EXEC;
    }
    p.seg_end = c.pos;
    return true;
}

int atp_command_split_items(const char *text, size_t len, char *work, char **items, size_t max_items) {
    std::memcpy(work, text, len);
    work[len] = '\0';
    size_t count = 0;
    bool quoted = false;
    char *start = work;
    for (char *q = work;; ++q) {
        if (*q == '"') quoted = !quoted;
        if ((*q == ',' && !quoted) || *q == '\0') {
            // Must be noted before the NUL is written, since a comma and the end look the same
            // afterwards.
            const bool end = *q == '\0';
            *q = '\0';
            if (count == max_items) return -1;
            while (*start == ' ') ++start;
            // Relies on the NUL at q, which also stops the leading-blank loop. An all-blank item
            // becomes an empty string.
            for (char *t = q; t > start && t[-1] == ' ';) *--t = '\0';
            items[count++] = start;
            start = q + 1;
            if (end) break;
        }
    }
    return static_cast<int>(count);
}

AtpSnoop atp_command_snoop(const char *cmd, size_t n) {
    auto number_after = [&](size_t at, int *v) {
        int x = 0;
        size_t i = at;
        // The limit stops after four digits, so x cannot overflow. No digits at the end of the
        // text counts as 0, so "V" means V0.
        for (; i < n && at_is_digit(cmd[i]) && x < 1000; ++i) x = x * 10 + (cmd[i] - '0');
        *v = x;
        return i > at || at == n;
    };
    if (n == 0) return {AtpSnoopKind::None, 0};
    const char c0 = at_upper(cmd[0]);
    int v = 0;
    if ((c0 == 'V' || c0 == 'E') && number_after(1, &v) && v <= 1)
        return {c0 == 'V' ? AtpSnoopKind::V : AtpSnoopKind::E, static_cast<uint8_t>(v)};
    if (c0 == 'Z' && n <= 2) return {AtpSnoopKind::Reload, 0};
    if (c0 == '&' && n >= 2 && at_upper(cmd[1]) == 'F') return {AtpSnoopKind::Factory, 0};
    if (c0 == 'S' && n >= 4 && cmd[2] == '=' && (cmd[1] >= '3' && cmd[1] <= '5') && number_after(3, &v) &&
        v < 128)
        return {cmd[1] == '3'   ? AtpSnoopKind::S3
                : cmd[1] == '4' ? AtpSnoopKind::S4
                                : AtpSnoopKind::S5,
                static_cast<uint8_t>(v)};
    // "+CMEE=?" gives no number before the end of the text and so falls through to None.
    if (n >= 7 && strncasecmp(cmd, "+CMEE=", 6) == 0 && number_after(6, &v) && v <= 2)
        return {AtpSnoopKind::Cmee, static_cast<uint8_t>(v)};
    return {AtpSnoopKind::None, 0};
}
