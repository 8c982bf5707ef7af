// Online-mode escape detection; see the header.
#include "at/engine/atp_escape.h"

#include <cstring>

void atp_escape_reset(AtpEscape &e, uint32_t now) {
    e.held = 0;
    e.last_rx = now;
    e.deadline = 0;
}

size_t atp_escape_feed(AtpEscape &e, const uint8_t *in, size_t len, uint32_t now, uint32_t guard, uint8_t s2,
                       bool skip_esc, uint8_t *out) {
    if (len == 0) return 0;
    const bool quiet_before = now - e.last_rx >= guard;
    e.last_rx = now;
    // An escape starts only at the first byte after a quiet guard time, or
    // goes on from the last block: otherwise the block is data as it is.
    if (e.held == 0 && !(quiet_before && in[0] == s2)) {
        memcpy(out, in, len);
        return len;
    }
    size_t n = 0;
    for (size_t i = 0; i < len; ++i) {
        const uint8_t b = in[i];
        const bool may_start = e.held > 0 || (i == 0 && quiet_before);
        if (b == s2 && may_start && e.held < 3) {
            ++e.held;
            if (!skip_esc) out[n++] = b;
            continue;
        }
        if (skip_esc)
            for (; e.held > 0; --e.held) out[n++] = s2;
        e.held = 0;
        // Not an escape: the rest of the block cannot start one either.
        memcpy(out + n, in + i, len - i);
        return n + len - i;
    }
    if (e.held == 3) e.deadline = now + guard;
    return n;
}

bool atp_escape_due(AtpEscape &e, uint32_t now) {
    if (e.held != 3 || static_cast<int32_t>(now - e.deadline) < 0) return false;
    e.held = 0;
    return true;
}
