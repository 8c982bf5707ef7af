// Object 11: APN connection profiles per context.
#include "lwm2m/objects/apn/apn_object.h"

#include <stdio.h>
#include <string.h>

#include "lwm2m/agent/config/appconfig_task.h"
#include "lwm2m/agent/config/carrier_names.h"
#include "lwm2m/agent/conn/agent_pdp.h"
#include "lwm2m/agent/context/task_context.h"
#include "lwm2m/agent/info/device_info.h"
#include "lwm2m/agent/info/object_info.h"
#include "lwm2m/agent/spine/agent_primitives.h"
#include "lwm2m/agent/util/lwm2m_log.h"
#include "lwm2m/core/client/lwm2m_static_client.h"
#include "lwm2m/core/model/lwm2m_core_context.h"
#include "lwm2m/core/model/lwm2m_tree_node.h"
#include "lwm2m/core/request/lwm2m_core_values.h"
#include "lwm2m/objects/common/object_rows.h"
#include "platform/efs/efs.h"

namespace {

constexpr int kTraceClass = 11;
constexpr int kMaxProfiles = 20;
constexpr size_t kNameMax = 32;
constexpr int kMarkerAgent = 2;

struct ApnRecord {
    uint8_t cid;
    uint8_t enabled;
    char name[kNameMax + 1];
};

#define APN_COMMON_ROWS                                                                \
    {0, "Profile name", ResourceTypeEnum_TypeString, 1, 1, LWM2M_OP_RW},               \
        {1, "APN", ResourceTypeEnum_TypeString, 0, 1, LWM2M_OP_RW},                    \
        {3, "Enable status", ResourceTypeEnum_TypeBoolean, 0, 1, LWM2M_OP_RW},         \
        {4, "Authentication Type", ResourceTypeEnum_TypeInteger, 1, 1, LWM2M_OP_RW}, { \
        24, "PDN Type", ResourceTypeEnum_TypeInteger, 0, 1, LWM2M_OP_RW                \
    }

const Lwm2mObjectResourceRow kRowsMode1[] = {
    APN_COMMON_ROWS,
    {9, "Connection establishment time", ResourceTypeEnum_MultipleTime, 2, 2, LWM2M_OP_R},
    {10, "Connection establishment result", ResourceTypeEnum_MultipleInteger, 2, 2, LWM2M_OP_R},
    {11, "Connection establishment reject cause", ResourceTypeEnum_MultipleInteger, 2, 2, LWM2M_OP_R},
    {12, "Connection end time", ResourceTypeEnum_MultipleTime, 2, 2, LWM2M_OP_R},
};
const Lwm2mObjectResourceRow kRows[] = {APN_COMMON_ROWS};
const uint16_t kPersistent[] = {1, 3, 4, 24};

int mode() {
    return zavel_lwm2m_appconfig_get_mode();
}

const Lwm2mObjectModule *module_of_mode() {
    return mode() == 1 ? &zavel_apn_conn_profile_object_mode1 : &zavel_apn_conn_profile_object;
}

void start_record(void *record, StaticClient *, int instance_id) {
    static_cast<ApnRecord *>(record)->cid = uint8_t(instance_id);
}

bool context_exists(uint8_t cid) {
    uint8_t type = 0;
    return cid >= 1 && zavel_lwm2m_utils_get_apn_type(nullptr, cid, &type) == 0;
}

uint8_t own_cid() {
    return zavel_lwm2m_init_get_task_apn_cid(nullptr);
}

// One instance per context the agent's task can read (cids 1..6), else 1.
void create_instance(StaticClient *client, int) {
    const Lwm2mObjectModule *m = module_of_mode();
    int made = 0;
    for (int cid = 1; cid <= LWM2M_PDP_CIDS; ++cid) {
        if (!context_exists(uint8_t(cid))) continue;
        zavel_lwm2m_object_create_instance(m, client, cid);
        ++made;
    }
    if (made == 0) {
        zavel_lwm2m_object_create_instance(m, client, 1);
    }
}

// ---- the marker ----

bool marker_present() {
    uint8_t present = 0;
    return zavel_apn_conn_profile_is_apn_disabled(&present) == 1 && present == 1;
}

// Creates (disabled) or removes (enabled) the marker: 0, -1.
int set_marker(bool disabled) {
    char path[96];
    if (zavel_apn_conn_profile_marker_path(path, sizeof path) != 0) return -1;
    if (!disabled) return efs_unlink(path) == 0 || !marker_present() ? 0 : -1;
    char dir[96];
    snprintf(dir, sizeof dir, "/%s/%s/%s", "lwm2m", zavel_lwm2m_carrier_config_get_carrier_name(kMarkerAgent),
             "config");
    efs_mkdir(dir, 0770);
    return efs_replace(path, "", 0, 0660);
}

// The marker follows the value; the agent is told with primitive 72 or 73.
// A post that fails puts the marker back, so marker and agent agree.
int write_marker_enable(bool enable) {
    bool disabled = marker_present();
    if (disabled != enable) return 204;  // already so
    if (set_marker(!enable) != 0) {
        zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2, "Failed managing marker file. RES %d", -1);
        return 500;
    }
    uint32_t id = enable ? LWM2M_PRIM_APN_ATT_ENABLE : LWM2M_PRIM_APN_ATT_DISABLE;
    if (zavel_lwm2m_primitive_send(kMarkerAgent, id, nullptr) != 0) {
        zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2, "Failed sending primitive");
        if (set_marker(disabled) != 0)
            zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2, "Failed managing marker file. RES %d",
                                  -1);
        return 500;
    }
    return 204;
}

