// The Services Management object's table, handler and critical list.
#include "lwm2m/objects/services/service_mgmt_object.h"

#include <stdio.h>
#include <string.h>

#include "lwm2m/agent/config/appconfig_task.h"
#include "lwm2m/agent/conn/service_mgmt.h"
#include "lwm2m/agent/context/task_context.h"
#include "lwm2m/agent/util/lwm2m_log.h"
#include "lwm2m/core/client/lwm2m_static_client.h"
#include "lwm2m/core/model/lwm2m_tree_node.h"

namespace {

constexpr int kTraceClass = 11;
constexpr int kObject = 33211;

struct ServiceMgmtRecord {
    zavel_service_mgmt_path entries[ZAVEL_CRITICAL_OBSERVATIONS];
    // The non-empty entries, packed, for the agent's polling.
    zavel_service_mgmt_path packed[ZAVEL_CRITICAL_OBSERVATIONS];
    int32_t packed_count;
};

const Lwm2mObjectResourceRow kRows[] = {
    {0, "Service Enable", ResourceTypeEnum_TypeBoolean, LWM2M_SERVICE_COUNT, LWM2M_SERVICE_COUNT,
     LWM2M_OP_RW},
    {1, "Service Status", ResourceTypeEnum_TypeBoolean, LWM2M_SERVICE_COUNT, LWM2M_SERVICE_COUNT, LWM2M_OP_R},
    {2, "External Observations Period", ResourceTypeEnum_TypeInteger, 1, 1, LWM2M_OP_RW},
    {3, "Critical Observations", ResourceTypeEnum_TypeString, ZAVEL_CRITICAL_OBSERVATIONS,
     ZAVEL_CRITICAL_OBSERVATIONS, LWM2M_OP_RW},
};
const uint16_t kPersistent[] = {0};

int handler(void *client, int op, int o, int i, int r, int ri, void **value, int *length, bool *changed);

// The agent's list of services exists before a server reads it.
void start_record(void *, StaticClient *, int) {
    zavel_lwm2m_utils_service_mgmt_init(zavel_lwm2m_init_get_task_agent_id(nullptr));
}

void create_instance(StaticClient *client, int instance_id) {
    zavel_lwm2m_object_create_instance(&zavel_service_mgmt_object, client, instance_id);
}

int read_service(int r, int n, void **value, int *length) {
    if (n < 0 || n >= LWM2M_SERVICE_COUNT) return 500;
    int agent = zavel_lwm2m_init_get_task_agent_id(nullptr);
    uint8_t flag = 0;
    int rc = r == 0 ? zavel_lwm2m_utils_service_mgmt_get_status(agent, n, &flag)
                    : zavel_lwm2m_utils_service_mgmt_get_enabled(agent, n, &flag);
    if (rc != 0) {
        zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2, "the service %d is not managed", n);
        return 500;
    }
    if (r == 0) return zavel_lwm2m_object_reply_bool(flag != 0, value, length);
    return zavel_lwm2m_object_reply_int(flag, value, length);
}

int read_resource(const ServiceMgmtRecord *rec, int r, int ri, void **value, int *length) {
    int n = ri < 0 ? 0 : ri;
    switch (r) {
        case 0:
        case 1:
            return read_service(r, n, value, length);
        case 2: {
            zavel_lwm2m_customization *c = zavel_lwm2m_appconfig_get_customization();
            if (c == nullptr) return 500;
            return zavel_lwm2m_object_reply_int(c->external_polling_period, value, length);
        }
        case 3: {
            if (n >= ZAVEL_CRITICAL_OBSERVATIONS) return 500;
            const zavel_service_mgmt_path &p = rec->entries[n];
            char text[24] = "";
            if (p.object_id != 0)
                snprintf(text, sizeof text, "/%d/%d/%d", p.object_id, p.instance_id, p.resource_id);
            return zavel_lwm2m_object_reply_text(text, value, length);
        }
        default:
            return 500;
    }
}

int write_service(StaticClient *client, int n, const uint8_t *bytes, int size) {
    bool inactive = false;
    if (n == 1 && StaticClient_GetInactiveFlag(client, &inactive) == 0 && inactive) return 400;
    int64_t flag = 0;
    if (!Lwm2mCore_StoredInt(bytes, size, &flag) || (flag != 0 && flag != 1) || n < 0 ||
        n >= LWM2M_SERVICE_COUNT)
        return 400;
    int rc = zavel_lwm2m_utils_service_mgmt_set(zavel_lwm2m_init_get_task_agent_id(nullptr), n, int(flag),
                                                nullptr);
    return rc == 0 ? 204 : rc == -2 ? 400 : 500;
}

