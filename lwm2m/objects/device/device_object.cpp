// The Device object's table, handler and reboot trigger.
#include "lwm2m/objects/device/device_object.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <string>

#include "lwm2m/agent/access/whitelist.h"
#include "lwm2m/agent/config/appconfig_task.h"
#include "lwm2m/agent/config/carrier_names.h"
#include "lwm2m/agent/conn/agent_radio.h"
#include "lwm2m/agent/context/task_context.h"
#include "lwm2m/agent/info/device_info.h"
#include "lwm2m/agent/spine/agent_primitives.h"
#include "lwm2m/agent/util/agent_utils.h"
#include "lwm2m/agent/util/lwm2m_log.h"
#include "lwm2m/core/client/lwm2m_client.h"
#include "lwm2m/core/client/lwm2m_static_client.h"
#include "lwm2m/core/request/lwm2m_core_values.h"
#include "lwm2m/core/coap/lwm2m_time.h"
#include "lwm2m/core/model/lwm2m_tree_node.h"
#include "lwm2m/objects/common/object_rows.h"
#include "ovra/ovra_fs.h"
#include "ovra/ovra_power.h"
#include "ovra/ovra_rtc.h"
#include "platform/efs/efs.h"

namespace {

constexpr int kTraceClass = 11;
constexpr uint32_t kRebootMs = 4000;

struct DeviceRecord {
    int32_t error_count;
    int32_t error_codes[10];
};

// Mode 0 adds the carrier's custom resource, the last row: the ICCID and the
// roaming text.
constexpr int kCustom = 30000;

// Defined in this order on the core.
const Lwm2mObjectResourceRow kRows[] = {
    {0, "Manufacturer", ResourceTypeEnum_TypeString, 0, 1, LWM2M_OP_R},
    {1, "Model", ResourceTypeEnum_TypeString, 0, 1, LWM2M_OP_R},
    {2, "Serial Number", ResourceTypeEnum_TypeString, 0, 1, LWM2M_OP_R},
    {3, "Firmware Version", ResourceTypeEnum_TypeString, 0, 1, LWM2M_OP_R},
    {4, "Reboot", ResourceTypeEnum_TypeNone, 1, 1, LWM2M_OP_E},
    {5, "FactoryReset", ResourceTypeEnum_TypeNone, 0, 1, LWM2M_OP_E},
    {6, "AvailablePowerSources", ResourceTypeEnum_TypeInteger, 1, 3, LWM2M_OP_R},
    {7, "PowerSourceVoltage", ResourceTypeEnum_TypeInteger, 1, 3, LWM2M_OP_R},
    {8, "PowerSourceCurrent", ResourceTypeEnum_TypeInteger, 1, 3, LWM2M_OP_R},
    {9, "BatteryLevel", ResourceTypeEnum_TypeInteger, 0, 1, LWM2M_OP_R},
    {10, "MemoryFree", ResourceTypeEnum_TypeInteger, 0, 1, LWM2M_OP_R},
    {13, "CurrentTime", ResourceTypeEnum_TypeTime, 0, 1, LWM2M_OP_RW},
    {14, "UTCOffset", ResourceTypeEnum_TypeString, 0, 1, LWM2M_OP_RW},
    {11, "ErrorCode", ResourceTypeEnum_TypeInteger, 1, 10, LWM2M_OP_R},
    {12, "ResetErrorCode", ResourceTypeEnum_TypeNone, 0, 1, LWM2M_OP_E},
    {16, "SupportedBindingandModes", ResourceTypeEnum_TypeString, 1, 1, LWM2M_OP_R},
    {17, "DeviceType", ResourceTypeEnum_TypeString, 0, 1, LWM2M_OP_R},
    {18, "Hardware Version", ResourceTypeEnum_TypeString, 0, 1, LWM2M_OP_R},
    {19, "Software Version", ResourceTypeEnum_TypeString, 0, 1, LWM2M_OP_R},
    {20, "Battery Status", ResourceTypeEnum_TypeInteger, 1, 1, LWM2M_OP_R},
    {21, "Memory Total", ResourceTypeEnum_TypeInteger, 0, 1, LWM2M_OP_R},
    {kCustom, "LWM2M_OBJ_DEVICE_CUSTOM_VZW", ResourceTypeEnum_TypeString, 1, 2, LWM2M_OP_R},
};
constexpr size_t kRowsMode0 = sizeof kRows / sizeof kRows[0];
constexpr size_t kRowsOther = kRowsMode0 - 1;  // without 30000

const Lwm2mObjectModule &module_of_mode() {
    return zavel_lwm2m_appconfig_get_mode() == 0 ? zavel_device_object_mode0 : zavel_device_object;
}
const uint16_t kPersistent[] = {6, 7, 8, 9, 13, 14, 17, 20};

int handler(void *client, int op, int o, int i, int r, int ri, void **value, int *length, bool *changed);

// The values the host supplies are custom values of the white list, for
// every agent: power sources, battery and device type.
bool is_custom(int r) {
    return (r >= 6 && r <= 9) || r == 17 || r == 20;
}

// Three power sources; one value of each other resource.
bool custom_instance(int r, int ri) {
    return ri <= (r >= 6 && r <= 8 ? 2 : 0);
}

Lwm2mPath custom_path(int i, int r, int ri) {
    return Lwm2mPath{3, uint16_t(i), uint16_t(r), uint16_t(ri < 0 ? 0 : ri)};
}

// Their start values; a value kept in the white list's files wins.
void seed_custom_values(StaticClient *client, int i) {
    struct Seed {
        uint16_t resource, instances;
        int32_t number;
        const char *text;
    } const seeds[] = {{6, 3, 0, nullptr},   {7, 3, 0, nullptr},  {8, 3, 0, nullptr},
                       {9, 1, 100, nullptr}, {20, 1, 0, nullptr}, {17, 1, 0, "CellularModule"}};
    for (const Seed &s : seeds) {
        for (uint16_t ri = 0; ri < s.instances; ++ri) {
            const void *v = s.text ? static_cast<const void *>(s.text) : &s.number;
            uint32_t n = s.text ? uint32_t(strlen(s.text)) : uint32_t(sizeof s.number);
            int rc = zavel_lwm2m_utils_whitelist_add_resource(client, ZAVEL_LWM2M_ALL_AGENTS, 3, uint16_t(i),
                                                              s.resource, ri, nullptr, v, n);
            if (rc != 0 && rc != 7)
                zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2,
                                      "Not able to set default value of /3/%d/%d/%d", i, s.resource, ri);
        }
    }
}

