// libFuzzer target: server bytes through the FTP control connection's
// reply machine in pieces of fuzzed sizes, reply after reply, with the
// stream's end or a failed read at the close. Links only
// clients/ftp/ftpc_control.cpp and clients/ftp/ftpc_reply.cpp.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "clients/ftp/ftpc_control.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    // The first byte picks the piece size, the second the text's room and
    // how the stream ends.
    size_t piece = 1 + data[0] % 97;
    size_t room = 5 + data[1] % 64 * 17;
    bool closed = data[1] & 0x80;
    data += 2;
    size -= 2;
    char text[1200];
    if (room > sizeof text) room = sizeof text;
    ftpc_reply_reader r;
    ftpc_reply_begin(&r, text, room, '2');
    while (size > 0) {
        size_t n = size < piece ? size : piece;
        size_t taken = ftpc_reply_feed(&r, data, n);
        if (taken > n || r.used >= room || strnlen(text, room) == room) __builtin_trap();
        if (r.state != ftpc_reply_state::pending) {
            ftpc_reply_ok(&r);
            ftpc_reply_begin(&r, text, room, -24);
        } else if (taken != n) {
            __builtin_trap();  // a pending reply takes all it is given
        }
        data += taken;
        size -= taken;
    }
    if (closed)
        ftpc_reply_closed(&r);
    else
        ftpc_reply_broken(&r);
    ftpc_reply_ok(&r);
    char line[FTPC_COMMAND_MAX + 3];
    size_t len = ftpc_command_line(text, line, sizeof line);
    if (len && (line[len - 2] != '\r' || line[len - 1] != '\n')) __builtin_trap();
    return 0;
}
