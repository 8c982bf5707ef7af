// The carrier connectivity extension object's table, handler and APN retry
// states.
#include <string.h>

#include "lwm2m/agent/conn/agent_radio.h"
#include "lwm2m/agent/conn/apn_retry.h"
#include "lwm2m/agent/context/task_context.h"
#include "lwm2m/agent/info/device_info.h"
#include "lwm2m/agent/util/generic_data.h"
#include "lwm2m/agent/util/lwm2m_log.h"
#include "lwm2m/objects/coap_carrier/coap_carrier_objects.h"

namespace {

constexpr int kTraceClass = 11;
constexpr int kObject = 10308;
constexpr int32_t kRetries = 2, kPeriod = 0, kBackOff = 86400;

struct ConnExtRecord {
    int32_t retries[ZAVEL_CONN_EXT_APNS];
    int32_t periods[ZAVEL_CONN_EXT_APNS];
    int32_t back_offs[ZAVEL_CONN_EXT_APNS];
    zavel_lwm2m_att_conn_ext_state *states[ZAVEL_CONN_EXT_APNS];
};

const Lwm2mObjectResourceRow kRows[] = {
    {1, "ICCID", ResourceTypeEnum_TypeString, 1, 1, LWM2M_OP_R},
    {2, "IMSI", ResourceTypeEnum_TypeString, 1, 1, LWM2M_OP_R},
    {3, "MSISDN", ResourceTypeEnum_TypeString, 1, 1, LWM2M_OP_RW},
    {4, "APN Retries", ResourceTypeEnum_TypeInteger, ZAVEL_CONN_EXT_APNS, ZAVEL_CONN_EXT_APNS, LWM2M_OP_RW},
    {5, "APN Retry Period", ResourceTypeEnum_TypeInteger, ZAVEL_CONN_EXT_APNS, ZAVEL_CONN_EXT_APNS,
     LWM2M_OP_RW},
    {6, "APN Retry Back-Off Period", ResourceTypeEnum_TypeInteger, ZAVEL_CONN_EXT_APNS, ZAVEL_CONN_EXT_APNS,
     LWM2M_OP_RW},
    {7, "SINR", ResourceTypeEnum_TypeInteger, 1, 1, LWM2M_OP_R},
    {8, "SRXLEV", ResourceTypeEnum_TypeInteger, 1, 1, LWM2M_OP_R},
    {9, "CE LEVEL", ResourceTypeEnum_TypeInteger, 1, 1, LWM2M_OP_R},
};

void start_record(void *record, StaticClient *, int instance_id) {
    auto *rec = static_cast<ConnExtRecord *>(record);
    int agent = zavel_lwm2m_init_get_task_agent_id(nullptr);
    for (int k = 0; k < ZAVEL_CONN_EXT_APNS; ++k) {
        rec->retries[k] = kRetries;
        rec->periods[k] = kPeriod;
        rec->back_offs[k] = kBackOff;
        if (zavel_lwm2m_utils_att_conn_ext_init(&rec->states[k], agent, instance_id, uint8_t(k + 1)) != 0) {
            rec->states[k] = nullptr;
            zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2,
                                  "Failed to init ATTConnExtensionUtilsDetails");
        }
    }
}

void end_record(void *record) {
    auto *rec = static_cast<ConnExtRecord *>(record);
    for (zavel_lwm2m_att_conn_ext_state *&s : rec->states) {
        if (s && zavel_lwm2m_utils_att_conn_ext_deinit(s) != 0)
            zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2,
                                  "Failed to deinit ATTConnExtensionUtilsDetails");
        s = nullptr;
    }
}

void create_instance(StaticClient *client, int instance_id) {
    zavel_lwm2m_object_create_instance(&zavel_att_connectivity_extension_object, client, instance_id);
}

int32_t *setting(ConnExtRecord *rec, int r) {
    return r == 4 ? rec->retries : r == 5 ? rec->periods : r == 6 ? rec->back_offs : nullptr;
}

int read_text(int r, void **value, int *length) {
    char text[64] = "";
    int rc = r == 1   ? zavel_lwm2m_utils_get_iccid(text, sizeof text)
             : r == 2 ? zavel_lwm2m_utils_get_imsi(text, sizeof text)
                      : zavel_lwm2m_utils_get_msisdn(text, sizeof text, 0);
    if (rc != 0) return 500;
    size_t n = strlen(text);
    if (r == 1 && (n < 1 || n > 20)) return 500;
    return zavel_lwm2m_object_reply_text(text, value, length);
}

