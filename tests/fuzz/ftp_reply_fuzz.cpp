// libFuzzer target: server bytes through the FTP client's line taker in the
// pieces a receive buffer would hold, every line judged for its class and
// read as a PASV and an EPSV reply. Links only clients/ftp/ftpc_reply.cpp.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "clients/ftp/ftpc_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    // The first byte picks the room of the line buffer, as the reply reader
    // and the overlong-line skipper use it.
    size_t room = 1 + data[0] % 64 * 17;
    ++data;
    --size;
    char line[1200];
    if (room > sizeof line) room = sizeof line;
    while (size > 0) {
        size_t taken = 0;
        bool complete = false;
        size_t n = ftpc_take_line(data, size, line, room, &taken, &complete);
        if (n >= room || line[n] != '\0' || taken > size) __builtin_trap();
        if (taken == 0) break;
        data += taken;
        size -= taken;
        ftpc_reply_class_ok(line, '2');
        ftpc_reply_class_ok(line, -24);
        uint8_t addr[4];
        uint16_t port;
        if (ftpc_parse_pasv(line, addr, &port)) ftpc_is_private_v4(addr);
        if (ftpc_parse_epsv(line, &port) && port == 0) __builtin_trap();
    }
    return 0;
}
