#include "lwm2m/agent/sms/sms_manager_b01.h"

#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "lwm2m/agent/sms/sms_body.h"
#include "lwm2m/agent/spine/agent_registry.h"
#include "lwm2m/agent/util/agent_files.h"
#include "lwm2m/agent/util/lwm2m_log.h"
#include "ovra/ovra_power.h"
#include "ovra/ovra_trace.h"

namespace {

constexpr const char *kHeader = "B01,";
constexpr int kSeparators = 4;
constexpr int kMakerAgent = 0;
constexpr int kAgents = 5;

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
    long agent = 0, bootstrap = 0;
    if (!decimal(fields[0], kAgents - 1, &agent)) {
        ZAVEL_LOG(TL_ERROR, "Agent Id conversion Error");
        return -1;
    }
    if (!decimal(fields[3], 255, &bootstrap)) {
        ZAVEL_LOG(TL_ERROR, "bootstrapRequest conversion Error");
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
    ZAVEL_LOG(TL_WARNING, "B01 for agent %ld (bootstrap %ld): module restart in 2 s", agent, bootstrap);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ovra_reboot_module();
    return 0;
}

}  // namespace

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
