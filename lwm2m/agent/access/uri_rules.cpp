#include "lwm2m/agent/access/uri_rules.h"

#include "lwm2m/agent/util/lwm2m_log.h"
#include "ovra/ovra_trace.h"
#include "lwm2m/core/agent_services.h"

int zavel_lwm2m_utils_path_init(Lwm2mPath *path, uint16_t object, uint16_t instance, uint16_t resource,
                                uint16_t resource_instance, int force) {
    if (!path) return -2;
    *path = {object, instance, resource, resource_instance};
    if (force == 1 || zavel_lwm2m_utils_path_is_valid(path)) return 0;
    *path = {LWM2M_LEVEL_ABSENT, LWM2M_LEVEL_ABSENT, LWM2M_LEVEL_ABSENT, LWM2M_LEVEL_ABSENT};
    return -1;
}

int zavel_lwm2m_utils_path_is_valid(const Lwm2mPath *path) {
    if (!path || path->object == LWM2M_LEVEL_ABSENT) return 0;
    const uint16_t levels[4] = {path->object, path->instance, path->resource, path->resource_instance};
    return zavel_lwm2m_utils_uri_is_valid(levels) ? 1 : 0;
}

int zavel_lwm2m_utils_uri_is_observable(const Lwm2mPath *path) {
    return zavel_lwm2m_utils_path_is_valid(path) && path->object != 0 ? 1 : 0;
}

int zavel_lwm2m_utils_server_id_is_valid(uint32_t short_server_id) {
    if (short_server_id >= 1 && short_server_id <= 65535) return 1;
    ZAVEL_LOG(3, "Received an invalid server identifier: %u", short_server_id);
    return 0;
}

int zavel_lwm2m_utils_server_uri_is_valid(const Lwm2mServerPath *uri) {
    return uri && zavel_lwm2m_utils_server_id_is_valid(uri->short_server_id) &&
                   zavel_lwm2m_utils_uri_is_observable(&uri->path)
               ? 1
               : 0;
}

int zavel_lwm2m_utils_uri_compare(const Lwm2mPath *a, const Lwm2mPath *b, int depth) {
    if (!a || !b || depth < 0 || depth >= 4) return -2;
    if (a->object != b->object) return -1;
    if (depth >= 1 && a->instance != b->instance) return -1;
    if (depth >= 2 && a->resource != b->resource) return -1;
    if (depth >= 3 && a->resource_instance != b->resource_instance) return -1;
    return 0;
}

int zavel_lwm2m_utils_server_uri_compare(const Lwm2mServerPath *a, const Lwm2mServerPath *b, int *equal) {
    if (!a || !b || !equal) return -2;
    if (!zavel_lwm2m_utils_server_uri_is_valid(a) || !zavel_lwm2m_utils_server_uri_is_valid(b)) return -1;
    *equal =
        a->short_server_id == b->short_server_id && zavel_lwm2m_utils_uri_compare(&a->path, &b->path, 2) == 0;
    return 0;
}
