#include "lwm2m/agent/spine/agent_registry.h"

#include <stdio.h>

#include <array>
#include <mutex>

#include "lwm2m/agent/config/carrier_names.h"

namespace {

struct agent_slot {
    bool running = false;
    ovra_os_ev events = nullptr;
    zavel_lwm2m_sm_context *sm = nullptr;
    char dir[16] = "";
};

std::mutex s_lock;
std::array<agent_slot, ZAVEL_LWM2M_AGENT_COUNT> s_agents;
thread_local int t_agent = -1;

bool valid(int agent) {
    return agent >= 0 && agent < ZAVEL_LWM2M_AGENT_COUNT;
}

}  // namespace

int zavel_lwm2m_spine_bind_task(int agent) {
    if (agent != -1 && !valid(agent)) return -2;
    t_agent = agent;
    return 0;
}

int zavel_lwm2m_spine_task_agent(void) {
    return t_agent;
}

int zavel_lwm2m_spine_activate(int agent, ovra_os_ev events) {
    if (!valid(agent)) return -2;
    std::lock_guard lk(s_lock);
    if (s_agents[agent].running) return -1;
    s_agents[agent].running = true;
    s_agents[agent].events = events;
    return 0;
}

void zavel_lwm2m_spine_deactivate(int agent) {
    if (!valid(agent)) return;
    std::lock_guard lk(s_lock);
    s_agents[agent].running = false;
    s_agents[agent].events = nullptr;
}

int zavel_lwm2m_init_is_agent_running(int agent) {
    if (!valid(agent)) return -1;
    std::lock_guard lk(s_lock);
    return s_agents[agent].running ? 0 : -1;
}

ovra_os_ev zavel_lwm2m_spine_task_events(void) {
    if (!valid(t_agent)) return nullptr;
    std::lock_guard lk(s_lock);
    return s_agents[t_agent].events;
}

void zavel_lwm2m_init_raise_task_events(uint32_t bits) {
    std::array<ovra_os_ev, ZAVEL_LWM2M_AGENT_COUNT> groups{};
    {
        std::lock_guard lk(s_lock);
        for (size_t i = 0; i < s_agents.size(); i++) groups[i] = s_agents[i].running ? s_agents[i].events : nullptr;
    }
    for (ovra_os_ev ev : groups)
        if (ev) ovra_os_ev_set(ev, bits, OVRA_OS_EV_OR);
}

zavel_lwm2m_sm_context *zavel_lwm2m_init_get_agent_sm(int agent) {
    if (!valid(agent)) return nullptr;
    std::lock_guard lk(s_lock);
    return s_agents[agent].sm;
}

int zavel_lwm2m_spine_set_agent_sm(int agent, zavel_lwm2m_sm_context *context) {
    if (!valid(agent)) return -2;
    std::lock_guard lk(s_lock);
    s_agents[agent].sm = context;
    return 0;
}

const char *zavel_lwm2m_spine_working_dir(int agent) {
    if (!valid(agent)) return "lwm2m/---";
    std::lock_guard lk(s_lock);
    agent_slot &a = s_agents[agent];
    if (!a.dir[0]) snprintf(a.dir, sizeof a.dir, "lwm2m/%s", zavel_lwm2m_carrier_config_get_carrier_name(agent));
    return a.dir;
}

int zavel_lwm2m_spine_agent_file(int agent, const char *name, char *out, unsigned size) {
    int n = snprintf(out, size, "%s/%s", zavel_lwm2m_spine_working_dir(agent), name);
    return n >= 0 && unsigned(n) < size ? 0 : -1;
}
