#include "lwm2m/agent/config/appconfig_task.h"

#include <stdio.h>
#include <string.h>

#include "lwm2m/agent/config/carrier_config.h"
#include "lwm2m/agent/info/device_info.h"
#include "lwm2m/agent/util/agent_files.h"
#include "lwm2m/agent/util/lwm2m_log.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"

namespace {

constexpr uint32_t first_v4_port = 6001, first_v6_port = 6011;

zavel_lwm2m_customization *record() {
    zavel_lwm2m_task_details *d = zavel_lwm2m_appconfig_get_task_details();
    return d != nullptr ? d->customization : nullptr;
}

// The record of each running agent equal to agent (every one for 6).
template <typename F>
int each_running(int agent, F f) {
    int done = 0;
    for (int a = 0; a < ZAVEL_LWM2M_AGENT_COUNT; a++) {
        if (agent != ZAVEL_LWM2M_AGENT_NONE && a != agent) continue;
        zavel_lwm2m_task_details *d = zavel_lwm2m_init_get_agent_details(a);
        if (d != nullptr && f(*d)) done++;
    }
    return done;
}

}  // namespace

zavel_lwm2m_task_details *zavel_lwm2m_appconfig_get_task_details(void) {
    uint32_t slot = LWM2M_TASK_SLOTS;
    zavel_lwm2m_task_details *d = zavel_lwm2m_init_get_task_details_ref(nullptr, &slot);
    if (d != nullptr && d->customization != nullptr) return d;
    bool made = false;
    if (d == nullptr) {
        d = static_cast<zavel_lwm2m_task_details *>(ovra_os_calloc(sizeof *d));
        if (d == nullptr) {
            ZAVEL_LOG(TL_ERROR, "Failed initializing the system. HEAP ERROR");
            return nullptr;
        }
        made = true;
    }
    auto *c = static_cast<zavel_lwm2m_customization *>(ovra_os_malloc(sizeof(zavel_lwm2m_customization)));
    if (c == nullptr) {
        if (made) ovra_os_free(d);
        ZAVEL_LOG(TL_ERROR, "Failed initializing the system. HEAP ERROR");
        return nullptr;
    }
    memcpy(c, &zavel_lwm2m_appconfig_defaults, sizeof *c);
    d->customization = c;
    d->client = nullptr;
    d->pdp_managed_by_user = 0;
    d->persistency_check = 0;
    uint32_t index =
        slot < LWM2M_TASK_SLOTS
            ? slot
            : static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ovra_os_taskCurrent()) % first_v4_port);
    d->coap_port_v4 = first_v4_port + index;
    d->coap_port_v6 = first_v6_port + index;
    memset(d->reserved_block, 0, sizeof d->reserved_block);
    d->details_flag = 1;
    memset(d->reserved, 0, sizeof d->reserved);
    if (zavel_lwm2m_init_set_task_details(nullptr, d) != 0) {
        ovra_os_free(c);
        if (made) ovra_os_free(d);
        return nullptr;
    }
    return d;
}

zavel_lwm2m_customization *zavel_lwm2m_appconfig_get_customization(void) {
    return record();
}

int zavel_lwm2m_appconfig_get_mode(void) {
    zavel_lwm2m_customization *c = record();
    return c != nullptr ? c->mode : ZAVEL_LWM2M_MODE_ZAVEL;
}

uint8_t zavel_lwm2m_appconfig_get_dtls_max_alerts(void) {
    zavel_lwm2m_customization *c = record();
    return c != nullptr ? c->dtls_max_alerts : 0;
}

uint8_t zavel_lwm2m_appconfig_get_boot_max_attempts(void) {
    zavel_lwm2m_customization *c = record();
    return c != nullptr ? c->boot_max_attempts : 0;
}

uint8_t zavel_lwm2m_appconfig_get_dm_max_attempts(void) {
    zavel_lwm2m_customization *c = record();
    return c != nullptr ? c->dm_max_attempts : 0;
}

uint8_t zavel_lwm2m_appconfig_get_atcmd_instance(void) {
    zavel_lwm2m_customization *c = record();
    return c != nullptr ? c->misc_atcmd_instance : 2;
}

void *zavel_lwm2m_appconfig_get_client(void) {
    zavel_lwm2m_task_details *d = zavel_lwm2m_appconfig_get_task_details();
    return d != nullptr ? d->client : nullptr;
}

char *zavel_lwm2m_appconfig_get_task_name(void) {
    zavel_lwm2m_task_details *d = zavel_lwm2m_appconfig_get_task_details();
    return d != nullptr ? reinterpret_cast<char *>(d->reserved_block) : nullptr;
}

uint32_t zavel_lwm2m_appconfig_get_coap_port(int family) {
    zavel_lwm2m_task_details *d = zavel_lwm2m_appconfig_get_task_details();
    if (d == nullptr) {
        ZAVEL_LOG(TL_ERROR, "Error. Not able to find client coap configuration");
        return family == 0 ? first_v4_port : first_v6_port;
    }
    return family == 0 ? d->coap_port_v4 : d->coap_port_v6;
}

