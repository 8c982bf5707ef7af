// Object 10: SMS centre, power saving, eDRX, the radio-off period and the
// links to the enabled APN profiles.
#include <stdio.h>
#include <string.h>

#include "lwm2m/agent/info/device_info.h"
#include "lwm2m/agent/info/object_info.h"
#include "lwm2m/agent/os/agent_os.h"
#include "lwm2m/agent/sms/sms_service.h"
#include "lwm2m/agent/util/agent_utils.h"
#include "lwm2m/agent/util/lwm2m_log.h"
#include "lwm2m/core/client/lwm2m_static_client.h"
#include "lwm2m/core/model/lwm2m_core_context.h"
#include "lwm2m/core/model/lwm2m_definition.h"
#include "lwm2m/core/model/lwm2m_tree_node.h"
#include "lwm2m/core/request/lwm2m_core_values.h"
#include "lwm2m/objects/common/object_rows.h"
#include "lwm2m/objects/connmon/connmon_object.h"
#include "ovra/ovra_os.h"

namespace {

constexpr int kTraceClass = 11;
constexpr int kMaxProfiles = 20;
// Links shown: one per context an agent can own.
constexpr int kProfileLinks = 6;
constexpr const char *kName = "genericCellNetConnInfoHandler";

struct ProfileLink {
    uint16_t object_id;
    uint16_t instance_id;
    bool unread;
};

struct CellNetRecord {
    ProfileLink links[kMaxProfiles];
    int count;  // 0: none cached
    ovra_os_tmr cache_timer;
};

const Lwm2mObjectResourceRow kRows[] = {
    {0, "SMSC address", ResourceTypeEnum_TypeString, 0, 1, LWM2M_OP_RW},
    {1, "Disable radio period", ResourceTypeEnum_TypeInteger, 0, 1, LWM2M_OP_RW},
    {4, "PSM Timer", ResourceTypeEnum_TypeInteger, 0, 1, LWM2M_OP_RW},
    {5, "Active Timer", ResourceTypeEnum_TypeInteger, 0, 1, LWM2M_OP_RW},
    {8, "eDRX parameters for WB-S1 mode", ResourceTypeEnum_TypeOpaque, 0, 1, LWM2M_OP_RW},
    {9, "eDRX parameters for NB-S1 mode", ResourceTypeEnum_TypeOpaque, 0, 1, LWM2M_OP_RW},
    {11, "Activated Profile Names", ResourceTypeEnum_MultipleObjectLink, 1, kMaxProfiles, LWM2M_OP_R},
    {13, "Power Saving Modes", ResourceTypeEnum_TypeInteger, 0, 1, LWM2M_OP_R},
    {14, "Active Power Saving Modes", ResourceTypeEnum_TypeInteger, 0, 1, LWM2M_OP_RW},
};

int handler(void *client, int op, int o, int i, int r, int ri, void **value, int *length, bool *changed);

void create_instance(StaticClient *client, int instance_id) {
    zavel_lwm2m_object_create_instance(&zavel_cell_net_conn_object, client, instance_id);
    Lwm2mCoreContext *core = client->client->core;
    for (int ri = 1; ri < kProfileLinks; ++ri)
        if (!Lwm2mCore_Exists(core, 10, instance_id, 11, ri))
            Lwm2mCore_CreateOptionalResourceInstance(core, 10, instance_id, 11, ri);
}

int (*g_edrx_writer)(uint8_t, uint8_t, uint8_t) = nullptr;

int set_edrx(uint8_t rat, uint8_t value, uint8_t mode) {
    return g_edrx_writer ? g_edrx_writer(rat, value, mode) : zavel_lwm2m_utils_set_edrx(rat, value, mode);
}

bool lte_rat(int8_t rat) {
    return rat == 8 || rat == 9;
}

// The eDRX radio technology of the current LTE mode.
uint8_t edrx_rat(int8_t rat) {
    return rat == 8 ? 10 : 11;
}

// ---- profile-link cache ----

// Under the static-store mutex.
CellNetRecord *record_of(StaticClient *client) {
    int n = 0;
    Lwm2mObjectInstance *e = zavel_lwm2m_object_instance_data(&zavel_cell_net_conn_object, client, 0, &n, 0);
    return e ? static_cast<CellNetRecord *>(e->record) : nullptr;
}

void drop_cache_locked(CellNetRecord *rec) {
    if (rec->cache_timer) zavel_lwm2m_utils_tmr_delete(rec->cache_timer);
    rec->cache_timer = nullptr;
    rec->count = 0;
}

void cache_reset_cb(ovra_os_tmr timer, void *argument) {
    zavel_lwm2m_objects_lock();
    CellNetRecord *rec = record_of(static_cast<StaticClient *>(argument));
    if (rec == nullptr || rec->cache_timer != timer)
        zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2,
                              "Zavel_CellNetConnObject_ActiveProfilesReset_cb handler mismatch");
    else
        drop_cache_locked(rec);
    zavel_lwm2m_objects_unlock();
}

