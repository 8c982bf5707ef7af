// Optional resources created with an instance, the shared handler body and
// fixed-width replies.
#include "lwm2m/objects/common/object_rows.h"

#include <string.h>

#include "lwm2m/core/client/lwm2m_static_client.h"
#include "lwm2m/core/model/lwm2m_core_context.h"
#include "lwm2m/core/request/lwm2m_core_values.h"

int zavel_lwm2m_object_create_optional_rows(const Lwm2mObjectModule *m, StaticClient *client, int instance_id,
                                            bool executables) {
    if (m == nullptr || client == nullptr || client->client == nullptr) return -1;
    Lwm2mCoreContext *core = client->client->core;
    if (Lwm2mCore_Exists(core, m->object_id, instance_id, -1, -1) == 0) return -1;
    int rc = 0;
    for (size_t k = 0; k < m->resource_count; ++k) {
        const Lwm2mObjectResourceRow &row = m->resources[k];
        if (row.minimum > 0 || (row.operations == LWM2M_OP_E && !executables)) continue;
        if (Lwm2mCore_Exists(core, m->object_id, instance_id, row.id, -1)) continue;
        if (Lwm2mCore_CreateOptionalResource(core, m->object_id, instance_id, row.id) != 0) rc = -1;
    }
    return rc;
}

int zavel_lwm2m_object_dispatch(const Lwm2mObjectModule *m, const Lwm2mObjectCalls &calls, void *client,
                                int op, int o, int i, int r, int ri, void **value, int *length,
                                bool *changed) {
    Lwm2mObjectInstance *e = nullptr;
    bool done = false;
    int rc = zavel_lwm2m_object_handler_begin(m, client, op, o, i, r, &e, &done);
    if (rc || done) return rc;
    auto *sc = static_cast<StaticClient *>(client);
    switch (op) {
        case LWM2M_H_CREATE_RESOURCE:
        case LWM2M_H_DELETE_RESOURCE:
            return 201;
        case LWM2M_H_READ:
            return value && length && calls.read ? calls.read(sc, e, r, ri, value, length) : 500;
        case LWM2M_H_WRITE:
            if (calls.write == nullptr || value == nullptr || length == nullptr || *length < 0 ||
                *length > 254)
                return 500;
            rc = calls.write(m, sc, e, r, ri, static_cast<const uint8_t *>(*value), *length);
            if (rc == 204 && changed) *changed = true;
            return rc;
        case LWM2M_H_EXECUTE:
            return calls.execute ? calls.execute(sc, e, r) : 405;
        default:
            return 500;
    }
}

int zavel_lwm2m_object_reply_f64(double number, void **value, int *length) {
    zavel_lwm2m_object_value()->f64 = number;
    *value = &zavel_lwm2m_object_value()->f64;
    *length = 8;
    return 205;
}

int zavel_lwm2m_object_reply_i64(int64_t number, void **value, int *length) {
    zavel_lwm2m_object_value()->i64 = number;
    *value = &zavel_lwm2m_object_value()->i64;
    *length = 8;
    return 205;
}

int zavel_lwm2m_object_reply_bytes(const void *bytes, int size, void **value, int *length) {
    Lwm2mObjectValue *out = zavel_lwm2m_object_value();
    if (size < 0 || size_t(size) >= sizeof out->text) return 500;
    memcpy(out->text, bytes, size_t(size));
    *value = out->text;
    *length = size;
    return 205;
}
