// The module's identities (33207) and the host device information (10255 in
// mode 0, 10241 in the other modes).
#include <stdio.h>
#include <string.h>

#include "lwm2m/agent/config/customization.h"
#include "lwm2m/agent/config/appconfig_task.h"
#include "lwm2m/agent/info/device_info.h"
#include "lwm2m/agent/util/lwm2m_log.h"
#include "lwm2m/objects/identity/identity_objects.h"
#include "lwm2m/objects/identity/identity_texts.h"
#include "ovra/ovra_devinfo.h"

namespace {

constexpr int kTraceClass = 11;
constexpr int kIds = 33207;
constexpr int kHost = 10255;
constexpr int kHostOther = 10241;
// Hosts 0 and 1 have texts of their own in NV.
constexpr int kHostTexts = 2;

const Lwm2mObjectResourceRow kIdRows[] = {
    {0, "Zavel:IoT:ID", ResourceTypeEnum_TypeString, 1, 1, LWM2M_OP_R},
    {1, "Secondary Zavel ID", ResourceTypeEnum_TypeString, 1, 1, LWM2M_OP_R},
    {2, "IMEI", ResourceTypeEnum_TypeString, 1, 1, LWM2M_OP_R},
    {3, "Serial Number", ResourceTypeEnum_TypeString, 1, 1, LWM2M_OP_R},
    {4, "IMSI", ResourceTypeEnum_TypeString, 1, 1, LWM2M_OP_R},
    {5, "ICCID", ResourceTypeEnum_TypeString, 1, 1, LWM2M_OP_R},
};

const Lwm2mObjectResourceRow kHostRows[] = {
    {0, "Host Dev Manufacturer", ResourceTypeEnum_TypeString, 1, 1, LWM2M_OP_R},
    {1, "Host Device Model", ResourceTypeEnum_TypeString, 1, 1, LWM2M_OP_R},
    {2, "Host Device ID", ResourceTypeEnum_TypeString, 1, 1, LWM2M_OP_R},
};

const Lwm2mObjectResourceRow kHostOtherRows[] = {
    {5905, "Host Device Manufacturer", ResourceTypeEnum_TypeString, 1, 1, LWM2M_OP_R},
    {5906, "Host Device Model Number", ResourceTypeEnum_TypeString, 1, 1, LWM2M_OP_R},
    {5907, "Host Device Unique ID", ResourceTypeEnum_TypeString, 1, 1, LWM2M_OP_R},
    {5908, "Host Device Software Version", ResourceTypeEnum_TypeString, 1, 1, LWM2M_OP_R},
};

void create_ids(StaticClient *client, int instance_id) {
    zavel_lwm2m_object_create_instance(&zavel_ids_object, client, instance_id);
}

void create_host(StaticClient *client, int instance_id) {
    zavel_lwm2m_object_create_instance(&zavel_host_device_info_object, client, instance_id);
}

void create_host_other(StaticClient *client, int instance_id) {
    zavel_lwm2m_object_create_instance(&zavel_host_device_info_object_other, client, instance_id);
}

// Outside mode 0 the object starts with hosts 0 and 1.
void host_other_pass(StaticClient *client, int) {
    for (int i = 0; i < kHostTexts; ++i) create_host_other(client, i);
}

bool host_registered(StaticClient *, int) {
    zavel_lwm2m_customization *c = zavel_lwm2m_appconfig_get_customization();
    return c != nullptr && c->dev_info != 0;
}

// Without a TID the module's identity is its board identifier in hex.
int iot_id(char *out, size_t size) {
    uint8_t flag = 0;
    char tid[ZAVEL_TID_SIZE] = "";
    if (zavel_lwm2m_utils_get_tid_flag(&flag) == 0 && flag == 1 &&
        zavel_lwm2m_utils_get_tid_value(tid, sizeof tid) == 0)
        return snprintf(out, size, "%s", tid) > 0 ? 0 : -1;
    uint8_t board[8] = {};
    if (ovra_devinfo_get(3, board, sizeof board) != 1) return -1;
    int n = 0;
    for (uint8_t b : board) n += snprintf(out + n, size - size_t(n), "%02x", b);
    return 0;
}

int read_id(int r, char *text, size_t size) {
    switch (r) {
        case 0:
            return iot_id(text, size);
        case 1:
            text[0] = '\0';
            return 0;
        case 2:
            return zavel_lwm2m_utils_get_factory_imei(text, size);
        case 3: {
            char factory[64] = "";
            if (zavel_lwm2m_utils_get_imei(text, size) != 0 ||
                zavel_lwm2m_utils_get_factory_imei(factory, sizeof factory) != 0)
                return -1;
            // Only an IMEI other than the factory one is a serial number.
            if (strcmp(text, factory) == 0) text[0] = '\0';
            return 0;
        }
        case 4:
            if (zavel_lwm2m_utils_get_imsi(text, size) == 0) return 0;
            zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2, "Get IMSI failed");
            return -1;
        case 5: {
            if (zavel_lwm2m_utils_get_iccid(text, size) != 0) {
                zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2, "Get ICCID failed");
                return -1;
            }
            size_t n = strlen(text);
            if (n < 1 || n > 20) {
                zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2, "Invalid ICCID len: %d", int(n));
                return -1;
            }
            return 0;
        }
        default:
            return -1;
    }
}

