// Response reader of the HTTP client on arbitrary bytes: the first byte picks
// the piece size and the body room, the rest is the response.
#include <stddef.h>
#include <stdint.h>

#include <algorithm>

#include "platform/http/http_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const size_t step = (data[0] & 0x0F) + 1;
    const size_t room = ((data[0] >> 4) * 97) % 1501;
    http_wire::ResponseReader r((data[1] & 1) != 0);
    data += 2;
    size -= 2;
    size_t pos = 0;
    while (pos < size && (r.phase() == http_wire::Phase::status || r.phase() == http_wire::Phase::headers))
        pos += r.feed_head(data + pos, std::min(step, size - pos));
    uint64_t total = 0;
    for (int guard = 0; pos < size && r.phase() == http_wire::Phase::body && guard < 1 << 20; guard++) {
        size_t at = 0, len = 0;
        size_t n = std::min(step, size - pos);
        size_t used = r.feed_body(data + pos, n, room, &at, &len);
        if (used > n || at + len > n || len > room) __builtin_trap();
        total += len;
        pos += used;
        if (used == 0 && room == 0) break;
    }
    if (total != r.body_received()) __builtin_trap();
    (void)r.close_completes();
    return 0;
}
