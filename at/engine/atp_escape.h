/*
 * Escape sequence of online mode: three S2 characters with the guard time of
 * silence before them (and after them, which the caller times). Fed each
 * block the host sent with the tick it arrived; passes on what is data. Pure:
 * the data pump of the parser, the table test and the fuzz target drive it.
 */
#pragma once

#include <cstddef>
#include <cstdint>

struct AtpEscape {
    uint8_t held = 0;      /* S2 characters of a possible escape so far (3: complete) */
    uint32_t last_rx = 0;  /* tick of the last block */
    uint32_t deadline = 0; /* held == 3: the escape counts at this tick */
};

/* Starts the guard time at `now` (entry to online mode). */
void atp_escape_reset(AtpEscape &e, uint32_t now);
/* Feeds a block received at `now`; writes what goes on as data into out (room
 * for len + 3) and returns its length. With skip_esc the escape characters are
 * held back (and passed on when they turn out to be data); without, they go
 * on as data too. */
size_t atp_escape_feed(AtpEscape &e, const uint8_t *in, size_t len, uint32_t now, uint32_t guard, uint8_t s2,
                       bool skip_esc, uint8_t *out);
/* True once when a complete escape's deadline has come (then resets). */
bool atp_escape_due(AtpEscape &e, uint32_t now);
