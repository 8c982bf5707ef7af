// The simulated trusted application fed arbitrary request blocks: a run of
// {u16 request length, u16 response length, request bytes} frames against
// one set of contexts and slots. Nothing may read or write outside the two
// blocks, whatever the length words say.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "platform/tz/tz_internal.h"

bool tz_random(uint8_t *out, size_t n) {
    for (size_t i = 0; i < n; i++) out[i] = uint8_t(i * 31 + 7);
    return true;
}

bool tz_derived_key(std::string_view label, uint8_t out[32]) {
    for (int i = 0; i < 32; i++) out[i] = uint8_t(label.size() + i);
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    tz_ctx_reset();
    tz_items_reset();
    size_t at = 0;
    while (size - at >= 4) {
        size_t req_len = size_t(data[at]) | size_t(data[at + 1]) << 8;
        size_t resp_len = size_t(data[at + 2]) | size_t(data[at + 3]) << 8;
        at += 4;
        if (req_len > size - at) req_len = size - at;
        std::vector<uint8_t> req(data + at, data + at + req_len);
        at += req_len;
        // Key generation of large RSA keys only costs time.
        if (req.size() < 4 || (req[0] == 0x17 && req[1] == 0)) continue;
        if (resp_len < 16) resp_len = 16;
        std::vector<uint8_t> resp(resp_len, 0);
        // An item-list response area names its own expected length.
        if (req[0] == 0x48 && resp_len >= 16) {
            uint32_t want = uint32_t(resp_len - 16);
            memcpy(resp.data() + 12, &want, 4);
        }
        tz_app_handle(req.data(), req.size(), resp.data(), resp.size());
    }
    tz_ctx_reset();
    tz_items_reset();
    return 0;
}