int ids_handler(void *client, int op, int o, int i, int r, int, void **value, int *length, bool *) {
    Lwm2mObjectInstance *e = nullptr;
    bool done = false;
    int rc = zavel_lwm2m_object_handler_begin(&zavel_ids_object, client, op, o, i, r, &e, &done);
    if (rc || done) return rc;
    if (op != LWM2M_H_READ || value == nullptr || length == nullptr) return 500;
    char text[128] = "";
    if (read_id(r, text, sizeof text) != 0) return 500;
    return zavel_lwm2m_object_reply_text(text, value, length);
}

// Text k of host i (0 manufacturer, 1 model, 2 identifier, 3 software
// version); empty when it cannot be read, and for a host without texts.
int host_text(const Lwm2mObjectModule *m, void *client, int op, int o, int i, int r, int k, void **value,
              int *length) {
    Lwm2mObjectInstance *e = nullptr;
    bool done = false;
    int rc = zavel_lwm2m_object_handler_begin(m, client, op, o, i, r, &e, &done);
    if (rc || done) return rc;
    if (op != LWM2M_H_READ || value == nullptr || length == nullptr) return 500;
    char text[ZAVEL_NV_TEXT_SIZE] = "";
    int read = i >= kHostTexts ? -1
               : k == 2
                   ? zavel_identity_text_read(ZAVEL_NV_IDENTITY_ITEM, i, text)
                   : zavel_identity_text_read(ZAVEL_NV_HOST_ITEM, i + kHostTexts * (k == 3 ? 2 : k), text);
    if (read != 0) text[0] = '\0';
    return zavel_lwm2m_object_reply_text(text, value, length);
}

int host_handler(void *client, int op, int o, int i, int r, int, void **value, int *length, bool *) {
    return host_text(&zavel_host_device_info_object, client, op, o, i, r, r, value, length);
}

int host_other_handler(void *client, int op, int o, int i, int r, int, void **value, int *length, bool *) {
    return host_text(&zavel_host_device_info_object_other, client, op, o, i, r, r - 5905, value, length);
}

}  // namespace

const Lwm2mObjectModule zavel_ids_object = {
    kIds,        "Zavel IDs", 1,       1,       kIdRows, sizeof kIdRows / sizeof kIdRows[0],
    nullptr,     0,           1u << 3, true,    0,       nullptr,
    ids_handler, create_ids,  nullptr, nullptr, nullptr};

const Lwm2mObjectModule zavel_host_device_info_object = {kHost,
                                                         "HostDevInfo",
                                                         0,
                                                         10,
                                                         kHostRows,
                                                         sizeof kHostRows / sizeof kHostRows[0],
                                                         nullptr,
                                                         0,
                                                         1u << 0,
                                                         true,
                                                         0,
                                                         nullptr,
                                                         host_handler,
                                                         create_host,
                                                         host_registered,
                                                         nullptr,
                                                         nullptr};

const Lwm2mObjectModule zavel_host_device_info_object_other = {
    kHostOther,
    "HostDevInfo",
    2,
    10,
    kHostOtherRows,
    sizeof kHostOtherRows / sizeof kHostOtherRows[0],
    nullptr,
    0,
    0x1Eu,
    true,
    0,
    nullptr,
    host_other_handler,
    create_host_other,
    host_registered,
    host_other_pass,
    nullptr};
