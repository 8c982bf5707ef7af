// Object 4: bearer, signal, cell, addresses and APN names, read live.
#include <string.h>

#include "lwm2m/agent/config/appconfig_task.h"
#include "lwm2m/agent/conn/agent_pdp.h"
#include "lwm2m/agent/conn/agent_radio.h"
#include "lwm2m/agent/context/task_context.h"
#include "lwm2m/agent/info/device_info.h"
#include "lwm2m/agent/info/object_info.h"
#include "lwm2m/agent/util/lwm2m_log.h"
#include "lwm2m/core/client/lwm2m_static_client.h"
#include "lwm2m/core/model/lwm2m_core_context.h"
#include "lwm2m/core/request/lwm2m_core_values.h"
#include "lwm2m/core/request/lwm2m_request.h"
#include "lwm2m/objects/common/object_rows.h"
#include "lwm2m/objects/connmon/connmon_object.h"
#include "ovra/ovra_os.h"

namespace {

constexpr int kTraceClass = 11;
constexpr int kMaxBearers = 3;
constexpr int kApnCount = 6;

struct ConnMonRecord {
    uint8_t mode;
    int32_t bearers[kMaxBearers];
    int32_t bearer_count;
};

#define CONN_MON_COMMON_ROWS                                                          \
    {0, "Network Bearer", ResourceTypeEnum_TypeInteger, 1, 1, LWM2M_OP_R},            \
        {1, "Available Network", ResourceTypeEnum_MultipleInteger, 1, 3, LWM2M_OP_R}, \
        {2, "Radio Signal Strength", ResourceTypeEnum_TypeInteger, 1, 1, LWM2M_OP_R}, \
        {3, "Link Quality", ResourceTypeEnum_TypeInteger, 0, 1, LWM2M_OP_R},          \
        {4, "IP Addresses", ResourceTypeEnum_MultipleString, 2, 2, LWM2M_OP_R},       \
        {8, "Cell ID", ResourceTypeEnum_TypeInteger, 0, 1, LWM2M_OP_R},               \
        {9, "SMNC", ResourceTypeEnum_TypeInteger, 0, 1, LWM2M_OP_R}, {                \
        10, "SMCC", ResourceTypeEnum_TypeInteger, 0, 1, LWM2M_OP_R                    \
    }

const Lwm2mObjectResourceRow kRowsMode0[] = {
    CONN_MON_COMMON_ROWS,
    {7, "APN", ResourceTypeEnum_MultipleString, 1, 1, LWM2M_OP_R},
    {30000, "APN", ResourceTypeEnum_MultipleString, 3, 3, LWM2M_OP_RW},
};
const Lwm2mObjectResourceRow kRowsMode3[] = {
    CONN_MON_COMMON_ROWS,
    {7, "APN", ResourceTypeEnum_MultipleString, 6, 6, LWM2M_OP_R},
    {28000, "LAC_TAC", ResourceTypeEnum_TypeInteger, 0, 1, LWM2M_OP_R},
};
const Lwm2mObjectResourceRow kRows[] = {
    CONN_MON_COMMON_ROWS,
    {7, "APN", ResourceTypeEnum_MultipleString, 6, 6, LWM2M_OP_R},
};
const uint16_t kPersistent[] = {1};
const uint16_t kPersistentMode0[] = {1, 30000};

// The module of the agent's mode: the rows were fixed when it was defined.
const Lwm2mObjectModule *module_of_mode() {
    int mode = zavel_lwm2m_appconfig_get_mode();
    return mode == 0   ? &zavel_conn_mon_object_mode0
           : mode == 3 ? &zavel_conn_mon_object_mode3
                       : &zavel_conn_mon_object;
}

void start_record(void *record, StaticClient *, int) {
    static_cast<ConnMonRecord *>(record)->mode = uint8_t(zavel_lwm2m_appconfig_get_mode());
}

// Resource 1 follows the bearers the network selection allows.
void fill_available_networks(StaticClient *client) {
    int32_t *bearers = nullptr;
    uint32_t count = 0;
    if (zavel_lwm2m_utils_get_available_network_bearer(&bearers, &count) != 0 ||
        zavel_conn_mon_set_available_bearers(client, bearers, count) != 0)
        zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2,
                              "Failed to init available network bearers resource");
    ovra_os_free(bearers);
}

