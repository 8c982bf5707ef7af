#pragma once

// What an agent adds to its client at start from files rather than from the
// firmware: the maker's agent (0) defines objects from XML definition files
// ("XML/", "lwm2m/XML/", the carrier's "XML/"; a directory's "white_listed"
// names the files to load), and every agent recreates the instances named
// in the white lists (all agents', then its own) and checks that their
// resources are white-listed. Objects are defined through the dynamic
// objects' definer, installed from system/; without one the files are logged
// and skipped.
//
// Owner: lwm2m/agent/access. Callers: the agent's start (once, after the
// client started), tests.

#include <stdint.h>

struct StaticClient;

// The dynamic objects' definer. Object: 0 defined, -3 already registered
// (its resources are left alone), -1 failed. Resource: 0 or a failure.
// Types are the core's resource types (never 0), modes its operation bits.
struct Lwm2mDynamicObjectDefiner {
    int (*define_object)(StaticClient *client, uint16_t object, const char *name, uint16_t minimum,
                         uint16_t maximum);
    int (*define_resource)(StaticClient *client, uint16_t object, uint16_t resource, uint16_t minimum,
                           uint16_t maximum, const char *name, int type, int mode);
};
// NULL removes it.
void zavel_lwm2m_custom_objects_install(const Lwm2mDynamicObjectDefiner *definer);

// The whole load: 0, or -5 when a definition directory failed.
int zavel_lwm2m_main_load_custom_objects(int agent, StaticClient *client);
int zavel_lwm2m_main_load_xml_objects(int agent, StaticClient *client);
// A definition directory (a missing one adds nothing): 0, -1 without loader.
int zavel_lwm2m_main_load_xml_dir(StaticClient *client, void *loader, const char *directory);
// One file: the last definition's result, -1 when it does not parse.
int zavel_lwm2m_main_load_xml_file(StaticClient *client, void *loader, const char *path);
// The resource type of a loader type code; 0 for none (never defined).
int zavel_lwm2m_main_xml_resource_type(int code);
// The white list of an agent (5: all agents): the entries found listed.
int zavel_lwm2m_main_load_whitelist(int agent, StaticClient *client);