// ---- reads ----

int read_enable(const ApnRecord *rec, void **value, int *length) {
    if (mode() == 1) {
        if (rec->cid == 1) return zavel_lwm2m_object_reply_bool(!marker_present(), value, length);
        uint8_t enabled = 0;
        if (zavel_lwm2m_utils_get_pdp_enable(rec->cid, &enabled) != 0) return 500;
        return zavel_lwm2m_object_reply_bool(enabled != 0, value, length);
    }
    int status = zavel_lwm2m_utils_get_pdp_status(rec->cid);
    if (rec->enabled == status || rec->cid == own_cid())
        return zavel_lwm2m_object_reply_bool(status == 1, value, length);
    return zavel_lwm2m_object_reply_bool(rec->enabled != 0, value, length);
}

int read_connection(const ApnRecord *rec, int r, int ri, void **value, int *length) {
    if (mode() != 1) return 500;
    if (ri == 1) return zavel_lwm2m_object_reply_int(0, value, length);
    if (ri != 0 && ri != -1) {
        zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2, "Invalid resource instance ID: %d", ri);
        return 500;
    }
    if (r == 10 || r == 11)
        return zavel_lwm2m_object_reply_int(zavel_lwm2m_utils_get_pdp_status(rec->cid) == 1 ? 0 : 1, value,
                                            length);
    uint64_t ms = 0;
    if (zavel_lwm2m_utils_get_pdp_last_action_time(rec->cid, r == 9 ? 1 : 0, &ms) != 0) return 500;
    return zavel_lwm2m_object_reply_i64(int64_t(ms / 1000u), value, length);
}

int read_resource(const ApnRecord *rec, int r, int ri, void **value, int *length) {
    switch (r) {
        case 0:
            return zavel_lwm2m_object_reply_text(rec->name, value, length);
        case 1: {
            char apn[256] = "";
            if (zavel_lwm2m_utils_get_apn_name(rec->cid, apn, sizeof apn) != 0) return 500;
            if (strcmp(apn, "unknown") == 0) apn[0] = '\0';
            return zavel_lwm2m_object_reply_text(apn, value, length);
        }
        case 3:
            return read_enable(rec, value, length);
        case 4: {
            uint8_t auth = 0;
            if (zavel_lwm2m_utils_get_cid_auth_type(rec->cid, &auth) != 0) return 500;
            return zavel_lwm2m_object_reply_int(auth, value, length);
        }
        case 24: {
            uint8_t type = 0;
            if (zavel_lwm2m_utils_get_apn_type(nullptr, rec->cid, &type) != 0 ||
                zavel_lwm2m_utils_pdn_type_to_object(&type) != 0)
                return 500;
            return zavel_lwm2m_object_reply_int(type, value, length);
        }
        case 9:
        case 10:
        case 11:
        case 12:
            return read_connection(rec, r, ri, value, length);
        default:
            return 500;
    }
}

// ---- writes ----

// A name no other existing profile carries, shorter than 33 characters.
int write_name(const Lwm2mObjectModule *m, StaticClient *client, ApnRecord *rec, const char *name,
               int length) {
    if (rec->cid == 0 || length > int(kNameMax)) return 500;
    char wanted[kNameMax + 1] = "";
    memcpy(wanted, name, size_t(length));
    bool taken = false;
    zavel_lwm2m_objects_lock();
    for (int id = 0; id <= kMaxProfiles && !taken; ++id) {
        int n = 0;
        Lwm2mObjectInstance *e = zavel_lwm2m_object_instance_data(m, client, id, &n, 0);
        if (e == nullptr || e->record == nullptr || e->record == rec) continue;
        const auto *other = static_cast<const ApnRecord *>(e->record);
        taken = strcmp(other->name, wanted) == 0 && strcmp(rec->name, wanted) != 0;
    }
    zavel_lwm2m_objects_unlock();
    // Only profiles whose context exists count.
    if (taken) {
        zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2, "Profile name already present");
        return 500;
    }
    memcpy(rec->name, wanted, sizeof wanted);
    return 204;
}

