#pragma once

// What the CoAP instance's files share: the instance record, its request
// slots and observation tokens, the process-wide request records (block-wise
// state per server) and the steps one file calls in another.
// coap_instance.cpp sends, coap_instance_records.cpp keeps the records and
// takes the replies, coap_instance_serve.cpp answers the servers' requests.

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "lwm2m/core/coap/coap_instance.h"

namespace coap_instance_internal {

constexpr int kSlots = 4;
constexpr int kObservations = 5;
constexpr int kRecords = 10;
constexpr int kMaxSockets = 2;
constexpr size_t kBlockBuffer = COAP_TRANSACTION_PAYLOAD;  // 6144
constexpr uint16_t kBlock = COAP_MAX_PAYLOAD;              // 1024

struct RequestSlot {
    Lwm2mCoapInstance *instance;
    int index;
    uint8_t in_use;
    Lwm2mAddress address;
    char path[64];
    Lwm2mCoapResponseCallback callback;
    int socket_index;
};

struct ObservationToken {
    Lwm2mAddress address;
    char path[64];
    uint32_t token;  // 0 = free
};

// Per server (peer address, short server id, agent), shared by the agents.
struct RequestRecord {
    uint8_t in_use;
    Lwm2mAddress address;
    int ssid;
    int agent;
    // Our block-wise request in progress.
    char *uri;
    int content_format;
    int observe;
    int method;
    uint8_t *put_payload;
    size_t put_len;
    // Block2 response being assembled.
    uint8_t *assembly;
    size_t assembly_len;
    // Block1 request being received.
    uint8_t *receive;
    size_t received;
    // Large representation served block by block from a copy.
    uint8_t *copy;
    size_t copy_len;
    int copy_code;
    int copy_format;
    uint8_t transfer;
    uint8_t notification;
};

}  // namespace coap_instance_internal

struct Lwm2mCoapInstance {
    int next_slot;
    coap_instance_internal::RequestSlot slots[coap_instance_internal::kSlots];
    coap_instance_internal::ObservationToken observations[coap_instance_internal::kObservations];
    void *sockets[coap_instance_internal::kMaxSockets];
    int ip_versions[coap_instance_internal::kMaxSockets];
    int socket_count;
    coap_context *context;
    Lwm2mCoapRequestHandler handler;
    Lwm2mCoreContext *core;
    int agent;
};

namespace coap_instance_internal {

inline int to_coap_code(int code) {
    return (code / 100) << 5 | (code % 100);
}

inline int from_coap_code(uint8_t code) {
    return (code >> 5) * 100 + (code & 0x1F);
}

inline void copy_text(char *out, size_t size, const char *prefix, const char *text, size_t length,
                      size_t max) {
    if (length > max) length = max;
    snprintf(out, size, "%s%.*s", prefix, int(length), text ? text : "");
}

bool same_address(const Lwm2mAddress &a, const Lwm2mAddress &b);

// The records, under the core mutex.
void empty_record(RequestRecord *r);
RequestRecord *find_record(const Lwm2mAddress &address, int ssid, int agent, bool take);
void empty_agent_records(int agent);

// Builds and sends one request of a slot (a first request or the next block).
// Under the core mutex; with `unsent` the transaction is handed back unsent
// (or NULL for a duplicate) for the caller to send once it let the mutex go.
int send_request(Lwm2mCoapInstance *inst, RequestSlot *slot, RequestRecord *record, int method,
                 const char *uri, int content_format, int observe, const uint8_t *payload, size_t length,
                 uint32_t block_num, bool block1, bool block2, uint16_t block_size,
                 coap_transaction **unsent = nullptr);

// The transaction callback of a slot's request: the next block, or the
// reply for the core.
void response_callback(void *data, coap_packet *response);

// Whether a context is one an instance made (its user is that instance).
bool is_instance_context(const coap_context *ctx);

// The engine's service: a server's request for the core.
int serve(coap_context *ctx, coap_packet *request, coap_packet *response, uint8_t *buffer, uint16_t size,
          int32_t *offset);

}  // namespace coap_instance_internal
