#include "lwm2m/core/coap/coap_instance.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "lwm2m/core/agent_services.h"
#include "lwm2m/core/coap/coap_dtls.h"
#include "lwm2m/core/coap/coap_links.h"
#include "lwm2m/core/coap/coap_mutex.h"
#include "lwm2m/core/coap/coap_network.h"
#include "lwm2m/core/coap/lwm2m_time.h"
#include "lwm2m/core/model/client_links.h"
#include "ovra/ovra_os.h"
#include "platform/random/random_bytes.h"
#include "runtime/os/os_mtx_guard.h"

namespace {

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

RequestRecord _records[kRecords];

// What a notification's transaction owns.
struct NotifyData {
    Lwm2mCoreContext *core;
    Lwm2mAddress address;
    uint16_t mid;
    char uri[64];
};

}  // namespace

namespace {

Lwm2mCoapTransport _transport{};
bool _transport_installed = false;

const Lwm2mCoapTransport *transport() {
    if (_transport_installed) return &_transport;
    return &lwm2m_network_transport;
}

}  // namespace

struct Lwm2mCoapInstance {
    int next_slot;
    RequestSlot slots[kSlots];
    ObservationToken observations[kObservations];
    void *sockets[kMaxSockets];
    int ip_versions[kMaxSockets];
    int socket_count;
    coap_context *context;
    Lwm2mCoapRequestHandler handler;
    Lwm2mCoreContext *core;
    int agent;
};

