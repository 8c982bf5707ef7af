#include "lwm2m/agent/spine/agent_registry.h"

#include <stdio.h>

#include <array>
#include <mutex>

#include "lwm2m/agent/config/carrier_names.h"
#include "lwm2m/agent/context/task_context.h"

namespace {

std::mutex s_activation;
std::array<char[16], ZAVEL_LWM2M_AGENT_COUNT> s_dirs{};
std::once_flag s_dirs_once;

bool valid(int agent) {
    return agent >= 0 && agent < ZAVEL_LWM2M_AGENT_COUNT;
}

}  // namespace

int zavel_lwm2m_spine_bind_task(int agent) {
    if (agent != -1 && !valid(agent)) return -2;
    return zavel_lwm2m_init_set_task_agent_id(nullptr, agent == -1 ? ZAVEL_LWM2M_AGENT_NONE : agent);
}

int zavel_lwm2m_spine_task_agent(void) {
    int32_t agent = zavel_lwm2m_init_get_task_agent_id(nullptr);
    return valid(agent) ? agent : -1;
}

int zavel_lwm2m_spine_activate(int agent, ovra_os_ev events) {
    if (!valid(agent)) return -2;
    // Two tasks of one agent may start together: the test and the claim go as one.
    std::lock_guard lk(s_activation);
    if (zavel_lwm2m_init_is_agent_running(agent) == 0) return -1;
    if (zavel_lwm2m_init_set_task_agent_id(nullptr, agent) != 0) return -1;
    zavel_lwm2m_init_set_registration_state(nullptr, 2);
    zavel_lwm2m_init_set_task_state(nullptr, 2);
    setTaskLwm2mHandle(nullptr, LWM2M_HANDLE_TASK_EVENTS, reinterpret_cast<uintptr_t>(events));
    return 0;
}

void zavel_lwm2m_spine_deactivate(void) {
    std::lock_guard lk(s_activation);
    setTaskLwm2mHandle(nullptr, LWM2M_HANDLE_TASK_EVENTS, 0);
    zavel_lwm2m_init_set_task_state(nullptr, 0);
    zavel_lwm2m_init_set_registration_state(nullptr, 0);
}

ovra_os_ev zavel_lwm2m_spine_task_events(void) {
    return reinterpret_cast<ovra_os_ev>(zavel_lwm2m_init_get_task_handle(nullptr, LWM2M_HANDLE_TASK_EVENTS));
}

zavel_lwm2m_sm_context *zavel_lwm2m_spine_agent_sm(int agent) {
    return valid(agent) ? static_cast<zavel_lwm2m_sm_context *>(zavel_lwm2m_init_get_agent_sm(agent))
                        : nullptr;
}

zavel_lwm2m_sm_context *zavel_lwm2m_spine_task_sm(void) {
    int agent = zavel_lwm2m_spine_task_agent();
    return agent < 0 ? nullptr : static_cast<zavel_lwm2m_sm_context *>(zavel_lwm2m_init_get_task_sm());
}

int zavel_lwm2m_spine_set_task_sm(zavel_lwm2m_sm_context *context) {
    return zavel_lwm2m_init_set_task_sm(context);
}

const char *zavel_lwm2m_spine_working_dir(int agent) {
    if (!valid(agent)) return "lwm2m/---";
    std::call_once(s_dirs_once, [] {
        for (int a = 0; a < ZAVEL_LWM2M_AGENT_COUNT; a++)
            snprintf(s_dirs[a], sizeof s_dirs[a], "lwm2m/%s", zavel_lwm2m_carrier_config_get_carrier_name(a));
    });
    return s_dirs[agent];
}

int zavel_lwm2m_spine_agent_file(int agent, const char *name, char *out, unsigned size) {
    int n = snprintf(out, size, "%s/%s", zavel_lwm2m_spine_working_dir(agent), name);
    return n >= 0 && unsigned(n) < size ? 0 : -1;
}