// Every resource of the mode's table is there from the instance's start.
void create_instance(StaticClient *client, int instance_id) {
    const Lwm2mObjectModule &m = module_of_mode();
    zavel_lwm2m_object_create_instance(&m, client, instance_id);
    zavel_lwm2m_object_create_optional_rows(&m, client, instance_id, true);
    seed_custom_values(client, instance_id);
}

// Integers are 4 bytes, the device type a text of up to 255 bytes.
int read_custom_value(int i, int r, int ri, void **value, int *length) {
    if (!custom_instance(r, ri)) return 500;
    Lwm2mPath p = custom_path(i, r, ri);
    uint8_t *bytes = nullptr;
    uint32_t size = 0;
    if (zavel_lwm2m_get_custom(&p, &bytes, &size) != 0) return 500;
    int rc = 500;
    if (r == 17 && size < sizeof zavel_lwm2m_object_value()->text) {
        std::string text(reinterpret_cast<const char *>(bytes), size);
        rc = zavel_lwm2m_object_reply_text(text.c_str(), value, length);
    } else if (r != 17 && size == 4) {
        int32_t n = 0;
        memcpy(&n, bytes, 4);
        rc = zavel_lwm2m_object_reply_int(n, value, length);
    }
    ovra_os_free(bytes);
    return rc;
}

// A 4-byte integer, or an 8-byte one that fits 32 bits; the device type as
// it comes.
int write_custom_value(int i, int r, int ri, const uint8_t *bytes, int length) {
    if (!custom_instance(r, ri)) return 500;
    Lwm2mPath p = custom_path(i, r, ri);
    if (r == 17) return zavel_lwm2m_set_custom(&p, bytes, uint32_t(length)) == 0 ? 204 : 500;
    int64_t n = 0;
    if ((length != 4 && length != 8) || !Lwm2mCore_StoredInt(bytes, length, &n) || n < INT32_MIN ||
        n > INT32_MAX)
        return 500;
    const int32_t stored = int32_t(n);
    return zavel_lwm2m_set_custom(&p, &stored, sizeof stored) == 0 ? 204 : 500;
}

// A text of the device information, or 500.
int reply_info(int (*get)(char *, size_t), void **value, int *length) {
    char text[256] = "";
    if (get(text, sizeof text) != 0) return 500;
    return zavel_lwm2m_object_reply_text(text, value, length);
}

// 30000's two instances: the ICCID, and "Home" or "Roaming" by the network
// registration.
int read_custom(int ri, void **value, int *length) {
    if (ri <= 0) return reply_info(zavel_lwm2m_utils_get_iccid, value, length);
    if (ri != 1) return 500;
    uint8_t status = 0;
    if (zavel_lwm2m_utils_get_reg_status(&status) != 0 || (status != 1 && status != 5)) return 500;
    return zavel_lwm2m_object_reply_text(status == 1 ? "Home" : "Roaming", value, length);
}