namespace {

bool same_address(const Lwm2mAddress &a, const Lwm2mAddress &b) {
    if (a.sa[1] != b.sa[1]) return false;
    return Lwm2mCore_CompareAddresses(&a, &b) == 0;
}

void empty_record(RequestRecord *r) {
    free(r->uri);
    free(r->put_payload);
    free(r->assembly);
    free(r->receive);
    free(r->copy);
    memset(r, 0, sizeof *r);
}

// Under the core mutex.
RequestRecord *find_record(const Lwm2mAddress &address, int ssid, int agent, bool take) {
    for (RequestRecord &r : _records)
        if (r.in_use && r.ssid == ssid && r.agent == agent && same_address(r.address, address)) return &r;
    if (!take) return nullptr;
    for (RequestRecord &r : _records) {
        if (r.in_use) continue;
        memset(&r, 0, sizeof r);
        r.in_use = 1;
        r.address = address;
        r.ssid = ssid;
        r.agent = agent;
        r.content_format = -1;
        return &r;
    }
    return nullptr;
}

int to_coap_code(int code) {
    return (code / 100) << 5 | (code % 100);
}

int from_coap_code(uint8_t code) {
    return (code >> 5) * 100 + (code & 0x1F);
}

int engine_send(void *, const coap_endpoint *to, const uint8_t *bytes, size_t length) {
    return transport()->send(to->socket, &to->address, bytes, length);
}

int engine_wakeup(void *user, int server_instance, uint64_t ms) {
    auto *inst = static_cast<Lwm2mCoapInstance *>(user);
    return lwm2m_coap_links()->server_wakeup(inst->core, server_instance, ms);
}

void copy_text(char *out, size_t size, const char *prefix, const char *text, size_t length, size_t max) {
    if (length > max) length = max;
    snprintf(out, size, "%s%.*s", prefix, int(length), text ? text : "");
}

void deliver(RequestSlot *slot, uint16_t mid, const coap_packet *response, const uint8_t *payload,
             size_t length) {
    Lwm2mCoapInstance *inst = slot->instance;
    char path[140];
    const char *location = nullptr;
    int location_len = response ? coap_get_header_location_path(response, &location) : 0;
    if (location_len > 0) {
        copy_text(path, sizeof path, "/", location, size_t(location_len), 127);
    } else {
        snprintf(path, sizeof path, "%s", slot->path);
    }
    unsigned format = 0;
    int content_format = response && coap_get_header_content_format(response, &format) ? int(format) : -1;
    int code = response ? from_coap_code(response->code) : 0;
    Lwm2mCoapResponseCallback cb = slot->callback;
    slot->in_use = 0;
    if (cb == nullptr) {
        LWM2M_ERROR("CoapRequestCallback failed. INVALID CALLBACK");
        return;
    }
    cb(mid, inst->core, slot->index, path, code, content_format, payload, int(length));
}

void response_callback(void *data, coap_packet *response);

// Builds and sends one request of a slot (a first request or the next block).
// Under the core mutex.
int send_request(Lwm2mCoapInstance *inst, RequestSlot *slot, RequestRecord *record, int method,
                 const char *uri, int content_format, int observe, const uint8_t *payload, size_t length,
                 uint32_t block_num, bool block1, bool block2, uint16_t block_size) {
    char path[128], query[256];
    if (!coap_split_uri(uri, path, sizeof path, query, sizeof query)) {
        LWM2M_ERROR("coap_createCoapRequest: URI split failed");
        return -1;
    }
    coap_context *ctx = inst->context;
    coap_packet p;
    coap_init_message(&p, COAP_TYPE_CON, uint8_t(method), coap_peek_mid(ctx));
    if (path[0]) coap_set_header_uri_path(&p, path);
    if (query[0]) coap_set_header_uri_query(&p, query);
    // Every request carries a token of its own, so that a separate response
    // can be matched; an observation keeps its token.
    uint32_t token = platform_random_u32();
    if (observe == 1 || observe == 2) {
        ObservationToken *ot = nullptr;
        for (ObservationToken &o : inst->observations)
            if (o.token != 0 && same_address(o.address, slot->address) && strcmp(o.path, slot->path) == 0)
                ot = &o;
        if (observe == 1 && ot == nullptr) {
            for (ObservationToken &o : inst->observations)
                if (o.token == 0) {
                    ot = &o;
                    break;
                }
            if (ot == nullptr) {
                LWM2M_ERROR("coap_createCoapRequest: no free observation token");
                return -1;
            }
            uint32_t t = 0;
            bool unique = false;
            while (!unique) {
                t = platform_random_u32();
                unique = t != 0;
                for (ObservationToken &o : inst->observations)
                    if (o.token == t) unique = false;
            }
            ot->token = t;
            ot->address = slot->address;
            snprintf(ot->path, sizeof ot->path, "%s", slot->path);
        }
        if (ot) {
            token = ot->token;
            if (observe == 2) ot->token = 0;
        }
        coap_set_header_observe(&p, observe == 1 ? 0 : 1);
    }
    coap_set_token(&p, reinterpret_cast<uint8_t *>(&token), 4);
    if (content_format >= 0) {
        if (method == COAP_POST || method == COAP_PUT) {
            coap_set_header_content_format(&p, unsigned(content_format));
        } else {
            coap_set_header_accept(&p, unsigned(content_format));
        }
    }
    if (block1) {
        size_t offset = size_t(block_num) * block_size;
        size_t left = length - offset;
        coap_set_header_block1(&p, block_num, left > block_size ? 1 : 0, block_size);
        coap_set_payload(&p, payload + offset, left > block_size ? block_size : left);
    } else if (payload && length) {
        coap_set_payload(&p, payload, length);
    }
    if (block2) coap_set_header_block2(&p, block_num, 0, block_size);

    coap_endpoint ep{inst->sockets[slot->socket_index], slot->address};
    coap_transaction *t = coap_new_transaction(ctx, p.mid, &ep);
    if (t == nullptr) {
        LWM2M_ERROR("transaction NULL");
        return -1;
    }
    size_t n = coap_serialize_message(ctx, &p, t->packet);
    if (n == 0) {
        coap_clear_transaction(&t);
        return -1;
    }
    t->packet_len = uint16_t(n);
    // Our token is fresh, so the duplicate check compares the rest: a request
    // whose bytes after the token equal a pending one is not sent again.
    coap_transaction *head = &ctx->transactions;
    for (coap_transaction *o = head->next; o != head; o = o->next) {
        if (o == t || o->packet_len != n || !coap_endpoint_equal(&o->endpoint, &ep)) continue;
        if (memcmp(o->packet + 1, t->packet + 1, 1) == 0 &&
            memcmp(o->packet + 8, t->packet + 8, n - 8) == 0 && !observe) {
            LWM2M_WARN("NOT Sending transaction - duplicated request with current mid: [%d]", int(p.mid));
            coap_clear_transaction(&t);
            return 0;
        }
    }
    (void)record;
    t->callback = response_callback;
    t->callback_data = slot;
    coap_get_mid(ctx);
    ctx->now = lwm2m_time(nullptr);
    coap_send_transaction(t);
    return 0;
}

void response_callback(void *data, coap_packet *response) {
    auto *slot = static_cast<RequestSlot *>(data);
    Lwm2mCoapInstance *inst = slot->instance;
    ovra_os_mtx_guard lock(lwm2m_coap_mutex());
    int ssid = lwm2m_coap_links()->short_server_id(inst->core, &slot->address);
    RequestRecord *record = find_record(slot->address, ssid, inst->agent, false);
    if (response == nullptr) {
        if (record) {
            free(record->assembly), record->assembly = nullptr, record->assembly_len = 0;
            free(record->put_payload), record->put_payload = nullptr, record->put_len = 0;
        }
        deliver(slot, 0, nullptr, nullptr, 0);
        return;
    }
    uint16_t mid = response->mid;
    uint32_t num = 0;
    uint8_t more = 0;
    uint16_t size = 0;
    uint32_t offset = 0;
    if (record && coap_get_header_block2(response, &num, &more, &size, &offset) &&
        response->code == COAP_CONTENT_2_05) {
        size_t len = response->payload_len;
        if (offset == 0) {
            free(record->assembly);
            record->assembly = static_cast<uint8_t *>(malloc(kBlockBuffer));
            record->assembly_len = 0;
        }
        if (record->assembly == nullptr || offset != record->assembly_len || offset + len > kBlockBuffer) {
            LWM2M_ERROR("CoapRequestCallback failed. Buffer Overflow");
            free(record->assembly), record->assembly = nullptr, record->assembly_len = 0;
            deliver(slot, mid, nullptr, nullptr, 0);
            return;
        }
        memcpy(record->assembly + offset, response->payload, len);
        record->assembly_len = offset + len;
        if (more && record->uri) {
            uint16_t next = size > kBlock ? kBlock : size;
            uint32_t next_num = uint32_t(record->assembly_len / next);
            if (send_request(inst, slot, record, COAP_GET, record->uri, record->content_format, 0, nullptr, 0,
                             next_num, false, true, next) == 0)
                return;
            deliver(slot, mid, nullptr, nullptr, 0);
            return;
        }
        uint8_t *whole = record->assembly;
        size_t whole_len = record->assembly_len;
        record->assembly = nullptr;
        record->assembly_len = 0;
        deliver(slot, mid, response, whole, whole_len);
        free(whole);
        return;
    }
    if (record && record->put_payload && coap_get_header_block1(response, &num, &more, &size, &offset) &&
        (response->code == COAP_CONTINUE_2_31 || (more && (response->code >> 5) == 2))) {
        uint16_t next = size > kBlock || size == 0 ? kBlock : size;
        size_t next_offset = size_t(num + 1) * next;
        if (record->put_len > next_offset && (next_offset % next) == 0) {
            if (send_request(inst, slot, record, record->method, record->uri, record->content_format, 0,
                             record->put_payload, record->put_len, uint32_t(next_offset / next), true, false,
                             next) == 0)
                return;
        }
        LWM2M_ERROR("coap_createCoapRequestBlkPUT returns fail");
        free(record->put_payload), record->put_payload = nullptr, record->put_len = 0;
        deliver(slot, mid, nullptr, nullptr, 0);
        return;
    }
    if (record && record->put_payload) {
        free(record->put_payload), record->put_payload = nullptr, record->put_len = 0;
    }
    deliver(slot, mid, response, response->payload, response->payload_len);
}

void notify_callback(void *data, coap_packet *response) {
    auto *n = static_cast<NotifyData *>(data);
    int result = response == nullptr ? 0 : (response->type == COAP_TYPE_RST ? 2 : 1);
    if (response == nullptr) LWM2M_WARN("coap_response NULL, failed receive coap ack");
    lwm2m_coap_links()->notification_result(n->core, &n->address, n->mid, n->uri, result);
    ovra_os_free(n);
}

// The engine's service: a server's request for the core.
int serve(coap_context *ctx, coap_packet *request, coap_packet *response, uint8_t *buffer, uint16_t size,
          int32_t *offset) {
    auto *inst = static_cast<Lwm2mCoapInstance *>(ctx->user);
    if (inst == nullptr || inst->handler == nullptr || request->source == nullptr) return 0;
    Lwm2mCoapRequest req{};
    req.core = inst->core;
    req.address = request->source->address;
    copy_text(req.path, sizeof req.path, "/", request->uri_path, request->uri_path_len, 62);
    if (request->uri_query_len)
        copy_text(req.query, sizeof req.query, "?", request->uri_query, request->uri_query_len, 126);
    req.token = request->token;
    req.token_len = request->token_len;
    unsigned format = 0;
    req.content_format = coap_get_header_content_format(request, &format) ? int(format) : -1;
    // A GET names the format it wants in Accept: the core's reads take it there.
    if (request->code == COAP_GET && coap_is_option_set(request, COAP_OPTION_ACCEPT))
        req.content_format = int(request->accept);
    req.payload = request->payload;
    req.payload_len = request->payload_len;

    int ssid = lwm2m_coap_links()->short_server_id(inst->core, &req.address);
    if (ssid < 0) {
        LWM2M_ERROR("Fail to get SSID");
        response->code = 0x81;  // 4.01: not a server of this client
        return 1;
    }
    RequestRecord *record = find_record(req.address, ssid, inst->agent, true);
    if (record == nullptr) {
        LWM2M_ERROR("addRemoteSrvIpToSrvInstance failed");
        response->code = COAP_UNAVAILABLE_5_03;
        return 1;
    }
    Lwm2mCoapResponse res{-1, nullptr, 0, 400};
    auto answer = [&](void) {
        if (res.code == -2) {
            ctx->status = COAP_MANUAL_RESPONSE;
            return;
        }
        response->code = uint8_t(to_coap_code(res.code));
    };
    switch (request->code) {
        case COAP_GET: {
            uint32_t observe = 2;
            bool has_observe = coap_get_header_observe(request, &observe) == 1;
            req.type = has_observe && observe == 0   ? Lwm2mCoapRequest_Observe
                       : has_observe && observe == 1 ? Lwm2mCoapRequest_CancelObserve
                                                     : Lwm2mCoapRequest_Get;
            LWM2M_WARN(req.type == Lwm2mCoapRequest_Observe         ? "Coap OBSERVE for %s"
                       : req.type == Lwm2mCoapRequest_CancelObserve ? "Coap CANCEL OBSERVE for %s"
                                                                    : "Coap GET for %s",
                       req.path);
            if (*offset > 0 && record->copy != nullptr) {
                // A later block of a large representation: from the copy.
                response->code = uint8_t(to_coap_code(record->copy_code));
                if (record->copy_format >= 0)
                    coap_set_header_content_format(response, unsigned(record->copy_format));
                coap_set_header_size2(response, uint32_t(record->copy_len));
                coap_set_payload(response, record->copy, record->copy_len);
                if (size_t(*offset) + kBlock >= record->copy_len) record->transfer = 0;
                return 1;
            }
            inst->handler(&req, &res);
            if (res.code == 205 && res.payload_len > kBlock) {
                if (record->transfer) {
                    response->code = COAP_BAD_REQUEST_4_00;
                    coap_set_payload(response, "LastRequestUnderProcess", 23);
                    return 1;
                }
                free(record->copy);
                record->copy = static_cast<uint8_t *>(malloc(size_t(res.payload_len)));
                if (record->copy == nullptr) {
                    response->code = COAP_INTERNAL_ERROR_5_00;
                    return 1;
                }
                memcpy(record->copy, res.payload, size_t(res.payload_len));
                record->copy_len = size_t(res.payload_len);
                record->copy_code = res.code;
                record->copy_format = res.content_format;
                record->transfer = 1;
                record->notification = req.type == Lwm2mCoapRequest_Observe;
                answer();
                if (res.content_format >= 0)
                    coap_set_header_content_format(response, unsigned(res.content_format));
                coap_set_header_size2(response, uint32_t(record->copy_len));
                coap_set_payload(response, record->copy, record->copy_len);
                return 1;
            }
            break;
        }
        case COAP_POST:
        case COAP_PUT: {
            req.type = request->code == COAP_POST ? Lwm2mCoapRequest_Post : Lwm2mCoapRequest_Put;
            LWM2M_WARN(request->code == COAP_POST ? "Coap POST for %s" : "Coap PUT for %s", req.path);
            uint32_t num = 0, block_offset = 0;
            uint8_t more = 0;
            uint16_t bsize = 0;
            if (coap_get_header_block1(request, &num, &more, &bsize, &block_offset)) {
                if (num == 0) {
                    free(record->receive);
                    record->receive = static_cast<uint8_t *>(malloc(kBlockBuffer));
                    record->received = 0;
                    if (record->receive == nullptr) {
                        LWM2M_ERROR("malloc failed");
                        response->code = COAP_INTERNAL_ERROR_5_00;
                        return 1;
                    }
                }
                if (request->payload_len == 0 || record->receive == nullptr) {
                    response->code = COAP_BAD_REQUEST_4_00;
                    return 1;
                }
                if (block_offset + request->payload_len > kBlockBuffer) {
                    free(record->receive), record->receive = nullptr, record->received = 0;
                    response->code = COAP_ENTITY_TOO_LARGE_4_13;
                    coap_set_payload(response, "Request entity is too large", 27);
                    return 1;
                }
                memcpy(record->receive + block_offset, request->payload, request->payload_len);
                if (block_offset + request->payload_len > record->received)
                    record->received = block_offset + request->payload_len;
                coap_set_header_block1(response, num, more, bsize);
                if (more) {
                    response->code = COAP_CONTINUE_2_31;
                    return 1;
                }
                req.payload = record->receive;
                req.payload_len = int(record->received);
                inst->handler(&req, &res);
                free(record->receive), record->receive = nullptr, record->received = 0;
            } else {
                inst->handler(&req, &res);
            }
            if (request->code == COAP_POST && res.code == 201 && res.payload_len > 0) {
                size_t n = size_t(res.payload_len) < size - 1u ? size_t(res.payload_len) : size - 1u;
                memcpy(buffer, res.payload, n);
                buffer[n] = 0;
                coap_set_header_location_path(response, reinterpret_cast<char *>(buffer));
                answer();
                return 1;
            }
            break;
        }
        case COAP_DELETE:
            req.type = Lwm2mCoapRequest_Delete;
            req.content_format = -1;
            LWM2M_WARN("Coap DELETE for %s", req.path);
            inst->handler(&req, &res);
            break;
        default:
            return 0;
    }
    answer();
    if (res.payload && res.payload_len > 0) {
        size_t n = size_t(res.payload_len) < size ? size_t(res.payload_len) : size;
        memcpy(buffer, res.payload, n);
        if (res.content_format >= 0) coap_set_header_content_format(response, unsigned(res.content_format));
        if (n > kBlock) coap_set_header_size2(response, uint32_t(n));
        coap_set_payload(response, buffer, n);
    }
    return 1;
}

bool check_socket(const Lwm2mCoapInstance *inst, int index) {
    if (inst->socket_count == 0) {
        LWM2M_ERROR("coap_createCoapRequest: socketDeets NULL");
        return false;
    }
    if (index < 0 || index >= inst->socket_count) {
        LWM2M_ERROR("coap_createCoapRequest: check socketInUse failed");
        return false;
    }
    return true;
}

}  // namespace

