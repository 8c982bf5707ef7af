// The connection persistency reader on arbitrary file texts, every feature;
// what it loads must write back and load again to the same items.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "lwm2m/agent/persist/persist_features.h"

// The reader logs through the agent's log; here it goes nowhere.
int zavel_lwm2m_utils_log(const char *, int, int, int, const char *, ...) {
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    int feature = data[0] % 5;
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    zavel_conn_persistency_state state;
    zavel_conn_persistency_decode_text(feature, text, state);
    std::string first, second;
    if (zavel_conn_persistency_encode_text(feature, state, first, nullptr) != 0) return 0;
    zavel_conn_persistency_state again;
    zavel_conn_persistency_decode_text(feature, first, again);
    if (zavel_conn_persistency_encode_text(feature, again, second, nullptr) != 0 || first != second) abort();
    return 0;
}