// One request on the module's clock.
int rtc_request(int request, void *argument) {
    int fd = ovra_rtc_open(OVRA_RTC_DEVICE, 0);
    if (fd < 0) return -1;
    int rc = ovra_rtc_ioctl(fd, request, argument);
    ovra_rtc_close(fd);
    return rc;
}

int read_time(int64_t *seconds) {
    ovra_rtc_seconds s{};
    int rc = rtc_request(OVRA_RTC_IOCTL_GET_SECONDS, &s);
    *seconds = s.seconds;
    return rc;
}

int read_zone(int *quarters) {
    ovra_rtc_time t{};
    int rc = rtc_request(OVRA_RTC_IOCTL_GET_TIME, &t);
    *quarters = t.timezone;
    return rc;
}

int write_time(StaticClient *client, int64_t seconds) {
    if (seconds <= 0 || seconds > UINT32_MAX) return 500;
    int fd = ovra_rtc_open(OVRA_RTC_DEVICE, 0);
    if (fd < 0) {
        zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2,
                              "Write of resource %d failed. INVALID HANDLE", 13);
        return 500;
    }
    ovra_rtc_time now{};
    ovra_rtc_ioctl(fd, OVRA_RTC_IOCTL_GET_TIME, &now);
    time_t t = time_t(seconds);
    struct tm tm {};
    gmtime_r(&t, &tm);
    ovra_rtc_time set = now;
    set.second = uint8_t(tm.tm_sec);
    set.minute = uint8_t(tm.tm_min);
    set.hour = uint8_t(tm.tm_hour);
    set.day = uint8_t(tm.tm_mday);
    set.month = uint8_t(tm.tm_mon + 1);
    set.year = uint16_t(tm.tm_year + 1900);
    uint32_t before = lwm2m_time(nullptr);
    int rc = ovra_rtc_ioctl(fd, OVRA_RTC_IOCTL_SET_TIME, &set);
    ovra_rtc_close(fd);
    if (rc != 0) {
        zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2, "Write of resource %d failed.", 13);
        return 500;
    }
    uint32_t after = lwm2m_time(nullptr);
    bool forward = after >= before;
    uint64_t delta = uint64_t(forward ? after - before : before - after) * 1000u;
    if (int e = StaticClient_TimeAlignment(client, delta, forward ? 1 : 0))
        zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2, "Time alignment failed. Error %d", e);
    return 204;
}

int write_zone(const char *text, int length) {
    int quarters = 0;
    if (zavel_device_parse_utc_offset(text, length, zavel_lwm2m_appconfig_get_mode(), &quarters) != 0) {
        zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2,
                              "Write of resource %d failed. Wrong UTC settings.", 14);
        return 400;
    }
    int fd = ovra_rtc_open(OVRA_RTC_DEVICE, 0);
    if (fd < 0) return 500;
    ovra_rtc_time t{};
    ovra_rtc_ioctl(fd, OVRA_RTC_IOCTL_GET_TIME, &t);
    t.timezone = int16_t(quarters);
    int rc = ovra_rtc_ioctl(fd, OVRA_RTC_IOCTL_SET_TIMEZONE, &t);
    ovra_rtc_close(fd);
    return rc == 0 ? 204 : 500;
}