int write_period(const uint8_t *bytes, int size) {
    int64_t period = 0;
    if (size >= 255 || !Lwm2mCore_StoredInt(bytes, size, &period) || period <= 1 || period > UINT32_MAX) {
        zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2, "invalid param");
        return 400;
    }
    // The client's own agent (the maker's agent where the object is
    // registered); a failed update is the module's failure, not the server's.
    if (zavel_lwm2m_appconfig_set_polling_period(zavel_lwm2m_init_get_task_agent_id(nullptr),
                                                 uint32_t(period)) != 0) {
        zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2, "External polling period update failed.");
        zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2, "internal error");
        return 500;
    }
    return 204;
}

void pack(ServiceMgmtRecord *rec) {
    rec->packed_count = 0;
    for (const zavel_service_mgmt_path &p : rec->entries)
        if (p.object_id != 0) rec->packed[rec->packed_count++] = p;
}

int write_critical(ServiceMgmtRecord *rec, int n, const uint8_t *bytes, int size) {
    if (n < 0 || n >= ZAVEL_CRITICAL_OBSERVATIONS || size < 0 || size >= 256) return 400;
    zavel_service_mgmt_path p{};
    if (size > 0 && zavel_service_mgmt_parse_path(reinterpret_cast<const char *>(bytes), size, &p) != 0) {
        zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2, "invalid param");
        return 400;
    }
    rec->entries[n] = p;
    pack(rec);
    return 204;
}

int write_resource(StaticClient *client, ServiceMgmtRecord *rec, int r, int ri, const uint8_t *bytes,
                   int size) {
    int n = ri < 0 ? 0 : ri;
    switch (r) {
        case 0:
            return write_service(client, n, bytes, size);
        case 2:
            return write_period(bytes, size);
        case 3:
            return write_critical(rec, n, bytes, size);
        default:
            return 400;
    }
}

int handler(void *client, int op, int o, int i, int r, int ri, void **value, int *length, bool *changed) {
    Lwm2mObjectInstance *e = nullptr;
    bool done = false;
    int rc = zavel_lwm2m_object_handler_begin(&zavel_service_mgmt_object, client, op, o, i, r, &e, &done);
    if (rc || done) return rc;
    if (op == LWM2M_H_EXECUTE) return 405;
    if (value == nullptr || length == nullptr) return 500;
    auto *sc = static_cast<StaticClient *>(client);
    auto *rec = static_cast<ServiceMgmtRecord *>(e->record);
    const auto *bytes = static_cast<const uint8_t *>(*value);
    // The services and the period belong to the agent: written without the lock.
    if (op == LWM2M_H_WRITE && r != 3) {
        rc = write_resource(sc, nullptr, r, ri, bytes, *length);
        if (rc == 204 && changed) *changed = true;
        return rc;
    }
    return zavel_lwm2m_object_locked(
        op, changed, [&] { return read_resource(rec, r, ri, value, length); },
        [&] { return write_resource(sc, rec, r, ri, bytes, *length); });
}

}  // namespace

const Lwm2mObjectModule zavel_service_mgmt_object = {kObject,
                                                     "Zavel Services Management",
                                                     1,
                                                     1,
                                                     kRows,
                                                     sizeof kRows / sizeof kRows[0],
                                                     kPersistent,
                                                     sizeof kPersistent / sizeof kPersistent[0],
                                                     1u << 3,
                                                     false,
                                                     sizeof(ServiceMgmtRecord),
                                                     start_record,
                                                     handler,
                                                     create_instance,
                                                     nullptr,
                                                     nullptr,
                                                     nullptr};

const zavel_service_mgmt_path *Zavel_ServiceMgmtObject_GetService(StaticClient *client, int *count) {
    if (client == nullptr || count == nullptr) {
        zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2, "invalid parameter");
        return nullptr;
    }
    int instances = 0;
    zavel_lwm2m_objects_lock();
    Lwm2mObjectInstance *e =
        zavel_lwm2m_object_instance_data(&zavel_service_mgmt_object, client, 0, &instances, 0);
    const zavel_service_mgmt_path *list = nullptr;
    if (e == nullptr) {
        *count = 0;
    } else if (e->record != nullptr) {
        auto *rec = static_cast<ServiceMgmtRecord *>(e->record);
        list = rec->packed;
        *count = rec->packed_count;
    }
    zavel_lwm2m_objects_unlock();
    return list;
}

int zavel_service_mgmt_parse_path(const char *text, int length, zavel_service_mgmt_path *out) {
    if (text == nullptr || out == nullptr || length <= 0) return -1;
    uint32_t ids[3] = {};
    int k = 0;
    for (int part = 0; part < 3; ++part) {
        if (k >= length || text[k] != '/') return -1;
        ++k;
        int digits = 0;
        uint32_t v = 0;
        for (; k < length && text[k] >= '0' && text[k] <= '9' && digits < 6; ++k, ++digits)
            v = v * 10 + uint32_t(text[k] - '0');
        if (digits == 0 || v > 65534) return -1;
        ids[part] = v;
    }
    if (k != length || ids[0] == 0) return -1;
    *out = zavel_service_mgmt_path{uint16_t(ids[0]), uint16_t(ids[1]), uint16_t(ids[2]), 0};
    return 0;
}
