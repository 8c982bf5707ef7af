// The command-line scanner. Every mode stops at the line length.
#include "at/util/atp_line_scan.h"

#include "platform/atcodec/at_chars.h"

namespace {

constexpr bool _is_param_char(char c) {
    switch (c) {
        case ' ':
        case '!':
        case '#':
        case '*':
        case '+':
        case ',':
        case ';':
        case '>':
        case '@':
        case '"':
        case '=':
            return true;
        default:
            return at_is_alpha(c) || at_is_digit(c);
    }
}

}  // namespace

extern "C" int atp_line_scan(AtpLineCursor *c, int mode) {
    if (!c || !c->line) return 0;
    c->token = c->pos;
    const uint16_t start = c->pos;
    char *s = c->line;
    switch (mode) {
        case 0:
            while (c->pos < c->length && s[c->pos] == ' ') ++c->pos;
            break;
        case 1:
            if (c->pos < c->length) {
                s[c->pos] = at_upper(s[c->pos]);
                ++c->pos;
            }
            break;
        case 2:
        case 9:
            while (c->pos < c->length && at_is_digit(s[c->pos])) ++c->pos;
            break;
        case 3:
            while (c->pos < c->length && (s[c->pos] == '=' || s[c->pos] == '?')) ++c->pos;
            break;
        case 4:
            while (c->pos < c->length && (s[c->pos] == ' ' || s[c->pos] == '=' || s[c->pos] == '?')) ++c->pos;
            break;
        case 5:
            while (c->pos < c->length && at_is_name_char(s[c->pos])) {
                s[c->pos] = at_upper(s[c->pos]);
                ++c->pos;
            }
            break;
        case 6: {
            bool quoted = false;
            while (c->pos < c->length) {
                char ch = s[c->pos];
                if (ch == '"')
                    quoted = !quoted;
                else if (ch == ';' && !quoted && c->s3 != ';')
                    break;
                ++c->pos;
            }
            break;
        }
        case 7: {
            bool quoted = false;
            while (c->pos < c->length && _is_param_char(s[c->pos])) {
                char ch = s[c->pos];
                if (ch == '"')
                    quoted = !quoted;
                else if (!quoted)
                    s[c->pos] = at_upper(ch);
                ++c->pos;
            }
            break;
        }
        case 8: {
            bool quoted = false;
            while (c->pos < c->length) {
                char ch = s[c->pos];
                if (ch == '"')
                    quoted = !quoted;
                else if (ch == ';' && !quoted)
                    break;
                ++c->pos;
            }
            while (c->pos + 1 < c->length && s[c->pos] == ';' && s[c->pos + 1] == ';') ++c->pos;
            break;
        }
        default:
            return 0;
    }
    return c->pos > start ? 1 : 0;
}
