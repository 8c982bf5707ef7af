// libFuzzer target: any datagram through the CoAP parser; what parses is
// serialized and must parse again.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "lwm2m/core/coap/coap_codec.h"
#include "lwm2m/core/coap/coap_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static coap_context ctx;
    if (size > size_t(COAP_MAX_MESSAGE)) size = COAP_MAX_MESSAGE;
    std::vector<uint8_t> in(data, data + size);
    in.push_back(0);
    coap_packet pkt;
    if (coap_parse_message(&ctx, &pkt, in.data(), uint16_t(size)) != 0) return 0;
    std::vector<uint8_t> out(COAP_MAX_MESSAGE + 16);
    size_t n = coap_serialize_message(&ctx, &pkt, out.data());
    if (n == 0) return 0;
    out.resize(n + 1);
    coap_packet again;
    if (coap_parse_message(&ctx, &again, out.data(), uint16_t(n)) != 0) __builtin_trap();
    if (again.code != pkt.code || again.mid != pkt.mid) __builtin_trap();
    // An empty message is written as its four header bytes alone.
    if (pkt.code != 0 && again.payload_len != pkt.payload_len) __builtin_trap();
    return 0;
}
