#include "lwm2m/agent/sms/sms_manager_b01.h"

#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>
#include <string_view>

#include "lwm2m/agent/sms/sms_body.h"
#include "lwm2m/agent/spine/agent_registry.h"
#include "lwm2m/agent/util/agent_files.h"
#include "lwm2m/agent/util/lwm2m_log.h"
#include "ovra/ovra_lwm2m.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_power.h"
#include "ovra/ovra_trace.h"

namespace {

constexpr const char *kHeader = "B01,";
constexpr int kSeparators = 4;
constexpr int kMakerAgent = 0;
constexpr int kAgents = 5;
constexpr uint8_t kStsWithUrl = 2;
constexpr uint32_t kStsAnswer = 9;
constexpr uint32_t kRestartDelayMs = 2000;

// The management handle: opened by the first B01 and kept.
std::mutex handle_lock;
OVRA_LWM2M_HANDLE handle = nullptr;

// A whole decimal field within [0, max]; false otherwise.
bool decimal(std::string_view field, long max, long *out) {
    std::string text(field);
    char *end = nullptr;
    long v = strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || v < 0 || v > max) return false;
    *out = v;
    return true;
}

int b01_execute(const std::string_view *fields) {
    if (!fields) {
        ZAVEL_LOG(TL_ERROR, "Bad argument");
        return -2;
    }
    std::lock_guard lk(handle_lock);
    if (zavel_lwm2m_utils_lwm2m_init() != 0) {
        if (zavel_lwm2m_utils_lwm2m_deinit() != 0)
            ZAVEL_LOG(TL_ERROR, "zavel_lwm2m_utils_lwm2m_deinit failed");
        return -1;
    }
    long agent = 0, bootstrap = 0;
    if (!decimal(fields[0], kAgents - 1, &agent)) {
        ZAVEL_LOG(TL_ERROR, "Agent Id conversion Error");
        return -1;
    }
    if (ovra_lwm2m_agent_config(handle, uint32_t(agent)) != 1) {
        ZAVEL_LOG(TL_ERROR, "Setting Agent Error");
        return -1;
    }
    if (agent == kMakerAgent) {
        char path[ZAVEL_LWM2M_PATH_MAX + 1];
        if (zavel_lwm2m_spine_agent_file(kMakerAgent, "lwm2m_b01_enabled", path, sizeof path) != 0 ||
            zavel_lwm2m_utils_files_create(path) != 0) {
            ZAVEL_LOG(TL_ERROR, "Create File error");
            return -1;
        }
    }
    if (!decimal(fields[3], 255, &bootstrap)) {
        ZAVEL_LOG(TL_ERROR, "bootstrapRequest conversion Error");
        return -1;
    }
    // The request copies the server text when it is posted.
    std::string server(fields[2]);
    OVRA_LWM2M_STS_T request{kStsWithUrl, server.c_str(), uint32_t(server.size()), uint8_t(bootstrap), 0};
    if (ovra_lwm2m_sts(handle, &request) != 1) {
        ZAVEL_LOG(TL_ERROR, "BOOTSTRAP information Error");
        return -1;
    }
    ZAVEL_LOG(TL_WARNING, "B01 for agent %ld: server setting sent", agent);
    return 0;
}

}  // namespace

void zavel_lwm2m_utils_sms_manager_lwm2m_cb(void *, uint32_t event, uint16_t, void *data, void *) {
    ZAVEL_LOG(TL_WARNING, "Event (%d)", int(event));
    if (!data) {
        ZAVEL_LOG(TL_ERROR, "Event (%d) has resp_struct NULL", int(event));
        return;
    }
    if (event != kStsAnswer) {
        ZAVEL_LOG(TL_WARNING, "Unexpected Event (%d)", int(event));
        return;
    }
    if (*static_cast<const uint8_t *>(data) != 0) {
        ZAVEL_LOG(TL_ERROR, "OVRA_LWM2M_STS_RES Error");
        return;
    }
    ZAVEL_LOG(TL_WARNING, "B01: server setting stored, module restart in 2 s");
    ovra_os_taskSleep(ovra_os_ms2ticks(kRestartDelayMs));
    ovra_reboot_module();
}

int zavel_lwm2m_utils_lwm2m_init(void) {
    if (handle) return 0;
    if (ovra_lwm2m_init(&handle, zavel_lwm2m_utils_sms_manager_lwm2m_cb, nullptr) != 1) {
        handle = nullptr;
        ZAVEL_LOG(TL_ERROR, "ovra_lwm2m_init Error");
        return -1;
    }
    return 0;
}

int zavel_lwm2m_utils_lwm2m_deinit(void) {
    if (!handle) return 0;
    int rc = ovra_lwm2m_deinit(handle) == 1 ? 0 : -1;
    handle = nullptr;
    return rc;
}

int zavel_lwm2m_utils_sms_manager_check_format(uint8_t count, const char *header) {
    if (!header) return -2;
    if (strncmp(header, kHeader, 4) != 0 || count != kSeparators) {
        ZAVEL_LOG(TL_ERROR, "Bad sms format");
        return -1;
    }
    return 0;
}

int zavel_lwm2m_utils_sms_manager_parse(uint8_t count, char *body, const char *header) {
    if (!body || !header) {
        ZAVEL_LOG(TL_ERROR, "Bad arguments");
        return -2;
    }
    if (zavel_lwm2m_utils_sms_manager_check_format(count, header) != 0) {
        ZAVEL_LOG(TL_ERROR, "SMS format Error");
        return -1;
    }
    std::string_view fields[SMS_B01_FIELDS];
    switch (sms_body_split(body, kSeparators, fields)) {
        case SmsBodyCheck::ok:
            break;
        case SmsBodyCheck::too_long:
            ZAVEL_LOG(TL_ERROR, "Len SMS > LEN_SMS_COMPLEX_DECRYPTED: wrong message");
            return -1;
        case SmsBodyCheck::no_padding:
            ZAVEL_LOG(TL_ERROR, "SMS Error: wrong padding");
            return -1;
        case SmsBodyCheck::bad_length:
            ZAVEL_LOG(TL_ERROR, "SMS padding len Error");
            return -1;
        case SmsBodyCheck::bad_padding:
            ZAVEL_LOG(TL_ERROR, "SMS format: wrong padding type");
            return -1;
    }
    if (b01_execute(fields) != 0) {
        ZAVEL_LOG(TL_ERROR, "b01_execute error");
        return -1;
    }
    return 0;
}
