#include "system/lwm2m_agent_hooks.h"

#include <stdio.h>

#include "lwm2m/agent/access/carrier_select.h"
#include "lwm2m/agent/config/carrier_config.h"
#include "lwm2m/agent/config/carrier_names.h"
#include "lwm2m/agent/config/housekeeping.h"
#include "lwm2m/agent/context/shared_details.h"
#include "lwm2m/agent/context/task_context.h"
#include "lwm2m/agent/startup/agent_start.h"
#include "lwm2m/commands/atlwm2m_fota.h"
#include "lwm2m/core/agent_services.h"
#include "lwm2m/core/startup/lwm2m_startup.h"
#include "ovra/ovra_lwm2m.h"

namespace {

const Lwm2mStartupHooks startup_hooks = {
    // Once per power-up: a second run would reset the contexts under running tasks.
    .init_mutexes =
        [] {
            if (zavel_lwm2m_init_startup_result() != 0) zavel_lwm2m_init_mutexes();
        },
    .psm_enabled = nullptr,
    .carrier_file_read = zavel_lwm2m_module_config_get_carrier,
    .set_module_customization = [](const char *id) { zavel_lwm2m_init_set_global_carrier(id); },
    .set_current_server = zavel_lwm2m_carrier_config_set_current_server,
    .clean_after_sts = zavel_lwm2m_utils_clean_fs_at_startup,
    .clean_after_flashing = zavel_lwm2m_utils_check_new_flashing,
    .check_msisdn = [] { return zavel_lwm2m_utils_check_msisdn(1); },
    .agent_task_body = zavel_lwm2m_main_task_body,
    .set_task_carrier = setTaskCustomizationIDForTask,
    .set_task_working_dir = setTaskDirPath,
    .dtls_timer_thread_start = nullptr,
    .send_urc = [](int kind, const char *text, int32_t) { return atlwm2m_send_broadcast_ind(kind, text); },
    .post_enable_request = nullptr,
};

}  // namespace

void lwm2m_agent_startup_hooks(void) {
    lwm2m_startup_set_hooks(&startup_hooks);
    zavel_lwm2m_init_set_event_handle_open([] {
        static OVRA_LWM2M_HANDLE events = nullptr;
        return ovra_lwm2m_init(
            &events,
            [](void *handle, uint32_t event, uint16_t, void *payload, void *) {
                lwm2mCbk(handle, int(event), 0, payload);
            },
            nullptr);
    });
}

void lwm2m_agent_config_services(Lwm2mAgentServices *services) {
    services->provisioned_psk = zavel_lwm2m_utils_injected_psk;
    services->carrier_name = zavel_lwm2m_carrier_config_get_carrier_name;
    // The calling agent task's carrier (its directory name).
    services->customization = [](char *out, size_t size) {
        const int agent = zavel_lwm2m_init_log_agent();
        if (agent < 0 || agent >= ZAVEL_LWM2M_AGENT_COUNT || out == nullptr || size == 0) return -1;
        snprintf(out, size, "%s", zavel_lwm2m_carrier_config_get_carrier_name(agent));
        return 0;
    };
}