// The Enable status of a profile through the APN object's own handler.
bool profile_enabled(StaticClient *client, int instance_id) {
    ObjectDefinition *d =
        Definition_LookupObjectDefinition(Lwm2mCore_GetDefinitions(client->client->core), 11);
    if (d == nullptr || d->handler == nullptr) return false;
    void *v = nullptr;
    int len = 0;
    return d->handler(client, LWM2M_H_READ, 11, instance_id, 3, -1, &v, &len, nullptr) == 205 && len >= 1 &&
           *static_cast<const uint8_t *>(v) != 0;
}

// Rebuilds the cached list; false on failure (the cache is then empty).
bool rebuild_links(StaticClient *client, CellNetRecord *rec) {
    Lwm2mCoreContext *core = client->client->core;
    ProfileLink links[kMaxProfiles] = {};
    int count = 0;
    for (int id = 0; id <= 65534 && count < kMaxProfiles; ++id) {
        id = Lwm2mCore_GetNextObjectInstanceID(core, 11, id - 1);
        if (id < 0) break;
        if (profile_enabled(client, id)) links[count++] = ProfileLink{11, uint16_t(id), true};
    }
    zavel_lwm2m_objects_lock();
    drop_cache_locked(rec);
    memcpy(rec->links, links, sizeof links);
    rec->count = count;
    bool ok =
        zavel_lwm2m_utils_tmr_start(&rec->cache_timer, ZAVEL_PROFILE_CACHE_MS, cache_reset_cb, client) == 0;
    if (!ok) {
        rec->cache_timer = nullptr;
        rec->count = 0;
        zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2, "%s failed to reset Active Profile Data",
                              kName);
    }
    zavel_lwm2m_objects_unlock();
    return ok;
}

int read_profile_link(StaticClient *client, CellNetRecord *rec, int ri, void **value, int *length) {
    int n = ri < 0 ? 0 : ri;
    zavel_lwm2m_objects_lock();
    int count = rec->count;
    bool all_read = true;
    for (int k = 0; k < count; ++k) all_read = all_read && !rec->links[k].unread;
    bool rebuild = count == 0 || (n < count && all_read);
    zavel_lwm2m_objects_unlock();
    if (rebuild && !rebuild_links(client, rec)) return 500;
    uint16_t link[2] = {0, 0};
    zavel_lwm2m_objects_lock();
    if (n < rec->count) {
        link[0] = rec->links[n].object_id;
        link[1] = rec->links[n].instance_id;
        rec->links[n].unread = false;
    }
    zavel_lwm2m_objects_unlock();
    return zavel_lwm2m_object_reply_bytes(link, sizeof link, value, length);
}

// ---- reads ----

int reply_u32(int (*get)(uint32_t *), void **value, int *length) {
    uint32_t v = 0;
    if (get(&v) != 0) return 500;
    return zavel_lwm2m_object_reply_int(int64_t(v), value, length);
}

// Bit 0 PSM, bit 1 eDRX of the current LTE mode; 0 on another radio.
int active_modes(int8_t rat, int64_t *modes) {
    *modes = 0;
    if (!lte_rat(rat)) return 0;
    uint32_t psm = 0;
    uint8_t edrx_value = 0, edrx_on = 0;
    if (zavel_lwm2m_utils_psm_get_psm_enabled(&psm) != 0 ||
        zavel_lwm2m_utils_get_registration_bytes(edrx_rat(rat), &edrx_value, &edrx_on) != 0) {
        zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2,
                              "Failed to retrieve active power saving modes");
        return -1;
    }
    *modes = (psm ? 1 : 0) | (edrx_on ? 2 : 0);
    return 0;
}