void lwm2m_coap_transport_install(const Lwm2mCoapTransport *t) {
    if (t == nullptr) {
        _transport_installed = false;
        return;
    }
    _transport = *t;
    _transport_installed = true;
}

Lwm2mCoapInstance *coap_instance_create(Lwm2mCoreContext *core, const Lwm2mCoapSocketConfig *configs,
                                        int count) {
    auto *inst = static_cast<Lwm2mCoapInstance *>(ovra_os_malloc(sizeof(Lwm2mCoapInstance)));
    if (inst == nullptr) {
        LWM2M_ERROR("Failed to allocate CoAP context");
        return nullptr;
    }
    memset(inst, 0, sizeof *inst);
    inst->core = core;
    inst->agent = core ? lwm2m_client_links()->agent_index(core) : 0;
    for (int i = 0; i < kSlots; i++) {
        inst->slots[i].instance = inst;
        inst->slots[i].index = i;
    }
    inst->context = coap_context_new();
    if (inst->context == nullptr) {
        LWM2M_ERROR("Failed to allocate CoAP context");
        ovra_os_free(inst);
        return nullptr;
    }
    inst->context->send = engine_send;
    inst->context->wakeup = engine_wakeup;
    inst->context->user = inst;
    coap_register_service(serve);
    DTLS_Init();
    for (int i = 0; i < count && configs; i++) {
        if (inst->socket_count >= kMaxSockets) {
            LWM2M_ERROR("Failed adding socket deets");
            break;
        }
        void *s = transport()->open(&configs[i]);
        if (s == nullptr) continue;
        inst->ip_versions[inst->socket_count] = configs[i].ip_version;
        inst->sockets[inst->socket_count++] = s;
    }
    if (inst->socket_count == 0) {
        LWM2M_ERROR("Failed to start listening");
        coap_free_transactions(inst->context);
        ovra_os_free(inst);
        return nullptr;
    }
    return inst;
}

