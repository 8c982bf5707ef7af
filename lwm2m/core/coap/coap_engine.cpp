/*
 * Receives, answers, sends and repeats CoAP messages for a context, and keeps the process-wide
 * lists of request handlers and observers. A datagram is parsed into the context; a request passes
 * through services and resources into a new transaction, while a response is matched to a stored
 * transaction and ends it through its callback. Transactions repeat or expire only when
 * coap_check_transactions is called with the current time. The process-wide lists are guarded by
 * lwm2m_coap_mutex, which is taken again while already held and so must allow nesting; the
 * transaction lists are not locked here.
 */
#include "lwm2m/core/coap/coap_engine.h"

#include <stdio.h>
#include <string.h>

#include "lwm2m/core/agent_services.h"
#include "lwm2m/core/coap/coap_mutex.h"
#include "ovra/ovra_os.h"
#include "runtime/os/os_mtx_guard.h"
#include "platform/random/random_bytes.h"

namespace {

// Services see each request in the order of this list, which is the order of registration, before
// any resource is looked up.
struct coap_service {
    coap_service *next;
    coap_service_handler handler;
};

coap_service *_services = nullptr;

// A null handler marks a free slot.
struct coap_resource {
    char path[64];
    coap_service_handler handler;
};
coap_resource _resources[COAP_MAX_RESOURCES];

// The handler of the resource at the request's Uri-Path; under the mutex.
coap_service_handler resource_for(const coap_packet *request) {
    const char *path = nullptr;
    int n = coap_get_header_uri_path(request, &path);
    // The stored path needs a terminating zero, so a request path of 64 bytes or more cannot match
    // any entry.
    if (n <= 0 || size_t(n) >= sizeof _resources[0].path) return nullptr;
    // The request path comes with a length and is not taken to be zero-terminated, hence the
    // length check before memcmp. It also keeps "a/b" from matching "a/bc".
    for (const coap_resource &r : _resources)
        if (r.handler && strlen(r.path) == size_t(n) && memcmp(r.path, path, size_t(n)) == 0)
            return r.handler;
    return nullptr;
}
coap_observer *_observers = nullptr;

bool is_request(uint8_t code) {
    return code >= COAP_GET && code <= COAP_DELETE;
}

// Covers the code classes 2 to 5: 2.05 is 0x45 and 5.03 is 0xA3.
bool is_response(uint8_t code) {
    return code >= 0x40 && code < 0xC0;
}

// The list is a ring whose head sits in the context and carries no message. head->prev is
// therefore the newest entry, and an empty ring needs no special case.
void list_append(coap_context *context, coap_transaction *t) {
    coap_transaction *head = &context->transactions;
    t->prev = head->prev;
    t->next = head;
    head->prev->next = t;
    head->prev = t;
}

void list_unlink(coap_transaction *t) {
    // Null links mark a transaction that is already out of the ring, so unlinking it again has no
    // effect.
    if (t->prev == nullptr || t->next == nullptr) return;
    t->prev->next = t->next;
    t->next->prev = t->prev;
    t->prev = t->next = nullptr;
}

// The token of a stored request (its bytes 4 .. 4 + token length).
size_t stored_token(const coap_transaction *t, const uint8_t **token) {
    // A packet that is too short or has a token length above the limit yields 0 and leaves *token
    // untouched, so callers must test the result first.
    if (t->packet_len < 4) return 0;
    size_t len = t->packet[0] & 0x0F;
    if (len > COAP_TOKEN_MAX || t->packet_len < 4 + len) return 0;
    *token = t->packet + 4;
    return len;
}

// Installed as the timer callback by coap_send_transaction. The counter goes up first because the
// send uses it to tell a repeat from the first attempt. The send may free t.
void retransmit(coap_transaction *t) {
    t->retrans_counter++;
    coap_send_transaction(t);
}

// Hands a transaction's response (or NULL) to its callback, which then owns
// the callback data, and clears the transaction first: the callback may start
// new transactions.
void complete(coap_transaction *t, coap_packet *response) {
    // Both are copied out because t is freed before the callback runs. Clearing the ownership flag
    // keeps coap_clear_transaction from freeing data that the callback still needs; without a
    // callback the flag stays and the data is freed there.
    coap_response_cb cb = t->callback;
    void *data = t->callback_data;
    if (cb) t->callback_data_owned = 0;
    coap_clear_transaction(&t);
    if (cb) cb(data, response);
}

// Builds the 4-byte header by hand: version 1, no token, code 0. An ACK (type 2) for mid 0x1234
// goes out as 60 00 12 34.
void send_empty(coap_context *context, const coap_endpoint *to, uint8_t type, uint16_t mid) {
    uint8_t bytes[4] = {uint8_t(0x40 | (type << 4)), 0, uint8_t(mid >> 8), uint8_t(mid)};
    coap_send_message(context, to, bytes, sizeof bytes);
}

// A response message (not a request, not empty CON): ACK/RST by mid and
// endpoint; a CON/NON response by token and endpoint.
void handle_response(coap_context *context, coap_packet *message, const coap_endpoint *source) {
    coap_transaction *head = &context->transactions;
    if (message->type == COAP_TYPE_ACK || message->type == COAP_TYPE_RST) {
        for (coap_transaction *t = head->next; t != head; t = t->next) {
            // The mid alone is not enough, since two servers can answer with the same number.
            if (t->mid != message->mid || !coap_endpoint_equal(&t->endpoint, source)) continue;
            if (t->packet_len < 4 || (t->packet[0] & 0x30) != 0) continue;  // only our CONs
            if (message->type == COAP_TYPE_ACK && message->code == COAP_EMPTY && is_request(t->packet[1])) {
                // Separate response follows: stop retransmitting, wait for it
                // (given up by the periodic check after its limit).
                t->acknowledged = 1;
                t->timer.expiry = 0;
                // coap_check_transactions reads 0 as "no limit running", so a clock of 0 is stored
                // as 1.
                t->last_retransmit_time = context->now ? context->now : 1;
                return;
            }
            // Ends here for a piggybacked response and for a reset, which the callback gets as the
            // message itself. The walk must stop because t has been freed.
            complete(t, message);
            return;
        }
        return;
    }
    // Separate response (CON or NON).
    for (coap_transaction *t = head->next; t != head; t = t->next) {
        const uint8_t *token = nullptr;
        size_t len = stored_token(t, &token);
        // A request sent without a token cannot be paired with a separate response, so it is
        // passed over.
        if (len == 0 || len != message->token_len || memcmp(token, message->token, len) != 0) continue;
        if (!coap_endpoint_equal(&t->endpoint, source)) continue;
        if (t->packet_len < 2 || !is_request(t->packet[1]) || (t->packet[0] & 0x30) != 0) continue;
        // The acknowledgement carries the mid of the server's message, not that of the stored
        // request; the two differ in a separate response.
        if (message->type == COAP_TYPE_CON) send_empty(context, source, COAP_TYPE_ACK, message->mid);
        complete(t, message);
        return;
    }
    // Nobody waits for it: a confirmable one is rejected so that the server
    // stops repeating it.
    if (message->type == COAP_TYPE_CON) send_empty(context, source, COAP_TYPE_RST, message->mid);
}

// Cuts a handler's payload to the block the client asked for. new_offset tells who did the
// slicing: if it still equals the requested offset, the payload is the whole representation and is
// cut here; if the handler changed it, the handler produced the block itself and -1 means that it
// was the last.
void slice_block2(coap_context *context, coap_packet *request, coap_packet *response, uint8_t *payload_area,
                  int32_t new_offset, bool has_block2, uint16_t block_size, uint32_t requested_offset) {
    uint32_t total = 0;
    // A Size2 option set by the handler takes precedence over the payload length as the total
    // size.
    if (!coap_get_header_size2(response, &total)) total = response->payload_len;
    const uint8_t *payload = response->payload ? response->payload : payload_area;
    if (!has_block2) {
        // The client did not ask for blocks, but the payload is too big for one message: it gets
        // block 0 and can request the rest. A smaller payload goes out unchanged.
        if (total > uint32_t(COAP_MAX_PAYLOAD)) {
            coap_set_header_block2(response, 0, new_offset != -1 ? 1 : 0, COAP_MAX_PAYLOAD);
            coap_set_payload(response, payload, COAP_MAX_PAYLOAD);
        }
        return;
    }
    if (new_offset == int32_t(requested_offset)) {
        // context->status stays 0 here, so the 4.02 goes out through the normal transaction and
        // not through reply_error.
        if (requested_offset >= total) {
            response->code = COAP_BAD_OPTION_4_02;
            coap_set_payload(response, "BlockOutOfScope", 15);
            memset(&response->options, 0, sizeof response->options);
            return;
        }
        // With 150 bytes in blocks of 64, block 2 starts at 128: 22 bytes are left, so the more
        // flag is 0 and 22 bytes are sent. Block 1 at 64 leaves 86, so more is 1 and 64 bytes are
        // sent.
        uint32_t left = total - requested_offset;
        coap_set_header_block2(response, request->block2_num, left > block_size ? 1 : 0, block_size);
        coap_set_payload(response, payload + requested_offset, left < block_size ? left : block_size);
        return;
    }
    coap_set_header_block2(response, request->block2_num, (new_offset != -1 || total > block_size) ? 1 : 0,
                           block_size);
    if (total > block_size) coap_set_payload(response, payload + requested_offset, block_size);
}

// Builds the answer to a request into a new transaction; the status says
// what goes wrong.
coap_transaction *handle_request(coap_context *context, coap_packet *message, const coap_endpoint *source) {
    // The transaction comes first because handlers write their payload straight into its packet
    // buffer.
    coap_transaction *t = coap_new_transaction(context, message->mid, source);
    if (t == nullptr) {
        context->status = COAP_UNAVAILABLE_5_03;
        context->error_message = "NoFreeTraBuffer";
        return nullptr;
    }
    coap_packet *response = &context->response;
    // A confirmable request is answered in its ACK, which must repeat the request's mid. A
    // non-confirmable one gets a message of its own with a fresh mid, which the transaction then
    // has to carry as well.
    if (message->type == COAP_TYPE_CON) {
        coap_init_message(response, COAP_TYPE_ACK, COAP_CONTENT_2_05, message->mid);
    } else {
        coap_init_message(response, COAP_TYPE_NON, COAP_CONTENT_2_05, coap_get_mid(context));
        t->mid = response->mid;
    }
    coap_set_token(response, message->token, message->token_len);
    // Leaves room for the header and options in front of the payload within the same buffer.
    uint8_t *area = t->packet + COAP_MAX_HEADER_SIZE;
    uint32_t block_num = 0, block_offset = 0;
    uint16_t block_size = COAP_MAX_PAYLOAD;
    uint8_t block_more = 0;
    bool has_block2 =
        coap_get_header_block2(message, &block_num, &block_more, &block_size, &block_offset) == 1;
    int32_t new_offset = 0;
    if (has_block2) {
        if (block_size > COAP_MAX_PAYLOAD) block_size = COAP_MAX_PAYLOAD;
        // Computed again because the block size may just have been reduced. If the limit were 64,
        // block 2 of a client asking for 128 would start at 128, not 256.
        block_offset = block_num * block_size;
        new_offset = int32_t(block_offset);
        // Keeps the offset inside the payload area given to handlers. t is returned along with the
        // error status, and coap_receive_datagram frees it.
        if (new_offset < 0 || block_offset >= uint32_t(COAP_TRANSACTION_PAYLOAD)) {
            context->status = COAP_BAD_OPTION_4_02;
            context->error_message = "BlockOutOfScope";
            return t;
        }
    }
    int accepted = 0;
    {
        // Handlers run with the mutex held, so the lists cannot change under the walk from another
        // thread. A handler that takes long holds up every other user of the mutex.
        ovra_os_mtx_guard lock(lwm2m_coap_mutex());
        for (coap_service *s = _services; s != nullptr && !accepted; s = s->next)
            accepted = s->handler(context, message, response, area, COAP_TRANSACTION_PAYLOAD, &new_offset);
        coap_service_handler resource = accepted ? nullptr : resource_for(message);
        if (resource)
            accepted = resource(context, message, response, area, COAP_TRANSACTION_PAYLOAD, &new_offset);
        // Observing is handled only after a handler has accepted the GET, so an unknown path
        // cannot gain an observer.
        if (accepted && message->code == COAP_GET) coap_observe_handler(message, response);
    }
    if (!accepted) {
        response->code = COAP_NOT_FOUND_4_04;
        coap_set_payload(response, nullptr, 0);
    } else if (context->status == 0) {
        slice_block2(context, message, response, area, new_offset, has_block2, block_size, block_offset);
    }
    if (context->status == 0) {
        // packet_len is set only on success. On failure the status makes the caller discard t and
        // send an error reply instead.
        size_t n = coap_serialize_message(context, response, t->packet);
        if (n == 0) {
            context->status = COAP_SERIALIZE_ERROR;
        } else {
            t->packet_len = uint16_t(n);
        }
    }
    return t;
}

// Answers from the context's status without a transaction, so the reply is sent once and not
// repeated.
void reply_error(coap_context *context, coap_packet *message, const coap_endpoint *source) {
    uint8_t status = context->status;
    const char *text = context->error_message;
    if (text) {
        LWM2M_ERROR("ERROR %u: %s\n", unsigned(status), text);
    } else {
        LWM2M_ERROR("ERROR %u: error_message NULL", unsigned(status));
    }
    // Only a confirmable or non-confirmable message gets an answer; an ACK or
    // RST cannot be answered.
    uint8_t type = message->type;
    uint16_t mid = message->mid;
    if (type == COAP_TYPE_ACK || type == COAP_TYPE_RST) return;
    coap_packet *reply = &context->response;
    if (status == COAP_PING_RESPONSE) {
        coap_init_message(reply, COAP_TYPE_RST, COAP_EMPTY, mid);
    } else {
        // Status values from 0xC0 up are internal and have no CoAP response code, so the peer sees
        // 5.00 for them.
        uint8_t code = status >= 0xC0 ? uint8_t(COAP_INTERNAL_ERROR_5_00) : status;
        if (type == COAP_TYPE_CON) {
            coap_init_message(reply, COAP_TYPE_ACK, code, mid);
        } else {
            coap_init_message(reply, COAP_TYPE_NON, code, coap_get_mid(context));
        }
        if (text) {
            coap_set_payload(reply, text, strlen(text));
        } else {
            LWM2M_ERROR("error_message NULL");
        }
    }
    uint8_t out[COAP_MAX_MESSAGE];
    size_t n = coap_serialize_message(context, reply, out);
    if (n > 0) coap_send_message(context, source, out, n);
}

bool observer_matches_endpoint(const coap_observer *o, const coap_endpoint *e) {
    return Lwm2mCore_CompareAddresses(&o->endpoint.address, &e->address) == 0;
}

// Frees the entry, so callers must hold the mutex and must not step on from victim afterwards. p
// points at the link that leads to the entry, so the first one needs no special case.
void remove_observer(coap_observer *victim) {
    for (coap_observer **p = &_observers; *p != nullptr; p = &(*p)->next) {
        if (*p == victim) {
            *p = victim->next;
            ovra_os_free(victim);
            return;
        }
    }
}

}  // namespace