void create_instance(StaticClient *client, int instance_id) {
    const Lwm2mObjectModule *m = module_of_mode();
    zavel_lwm2m_object_create_instance(m, client, instance_id);
    fill_available_networks(client);
}

uint8_t agent_cid() {
    uint8_t cid = zavel_lwm2m_init_get_task_apn_cid(nullptr);
    return cid == 0 || cid > LWM2M_PDP_CIDS ? 6 : cid;
}

template <class T>
int reply_read(int (*get)(T *), void **value, int *length) {
    T v{};
    if (get(&v) != 0) return 500;
    return zavel_lwm2m_object_reply_int(int64_t(v), value, length);
}

int reply_apn(int (*get)(uint8_t, char *, size_t), uint8_t key, bool empty_on_failure, void **value,
              int *length) {
    char apn[256] = "";
    if (get(key, apn, sizeof apn) != 0) {
        if (!empty_on_failure) return 500;
        apn[0] = '\0';
    }
    if (strcmp(apn, "unknown") == 0) apn[0] = '\0';
    return zavel_lwm2m_object_reply_text(apn, value, length);
}

int read_apn(const ConnMonRecord *rec, int r, int ri, void **value, int *length) {
    int n = ri < 0 ? 0 : ri;
    if (r == 7) {
        if (rec->mode == 0) return reply_apn(zavel_lwm2m_utils_get_class_apn, 2, true, value, length);
        if (n >= kApnCount) return 500;
        return reply_apn(zavel_lwm2m_utils_get_apn_name, uint8_t(n + 1), true, value, length);
    }
    static const uint8_t kClasses[] = {2, 3, 6};
    if (n > 2) return 500;
    return reply_apn(zavel_lwm2m_utils_get_class_apn, kClasses[n], false, value, length);
}

int read_resource(const ConnMonRecord *rec, int r, int ri, void **value, int *length) {
    switch (r) {
        case 0:
            return reply_read<int32_t>(zavel_lwm2m_utils_get_network_bearer, value, length);
        case 1:
            if (ri < 0 || ri >= rec->bearer_count) return 500;
            return zavel_lwm2m_object_reply_int(rec->bearers[ri], value, length);
        case 2:
            return reply_read<int32_t>(zavel_lwm2m_utils_get_cell_info, value, length);
        case 3:
            return reply_read<int32_t>(zavel_lwm2m_utils_get_link_quality, value, length);
        case 4: {
            char text[64] = "";
            if (ri == 0 || ri == 1)
                zavel_lwm2m_utils_get_ip_text(agent_cid(), ri == 1 ? 2 : 10, text, sizeof text);
            return zavel_lwm2m_object_reply_text(text, value, length);
        }
        case 7:
        case 30000:
            return read_apn(rec, r, ri, value, length);
        case 8:
            return reply_read<uint32_t>(zavel_lwm2m_utils_get_cell_id, value, length);
        case 9:
            return reply_read<uint32_t>(zavel_lwm2m_utils_get_operator_mnc, value, length);
        case 10:
            return reply_read<uint32_t>(zavel_lwm2m_utils_get_operator_mcc, value, length);
        case 28000:
            return reply_read<uint16_t>(zavel_lwm2m_utils_get_area_code, value, length);
        default:
            return 500;
    }
}