void coap_instance_release(Lwm2mCoapInstance **instance) {
    if (instance == nullptr || *instance == nullptr) return;
    Lwm2mCoapInstance *inst = *instance;
    {
        ovra_os_mtx_guard lock(lwm2m_coap_mutex());
        for (RequestRecord &r : _records)
            if (r.in_use && r.agent == inst->agent) empty_record(&r);
    }
    for (int i = 0; i < inst->socket_count; i++) {
        coap_endpoint any{inst->sockets[i], {}};
        (void)any;
        transport()->close(inst->sockets[i]);
    }
    coap_free_transactions(inst->context);
    ovra_os_free(inst);
    *instance = nullptr;
}

void coap_instance_set_request_handler(Lwm2mCoapInstance *instance, Lwm2mCoapRequestHandler handler) {
    if (instance) instance->handler = handler;
}

int coap_instance_process(Lwm2mCoapInstance *inst, int budget) {
    if (inst == nullptr) return -2;
    if (inst->socket_count == 0) {
        LWM2M_ERROR("Check Message failed. RES %d", -1);
        return -1;
    }
    uint8_t buffer[COAP_MAX_MESSAGE + 1];
    for (int i = 0; i < inst->socket_count; i++) {
        while (budget > 0) {
            coap_endpoint from{inst->sockets[i], {}};
            int n = transport()->read(inst->sockets[i], buffer, COAP_MAX_MESSAGE, &from.address);
            if (n <= 0) break;
            budget--;
            coap_receive_datagram(inst->context, &from, buffer, size_t(n), lwm2m_time(nullptr));
        }
        coap_check_transactions(inst->context, lwm2m_time(nullptr));
    }
    return 0;
}

