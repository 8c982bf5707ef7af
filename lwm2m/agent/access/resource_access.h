#pragma once

// The access rules between applications (requests, #LWM2M commands) and the
// LwM2M core's objects: reads, writes and executes of one resource, with
// the queued-notification objects (0, 1, 2, 5) closed to applications unless
// the agent's customization sets LWM2MW_TEST_ACTIVE, and the Security
// object's secrets (/0/x/3, 5 and 8) closed in every mode. Writes keep the
// core's persistence in step.
//
// Owner: lwm2m/agent/access. Callers: the object interface, the object
// modules, the #LWM2M commands.

#include <stdint.h>

#include "lwm2m/agent/access/uri_rules.h"

struct StaticClient;

// The static client of a running agent (its details' or its state
// machine's), NULL for none or an agent of 5 or more.
StaticClient *zavel_lwm2m_access_agent_client(uint32_t agent);
// LWM2MW_TEST_ACTIVE of the calling task's agent (0 without details).
int zavel_lwm2m_resource_access_test_mode(void);
// 1 for the Security object's identity and keys (never reached from here).
int zavel_lwm2m_resource_access_is_secret(const Lwm2mPath *path);
// 0 the core has the path; 2 it has not; 5 NULL arguments; 6 a resource
// instance other than 0 of a single-instance resource.
int zavel_lwm2m_resource_access_check_path(StaticClient *client, const Lwm2mPath *path);
// *value points at the core's stored value (copy it before the next write).
// 0 read; 6 NULL arguments; 1 refused, no value type or a core failure;
// 2 absent (404); 5 any other core result.
int zavel_lwm2m_resource_access_read(StaticClient *client, const Lwm2mPath *path, const void **value,
                                     int *length, int *type);
// 0 written; 3 NULL arguments, refused or a core failure; 5 no working
// directory; 2 absent. internal 1 skips the test-mode rule (the firmware's
// own writes), never the secrets' rule. A Security write sets the DM
// connection up again from the value ("URI,flag") instead.
int zavel_lwm2m_resource_access_set_value(StaticClient *client, const Lwm2mPath *path, const uint8_t *value,
                                          int length, int internal, int *type);
// 0 executed; 6 NULL; 4 refused or not executable; 5 the core failed.
int zavel_lwm2m_resource_access_execute(StaticClient *client, const Lwm2mPath *path);
