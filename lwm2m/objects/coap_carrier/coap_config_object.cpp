// The CoAP Config object's table and handler.
#include <string.h>

#include "lwm2m/agent/util/lwm2m_log.h"
#include "lwm2m/core/client/lwm2m_client.h"
#include "lwm2m/core/client/lwm2m_coap_params.h"
#include "lwm2m/core/client/lwm2m_static_client.h"
#include "lwm2m/core/coap/coap_engine.h"
#include "lwm2m/core/model/lwm2m_tree_node.h"
#include "lwm2m/objects/coap_carrier/coap_carrier_objects.h"

namespace {

constexpr int kTraceClass = 11;
constexpr int kObject = 500;
constexpr int kBearers[] = {0, 6, 7};

const Lwm2mObjectResourceRow kRows[] = {
    {0, "Network Bearer", ResourceTypeEnum_TypeInteger, 1, 1, LWM2M_OP_RW},
    {1, "ACK_TIMEOUT", ResourceTypeEnum_TypeInteger, 1, 1, LWM2M_OP_RW},
    {3, "MAX_RETRANSMIT", ResourceTypeEnum_TypeInteger, 1, 1, LWM2M_OP_RW},
};
const uint16_t kPersistent[] = {0, 1, 3};

bool is_bearer(int64_t id) {
    for (int b : kBearers)
        if (b == id) return true;
    return false;
}

void create_instance(StaticClient *client, int instance_id) {
    zavel_lwm2m_object_create_instance(&zavel_coap_config_object, client, instance_id);
}

void instance_pass(StaticClient *client, int) {
    for (int b : kBearers) create_instance(client, b);
}

Lwm2mCoreContext *core_of(StaticClient *client) {
    return client && client->client ? client->client->core : nullptr;
}

// The bearer's details; the core's defaults while it lists none.
int details_of(StaticClient *client, int bearer, Lwm2mCoapDetails *d) {
    *d = Lwm2mCoapDetails{bearer, 0, 0};
    int rc = Lwm2mCore_GetCoapDetails(core_of(client), d);
    if (rc == -5) *d = Lwm2mCoapDetails{bearer, COAP_DEFAULT_ACK_TIMEOUT, COAP_DEFAULT_MAX_RETRANSMIT};
    return rc == -5 ? 0 : rc;
}

// A 4- or 8-byte integer.
bool integer_of(const void *bytes, int size, int64_t *out) {
    if (size != 4 && size != 8) {
        zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2, "dataSize %d", size);
        return false;
    }
    return Lwm2mCore_StoredInt(static_cast<const uint8_t *>(bytes), size, out);
}

int write_resource(StaticClient *client, int i, int r, const void *bytes, int size) {
    int64_t v = 0;
    if (!integer_of(bytes, size, &v)) return 500;
    if (r == 0) {
        if (!is_bearer(v) || v != i) {
            zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2, "param value %lld, obj instance ID %d",
                                  static_cast<long long>(v), i);
            return 500;
        }
        return 204;
    }
    if (v < 1 || v > 255) {
        zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2, "param value %lld",
                              static_cast<long long>(v));
        return 500;
    }
    Lwm2mCoapDetails d{};
    if (details_of(client, i, &d) != 0) {
        zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2, "fail retrieving current CoAP details");
        return 500;
    }
    (r == 1 ? d.ack_timeout : d.max_retransmit) = uint8_t(v);
    // The core refuses a pair whose whole retransmission wait is too long.
    if (Lwm2mCore_SetCoapDetails(core_of(client), &d, 1) != 0) {
        zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2, "fail setting CoAP details");
        return 500;
    }
    return 204;
}

int handler(void *client, int op, int o, int i, int r, int, void **value, int *length, bool *changed) {
    if (!is_bearer(i)) {
        zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2, "Obj Instance ID %d", i);
        return 500;
    }
    Lwm2mObjectInstance *e = nullptr;
    bool done = false;
    int rc = zavel_lwm2m_object_handler_begin(&zavel_coap_config_object, client, op, o, i, r, &e, &done);
    if (rc || done) return rc;
    if (value == nullptr || length == nullptr) return 500;
    auto *sc = static_cast<StaticClient *>(client);
    if (op == LWM2M_H_WRITE) {
        rc = write_resource(sc, i, r, *value, *length);
        if (rc == 204 && changed) *changed = true;
        return rc;
    }
    if (op != LWM2M_H_READ) return 500;
    if (r == 0) return zavel_lwm2m_object_reply_int(i, value, length);
    Lwm2mCoapDetails d{};
    if (details_of(sc, i, &d) != 0) {
        zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2, "CoAP Deets not retrieved");
        return 500;
    }
    return zavel_lwm2m_object_reply_int(r == 1 ? d.ack_timeout : d.max_retransmit, value, length);
}

}  // namespace

const Lwm2mObjectModule zavel_coap_config_object = {kObject,     "CoAP Config",
                                                    0,           8,
                                                    kRows,       sizeof kRows / sizeof kRows[0],
                                                    kPersistent, sizeof kPersistent / sizeof kPersistent[0],
                                                    1u << 3,     false,
                                                    0,           nullptr,
                                                    handler,     create_instance,
                                                    nullptr,     instance_pass,
                                                    nullptr};
