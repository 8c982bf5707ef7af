#pragma once

// The mode service set of an agent task: the platform services that its
// customization mode needs while the agent is active, opened when it turns
// active and closed when it turns inactive, row by row from one table
// (each row names the modes it opens and closes in). Every row is tried;
// each service logs its own failure.
//
// Owner: lwm2m/agent/startup (the table). Callers: the agent loop, tests.

// 0, or -1 when any row failed.
int zavel_lwm2m_init_open_mode_services(int mode);
int zavel_lwm2m_init_close_mode_services(int mode);
