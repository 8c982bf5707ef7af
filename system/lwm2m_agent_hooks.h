#pragma once

// Wires the LwM2M agent's start-up pieces into the core's start-up stub:
// the agent mutexes, the module's carrier, the root-prefix switch, the
// housekeeping checks (staged data, new image and factory reset, MSISDN) and
// the agent tasks' body, carrier and working directory.
//
// Callers: system/subsystem_parts.cpp (the LwM2M hook installer), tests.

void lwm2m_agent_startup_hooks(void);

struct Lwm2mAgentServices;
// The entries of the core's services table that the agent's configuration
// answers: the injected DM credentials.
void lwm2m_agent_config_services(Lwm2mAgentServices *services);
