// libFuzzer target: a stream of datagrams (length-prefixed, from one of two
// peers, at growing times) through the CoAP engine with one pending request,
// a served path and an observe; sends go nowhere.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lwm2m/core/coap/coap_engine.h"

namespace {

// Reports the full length as sent, so the engine sees every send succeed.
int sink(void *, const coap_endpoint *, const uint8_t *, size_t length) {
    return int(length);
}

int service(coap_context *, coap_packet *request, coap_packet *response, uint8_t *buffer, uint16_t size,
            int32_t *) {
    if (request->uri_path_len == 0) return 0;
    memset(buffer, 'v', size);
    coap_set_header_size2(response, 3000);
    coap_set_payload(response, buffer, 3000);
    return 1;
}

void ignore(void *, coap_packet *) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool registered = false;
    // The service registration takes no context and outlives one input, so it is done once per
    // process.
    if (!registered) {
        coap_register_service(service);
        registered = true;
    }
    coap_context *ctx = coap_context_new();
    if (ctx == nullptr) return 0;
    ctx->send = sink;
    coap_endpoint peers[2] = {};
    for (int i = 0; i < 2; i++) {
        peers[i].address.sa[1] = 2;
        peers[i].address.sa[3] = uint8_t(i + 1);
    }
    coap_transaction *t = coap_new_transaction(ctx, 0x1234, &peers[0]);
    // A confirmable GET with a four-byte token; its message ID bytes 12 34 match the ID given to
    // the transaction, so input from the first peer can answer it.
    const uint8_t req[] = {0x44, 0x01, 0x12, 0x34, 1, 2, 3, 4};
    memcpy(t->packet, req, sizeof req);
    t->packet_len = sizeof req;
    t->callback = ignore;
    coap_send_transaction(t);
    uint32_t now = 0;
    size_t i = 0;
    while (i + 2 <= size) {
        // Two bytes lead each datagram: 11 bits of length, one bit for the peer and four for the
        // time step. Bytes 05 19 give length 261, the second peer and one tick.
        size_t len = data[i] | (size_t(data[i + 1] & 0x07) << 8);
        const coap_endpoint &from = peers[(data[i + 1] >> 3) & 1];
        now += (data[i + 1] >> 4);
        i += 2;
        if (len > size - i) len = size - i;
        coap_receive_datagram(ctx, &from, data + i, len, now);
        coap_check_transactions(ctx, now);
        i += len;
    }
    // Observers are removed by peer without a context, so they are cleared here to keep them from
    // reaching the next input.
    coap_remove_observer_by_client(&peers[0]);
    coap_remove_observer_by_client(&peers[1]);
    coap_free_transactions(ctx);
    return 0;
}
