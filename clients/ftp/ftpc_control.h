#pragma once

// The FTP control connection's command/reply machine, pure: a command becomes
// the line to send, and the bytes the server sends are fed in as they come
// until a whole reply (one line, or the lines from "NNN-" to "NNN ") is in.
// No sockets, no waits; the connection layer feeds it from its receive
// buffer, the table test and the fuzz target feed it directly.

#include <cstddef>
#include <cstdint>

// The longest command; its line adds CR LF.
constexpr size_t FTPC_COMMAND_MAX = 1021;

// cmd followed by CR LF into out (room of at least FTPC_COMMAND_MAX + 3);
// the bytes to send, 0 for a command that is too long.
size_t ftpc_command_line(const char *cmd, char *out, size_t room);

enum class ftpc_reply_state : uint8_t { pending, done, failed };

// One reply being read. The reply text holds the line last read (for a
// multi-line reply its closing line), at most room - 1 characters; the tail
// of a longer line is skipped up to its newline.
struct ftpc_reply_reader {
    char *text;
    size_t room;
    size_t used;      // characters of the current line in text
    size_t left;      // room left for the current line
    bool skipping;    // dropping the tail of an overlong line
    bool first_done;  // the first line is in
    char first[4];    // the first line's code and separator
    int32_t expected;
    ftpc_reply_state state;
};

// Starts a reply judged against expected (a class character or -XY); text
// must have room for at least 5 characters.
void ftpc_reply_begin(ftpc_reply_reader *r, char *text, size_t room, int32_t expected);
// Takes bytes of src, never past the end of the reply; the count taken.
size_t ftpc_reply_feed(ftpc_reply_reader *r, const uint8_t *src, size_t avail);
// The peer closed the connection: a partial line counts as a line.
void ftpc_reply_closed(ftpc_reply_reader *r);
// Reading failed: a skipped tail ends its line, anything else fails.
void ftpc_reply_broken(ftpc_reply_reader *r);
// Done and of the expected class.
bool ftpc_reply_ok(const ftpc_reply_reader *r);
