// Identity readers over the information service, and the MSISDN with its
// bounded wait.
#include "lwm2m/agent/info/device_info.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "lwm2m/agent/context/task_context.h"
#include "lwm2m/agent/info/info_handles.h"
#include "lwm2m/agent/util/lwm2m_log.h"
#include "ovra/ovra_info.h"
#include "ovra/ovra_trace.h"

namespace {

constexpr int _vzw_agent = 1;
constexpr size_t _msisdn_keep_vzw = 10;
constexpr size_t _msisdn_keep_other = 25;

// Reads item `id` into buffer; failures are logged under `name`.
int _read(const char *name, char *buffer, size_t size, uint32_t id, ovra_os_task task) {
    if (buffer == nullptr || size == 0 || id > ZAVEL_INFO_ID_MAX) {
        ZAVEL_LOG(TL_ERROR, "%s fails! INVALID ARGS", name);
        return -2;
    }
    lwm2m_info::InfoHandle h(task);
    if (!h) {
        ZAVEL_LOG(TL_ERROR, "%s fails! INVALID HANDLE", name);
        return -1;
    }
    char *text = nullptr;
    int ok = ovra_info_get(h.get(), id, &text);
    if (ok != 1 || text == nullptr) {
        ZAVEL_LOG(TL_ERROR, "%s fails! ERR %d. PTR %s", name, ok, text == nullptr ? "NOK" : "OK");
        return -1;
    }
    size_t len = strlen(text);
    if (len >= size) {
        ZAVEL_LOG(TL_ERROR, "%s fails! LEN ERROR ", name);
        return -1;
    }
    memcpy(buffer, text, len + 1);
    return 0;
}

}  // namespace

int zavel_lwm2m_utils_info_init(void) {
    if (zavel_lwm2m_init_get_task_handle(nullptr, LWM2M_HANDLE_INFO) != 0) return 0;
    OVRA_INFO_HANDLE h = nullptr;
    if (ovra_info_init(&h) != 1 || h == nullptr) {
        ZAVEL_LOG(TL_ERROR, "zavel_lwm2m_utils_info_init failed");
        return -1;
    }
    if (setTaskLwm2mHandle(nullptr, LWM2M_HANDLE_INFO, reinterpret_cast<uintptr_t>(h)) != 0) {
        ZAVEL_LOG(TL_ERROR, "zavel_lwm2m_utils_info_init failed - Not able to store handle value");
        ovra_info_deinit(h);
        return -1;
    }
    return 0;
}

int zavel_lwm2m_utils_info_deinit(void) {
    auto h = reinterpret_cast<OVRA_INFO_HANDLE>(zavel_lwm2m_init_get_task_handle(nullptr, LWM2M_HANDLE_INFO));
    if (h == nullptr) return 0;
    setTaskLwm2mHandle(nullptr, LWM2M_HANDLE_INFO, 0);
    if (ovra_info_deinit(h) == 1) return 0;
    ZAVEL_LOG(TL_ERROR, "ovra_info_deinit failed!");
    return -1;
}

int zavel_lwm2m_utils_get_info(char *buffer, size_t size, uint32_t id, ovra_os_task task) {
    char name[48];
    snprintf(name, sizeof name, "zavel_lwm2m_utils_get_info(%d)", static_cast<int>(id));
    return _read(name, buffer, size, id, task);
}

#define ZAVEL_ITEM_READER(function, id, name)          \
    int function(char *buffer, size_t size) {          \
        return _read(name, buffer, size, id, nullptr); \
    }

ZAVEL_ITEM_READER(zavel_lwm2m_utils_get_imei, ZAVEL_INFO_IMEI, "zavel_lwm2m_utils_get_imei")
ZAVEL_ITEM_READER(zavel_lwm2m_utils_get_fw_version, ZAVEL_INFO_FW_VERSION, "zavel_lwm2m_utils_get_fw_version")
ZAVEL_ITEM_READER(zavel_lwm2m_utils_get_sw_version_2, ZAVEL_INFO_SW_VERSION_2,
                  "zavel_lwm2m_utils_get_sw_version")