int read_resource(DeviceRecord *rec, int r, int ri, void **value, int *length) {
    int mode = zavel_lwm2m_appconfig_get_mode();
    int n = ri < 0 ? 0 : ri;
    switch (r) {
        case 0:
            return reply_info(zavel_lwm2m_utils_get_manufacturer, value, length);
        case 1:
            return reply_info(zavel_lwm2m_utils_get_model, value, length);
        case 2:
            return reply_info(zavel_lwm2m_utils_get_imei, value, length);
        case 3:
            return reply_info(mode == 0 ? zavel_lwm2m_utils_get_sw_version : zavel_lwm2m_utils_get_fw_version,
                              value, length);
        case 18:
            return reply_info(zavel_lwm2m_utils_get_hw_version, value, length);
        case 19:
            return reply_info(mode == 1   ? zavel_lwm2m_utils_get_svn
                              : mode == 0 ? zavel_lwm2m_utils_get_fw_version
                                          : zavel_lwm2m_utils_get_sw_version,
                              value, length);
        case 10:
        case 21: {
            int64_t free_kib = 0, total_kib = 0;
            if (zavel_device_memory_kib(&free_kib, &total_kib) != 0) return 500;
            return zavel_lwm2m_object_reply_int(r == 10 ? free_kib : total_kib, value, length);
        }
        case 11:
            if (n > 9 || rec->error_codes[n] < 0 || rec->error_codes[n] > 8) return 500;
            return zavel_lwm2m_object_reply_int(rec->error_codes[n], value, length);
        case 13: {
            int64_t seconds = 0;
            if (read_time(&seconds) != 0) return 500;
            zavel_lwm2m_object_value()->i64 = seconds;
            *value = &zavel_lwm2m_object_value()->i64;
            *length = 8;
            return 205;
        }
        case 14: {
            int quarters = 0;
            if (read_zone(&quarters) != 0) return 500;
            char text[16];
            zavel_device_format_utc_offset(quarters, mode, text, sizeof text);
            return zavel_lwm2m_object_reply_text(text, value, length);
        }
        case 16: {
            zavel_lwm2m_customization *c = zavel_lwm2m_appconfig_get_customization();
            if (c == nullptr) return 500;
            char text[sizeof c->dm_binding_mode + 1] = "";
            memcpy(text, c->dm_binding_mode, sizeof c->dm_binding_mode);
            return zavel_lwm2m_object_reply_text(text, value, length);
        }
        default:
            return 500;
    }
}

int write_factory_marker(void) {
    const char *carrier =
        zavel_lwm2m_carrier_config_get_carrier_name(zavel_lwm2m_init_get_task_agent_id(nullptr));
    if (carrier == nullptr || carrier[0] == '\0') {
        zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2, "error in task dir path retrieving");
        return -1;
    }
    char path[96];
    snprintf(path, sizeof path, "%s/%s/%s", "lwm2m", carrier, "factoryReset");
    if (efs_replace(path, "", 0, 0660) != 0) {
        zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2,
                              "Failure when creating the Factory Reset file marker");
        return -1;
    }
    return 0;
}

int execute(StaticClient *client, DeviceRecord *rec, int r) {
    switch (r) {
        case 4:
            if (Zavel_DeviceObject_TriggerReboot(client) == 0) return 200;
            zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2,
                                  "error while triggering a module reboot");
            return 500;
        case 5:
            return write_factory_marker() == 0 && Zavel_DeviceObject_TriggerReboot(client) == 0 ? 200 : 500;
        case 12:
            rec->error_count = 0;
            memset(rec->error_codes, 0, sizeof rec->error_codes);
            return 200;
        default:
            return 500;
    }
}

int handler(void *client, int op, int o, int i, int r, int ri, void **value, int *length, bool *changed) {
    auto *sc = static_cast<StaticClient *>(client);
    // 30000 is defined in mode 0 only: the core asks for it there alone.
    // The power sources have the three instances of their custom values.
    if (op == LWM2M_H_CREATE_RESOURCE && o == 3 && (r == kCustom || (r >= 6 && r <= 8))) {
        Lwm2mCoreContext *core = sc && sc->client ? sc->client->core : nullptr;
        for (int k = 1; k < (r == kCustom ? 2 : 3); ++k)
            if (Lwm2mCore_CreateOptionalResourceInstance(core, 3, i, r, k) != 0) return 500;
        return 201;
    }
    Lwm2mObjectInstance *e = nullptr;
    bool done = false;
    const Lwm2mObjectModule *m = r == kCustom ? &zavel_device_object_mode0 : &zavel_device_object;
    int rc = zavel_lwm2m_object_handler_begin(m, client, op, o, i, r, &e, &done);
    if (rc || done) return rc;
    auto *rec = static_cast<DeviceRecord *>(e->record);
    if (op == LWM2M_H_READ && r == kCustom) return value && length ? read_custom(ri, value, length) : 500;
    if (op == LWM2M_H_READ && is_custom(r))
        return value && length ? read_custom_value(i, r, ri, value, length) : 500;
    if (op == LWM2M_H_READ) return value && length ? read_resource(rec, r, ri, value, length) : 500;
    if (op == LWM2M_H_EXECUTE) return execute(sc, rec, r);
    if (op != LWM2M_H_WRITE) return 500;
    if (value == nullptr || length == nullptr || *length < 0 || *length > 254) return 500;
    const auto *bytes = static_cast<const uint8_t *>(*value);
    if (r == 13) {
        int64_t seconds = 0;
        if (*length > 8 || !Lwm2mCore_StoredInt(bytes, *length, &seconds)) return 500;
        rc = write_time(sc, seconds);
    } else if (r == 14) {
        rc = write_zone(reinterpret_cast<const char *>(bytes), *length);
    } else if (is_custom(r)) {
        rc = write_custom_value(i, r, ri, bytes, *length);
    } else {
        rc = 500;
    }
    if (rc == 204 && changed) *changed = true;
    return rc;
}