int zavel_lwm2m_appconfig_get_persistency_check(uint8_t *out) {
    zavel_lwm2m_task_details *d = out != nullptr ? zavel_lwm2m_appconfig_get_task_details() : nullptr;
    if (d == nullptr) {
        ZAVEL_LOG(TL_ERROR, "Get persistency check failed");
        return -2;
    }
    *out = d->persistency_check;
    return 0;
}

int zavel_lwm2m_appconfig_get_report_flag(int agent, uint8_t *out) {
    zavel_lwm2m_task_details *d = out != nullptr ? zavel_lwm2m_init_get_agent_details(agent) : nullptr;
    if (d == nullptr) {
        ZAVEL_LOG(TL_ERROR, "Error. Not able to report the required info");
        return -1;
    }
    *out = d->pdp_managed_by_user;
    return 0;
}

int zavel_lwm2m_appconfig_set_pdp_user_managed(int agent, uint8_t flag) {
    zavel_lwm2m_task_details *d = zavel_lwm2m_init_get_agent_details(agent);
    if (d == nullptr) {
        ZAVEL_LOG(TL_ERROR, "Error. Not able to find task details");
        return -1;
    }
    ZAVEL_LOG(TL_WARNING, "Change PDP managed by user from %d to %d", d->pdp_managed_by_user, flag);
    d->pdp_managed_by_user = flag;
    return 0;
}

int zavel_lwm2m_appconfig_set_polling_period(int agent, uint32_t period) {
    if (period < 2) {
        ZAVEL_LOG(TL_ERROR, "External polling period update failed.");
        return -2;
    }
    int done = each_running(agent, [&](zavel_lwm2m_task_details &d) {
        if (d.customization == nullptr) return false;
        d.customization->external_polling_period = period;
        return true;
    });
    if (done == 0) {
        ZAVEL_LOG(TL_ERROR, "External polling period update failed.");
        return -1;
    }
    return 0;
}

int zavel_lwm2m_appconfig_get_polling_period(int agent, uint32_t *out) {
    zavel_lwm2m_task_details *d = zavel_lwm2m_init_get_agent_details(agent);
    if (out == nullptr || d == nullptr || d->customization == nullptr) return -1;
    *out = d->customization->external_polling_period;
    return 0;
}

int zavel_lwm2m_main_build_endpoint_name(char *buffer, size_t size) {
    if (buffer == nullptr || size == 0) return -1;
    zavel_lwm2m_customization *c = record();
    int agent = zavel_lwm2m_init_get_task_agent_id(nullptr);
    if (c == nullptr || agent < 0 || agent >= ZAVEL_LWM2M_AGENT_COUNT) return -1;
    zavel_lwm2m_generic_data injected{};
    if (zavel_lwm2m_utils_injected_epn(agent, &injected, 0) != 0)
        ZAVEL_LOG(TL_ERROR, "zavel_lwm2m_utils_injected_epn failed");
    char injected_text[ZAVEL_LWM2M_INJECTED_MAX + 1] = "";
    if (injected.size > 0) memcpy(injected_text, injected.bytes, injected.size);
    zavel_lwm2m_utils_generic_data_reset(__FILE__, __LINE__, &injected);
    char imei[32] = "", msisdn[51] = "", tid[ZAVEL_TID_SIZE] = "";
    bool have_imei = zavel_lwm2m_utils_get_imei(imei, sizeof imei) == 0;
    if (c->mode == ZAVEL_LWM2M_MODE_VZW && c->ep_name_mode == 1 &&
        zavel_lwm2m_utils_get_msisdn(msisdn, sizeof msisdn, 0) != 0)
        msisdn[0] = '\0';
    uint8_t tid_flag = 0xFF;
    bool have_tid = c->mode == ZAVEL_LWM2M_MODE_ZAVEL && zavel_lwm2m_utils_get_tid_flag(&tid_flag) == 0 &&
                    zavel_lwm2m_utils_get_tid_value(tid, sizeof tid) == 0;
    char att_old[ZAVEL_LWM2M_PATH_MAX + 1];
    snprintf(att_old, sizeof att_old, "%s/%s/%s", "lwm2m", zavel_lwm2m_carrier_config_get_carrier_name(2),
             "att_old_cfg");
    zavel_lwm2m_ep_sources sources{injected_text,
                                   have_imei ? imei : nullptr,
                                   msisdn,
                                   have_tid ? tid : nullptr,
                                   have_tid ? tid_flag : -1,
                                   nullptr,  // the platform's device identity is not read here
                                   file_size_get(att_old) == 0 ? 1 : 0};
    int rc = zavel_lwm2m_build_endpoint_name_from(c, &sources, buffer, size);
    // The update mode read waits for the agent's update helpers.
    ZAVEL_LOG(TL_WARNING, "Failed retrieving fota mode");
    zavel_lwm2m_carrier_config_load_ipv4_only(agent);
    zavel_lwm2m_carrier_config_load_pdp_activity_timeout(agent);
    return rc;
}