// The caller owns the result and frees it with coap_free_transactions. The send and wakeup hooks
// start out null, and until send is set each coap_send_message on the context fails.
coap_context *coap_context_new(void) {
    auto *context = static_cast<coap_context *>(ovra_os_malloc(sizeof(coap_context)));
    if (context == nullptr) return nullptr;
    memset(context, 0, sizeof *context);
    // A random start makes it unlikely that mids from before a restart are used again at once.
    context->mid = uint16_t(platform_random_u32());
    // An empty ring points at itself; the walks over the list end when they get back to this
    // address.
    context->transactions.prev = context->transactions.next = &context->transactions;
    context->ack_timeout = COAP_DEFAULT_ACK_TIMEOUT;
    context->max_retransmit = COAP_DEFAULT_MAX_RETRANSMIT;
    return context;
}

int coap_endpoint_equal(const coap_endpoint *a, const coap_endpoint *b) {
    if (a == nullptr || b == nullptr) return 0;
    if (a->address.sa[1] != b->address.sa[1]) return 0;
    return a->socket == b->socket && Lwm2mCore_CompareAddresses(&a->address, &b->address) == 0;
}

void coap_register_service(coap_service_handler handler) {
    ovra_os_mtx_guard lock(lwm2m_coap_mutex());
    // Removing the handler first keeps it in the list at most once. Registering it again therefore
    // moves it to the end.
    coap_unregister_service(handler);
    auto *s = static_cast<coap_service *>(ovra_os_malloc(sizeof(coap_service)));
    if (s == nullptr) return;
    s->next = nullptr;
    s->handler = handler;
    coap_service **p = &_services;
    while (*p) p = &(*p)->next;
    *p = s;
}