void reboot_now(ovra_os_tmr, void *) {
    OVRA_POWER_HANDLE power{};
    if (ovra_power_init(&power, nullptr, nullptr) != 1) {
        zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2, "Error ovra_power_init");
        return;
    }
    if (ovra_power_reboot(power) != 1)
        zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2, "Error ovra_power_reboot");
    if (ovra_power_deinit(power) != 1)
        zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2, "Error ovra_power_deinit");
}

struct __attribute__((packed)) RebootInfo {
    uint8_t kind;
    uint32_t delay_ms;
    uint8_t reserved[15];
};
static_assert(sizeof(RebootInfo) == 20);

}  // namespace

const Lwm2mObjectModule zavel_device_object = {3,
                                               "Device",
                                               1,
                                               1,
                                               kRows,
                                               kRowsOther,
                                               kPersistent,
                                               sizeof kPersistent / sizeof kPersistent[0],
                                               0x1Eu,
                                               false,
                                               sizeof(DeviceRecord),
                                               nullptr,
                                               handler,
                                               create_instance,
                                               nullptr,
                                               nullptr,
                                               nullptr};
const Lwm2mObjectModule zavel_device_object_mode0 = {3,
                                                     "Device",
                                                     1,
                                                     1,
                                                     kRows,
                                                     kRowsMode0,
                                                     kPersistent,
                                                     sizeof kPersistent / sizeof kPersistent[0],
                                                     0x01u,
                                                     false,
                                                     sizeof(DeviceRecord),
                                                     nullptr,
                                                     handler,
                                                     create_instance,
                                                     nullptr,
                                                     nullptr,
                                                     nullptr};

int Zavel_DeviceObject_TriggerReboot(StaticClient *) {
    ovra_os_tmr timer{};
    if (zavel_lwm2m_utils_tmr_start(&timer, kRebootMs, reboot_now, nullptr) != 0) return 1;
    if (zavel_lwm2m_init_get_task_sm() != nullptr) {
        auto *info = static_cast<RebootInfo *>(ovra_os_malloc(sizeof(RebootInfo)));
        if (info) {
            *info = RebootInfo{1, kRebootMs, {}};
            if (zavel_lwm2m_primitive_send(zavel_lwm2m_init_get_task_agent_id(nullptr), LWM2M_PRIM_INFO_IND,
                                           info) != 0) {
                if (ovra_os_free(info) != 0)
                    zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2,
                                          "error freeing info msg pointer");
            }
        }
    }
    return 0;
}

int zavel_device_parse_utc_offset(const char *text, int length, int mode, int *quarters) {
    if (text == nullptr || length < 0) return -1;
    int k = 0;
    if (mode == 0) {
        if (length < 3 || memcmp(text, "UTC", 3) != 0) return -1;
        k = 3;
    }
    // Exactly a sign, two digits, a colon and two digits.
    if (length - k != 6) return -1;
    const char *p = text + k;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if ((p[0] != '+' && p[0] != '-') || !digit(p[1]) || !digit(p[2]) || p[3] != ':' || !digit(p[4]) ||
        !digit(p[5]))
        return -1;
    int hours = (p[1] - '0') * 10 + (p[2] - '0');
    int minutes = (p[4] - '0') * 10 + (p[5] - '0');
    if (hours > 24 || minutes % 15 != 0 || minutes > 45 || (hours == 24 && minutes != 0)) return -1;
    int q = hours * 4 + minutes / 15;
    *quarters = p[0] == '-' ? -q : q;
    return 0;
}

void zavel_device_format_utc_offset(int quarters, int mode, char *out, int size) {
    int q = quarters < 0 ? -quarters : quarters;
    snprintf(out, size_t(size), "%s%c%02d:%02d", mode == 0 ? "UTC" : "", quarters < 0 ? '-' : '+', q / 4,
             (q % 4) * 15);
}

void zavel_device_statvfs_kib(const OVRA_FS_STATVFS *st, int64_t *free_kib, int64_t *total_kib) {
    *free_kib = int64_t((st->f_bsize * st->f_bfree) >> 10);
    *total_kib = int64_t((st->f_bsize * st->f_blocks) >> 10);
}

int zavel_device_memory_kib(int64_t *free_kib, int64_t *total_kib) {
    OVRA_FS_STATVFS st{};
    if (ovra_fs_statvfs("/", &st) != 0) return -1;
    zavel_device_statvfs_kib(&st, free_kib, total_kib);
    return 0;
}
