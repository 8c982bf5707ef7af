// Echo recognition of forwarded lines; see the header.
#include "at/engine/atp_echo_match.h"

void atp_echo_match_start(AtpEchoMatch &m, const char *expect, size_t length) {
    m.expect = expect;
    m.length = expect ? length : 0;
    m.pos = 0;
}

bool atp_echo_match_active(const AtpEchoMatch &m) {
    return m.pos < m.length;
}

AtpEchoStep atp_echo_match_feed(AtpEchoMatch &m, const char *block, size_t length) {
    if (!atp_echo_match_active(m)) return {0, 0};
    const size_t held = m.pos;
    size_t i = 0;
    while (i < length && m.pos < m.length && block[i] == m.expect[m.pos]) {
        ++i;
        ++m.pos;
    }
    if (m.pos == m.length || i == length) return {0, i};
    // Not an echo after all: what was held from earlier blocks goes out first.
    m.length = 0;
    m.pos = 0;
    return {held, 0};
}