void coap_unregister_service(coap_service_handler handler) {
    ovra_os_mtx_guard lock(lwm2m_coap_mutex());
    for (coap_service **p = &_services; *p != nullptr; p = &(*p)->next) {
        if ((*p)->handler == handler) {
            coap_service *s = *p;
            *p = s->next;
            ovra_os_free(s);
            return;
        }
    }
}

// Registering a known path swaps its handler and keeps the slot. Returns -1 for a null argument, a
// path of 64 characters or more, or a full table.
int coap_register_resource(const char *path, coap_service_handler handler) {
    if (path == nullptr || handler == nullptr || strlen(path) >= sizeof _resources[0].path) return -1;
    ovra_os_mtx_guard lock(lwm2m_coap_mutex());
    coap_resource *free_slot = nullptr;
    for (coap_resource &r : _resources) {
        if (r.handler && strcmp(r.path, path) == 0) {
            r.handler = handler;
            return 0;
        }
        // The first free slot is only remembered, because the same path may still turn up further
        // on.
        if (r.handler == nullptr && free_slot == nullptr) free_slot = &r;
    }
    if (free_slot == nullptr) return -1;
    snprintf(free_slot->path, sizeof free_slot->path, "%s", path);
    free_slot->handler = handler;
    return 0;
}

void coap_unregister_resource(const char *path) {
    if (path == nullptr) return;
    ovra_os_mtx_guard lock(lwm2m_coap_mutex());
    for (coap_resource &r : _resources)
        if (r.handler && strcmp(r.path, path) == 0) r = coap_resource{};
}