int coap_instance_receive_sms(Lwm2mCoapInstance *inst, const uint8_t *bytes, size_t length,
                              int server_instance) {
    if (inst == nullptr) return 0;
    return coap_receive_sms(inst->context, bytes, length, server_instance, lwm2m_time(nullptr));
}

int coap_instance_request(Lwm2mCoapInstance *inst, int method, const char *uri, int content_format,
                          int observe, const uint8_t *payload, size_t length,
                          Lwm2mCoapResponseCallback callback, int socket_index) {
    if (inst == nullptr || inst->core == nullptr) {
        LWM2M_ERROR("curInfo is NULL");
        return -1;
    }
    if (uri == nullptr || method < COAP_GET || method > COAP_DELETE) return -1;
    if (!check_socket(inst, socket_index)) return -1;
    if (length > kBlockBuffer) {
        LWM2M_ERROR("Fail to create memory for putContentBuffer");
        return -1;
    }
    Lwm2mAddress address{};
    if (transport()->resolve(inst->sockets[socket_index], uri, inst->ip_versions[socket_index], &address) !=
        0) {
        LWM2M_ERROR("remoteAddress is NULL");
        return -1;
    }
    const Lwm2mCoapLinks *links = lwm2m_coap_links();
    int ssid = links->short_server_id(inst->core, &address);
    if (ssid < 0) {
        LWM2M_ERROR("Fail to get SSID");
        return -1;
    }
    if (address.secure) {
        uint8_t identity[128], key[128];
        size_t identity_len = sizeof identity, key_len = sizeof key;
        if (links->server_psk(inst->core, &address, identity, &identity_len, key, &key_len) == 0)
            transport()->set_psk(&address, identity, identity_len, key, key_len);
        memset(key, 0, sizeof key);
    }
    ovra_os_mtx_guard lock(lwm2m_coap_mutex());
    RequestRecord *record = find_record(address, ssid, inst->agent, true);
    if (record == nullptr) {
        LWM2M_ERROR("Fail to add remote server IP and SSID");
        return -1;
    }
    RequestSlot *slot = nullptr;
    for (int i = 0; i < kSlots && slot == nullptr; i++) {
        RequestSlot *s = &inst->slots[(inst->next_slot + i) % kSlots];
        if (!s->in_use) slot = s;
    }
    if (slot == nullptr) {
        LWM2M_ERROR("coap_createCoapRequest: no free request slot");
        return -1;
    }
    char path[128], query[256];
    if (!coap_split_uri(uri, path, sizeof path, query, sizeof query)) {
        LWM2M_ERROR("coap_createCoapRequest: URI split failed");
        return -1;
    }
    slot->address = address;
    slot->callback = callback;
    slot->socket_index = socket_index;
    snprintf(slot->path, sizeof slot->path, "/%.62s", path);
    free(record->uri);
    record->uri = strdup(uri);
    record->content_format = content_format;
    record->observe = observe;
    record->method = method;
    bool block1 = (method == COAP_POST || method == COAP_PUT) && length > kBlock;
    if (block1) {
        free(record->put_payload);
        record->put_payload = static_cast<uint8_t *>(malloc(length));
        if (record->put_payload == nullptr) {
            LWM2M_ERROR("Fail to create memory for putContentBuffer");
            return -1;
        }
        memcpy(record->put_payload, payload, length);
        record->put_len = length;
        payload = record->put_payload;
    }
    slot->in_use = 1;
    int r = send_request(inst, slot, record, method, uri, content_format, observe,
                         method == COAP_POST || method == COAP_PUT ? payload : nullptr, length, 0, block1,
                         false, kBlock);
    if (r != 0) {
        slot->in_use = 0;
        return r;
    }
    // A duplicate leaves the slot free; a sent request moves to the next one.
    coap_transaction *head = &inst->context->transactions;
    bool pending = false;
    for (coap_transaction *t = head->next; t != head; t = t->next) pending |= t->callback_data == slot;
    if (!pending && slot->in_use) slot->in_use = 0;
    inst->next_slot = (slot->index + 1) % kSlots;
    return 0;
}

