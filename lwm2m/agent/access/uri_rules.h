#pragma once

// URI rules of the agent's object interface: a path of four 16-bit levels
// (object, instance, resource, resource instance; 0xFFFF: absent) and the
// server-qualified form, which the observation queue, the persistency and
// the white-list files check before they use a path.
//
// Owner: lwm2m/agent/access. Callers: the LwM2M agent, the #LWM2M commands.

#include <stdint.h>

#define LWM2M_LEVEL_ABSENT 0xFFFFu

struct Lwm2mPath {
    uint16_t object;
    uint16_t instance;
    uint16_t resource;
    uint16_t resource_instance;
};
static_assert(sizeof(Lwm2mPath) == 8);

struct Lwm2mServerPath {
    uint16_t short_server_id;
    Lwm2mPath path;
};

// Fills path: 0 when it is valid or force is 1, else -1 with the path
// cleared (every level absent); -2 for NULL.
int zavel_lwm2m_utils_path_init(Lwm2mPath *path, uint16_t object, uint16_t instance, uint16_t resource,
                                uint16_t resource_instance, int force);
// 1 when the object is given and no level is given without the one above.
int zavel_lwm2m_utils_path_is_valid(const Lwm2mPath *path);
// 1 when valid and not of the Security object (never observed).
int zavel_lwm2m_utils_uri_is_observable(const Lwm2mPath *path);
// 1 for 1..65535 (0 is logged).
int zavel_lwm2m_utils_server_id_is_valid(uint32_t short_server_id);
int zavel_lwm2m_utils_server_uri_is_valid(const Lwm2mServerPath *uri);
// 0 when a and b agree in object and, up to depth (1..3), in instance,
// resource and resource instance; -1 when not; -2 for NULL or depth >= 4.
int zavel_lwm2m_utils_uri_compare(const Lwm2mPath *a, const Lwm2mPath *b, int depth);
// 0 with *equal 1 for the same server, object, instance and resource, 0 with
// *equal 0 when they differ; -1 when either is invalid; -2 for NULL.
int zavel_lwm2m_utils_server_uri_compare(const Lwm2mServerPath *a, const Lwm2mServerPath *b, int *equal);