ZAVEL_ITEM_READER(zavel_lwm2m_utils_get_manufacturer, ZAVEL_INFO_MANUFACTURER,
                  "zavel_lwm2m_utils_get_manufacturer")
ZAVEL_ITEM_READER(zavel_lwm2m_utils_get_model, ZAVEL_INFO_MODEL, "zavel_lwm2m_utils_get_model")
ZAVEL_ITEM_READER(zavel_lwm2m_utils_get_hw_version, ZAVEL_INFO_HW_VERSION, "zavel_lwm2m_utils_get_hw_version")
ZAVEL_ITEM_READER(zavel_lwm2m_utils_get_imsi, ZAVEL_INFO_IMSI, "zavel_lwm2m_utils_get_imsi")
ZAVEL_ITEM_READER(zavel_lwm2m_utils_get_iccid, ZAVEL_INFO_ICCID, "zavel_lwm2m_utils_get_iccid")
ZAVEL_ITEM_READER(zavel_lwm2m_utils_get_factory_imei, ZAVEL_INFO_FACTORY_IMEI,
                  "zavel_lwm2m_utils_get_factory_imei")
ZAVEL_ITEM_READER(zavel_lwm2m_utils_get_sw_version, ZAVEL_INFO_SW_VERSION, "zavel_lwm2m_utils_get_sw_version")

int zavel_lwm2m_utils_get_svn(char *buffer, size_t size) {
    constexpr const char *name = "zavel_lwm2m_utils_get_svn";
    if (buffer == nullptr || size < 3) {
        ZAVEL_LOG(TL_ERROR, "%s fails! INVALID ARGS", name);
        return -2;
    }
    char svn[64];
    int r = _read(name, svn, sizeof svn, ZAVEL_INFO_SVN, nullptr);
    if (r != 0) return r;
    size_t len = strlen(svn);
    if (len == 0) {
        snprintf(buffer, size, "0");
    } else if (len == 1) {
        snprintf(buffer, size, "0%c", svn[0]);
    } else if (len < size) {
        memcpy(buffer, svn, len + 1);
    } else {
        ZAVEL_LOG(TL_ERROR, "%s fails! LEN ERROR ", name);
        return -1;
    }
    return 0;
}

int zavel_lwm2m_utils_get_smss_text(ovra_os_task task, char *buffer, size_t size) {
    return _read("zavel_lwm2m_utils_get_smss", buffer, size, ZAVEL_INFO_SMSS, task);
}

int zavel_lwm2m_utils_get_smss(ovra_os_task task, int *value) {
    if (value == nullptr) {
        ZAVEL_LOG(TL_ERROR, "Invalid argument");
        return -2;
    }
    char text[8];
    if (zavel_lwm2m_utils_get_smss_text(task, text, sizeof text) != 0) {
        ZAVEL_LOG(TL_ERROR, "Error retrieving SMSS");
        return -1;
    }
    size_t len = strlen(text);
    bool digits = len >= 1 && len <= 3;
    for (size_t i = 0; digits && i < len; i++) digits = isdigit(static_cast<unsigned char>(text[i])) != 0;
    if (!digits) {
        ZAVEL_LOG(TL_ERROR, "Error retrieving SMSS, not valid string");
        return -1;
    }
    *value = atoi(text);
    return 0;
}

// The TID text: 32 characters, a comma and the type digit.
namespace {
int _read_tid(char (&text)[36]) {
    return _read("zavel_lwm2m_utils_get_tid_value", text, sizeof text, ZAVEL_INFO_TID, nullptr);
}
}  // namespace

int zavel_lwm2m_utils_get_tid_value(char *buffer, size_t size) {
    if (buffer == nullptr || size != ZAVEL_TID_SIZE) {
        ZAVEL_LOG(TL_ERROR, "zavel_lwm2m_utils_get_tid_value fails! INVALID ARGS");
        return -2;
    }
    char text[36];
    if (_read_tid(text) != 0 || strlen(text) < ZAVEL_TID_SIZE - 1) {
        ZAVEL_LOG(TL_ERROR, "zavel_lwm2m_utils_get_tid_value fails!");
        return -1;
    }
    memcpy(buffer, text, ZAVEL_TID_SIZE - 1);
    buffer[ZAVEL_TID_SIZE - 1] = '\0';
    return 0;
}

