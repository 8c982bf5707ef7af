#pragma once

// The firmware's LwM2M object modules in registration order, handed to the
// objects' layer and reached by the agent's client start-up through its
// objects table.
//
// Callers: system/subsystem_parts.cpp (the LwM2M hook installer).

void lwm2m_object_modules_install(void);