int read_figure(int r, void **value, int *length) {
    int32_t v = 0;
    if (r == 7 && zavel_lwm2m_utils_get_sinr(&v) != 0) return 500;
    if (r == 7) v = zavel_att_conn_ext_sinr_reading(v);
    if (r == 8 && zavel_lwm2m_utils_get_srxlev(&v) != 0) return 500;
    return zavel_lwm2m_object_reply_int(v, value, length);
}

int handler(void *client, int op, int o, int i, int r, int ri, void **value, int *length, bool *changed) {
    Lwm2mObjectInstance *e = nullptr;
    bool done = false;
    int rc = zavel_lwm2m_object_handler_begin(&zavel_att_connectivity_extension_object, client, op, o, i, r,
                                              &e, &done);
    if (rc || done) return rc;
    if (value == nullptr || length == nullptr) return 500;
    if (op == LWM2M_H_READ && r >= 1 && r <= 3) return read_text(r, value, length);
    if (op == LWM2M_H_READ && r >= 7) return read_figure(r, value, length);
    int k = ri < 0 ? 0 : ri;
    if ((op != LWM2M_H_READ && op != LWM2M_H_WRITE) || r < 4 || r > 6 || k >= ZAVEL_CONN_EXT_APNS) return 500;
    int64_t v = 0;
    // Integers come in 1, 2, 4 or 8 bytes.
    if (op == LWM2M_H_WRITE &&
        (*length < 0 || zavel_lwm2m_utils_generic_read_int(&v, *value, size_t(*length)) != 0))
        return 500;
    if (op == LWM2M_H_WRITE && (v < INT32_MIN || v > INT32_MAX)) return 500;
    int32_t *list = setting(static_cast<ConnExtRecord *>(e->record), r);
    return zavel_lwm2m_object_locked(
        op, changed, [&] { return zavel_lwm2m_object_reply_int(list[k], value, length); },
        [&] {
            list[k] = int32_t(v);
            return 204;
        });
}

// The instance's state of APN cid under the lock, or NULL.
ConnExtRecord *record_of(StaticClient *client, int instance, int *count) {
    Lwm2mObjectInstance *e = zavel_lwm2m_object_instance_data(&zavel_att_connectivity_extension_object,
                                                              client, instance, count, 0);
    return e ? static_cast<ConnExtRecord *>(e->record) : nullptr;
}

}  // namespace

const Lwm2mObjectModule zavel_att_connectivity_extension_object = {kObject,
                                                                   "AT&T Connectivity Extension",
                                                                   0,
                                                                   20,
                                                                   kRows,
                                                                   sizeof kRows / sizeof kRows[0],
                                                                   nullptr,
                                                                   0,
                                                                   1u << 1,
                                                                   false,
                                                                   sizeof(ConnExtRecord),
                                                                   start_record,
                                                                   handler,
                                                                   create_instance,
                                                                   nullptr,
                                                                   nullptr,
                                                                   end_record};

int Zavel_AttConnExtObject_ResetState(StaticClient *client, int instance, int cid) {
    if (cid < 1 || cid > ZAVEL_CONN_EXT_APNS) return -2;
    zavel_lwm2m_objects_lock();
    ConnExtRecord *rec = record_of(client, instance, nullptr);
    int rc =
        rec && rec->states[cid - 1] ? zavel_lwm2m_utils_att_conn_ext_reset_state(rec->states[cid - 1]) : -1;
    zavel_lwm2m_objects_unlock();
    if (rc != 0)
        zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2, "Failed to reset state (error code %d)",
                              rc);
    return rc;
}

int Zavel_AttConnExtObject_UpdateState(StaticClient *client, int instance, int cid, uint8_t *chosen,
                                       uint8_t *try_now) {
    if (cid < 1 || cid > ZAVEL_CONN_EXT_APNS || chosen == nullptr || try_now == nullptr) return -2;
    zavel_lwm2m_objects_lock();
    ConnExtRecord *rec = record_of(client, instance, nullptr);
    int rc = 11;
    if (rec != nullptr) {
        int k = cid - 1;
        rc = rec->states[k]
                 ? zavel_lwm2m_utils_att_conn_ext_update(rec->states[k], 0, 0, rec->retries[k],
                                                         rec->periods[k], rec->back_offs[k], chosen, try_now)
                 : -1;
        if (rc != 0)
            zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2,
                                  "Failed to update state (error code %d)", rc);
    }
    zavel_lwm2m_objects_unlock();
    return rc;
}

int32_t zavel_att_conn_ext_sinr_reading(int32_t sinr) {
    return sinr < 7 ? 7 : sinr > 12 ? 12 : sinr;
}