int read_resource(StaticClient *client, CellNetRecord *rec, int r, int ri, void **value, int *length) {
    switch (r) {
        case 0: {
            zavel_lwm2m_sms_sca sca{};
            if (zavel_lwm2m_utils_sms_get_sca(&sca) != 0 || strlen(sca.text) >= 22) {
                zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2,
                                      "Failed to retrieve current SMS Service Center Address");
                sca.text[0] = '\0';
            }
            // An international address (type 145) reads as it was written.
            char text[24];
            bool plus = memcmp(sca.record, "145", 3) == 0 && sca.text[0] != '\0' && sca.text[0] != '+';
            snprintf(text, sizeof text, "%s%s", plus ? "+" : "", sca.text);
            return zavel_lwm2m_object_reply_text(text, value, length);
        }
        case 1: {
            uint16_t count = 0;
            if (zavel_lwm2m_utils_get_host_dev_count(&count) != 0) return 500;
            return zavel_lwm2m_object_reply_int(count, value, length);
        }
        case 4:
            return reply_u32(zavel_lwm2m_utils_psm_get_periodic_timer, value, length);
        case 5:
            return reply_u32(zavel_lwm2m_utils_psm_get_active_timer, value, length);
        case 8:
        case 9: {
            uint8_t edrx = 0, on = 0;
            if (zavel_lwm2m_utils_get_registration_bytes(r == 8 ? 10 : 11, &edrx, &on) != 0) return 500;
            return zavel_lwm2m_object_reply_bytes(&edrx, 1, value, length);
        }
        case 11:
            return read_profile_link(client, rec, ri, value, length);
        case 13:
        case 14: {
            int8_t rat = -1;
            if (zavel_lwm2m_utils_get_rat(&rat) != 0) return 500;
            int64_t modes = lte_rat(rat) ? 3 : 0;
            if (r == 14 && active_modes(rat, &modes) != 0) return 500;
            return zavel_lwm2m_object_reply_int(modes, value, length);
        }
        default:
            return 500;
    }
}

// ---- writes ----

struct RadioOff {
    StaticClient *client;
    uint16_t minutes;
};

void radio_off_cb(ovra_os_tmr timer, void *argument) {
    auto *a = static_cast<RadioOff *>(argument);
    if (zavel_lwm2m_utils_set_host_dev_count(a->client, a->minutes) != 0)
        zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2, "Failed to set disable radio period");
    zavel_lwm2m_utils_tmr_delete(timer);
    if (ovra_os_free(a) != 0)
        zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2, "%s failed to free disableRadioPeriod_p",
                              kName);
}

int write_radio_off(StaticClient *client, int64_t minutes) {
    if (minutes < 0 || minutes > 65535) return 500;
    if (minutes == 0) return zavel_lwm2m_utils_set_host_dev_count(client, 0) == 0 ? 204 : 500;
    auto *a = static_cast<RadioOff *>(ovra_os_malloc(sizeof(RadioOff)));
    if (a == nullptr) return 500;
    *a = RadioOff{client, uint16_t(minutes)};
    ovra_os_tmr timer = nullptr;
    if (zavel_lwm2m_utils_tmr_start(&timer, ZAVEL_RADIO_OFF_DELAY_MS, radio_off_cb, a) != 0) {
        ovra_os_free(a);
        return 500;
    }
    return 204;
}

// eDRX on or off for the current LTE mode, keeping its value.
int switch_edrx(int8_t rat, bool on) {
    uint8_t value = 0, enabled = 0;
    if (zavel_lwm2m_utils_get_registration_bytes(edrx_rat(rat), &value, &enabled) != 0) return -1;
    if ((enabled != 0) == on) return 0;
    return set_edrx(edrx_rat(rat), value, on ? 1 : 0);
}

// Both switches or neither: a failed second one puts the first back.
int write_active_modes(int64_t modes) {
    int8_t rat = -1;
    if (zavel_lwm2m_utils_get_rat(&rat) != 0 || !lte_rat(rat) || modes < 0 || modes > 3) return 500;
    uint32_t psm = 0;
    uint8_t edrx_value = 0, edrx_on = 0;
    if (zavel_lwm2m_utils_psm_get_psm_enabled(&psm) != 0 ||
        zavel_lwm2m_utils_get_registration_bytes(edrx_rat(rat), &edrx_value, &edrx_on) != 0)
        return 500;
    bool want_psm = (modes & 1) != 0, want_edrx = (modes & 2) != 0;
    bool psm_changed = want_psm != (psm != 0);
    if (psm_changed && zavel_lwm2m_utils_psm_set_psm_enabled(want_psm ? 1 : 0) != 0) return 500;
    if (switch_edrx(rat, want_edrx) != 0) {
        if (psm_changed && zavel_lwm2m_utils_psm_set_psm_enabled(psm) != 0)
            zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2, "%s failed to restore PSM", kName);
        return 500;
    }
    return 204;
}

