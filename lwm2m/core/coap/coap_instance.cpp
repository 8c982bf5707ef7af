#include "lwm2m/core/coap/coap_instance.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "lwm2m/core/agent_services.h"
#include "lwm2m/core/coap/coap_dtls.h"
#include "lwm2m/core/coap/coap_instance_internal.h"
#include "lwm2m/core/coap/coap_links.h"
#include "lwm2m/core/coap/coap_mutex.h"
#include "lwm2m/core/coap/coap_network.h"
#include "lwm2m/core/coap/lwm2m_time.h"
#include "lwm2m/core/model/client_links.h"
#include "ovra/ovra_os.h"
#include "platform/random/random_bytes.h"
#include "runtime/os/os_mtx_guard.h"
using namespace coap_instance_internal;

namespace {

// What a notification's transaction owns.
struct NotifyData {
    Lwm2mCoreContext *core;
    Lwm2mAddress address;
    uint16_t mid;
    char uri[64];
};

Lwm2mCoapTransport _transport{};
bool _transport_installed = false;

const Lwm2mCoapTransport *transport() {
    if (_transport_installed) return &_transport;
    return &lwm2m_network_transport;
}

int engine_send(void *, const coap_endpoint *to, const uint8_t *bytes, size_t length) {
    return transport()->send(to->socket, &to->address, bytes, length);
}

int engine_wakeup(void *user, int server_instance, uint64_t ms) {
    auto *inst = static_cast<Lwm2mCoapInstance *>(user);
    return lwm2m_coap_links()->server_wakeup(inst->core, server_instance, ms);
}

void notify_callback(void *data, coap_packet *response) {
    auto *n = static_cast<NotifyData *>(data);
    int result = response == nullptr ? 0 : (response->type == COAP_TYPE_RST ? 2 : 1);
    if (response == nullptr) LWM2M_WARN("coap_response NULL, failed receive coap ack");
    lwm2m_coap_links()->notification_result(n->core, &n->address, n->mid, n->uri, result);
    ovra_os_free(n);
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

namespace coap_instance_internal {

bool is_instance_context(const coap_context *ctx) {
    return ctx != nullptr && ctx->send == engine_send;
}

int send_request(Lwm2mCoapInstance *inst, RequestSlot *slot, RequestRecord *record, int method,
                 const char *uri, int content_format, int observe, const uint8_t *payload, size_t length,
                 uint32_t block_num, bool block1, bool block2, uint16_t block_size,
                 coap_transaction **unsent) {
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
    if (unsent) {
        *unsent = t;
        return 0;
    }
    coap_send_transaction(t);
    return 0;
}

}  // namespace coap_instance_internal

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
        empty_agent_records(inst->agent);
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

namespace {

// The record and slot of a new request and its transaction, built under the
// core mutex; the caller sends it after releasing the mutex (the send pauses).
int prepare_request(Lwm2mCoapInstance *inst, const Lwm2mAddress &address, int ssid, int method,
                    const char *uri, int content_format, int observe, const uint8_t *payload, size_t length,
                    Lwm2mCoapResponseCallback callback, int socket_index, RequestSlot **slot_out,
                    coap_transaction **unsent) {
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
    *slot_out = slot;
    return send_request(inst, slot, record, method, uri, content_format, observe,
                        method == COAP_POST || method == COAP_PUT ? payload : nullptr, length, 0, block1,
                        false, kBlock, unsent);
}

}  // namespace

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
    RequestSlot *slot = nullptr;
    coap_transaction *unsent = nullptr;
    int r = prepare_request(inst, address, ssid, method, uri, content_format, observe, payload, length,
                            callback, socket_index, &slot, &unsent);
    if (unsent) coap_send_transaction(unsent);
    if (r != 0) {
        if (slot) slot->in_use = 0;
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
    coap_transaction *t = nullptr;
    {
        // The record's copy under the core mutex; the send (and its pause) after.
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
        t = coap_new_transaction(ctx, p.mid, &ep);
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
    }
    ctx->now = lwm2m_time(nullptr);
    coap_send_transaction(t);
    return p.mid;
}

int coap_param_check(uint8_t ack_timeout, uint8_t max_retransmit) {
    if (ack_timeout == 0 || max_retransmit == 0) return -2;
    if (max_retransmit > 6 || uint32_t(ack_timeout) * ((2u << max_retransmit) - 1) > 90) return -1;
    return 0;
}

int coap_instance_set_param(Lwm2mCoapInstance *inst, uint8_t ack_timeout, uint8_t max_retransmit) {
    int rc = coap_param_check(ack_timeout, max_retransmit);
    if (rc != -2 && (inst == nullptr || inst->context == nullptr)) {
        rc = -1;
    } else if (rc == -1) {
        LWM2M_ERROR("max_retransmit value is not compatible with existing ack_timeout value");
    } else if (rc == 0) {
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

void coap_instance_apply_to_sockets(Lwm2mCoapInstance *inst, int enable, int a, int b) {
    if (inst == nullptr || enable == 0) return;
    for (int i = 0; i < inst->socket_count; i++) DTLS_ApplyToSocket(inst->sockets[i], a, b);
}

void coap_instance_set_log_level(int) {}

namespace {

// Sockets the agent may use: all, or only the first with IPv4 only; and the
// IP versions its PDP context carries (bit 0 IPv4, bit 1 IPv6).
int usable_sockets(const Lwm2mCoapInstance *inst, int *mask) {
    const Lwm2mCoapLinks *links = lwm2m_coap_links();
    int ipv4_only = 0;
    if (links->ipv4_only(inst->agent, &ipv4_only) != 0) {
        LWM2M_ERROR("Failed loading IPv4-only setting");
        ipv4_only = 0;
    }
    if (links->ip_mask(inst->agent, mask) != 0) {
        LWM2M_WARN("IP availability check failed. Using default mask: all supported");
        *mask = 3;
    }
    return ipv4_only && inst->socket_count > 0 ? 1 : inst->socket_count;
}

bool carried(const Lwm2mCoapInstance *inst, int mask, int k) {
    if (k < 0 || k >= inst->socket_count) return false;
    int bit = inst->ip_versions[k] == 0 ? 1 : 2;
    return (mask & bit) != 0;
}

}  // namespace

int coap_NetworkSocketSwitch(Lwm2mCoapInstance *inst, int *index, int switch_flag) {
    int rc = 0;
    if (inst == nullptr || index == nullptr) {
        rc = -2;
    } else {
        int mask = 0;
        int count = usable_sockets(inst, &mask);
        int at = *index;
        if (at < 0 || at >= count) {
            LWM2M_WARN("Socket was invalid during switch. Use %u as default value", unsigned(count - 1));
            at = -1;
            // The last usable socket, else the first one whose version is carried.
            for (int tried = 0; tried < count && at < 0; tried++) {
                int k = (count - 1 + tried) % count;
                if (carried(inst, mask, k)) at = k;
            }
        }
        if (at >= 0 && switch_flag) {
            int next = (at + 1) % count;
            if (carried(inst, mask, next))
                at = next;
            else
                LWM2M_WARN("New index %d not supported. Keep %d", next, at);
        }
        if (at < 0) {
            rc = -1;
        } else {
            *index = at;
            LWM2M_WARN("Socket index: %d", at);
        }
    }
    if (rc != 0)
        LWM2M_ERROR("Failed to switch the socket index: task %d, index %p. RES %d", inst ? inst->agent : -1,
                    static_cast<void *>(index), rc);
    return rc;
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