// Resource 30000 of mode 0: instance 0 (class 2) is the network's own and
// cannot be changed (405; its current value passes, so a write of the whole
// resource still goes through); 1 and 2 set the APNs of classes 3 and 6.
int write_class_apn(int ri, const void *bytes, int length) {
    if (ri == 0 && length >= 0 && length <= 254) {
        char current[256] = "";
        if (zavel_lwm2m_utils_get_class_apn(2, current, sizeof current) == 0 &&
            strlen(current) == size_t(length) && memcmp(current, bytes, size_t(length)) == 0)
            return 204;
    }
    if (ri != 1 && ri != 2) {
        zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2,
                              "Write on /%d/%d/%d-%d failed. Unknown ResourceInstanceID. ", 4, 0, 30000, ri);
        return ri == 0 ? 405 : 500;
    }
    char apn[256];
    memcpy(apn, bytes, size_t(length));
    apn[length] = '\0';
    uint8_t apn_class = ri == 1 ? 3 : 6;
    if (zavel_lwm2m_utils_set_class_apn(apn_class, apn) != 0) {
        zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2,
                              "Not writing Data on /%d/%d/%d-%d. Some error occurs.", 4, 0, 30000, ri);
        return 500;
    }
    if (apn_class == 3) zavel_lwm2m_init_update_task_counter(nullptr, 1);
    return 204;
}

int read(StaticClient *, Lwm2mObjectInstance *e, int r, int ri, void **value, int *length) {
    return read_resource(static_cast<const ConnMonRecord *>(e->record), r, ri, value, length);
}

int write(const Lwm2mObjectModule *, StaticClient *, Lwm2mObjectInstance *e, int r, int ri,
          const uint8_t *bytes, int length) {
    if (r != 30000 || static_cast<const ConnMonRecord *>(e->record)->mode != 0) return 500;
    return write_class_apn(ri, bytes, length);
}

const Lwm2mObjectCalls kCalls = {read, write, nullptr};

template <const Lwm2mObjectModule *M>
int handler(void *client, int op, int o, int i, int r, int ri, void **value, int *length, bool *changed) {
    return zavel_lwm2m_object_dispatch(M, kCalls, client, op, o, i, r, ri, value, length, changed);
}

}  // namespace

#define CONN_MON_MODULE(name, rows, persistent, modes)                        \
    const Lwm2mObjectModule name = {4,                                        \
                                    "Connectivity Monitoring",                \
                                    0,                                        \
                                    1,                                        \
                                    rows,                                     \
                                    sizeof rows / sizeof rows[0],             \
                                    persistent,                               \
                                    sizeof persistent / sizeof persistent[0], \
                                    modes,                                    \
                                    false,                                    \
                                    sizeof(ConnMonRecord),                    \
                                    start_record,                             \
                                    handler<&name>,                           \
                                    create_instance}

CONN_MON_MODULE(zavel_conn_mon_object_mode0, kRowsMode0, kPersistentMode0, 0x01u);
CONN_MON_MODULE(zavel_conn_mon_object_mode3, kRowsMode3, kPersistent, 0x08u);
CONN_MON_MODULE(zavel_conn_mon_object, kRows, kPersistent, 0x16u);

int zavel_conn_mon_set_available_bearers(StaticClient *client, const int32_t *bearers, uint32_t count) {
    if (client == nullptr || client->client == nullptr || (bearers == nullptr && count > 0)) return -1;
    if (count > kMaxBearers) count = kMaxBearers;
    Lwm2mCoreContext *core = client->client->core;
    for (int ri = int(count); ri < kMaxBearers; ++ri)
        if (Lwm2mCore_Exists(core, 4, 0, 1, ri)) Lwm2mCore_DeletePath(core, 0, 4, 0, 1, ri, 1);
    for (int ri = 0; ri < int(count); ++ri)
        if (!Lwm2mCore_Exists(core, 4, 0, 1, ri) &&
            Lwm2mCore_CreateOptionalResourceInstance(core, 4, 0, 1, ri) != 0)
            zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2,
                                  "Error creating resource instance /%d/%d/%d/%d", 4, 0, 1, ri);
    zavel_lwm2m_objects_lock();
    int n = 0;
    Lwm2mObjectInstance *e = zavel_lwm2m_object_instance_data(module_of_mode(), client, 0, &n, 0);
    bool ok = e && e->record;
    if (ok) {
        auto *rec = static_cast<ConnMonRecord *>(e->record);
        if (count > 0) memcpy(rec->bearers, bearers, count * sizeof(int32_t));
        rec->bearer_count = int32_t(count);
    } else {
        zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2, "Invalid clientConnMonObj data");
    }
    zavel_lwm2m_objects_unlock();
    return ok ? 0 : -1;
}