int zavel_lwm2m_utils_get_tid_flag(uint8_t *flag) {
    if (flag == nullptr) {
        ZAVEL_LOG(TL_ERROR, "zavel_lwm2m_utils_get_tid_flag fails! INVALID ARGS");
        return -2;
    }
    char text[36];
    if (_read_tid(text) != 0 || strlen(text) <= ZAVEL_TID_SIZE ||
        (text[ZAVEL_TID_SIZE] != '0' && text[ZAVEL_TID_SIZE] != '1')) {
        ZAVEL_LOG(TL_ERROR, "zavel_lwm2m_utils_get_tid_flag fails!");
        return -1;
    }
    *flag = text[ZAVEL_TID_SIZE] == '1' ? 1 : 0;
    return 0;
}

// ---- MSISDN ----

namespace {

// One read: 0 with the number in buffer, -1 when there is none (yet).
int _msisdn_once(OVRA_INFO_HANDLE h, char *buffer, size_t size, size_t keep) {
    char *text = nullptr;
    if (ovra_info_get(h, ZAVEL_INFO_MSISDN, &text) != 1) {
        ZAVEL_LOG(TL_ERROR, "zavel_lwm2m_utils_get_msisdn ERROR!");
        return -1;
    }
    if (text == nullptr) {
        ZAVEL_LOG(TL_ERROR, "zavel_lwm2m_utils_get_msisdn fails! NULL DATA");
        return -1;
    }
    size_t len = strlen(text);
    size_t offset = len > keep ? len - keep : 0;
    ZAVEL_LOG(TL_WARNING, "zavel_lwm2m_utils_get_msisdn tmp %s tmpLen %d offset %d", text,
              static_cast<int>(len), static_cast<int>(offset));
    size_t kept = len - offset;
    if (len == 0 || kept >= size) {
        ZAVEL_LOG(TL_ERROR, "zavel_lwm2m_utils_get_msisdn got tmpLen %d!", static_cast<int>(len));
        return -1;
    }
    memcpy(buffer, text + offset, kept + 1);
    ZAVEL_LOG(TL_WARNING, "zavel_lwm2m_utils_get_msisdn buf %s", buffer);
    return 0;
}

uint64_t _now_ms() {
    uint64_t ms = 0;
    ovra_os_time_ms_get(&ms);
    return ms;
}

}  // namespace

int zavel_lwm2m_utils_get_msisdn(char *buffer, size_t size, int wait) {
    if (buffer == nullptr || size == 0) {
        ZAVEL_LOG(TL_ERROR, "zavel_lwm2m_utils_get_msisdn fails! INVALID ARGS");
        return -2;
    }
    lwm2m_info::InfoHandle h(nullptr, "zavel_lwm2m_utils_info_init failed");
    if (!h) {
        ZAVEL_LOG(TL_ERROR, "zavel_lwm2m_utils_get_msisdn fails! INVALID HANDLE");
        return -1;
    }
    size_t keep =
        zavel_lwm2m_init_get_task_agent_id(nullptr) == _vzw_agent ? _msisdn_keep_vzw : _msisdn_keep_other;
    uint64_t start = _now_ms();
    for (int retry = 1;; retry++) {
        if (_msisdn_once(h.get(), buffer, size, keep) == 0) return 0;
        if (!wait) break;
        uint32_t pause =
            retry <= ZAVEL_MSISDN_FIRST_RETRIES ? ZAVEL_MSISDN_FIRST_RETRY_MS : ZAVEL_MSISDN_LATER_RETRY_MS;
        if (_now_ms() - start + pause > ZAVEL_MSISDN_WAIT_MAX_MS) {
            ZAVEL_LOG(TL_ERROR, "zavel_lwm2m_utils_get_msisdn gave up after %u ms", ZAVEL_MSISDN_WAIT_MAX_MS);
            break;
        }
        ZAVEL_LOG(TL_WARNING, "Waiting msisdn info retry nr %d. Now wait %ld secs.", retry,
                  static_cast<long>(pause / 1000));
        ovra_os_taskSleep(ovra_os_ms2ticks(pause));
    }
    buffer[0] = '\0';
    return -1;
}
