// The CoAP acknowledgement setting (RAM only).
#include "lwm2m/core/coap/coap_ack_mode.h"

#include <atomic>

namespace {
std::atomic<uint32_t> _ack_mode{0};
}  // namespace

int coap_get_ack_mode(uint32_t *out) {
    if (out == nullptr) return 0;
    *out = _ack_mode.load();
    return 1;
}

int coap_set_ack_mode(uint32_t value) {
    _ack_mode = value;
    return 1;
}