int coap_instance_post(Lwm2mCoapInstance *inst, const char *uri, int content_format, const uint8_t *payload,
                       size_t length, Lwm2mCoapResponseCallback callback, int socket_index) {
    return coap_instance_request(inst, COAP_POST, uri, content_format, 0, payload, length, callback,
                                 socket_index);
}

int coap_instance_delete(Lwm2mCoapInstance *inst, const char *uri, Lwm2mCoapResponseCallback callback,
                         int socket_index) {
    return coap_instance_request(inst, COAP_DELETE, uri, -1, 0, nullptr, 0, callback, socket_index);
}

int coap_instance_notify(Lwm2mCoapInstance *inst, const char *uri, const uint8_t *token, int token_len,
                         const uint8_t *payload, size_t length, uint32_t sequence, int socket_index,
                         int content_format) {
    if (inst == nullptr || uri == nullptr || !check_socket(inst, socket_index)) return -1;
    Lwm2mAddress address{};
    if (transport()->resolve(inst->sockets[socket_index], uri, inst->ip_versions[socket_index], &address) !=
        0) {
        LWM2M_ERROR("remoteAddress is NULL");
        return -1;
    }
    char path[128], query[256];
    if (!coap_split_uri(uri, path, sizeof path, query, sizeof query)) return -1;
    coap_context *ctx = inst->context;
    coap_packet p;
    coap_init_message(&p, COAP_TYPE_CON, COAP_CONTENT_2_05, coap_get_mid(ctx));
    if (token && token_len > 0) coap_set_token(&p, token, size_t(token_len));
    coap_set_header_observe(&p, sequence);
    if (content_format >= 0 && payload && length) {
        coap_set_header_content_format(&p, unsigned(content_format));
        coap_set_payload(&p, payload, length);
    }
    ovra_os_mtx_guard lock(lwm2m_coap_mutex());
    if (length > kBlock && payload) {
        if (length > kBlockBuffer) return -1;
        int ssid = lwm2m_coap_links()->short_server_id(inst->core, &address);
        RequestRecord *record = ssid < 0 ? nullptr : find_record(address, ssid, inst->agent, true);
        if (record == nullptr) return -1;
        free(record->copy);
        record->copy = static_cast<uint8_t *>(malloc(length));
        if (record->copy == nullptr) return -1;
        memcpy(record->copy, payload, length);
        record->copy_len = length;
        record->copy_code = 205;
        record->copy_format = content_format;
        record->transfer = 1;
        record->notification = 1;
        coap_set_header_block2(&p, 0, 1, kBlock);
        coap_set_payload(&p, record->copy, kBlock);
    }
    coap_endpoint ep{inst->sockets[socket_index], address};
    coap_transaction *t = coap_new_transaction(ctx, p.mid, &ep);
    auto *data = static_cast<NotifyData *>(ovra_os_malloc(sizeof(NotifyData)));
    if (t == nullptr || data == nullptr) {
        ovra_os_free(data);
        coap_clear_transaction(&t);
        return -1;
    }
    data->core = inst->core;
    data->address = address;
    data->mid = p.mid;
    snprintf(data->uri, sizeof data->uri, "/%.62s", path);
    t->callback = notify_callback;
    t->callback_data = data;
    t->callback_data_owned = 1;
    size_t n = coap_serialize_message(ctx, &p, t->packet);
    if (n == 0) {
        coap_clear_transaction(&t);
        return -1;
    }
    t->packet_len = uint16_t(n);
    ctx->now = lwm2m_time(nullptr);
    coap_send_transaction(t);
    return p.mid;
}

