// libFuzzer target: datagrams through the SNTP reply checks and the engine,
// with and without keys, and the key-file text. Links only
// clients/ntp/sntp_engine.cpp and platform/ntp/ntp_keys.cpp (mbed TLS).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "clients/ntp/sntp_engine.h"
#include "platform/ntp/ntp_keys.h"

namespace {
const char _keys[] = "1 MD5 ASCII:fuzzkey\n2 SHA1 HEX:00112233445566778899aabbccddeeff00112233\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static ntp_keyset *keys = ntp_keys_parse(_keys, sizeof _keys - 1);
    if (size == 0) return 0;
    const bool keyed = data[0] & 1, as_keys = data[0] & 2;
    // An exact-size copy: a read past the datagram is an error.
    std::vector<uint8_t> d(data + 1, data + size);
    if (as_keys) {
        ntp_keys_free(ntp_keys_parse(reinterpret_cast<const char *>(d.data()), d.size()));
        return 0;
    }
    const uint8_t xmt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    sntp_stamp t{};
    sntp_check_reply(d.data(), d.size(), xmt, keyed ? keys : nullptr, &t);
    sntp_engine e;
    sntp_engine_init(&e, 10, keyed ? 1 : -1, keyed ? keys : nullptr);
    sntp_engine_next(&e, 0, xmt);
    sntp_engine_datagram(&e, d.data(), d.size(), true);
    return 0;
}