// Processes one datagram from parsing to reply. It returns the number of bytes taken, also when
// the message was bad, and 0 only for missing arguments or empty input.
int coap_receive_datagram(coap_context *context, const coap_endpoint *source, const uint8_t *data,
                          size_t length, uint32_t now) {
    if (context == nullptr || source == nullptr || data == nullptr || length == 0) return 0;
    if (length > size_t(COAP_MAX_MESSAGE)) length = COAP_MAX_MESSAGE;
    context->now = now;
    // memmove allows data to point into context->buffer itself.
    memmove(context->buffer, data, length);
    coap_packet *message = &context->message;
    context->status = 0;
    context->error_message = nullptr;
    context->status = uint8_t(coap_parse_message(context, message, context->buffer, uint16_t(length)));
    // Borrowed from the caller for the length of this call and reset to null on the way out, so
    // nothing may keep it. coap_observe_handler reads it to learn who is observing.
    message->source = source;
    if (length < 4) {
        // No header to answer to.
        message->source = nullptr;
        return int(length);
    }
    coap_transaction *t = nullptr;
    if (context->status == 0 && is_request(message->code)) {
        t = handle_request(context, message, source);
    } else if (context->status == 0) {
        if (message->code == COAP_EMPTY && message->type == COAP_TYPE_CON) {
            context->status = COAP_PING_RESPONSE;  // a ping gets its RST, nothing else
        } else if (is_response(message->code) || message->code == COAP_EMPTY) {
            handle_response(context, message, source);
        }
    }
    // t is null for responses, so nothing is sent for them here. The ACK or NON built for a
    // request is sent once and its transaction freed by the send.
    if (context->status == 0) {
        if (t) coap_send_transaction(t);
    } else if (context->status == COAP_MANUAL_RESPONSE) {
        coap_clear_transaction(&t);
    } else {
        coap_clear_transaction(&t);
        reply_error(context, message, source);
    }
    message->source = nullptr;
    return int(length);
}