int coap_instance_set_param(Lwm2mCoapInstance *inst, uint8_t ack_timeout, uint8_t max_retransmit) {
    int rc = 0;
    if (ack_timeout == 0 || max_retransmit == 0) {
        rc = -2;
    } else if (inst == nullptr || inst->context == nullptr) {
        rc = -1;
    } else if (max_retransmit > 6 || uint32_t(ack_timeout) * ((2u << max_retransmit) - 1) > 90) {
        LWM2M_ERROR("max_retransmit value is not compatible with existing ack_timeout value");
        rc = -1;
    } else {
        inst->context->ack_timeout = ack_timeout;
        inst->context->max_retransmit = max_retransmit;
    }
    if (rc != 0) LWM2M_ERROR("coap_set_param failed. RES %d", rc);
    return rc;
}

int coap_instance_transaction_timeout(Lwm2mCoapInstance *inst, uint32_t *seconds) {
    if (seconds == nullptr) return -2;
    if (inst == nullptr || inst->context == nullptr) {
        LWM2M_ERROR("Failed to get total transaction timeout");
        return -1;
    }
    *seconds = uint32_t(inst->context->ack_timeout) * ((2u << inst->context->max_retransmit) - 1);
    return 0;
}

int coap_instance_reset_mid(Lwm2mCoapInstance *inst, uint16_t mid) {
    if (inst == nullptr || inst->context == nullptr) {
        LWM2M_ERROR("coap_reset_mid failed. MID %u, RES %d", unsigned(mid), -1);
        return -1;
    }
    coap_transaction *t = coap_get_transaction_by_mid(inst->context, mid);
    if (t) coap_drop_transaction(&t);
    return 0;
}