int one_byte(const uint8_t *bytes, int length, uint8_t *out) {
    int64_t n = 0;
    if (length < 1 || length > 8 || !Lwm2mCore_StoredInt(bytes, length, &n) || n < 0 || n > 255) return -1;
    *out = uint8_t(n);
    return 0;
}

int write_enable(ApnRecord *rec, const uint8_t *bytes, int length) {
    if (mode() != 1) {
        zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2,
                              "Write operation not allowed for this agent");
        return 500;
    }
    if (length != 1 || bytes[0] > 1) {
        zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2, "Invalid data received: not a BOOLEAN");
        return 500;
    }
    if (rec->cid == 1) return write_marker_enable(bytes[0] == 1);
    if (rec->cid == own_cid()) {
        zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2, "Write not enabled for cid %d", rec->cid);
        return 500;
    }
    if (zavel_lwm2m_utils_set_pdp_enable(rec->cid, bytes[0]) != 0) {
        zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2, "Failed to set state to %d", bytes[0]);
        return 500;
    }
    rec->enabled = bytes[0];
    return 204;
}

int write_resource(const Lwm2mObjectModule *m, StaticClient *client, ApnRecord *rec, int r,
                   const uint8_t *bytes, int length) {
    switch (r) {
        case 0:
            return write_name(m, client, rec, reinterpret_cast<const char *>(bytes), length);
        case 1: {
            if (rec->cid == 0 || rec->cid == own_cid() || !context_exists(rec->cid)) return 500;
            char apn[256];
            memcpy(apn, bytes, size_t(length));
            apn[length] = '\0';
            return zavel_lwm2m_utils_set_cid_apn(rec->cid, apn) == 0 ? 204 : 500;
        }
        case 3:
            return write_enable(rec, bytes, length);
        case 4: {
            uint8_t auth = 0;
            if (rec->cid == 0 || one_byte(bytes, length, &auth) != 0 || auth > 3) return 500;
            return zavel_lwm2m_utils_set_cid_auth_type(rec->cid, auth) == 0 ? 204 : 500;
        }
        case 24: {
            uint8_t type = 0;
            if (rec->cid == 0 || (mode() == 3 && rec->cid == own_cid()) ||
                one_byte(bytes, length, &type) != 0 || zavel_lwm2m_utils_pdn_type_from_object(&type) != 0)
                return 500;
            return zavel_lwm2m_utils_set_cid_pdp_type(rec->cid, type) == 0 ? 204 : 500;
        }
        default:
            return 500;
    }
}

int read(StaticClient *, Lwm2mObjectInstance *e, int r, int ri, void **value, int *length) {
    return read_resource(static_cast<const ApnRecord *>(e->record), r, ri, value, length);
}

int write(const Lwm2mObjectModule *m, StaticClient *client, Lwm2mObjectInstance *e, int r, int,
          const uint8_t *bytes, int length) {
    return write_resource(m, client, static_cast<ApnRecord *>(e->record), r, bytes, length);
}

const Lwm2mObjectCalls kCalls = {read, write, nullptr};

template <const Lwm2mObjectModule *M>
int handler(void *client, int op, int o, int i, int r, int ri, void **value, int *length, bool *changed) {
    return zavel_lwm2m_object_dispatch(M, kCalls, client, op, o, i, r, ri, value, length, changed);
}

}  // namespace

#define APN_MODULE(name, rows, modes)                                           \
    const Lwm2mObjectModule name = {11,                                         \
                                    "APN Connection Profile",                   \
                                    0,                                          \
                                    kMaxProfiles,                               \
                                    rows,                                       \
                                    sizeof rows / sizeof rows[0],               \
                                    kPersistent,                                \
                                    sizeof kPersistent / sizeof kPersistent[0], \
                                    modes,                                      \
                                    false,                                      \
                                    sizeof(ApnRecord),                          \
                                    start_record,                               \
                                    handler<&name>,                             \
                                    create_instance}

APN_MODULE(zavel_apn_conn_profile_object_mode1, kRowsMode1, 0x02u);
APN_MODULE(zavel_apn_conn_profile_object, kRows, 0x0Cu);

int zavel_apn_conn_profile_marker_path(char *out, int size) {
    const char *carrier = zavel_lwm2m_carrier_config_get_carrier_name(kMarkerAgent);
    if (out == nullptr || size <= 0 || carrier == nullptr || carrier[0] == '\0') return -1;
    int n = snprintf(out, size_t(size), "/%s/%s/%s/%s", "lwm2m", carrier, "config", "attApnDis");
    return n > 0 && n < size ? 0 : -1;
}

int zavel_apn_conn_profile_is_apn_disabled(uint8_t *present) {
    char path[96];
    if (present == nullptr || zavel_apn_conn_profile_marker_path(path, sizeof path) != 0) return 0;
    zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 3, "file path %s", path);
    struct efs_stat st {};
    *present = efs_stat(path, &st) == 0 ? 1 : 0;
    return 1;
}