// Serves requests that arrive by SMS. Nothing is sent back on this path: whatever is refused is
// logged and the length is still returned.
int coap_receive_sms(coap_context *context, const uint8_t *data, size_t length, int server_instance,
                     uint32_t now) {
    if (context == nullptr || data == nullptr || length == 0) return 0;
    if (length > size_t(COAP_MAX_MESSAGE)) length = COAP_MAX_MESSAGE;
    context->now = now;
    memmove(context->buffer, data, length);
    coap_packet *message = &context->message;
    int status = coap_parse_message(context, message, context->buffer, uint16_t(length));
    message->sms = 1;
    if (status != 0) {
        LWM2M_ERROR("ERROR %u: %s\n", unsigned(status), context->error_message ? context->error_message : "");
        return int(length);
    }
    if (server_instance < 0 || server_instance >= 65536) {
        LWM2M_ERROR("Invalid server instance %d. SKIP SMS", server_instance);
        return int(length);
    }
    int o = -1, i = -1, r = -1;
    const char *path = nullptr;
    int path_len = coap_get_header_uri_path(message, &path);
    if (path_len > 0) {
        char text[64];
        // The path has no terminating zero of its own, so it is copied with its length before
        // sscanf reads it.
        snprintf(text, sizeof text, "%.*s", path_len, path);
        // Numbers that are absent stay -1. "1/3/8" gives o 1, i 3, r 8, while "1" leaves i at -1,
        // and the wake-up then goes to server_instance.
        sscanf(text, "%5d/%5d/%5d", &o, &i, &r);
    }
    // A pushed request is trusted only as far as its sender number: the one
    // thing it may do is wake the named server's update over the normal
    // channel.
    if (o != 1 || !is_request(message->code)) {
        LWM2M_WARN("SMS request %d/%d/%d dropped: only a Server-object wake-up is served", o, i, r);
        return int(length);
    }
    int target = i >= 0 ? i : server_instance;
    LWM2M_WARN("  Calling Handle newWakeUpSMS: %5d/%5d/%5d ", o, i, r);
    if (context->wakeup == nullptr) {
        LWM2M_ERROR("Failed to process SMS WakeUP. INVALID CONTEXT.");
    } else if (context->wakeup(context->user, target, Lwm2mCore_GetMsFromEpoch()) != 0) {
        LWM2M_ERROR("Failed to process SMS WakeUP for server instance %d", target);
    }
    return int(length);
}