int coap_instance_resolve(Lwm2mCoapInstance *inst, const char *uri, int socket_index, Lwm2mAddress *out) {
    if (inst == nullptr || uri == nullptr || out == nullptr || !check_socket(inst, socket_index)) return -1;
    return transport()->resolve(inst->sockets[socket_index], uri, inst->ip_versions[socket_index], out) == 0
               ? 0
               : -1;
}

uint16_t coap_instance_peek_mid(Lwm2mCoapInstance *inst) {
    return inst ? coap_peek_mid(inst->context) : 0;
}

int coap_instance_restore_mid(Lwm2mCoapInstance *inst, uint16_t mid) {
    if (inst == nullptr || !coap_set_mid(inst->context, mid)) {
        LWM2M_ERROR("Set MsgID %u con CoAP %p failed", unsigned(mid), static_cast<void *>(inst));
        return -1;
    }
    return 0;
}

int coap_instance_clear_transactions(Lwm2mCoapInstance *inst) {
    if (inst == nullptr) return 0;
    coap_clear_all_transactions(inst->context);
    for (RequestSlot &s : inst->slots) s.in_use = 0;
    return 1;
}

void coap_instance_reset_server(Lwm2mCoapInstance *inst, const char *uri, int socket_index) {
    if (inst == nullptr || uri == nullptr || socket_index < 0 || socket_index >= inst->socket_count) {
        LWM2M_ERROR("Invalid ARGS");
        return;
    }
    Lwm2mAddress address{};
    if (transport()->resolve(inst->sockets[socket_index], uri, inst->ip_versions[socket_index], &address) !=
        0)
        return;
    int ssid = lwm2m_coap_links()->short_server_id(inst->core, &address);
    if (ssid < 0) {
        LWM2M_ERROR("Fail to get SSID");
        return;
    }
    ovra_os_mtx_guard lock(lwm2m_coap_mutex());
    RequestRecord *record = find_record(address, ssid, inst->agent, false);
    if (record) empty_record(record);
}

int coap_instance_refresh_sockets(Lwm2mCoapInstance *inst, int cid) {
    if (inst == nullptr) return -1;
    int refreshed = 0;
    for (int i = 0; i < inst->socket_count; i++)
        if (transport()->refresh(inst->sockets[i], cid) == 1) refreshed++;
    if (refreshed == 0) {
        LWM2M_ERROR("Socket refresh failed");
        return -1;
    }
    return 0;
}

int coap_instance_socket_count(const Lwm2mCoapInstance *inst) {
    return inst ? inst->socket_count : 0;
}

void *coap_instance_socket(const Lwm2mCoapInstance *inst, int index) {
    if (inst == nullptr || index < 0 || index >= inst->socket_count) {
        LWM2M_ERROR("invalid socket info descriptor");
        return nullptr;
    }
    return inst->sockets[index];
}

coap_context *coap_instance_context(Lwm2mCoapInstance *inst) {
    return inst ? inst->context : nullptr;
}

int coap_split_uri(const char *uri, char *path, size_t path_size, char *query, size_t query_size) {
    if (uri == nullptr || path == nullptr || query == nullptr || path_size == 0 || query_size == 0) return 0;
    path[0] = query[0] = 0;
    const char *p = strstr(uri, "://");
    p = p ? p + 3 : uri;
    if (*p == '[') {
        p = strchr(p, ']');
        if (p == nullptr) return 0;
    }
    p = strpbrk(p, "/?");
    if (p == nullptr) return 1;
    const char *q = strchr(p, '?');
    size_t path_len = q ? size_t(q - p) : strlen(p);
    if (*p == '/') {
        p++;
        path_len--;
    }
    if (path_len >= path_size) return 0;
    memcpy(path, p, path_len);
    path[path_len] = 0;
    if (q) {
        size_t n = strlen(q + 1);
        if (n >= query_size) return 0;
        memcpy(query, q + 1, n + 1);
    }
    return 1;
}
