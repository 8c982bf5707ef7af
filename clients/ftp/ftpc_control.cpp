/*
 * Turns a command into the line to send and cuts the server's bytes into one reply, without
 * touching a socket. ftpc_reply_begin sets up a reader, then ftpc_reply_feed takes whatever has
 * arrived until the state leaves pending; ftpc_reply_closed or ftpc_reply_broken settles a reply
 * that the stream cut short. Feeding and settling both finish a line through _line_done, the place
 * where a reply becomes done. The reader writes into the caller's text buffer, which must outlive
 * it.
 */
#include "clients/ftp/ftpc_control.h"

#include <cstring>

#include "clients/ftp/ftpc_reply.h"

size_t ftpc_command_line(const char *cmd, char *out, size_t room) {
    size_t len = strlen(cmd);
    // The 3 stands for CR, LF and the closing zero: a command of 1021 characters fills 1024 bytes
    // and returns 1023, as the zero is not sent.
    if (len > FTPC_COMMAND_MAX || len + 3 > room) return 0;
    memcpy(out, cmd, len);
    out[len] = '\r';
    out[len + 1] = '\n';
    out[len + 2] = '\0';
    return len + 2;
}

namespace {

void _start_line(ftpc_reply_reader *r) {
    r->used = 0;
    r->left = r->room;
    r->text[0] = '\0';
}

// A line is in: the first one decides whether more follow, a later one
// closes the reply when it starts with the first one's code and a space.
void _line_done(ftpc_reply_reader *r) {
    if (!r->first_done) {
        r->first_done = true;
        // Zero filling lets a first line shorter than four characters end the reply, since
        // first[3] is then not '-'.
        memset(r->first, 0, sizeof r->first);
        memcpy(r->first, r->text, r->used < sizeof r->first ? r->used : sizeof r->first);
        if (r->first[3] != '-') r->state = ftpc_reply_state::done;
    } else {
        const char term[4] = {r->first[0], r->first[1], r->first[2], ' '};
        if (r->used >= 4 && memcmp(r->text, term, 4) == 0) r->state = ftpc_reply_state::done;
    }
    if (r->state == ftpc_reply_state::pending) _start_line(r);
}

}  // namespace

void ftpc_reply_begin(ftpc_reply_reader *r, char *text, size_t room, int32_t expected) {
    *r = ftpc_reply_reader{};
    r->text = text;
    r->room = room;
    r->expected = expected;
    r->state = ftpc_reply_state::pending;
    _start_line(r);
}

size_t ftpc_reply_feed(ftpc_reply_reader *r, const uint8_t *src, size_t avail) {
    size_t total = 0;
    while (r->state == ftpc_reply_state::pending && total < avail) {
        const uint8_t *p = src + total;
        size_t n = avail - total;
        if (r->skipping) {
            const void *nl = memchr(p, '\n', n);
            // The whole chunk belongs to the tail, so it is used up and skipping stays on for the
            // next call.
            if (!nl) return avail;
            total += size_t(static_cast<const uint8_t *>(nl) - p) + 1;
            r->skipping = false;
            _line_done(r);
            continue;
        }
        size_t taken = 0;
        bool complete = false;
        r->used += ftpc_take_line(p, n, r->text + r->used, r->left, &taken, &complete);
        r->left -= taken;
        total += taken;
        if (complete) {
            // CR and LF read apart end the line as they do read together.
            if (r->used >= 2 && r->text[r->used - 2] == '\r') {
                r->text[r->used - 2] = '\n';
                r->text[--r->used] = '\0';
            }
            _line_done(r);
        } else if (r->left <= 1)
            r->skipping = true;  // the line is full; its tail is not the next line
    }
    return total;
}

void ftpc_reply_closed(ftpc_reply_reader *r) {
    if (r->state != ftpc_reply_state::pending) return;
    if (r->skipping || r->used > 0) {
        r->skipping = false;
        _line_done(r);
    }
    // A first line such as "226-" leaves the reply pending even after _line_done, so it ends as
    // failed here.
    if (r->state == ftpc_reply_state::pending) r->state = ftpc_reply_state::failed;
}

void ftpc_reply_broken(ftpc_reply_reader *r) {
    if (r->state != ftpc_reply_state::pending) return;
    if (r->skipping) {
        r->skipping = false;
        _line_done(r);
        return;
    }
    r->state = ftpc_reply_state::failed;
}

bool ftpc_reply_ok(const ftpc_reply_reader *r) {
    return r->state == ftpc_reply_state::done && ftpc_reply_class_ok(r->first, r->expected);
}