// The transaction belongs to the context's list as soon as it is returned; release it with
// coap_clear_transaction. The timing limits are copied, so later changes to the context do not
// affect it.
coap_transaction *coap_new_transaction(coap_context *context, uint16_t mid, const coap_endpoint *endpoint) {
    if (context == nullptr) return nullptr;
    auto *t = static_cast<coap_transaction *>(ovra_os_malloc(sizeof(coap_transaction)));
    if (t == nullptr) return nullptr;
    // Clears the fields up to the packet buffer, whose bytes stay as malloc left them.
    memset(t, 0, offsetof(coap_transaction, packet));
    t->context = context;
    t->mid = mid;
    t->ack_timeout = context->ack_timeout;
    t->max_retransmit = context->max_retransmit;
    if (endpoint) t->endpoint = *endpoint;
    list_append(context, t);
    return t;
}

// Sends or repeats a transaction. t may be freed on return, either after a message that needs no
// ACK has gone out or when the retries are used up, so the caller must not use it again.
int coap_send_transaction(coap_transaction *t) {
    if (t == nullptr) return -1;
    coap_context *context = t->context;
    uint32_t now = context->now;
    // Any type other than CON gets no acknowledgement, so it is done once sent. If the send fails,
    // it stays in the list and coap_check_transactions tries again.
    if (t->packet_len > 0 && (t->packet[0] & 0x30) != 0) {
        int r = coap_send_message(context, &t->endpoint, t->packet, t->packet_len);
        if (r < 0) return r;
        t->sent = 1;
        coap_clear_transaction(&t);
        return r;
    }
    // With max_retransmit 4 the first send and four repeats go out; the fifth expiry brings the
    // counter to 5 and drops the transaction.
    if (t->retrans_counter > t->max_retransmit) {
        coap_drop_transaction(&t);
        return -1;
    }
    int r = coap_send_message(context, &t->endpoint, t->packet, t->packet_len);
    if (r < 0) {
        t->send_failures++;
        t->last_failure_time = now;
        // Returns before a timer is armed. A request that has never gone out is picked up again by
        // coap_check_transactions, which spaces and limits the attempts.
        if (r == -4) {
            LWM2M_ERROR("Failed to send transaction, DTLS HS failed");
            return -4;
        }
    } else {
        t->send_failures = 0;
        t->sent = 1;
    }
    // The timer starts only once the message has gone out at least once. After that, a failed
    // repeat also counts and waits for the next interval.
    if (t->sent) {
        if (t->retrans_counter == 0) {
            t->timer.callback = retransmit;
            t->timer.argument = t;
            t->interval = uint32_t(t->ack_timeout) * 1000;
        } else {
            // The wait doubles with each repeat. With ack_timeout 2 and max_retransmit 4 the sends
            // fall at 0, 2, 6, 14 and 30 seconds, and the last wait ends at 62.
            t->interval *= 2;
            if (t->retrans_counter == t->max_retransmit) t->last_retransmit_time = now;
        }
        // interval is in milliseconds, while now and expiry are in seconds.
        t->timer.expiry = uint64_t(now) + t->interval / 1000;
    }
    return r;
}

// Frees without calling the callback. The caller's pointer is set to null; other copies of it are
// left dangling.
void coap_clear_transaction(coap_transaction **transaction) {
    if (transaction == nullptr || *transaction == nullptr) return;
    coap_transaction *t = *transaction;
    // Callback data is freed only while the transaction still owns it; complete gives up that
    // ownership before it calls the callback.
    if (t->callback_data_owned && t->callback_data) ovra_os_free(t->callback_data);
    list_unlink(t);
    ovra_os_free(t);
    *transaction = nullptr;
}

// Gives up on a peer that does not answer: one observer of that peer is removed and the callback
// gets a null response. Neither the argument nor the pointer it refers to may be null.
void coap_drop_transaction(coap_transaction **transaction) {
    coap_transaction *t = *transaction;
    t->timer.expiry = 0;
    // Must come before complete, which frees t together with its endpoint.
    coap_remove_observer_by_client(&t->endpoint);
    complete(t, nullptr);
    *transaction = nullptr;
}

