/*
 * Recognises the modem's echo of a line the parser forwarded, so that the
 * host sees it only when its own echo setting asks for it. The modem's output
 * arrives in blocks split anywhere; a match spans blocks. Pure: the URC and
 * routing code drives it with each block of the modem's output.
 */
#pragma once

#include <cstddef>

struct AtpEchoMatch {
    const char *expect = nullptr; /* the forwarded bytes, owned by the caller */
    size_t length = 0;
    size_t pos = 0; /* bytes of expect already matched (held back) */
};

struct AtpEchoStep {
    size_t give_back; /* held bytes (expect[0..give_back)) that were no echo: write them first */
    size_t skip;      /* bytes at the front of this block that are echo */
};

void atp_echo_match_start(AtpEchoMatch &m, const char *expect, size_t length);
/* False once the echo is complete or known absent. */
bool atp_echo_match_active(const AtpEchoMatch &m);
AtpEchoStep atp_echo_match_feed(AtpEchoMatch &m, const char *block, size_t length);
