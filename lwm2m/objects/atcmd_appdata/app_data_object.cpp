// The Application Data object's table and handler.
#include "lwm2m/objects/atcmd_appdata/app_data_object.h"

#include <string.h>

#include "lwm2m/agent/access/whitelist.h"
#include "lwm2m/agent/context/task_context.h"
#include "lwm2m/agent/util/lwm2m_log.h"
#include "lwm2m/core/model/lwm2m_tree_node.h"

namespace {

constexpr int kObject = 33205;

struct AppDataRecord {
    int32_t application_id;
    uint32_t downlink_size;
    uint8_t downlink[ZAVEL_APPDATA_DOWNLINK_MAX];
    uint32_t uplink_size;
    uint8_t uplink[ZAVEL_APPDATA_UPLINK_MAX];
};

// All three are created with the instance.
const Lwm2mObjectResourceRow kRows[] = {
    {0, "Uplink Data", ResourceTypeEnum_TypeOpaque, 1, 1, LWM2M_OP_R},
    {1, "Downlink Data", ResourceTypeEnum_TypeOpaque, 1, 1, LWM2M_OP_RW},
    {2, "Application ID", ResourceTypeEnum_TypeInteger, 1, 1, LWM2M_OP_RW},
};
const uint16_t kPersistent[] = {0};

int handler(void *client, int op, int o, int i, int r, int ri, void **value, int *length, bool *changed);

// The uplink starts as one zero byte.
void start_record(void *record, StaticClient *, int) {
    static_cast<AppDataRecord *>(record)->uplink_size = 1;
}

// Applications reach the uplink of an instance through the agent's white list.
void list_uplink(StaticClient *client, int i) {
    const uint8_t zero = 0;
    int rc = zavel_lwm2m_utils_whitelist_add_resource(client,
                                                      uint32_t(zavel_lwm2m_init_get_task_agent_id(nullptr)),
                                                      kObject, uint16_t(i), 0, 0, nullptr, &zero, 1);
    if (rc != 0 && rc != 7)
        zavel_lwm2m_utils_log(__FILE__, __LINE__, 11, 2, "Failed to add resource /%d/%d/%d to whitelist",
                              kObject, i, 0);
}

void create_instance(StaticClient *client, int instance_id) {
    zavel_lwm2m_object_create_instance(&zavel_application_data_object, client, instance_id);
    list_uplink(client, instance_id);
}

// A copy the core can take after the lock is gone.
int reply_bytes(const uint8_t *bytes, uint32_t size, void **value, int *length) {
    static thread_local uint8_t copy[ZAVEL_APPDATA_UPLINK_MAX];
    memcpy(copy, bytes, size);
    *value = copy;
    *length = int(size);
    return 205;
}

int read_resource(const AppDataRecord *rec, int r, void **value, int *length) {
    switch (r) {
        case 0:
            return reply_bytes(rec->uplink, rec->uplink_size, value, length);
        case 1:
            return reply_bytes(rec->downlink, rec->downlink_size, value, length);
        case 2:
            return zavel_lwm2m_object_reply_int(rec->application_id, value, length);
        default:
            return 500;
    }
}

int write_resource(AppDataRecord *rec, int r, const uint8_t *bytes, int size) {
    if (size < 0 || (size > 0 && bytes == nullptr)) return 500;
    switch (r) {
        case 0:
            if (size > ZAVEL_APPDATA_UPLINK_MAX) return 500;
            if (size > 0) memcpy(rec->uplink, bytes, size_t(size));
            rec->uplink_size = uint32_t(size);
            return 204;
        case 1:
            if (size > ZAVEL_APPDATA_DOWNLINK_MAX) return 500;
            if (size > 0) memcpy(rec->downlink, bytes, size_t(size));
            rec->downlink_size = uint32_t(size);
            return 204;
        case 2: {
            int64_t id = 0;
            if (!Lwm2mCore_StoredInt(bytes, size, &id)) return 500;
            rec->application_id = int32_t(id);
            return 204;
        }
        default:
            return 500;
    }
}

// The uplink is read only for servers: the shared checks let only the
// client's own writes (the module's application, through the core's local
// write) reach it.
int handler(void *client, int op, int o, int i, int r, int ri, void **value, int *length, bool *changed) {
    Lwm2mObjectInstance *e = nullptr;
    bool done = false;
    int rc = zavel_lwm2m_object_handler_begin(&zavel_application_data_object, client, op, o, i, r, &e, &done);
    if (op == LWM2M_H_CREATE && rc == 201) list_uplink(static_cast<StaticClient *>(client), i);
    if (rc || done) return rc;
    if (value == nullptr || length == nullptr) return 500;
    auto *rec = static_cast<AppDataRecord *>(e->record);
    return zavel_lwm2m_object_locked(
        op, changed, [&] { return read_resource(rec, r, value, length); },
        [&] { return write_resource(rec, r, static_cast<const uint8_t *>(*value), *length); });
}

}  // namespace

const Lwm2mObjectModule zavel_application_data_object = {kObject,
                                                         "Zavel Application Data",
                                                         0,
                                                         ZAVEL_APPDATA_INSTANCES,
                                                         kRows,
                                                         sizeof kRows / sizeof kRows[0],
                                                         kPersistent,
                                                         sizeof kPersistent / sizeof kPersistent[0],
                                                         1u << 3,
                                                         false,
                                                         sizeof(AppDataRecord),
                                                         start_record,
                                                         handler,
                                                         create_instance,
                                                         nullptr,
                                                         nullptr,
                                                         nullptr};