// Drives everything that depends on time, so its calling interval sets the precision of the
// retries. now is in seconds, on the same clock as the receive functions.
void coap_check_transactions(coap_context *context, uint32_t now) {
    if (context == nullptr) return;
    context->now = now;
    coap_transaction *head = &context->transactions;
    // A step may clear the transaction or add new ones: walk from a copy of
    // the next link, and stop at the transactions that were there at the start.
    coap_transaction *last = head->prev;
    coap_transaction *t = head->next;
    while (t != head) {
        coap_transaction *next = t->next;
        // Worked out before the step, because t may be freed or set to null by it.
        bool was_last = t == last;
        if (t->timer.expiry != 0 && now >= t->timer.expiry) {
            // Cleared before the callback, which sets a new expiry when it repeats the message;
            // clearing it afterwards would cancel that repeat.
            t->timer.expiry = 0;
            t->timer.callback(t);
        } else if (!t->sent) {
            // Failed first sends are at least 5 seconds apart, and the eleventh failure in a row
            // leads to a drop at the next check. A count of 0 means that no failure was recorded,
            // so it is sent at once.
            if (t->send_failures > 10) {
                coap_drop_transaction(&t);
            } else if (t->send_failures == 0 || now - t->last_failure_time >= 5) {
                coap_send_transaction(t);
            }
        } else if (t->last_retransmit_time != 0 && now - t->last_retransmit_time >= 120) {
            coap_drop_transaction(&t);
        }
        if (was_last) break;
        t = next;
    }
}

// Callbacks are not told: their transactions simply vanish, and callback data still owned by them
// is freed.
int coap_clear_all_transactions(coap_context *context) {
    if (context == nullptr) return 0;
    coap_transaction *head = &context->transactions;
    while (head->next != head) {
        coap_transaction *t = head->next;
        LWM2M_WARN("clearing transaction with MID %u", unsigned(t->mid));
        coap_clear_transaction(&t);
    }
    return 1;
}

// Frees the context as well as its transactions, so the pointer is invalid afterwards.
void coap_free_transactions(coap_context *context) {
    if (context == nullptr) return;
    coap_clear_all_transactions(context);
    ovra_os_free(context);
}

// Returns the oldest entry with this mid whatever its endpoint. The pointer still belongs to the
// list.
coap_transaction *coap_get_transaction_by_mid(coap_context *context, uint16_t mid) {
    if (context == nullptr) return nullptr;
    coap_transaction *head = &context->transactions;
    for (coap_transaction *t = head->next; t != head; t = t->next)
        if (t->mid == mid) return t;
    return nullptr;
}

// Compares whole messages byte for byte, mid and token included. skip lets a transaction that is
// already listed be checked without finding itself.
int coap_find_duplicate_transaction(const uint8_t *bytes, size_t length, const coap_transaction *skip,
                                    coap_context *context) {
    if (context == nullptr || bytes == nullptr) return 0;
    coap_transaction *head = &context->transactions;
    for (coap_transaction *t = head->next; t != head; t = t->next) {
        if (t == skip || t->packet_len != length) continue;
        if (memcmp(t->packet, bytes, length) == 0) return 1;
    }
    return 0;
}

int coap_send_message(coap_context *context, const coap_endpoint *endpoint, const uint8_t *bytes,
                      size_t length) {
    if (endpoint == nullptr) {
        LWM2M_ERROR("failed to send - no endpoint\n");
        return -1;
    }
    // -3 means that there is no way to send. Other results come from the send hook, and callers
    // treat a negative one as failure.
    if (context == nullptr || context->send == nullptr) return -3;
    int r = context->send(context->user, endpoint, bytes, length);
    if (r == -2) LWM2M_ERROR("COAP SENDTO: DTLS session not established yet, exit");
    if (r == -4) LWM2M_ERROR("DTLS handshake failed");
    return r;
}