int write_edrx(int r, const uint8_t *bytes, int length) {
    if (length != 1) return 500;
    uint8_t rat = r == 8 ? 10 : 11;
    uint8_t value = 0, on = 0;
    if (zavel_lwm2m_utils_get_registration_bytes(rat, &value, &on) != 0) return 500;
    if (set_edrx(rat, bytes[0], 1) != 0) return 500;
    // Setting the value switched eDRX on: back off when it was off.
    if (on == 0 && set_edrx(rat, bytes[0], 0) != 0) return 500;
    return 204;
}

int write_resource(StaticClient *client, int r, const uint8_t *bytes, int length) {
    if (r == 0) {
        if (length >= 22) return 500;
        zavel_lwm2m_sms_sca sca{};
        memcpy(sca.text, bytes, size_t(length));
        memcpy(sca.record, length > 0 && bytes[0] == '+' ? "145" : "129", 3);
        return zavel_lwm2m_utils_sms_set_sca(sca) == 0 ? 204 : 500;
    }
    if (r == 8 || r == 9) return write_edrx(r, bytes, length);
    int64_t n = 0;
    if (length > 8 || !Lwm2mCore_StoredInt(bytes, length, &n)) return 500;
    switch (r) {
        case 1:
            return write_radio_off(client, n);
        case 4:
            if (!zavel_cell_net_psm_timer_valid(n)) return 500;
            return zavel_lwm2m_utils_psm_set_periodic_timer(uint32_t(n)) == 0 ? 204 : 500;
        case 5:
            if (!zavel_cell_net_active_timer_valid(n)) return 500;
            return zavel_lwm2m_utils_psm_set_active_timer(uint32_t(n)) == 0 ? 204 : 500;
        case 14:
            return write_active_modes(n);
        default:
            return 500;
    }
}

int read(StaticClient *client, Lwm2mObjectInstance *e, int r, int ri, void **value, int *length) {
    return read_resource(client, static_cast<CellNetRecord *>(e->record), r, ri, value, length);
}

int write(const Lwm2mObjectModule *, StaticClient *client, Lwm2mObjectInstance *, int r, int,
          const uint8_t *bytes, int length) {
    return write_resource(client, r, bytes, length);
}

const Lwm2mObjectCalls kCalls = {read, write, nullptr};

int handler(void *client, int op, int o, int i, int r, int ri, void **value, int *length, bool *changed) {
    auto *sc = static_cast<StaticClient *>(client);
    if (op == LWM2M_H_DELETE && sc != nullptr && o == 10) {
        zavel_lwm2m_objects_lock();
        int n = 0;
        Lwm2mObjectInstance *e = zavel_lwm2m_object_instance_data(&zavel_cell_net_conn_object, sc, i, &n, 0);
        if (e && e->record) drop_cache_locked(static_cast<CellNetRecord *>(e->record));
        zavel_lwm2m_objects_unlock();
    }
    return zavel_lwm2m_object_dispatch(&zavel_cell_net_conn_object, kCalls, client, op, o, i, r, ri, value,
                                       length, changed);
}

}  // namespace

const Lwm2mObjectModule zavel_cell_net_conn_object = {10,
                                                      "Cellular Network connectivity",
                                                      0,
                                                      1,
                                                      kRows,
                                                      sizeof kRows / sizeof kRows[0],
                                                      nullptr,
                                                      0,
                                                      0x0Cu,
                                                      false,
                                                      sizeof(CellNetRecord),
                                                      nullptr,
                                                      handler,
                                                      create_instance};

bool zavel_cell_net_psm_timer_valid(int64_t seconds) {
    return seconds == 0 || (seconds >= 600 && seconds <= 85708800);
}

bool zavel_cell_net_active_timer_valid(int64_t seconds) {
    return seconds == 0 || (seconds >= 2 && seconds <= 1860);
}

void zavel_cell_net_set_edrx_writer(int (*writer)(uint8_t rat, uint8_t value, uint8_t mode)) {
    g_edrx_writer = writer;
}