void coap_observe_handler(const coap_packet *request, coap_packet *response) {
    if (request == nullptr || response == nullptr || request->code != COAP_GET) return;
    // A request that ended in an error must not create an observer, and without a source there is
    // no address to notify.
    if (response->code >= COAP_BAD_REQUEST_4_00 || request->source == nullptr) return;
    uint32_t observe = 0;
    if (!coap_get_header_observe(request, &observe)) return;
    ovra_os_mtx_guard lock(lwm2m_coap_mutex());
    // In a request, Observe 0 asks for registration and 1 cancels it; other values change nothing.
    if (observe == 0) {
        coap_observer *o =
            coap_add_observer(request->source, request->token, request->token_len,
                              request->uri_path ? request->uri_path : "", request->uri_path_len);
        if (o == nullptr) {
            response->code = COAP_UNAVAILABLE_5_03;
            coap_set_payload(response, "TooManyObservers", 16);
            return;
        }
        // The answer carries the current count, which starts at 0 for a new observer. The option
        // holds 24 bits, so 0xFFFFFF is followed by 0.
        coap_set_header_observe(response, o->obs_counter);
        o->obs_counter = (o->obs_counter + 1) & 0xFFFFFF;
    } else if (observe == 1) {
        coap_remove_observer_by_token(request->source, request->token, request->token_len);
    }
}

// Registers a client for a path and replaces its earlier entry for the same path, so a new token
// takes over from the old one. The result belongs to the list and may be freed by any later
// removal.
coap_observer *coap_add_observer(const coap_endpoint *endpoint, const uint8_t *token, size_t token_len,
                                 const char *url, size_t url_len) {
    if (endpoint == nullptr || url == nullptr) return nullptr;
    ovra_os_mtx_guard lock(lwm2m_coap_mutex());
    char stored[20];
    // At most 19 characters are kept, and the comparison below uses that shortened form, so paths
    // that differ only after the 19th character count as the same.
    size_t n = url_len > 19 ? 19 : url_len;
    memcpy(stored, url, n);
    stored[n] = 0;
    for (coap_observer *o = _observers; o != nullptr; o = o->next) {
        if (observer_matches_endpoint(o, endpoint) && strcmp(o->url, stored) == 0) {
            remove_observer(o);
            // The loop must end here, since o has just been freed.
            break;
        }
    }
    auto *o = static_cast<coap_observer *>(ovra_os_malloc(sizeof(coap_observer)));
    if (o == nullptr) return nullptr;
    memset(o, 0, sizeof *o);
    memcpy(o->url, stored, n + 1);
    o->endpoint = *endpoint;
    // Longer tokens are cut to the limit so that the copy stays within the array.
    o->token_len = uint8_t(token_len > COAP_TOKEN_MAX ? COAP_TOKEN_MAX : token_len);
    if (token) memcpy(o->token, token, o->token_len);
    o->next = _observers;
    _observers = o;
    return o;
}

// Removes one entry, the newest for this address, and returns 1, or 0 if there was none. Call it
// until it returns 0 to remove them all.
int coap_remove_observer_by_client(const coap_endpoint *endpoint) {
    ovra_os_mtx_guard lock(lwm2m_coap_mutex());
    for (coap_observer *o = _observers; o != nullptr; o = o->next) {
        if (observer_matches_endpoint(o, endpoint)) {
            remove_observer(o);
            return 1;
        }
    }
    return 0;
}

int coap_remove_observer_by_token(const coap_endpoint *endpoint, const uint8_t *token, size_t token_len) {
    ovra_os_mtx_guard lock(lwm2m_coap_mutex());
    for (coap_observer *o = _observers; o != nullptr; o = o->next) {
        // The lengths are compared first, so memcmp never reads beyond either token and a shorter
        // token cannot match as a prefix.
        if (observer_matches_endpoint(o, endpoint) && o->token_len == token_len &&
            memcmp(o->token, token, token_len) == 0) {
            remove_observer(o);
            return 1;
        }
    }
    return 0;
}

// A null endpoint stands for any client. One call removes at most one observer.
int coap_remove_observer_by_url(const coap_endpoint *endpoint, const char *url) {
    if (url == nullptr) return 0;
    ovra_os_mtx_guard lock(lwm2m_coap_mutex());
    for (coap_observer *o = _observers; o != nullptr; o = o->next) {
        if (endpoint != nullptr && !observer_matches_endpoint(o, endpoint)) continue;
        // Compares only as many characters as are stored, so paths cut at 19 characters can still
        // be found by their full url. A stored "5/0" therefore also matches "5/0/1".
        if (strncmp(o->url, url, strlen(o->url)) == 0) {
            remove_observer(o);
            return 1;
        }
    }
    return 0;
}

// Counts by walking the list, across all contexts. The number may be out of date once the mutex is
// released.
int coap_observer_count(void) {
    ovra_os_mtx_guard lock(lwm2m_coap_mutex());
    int n = 0;
    for (coap_observer *o = _observers; o != nullptr; o = o->next) n++;
    return n;
}
