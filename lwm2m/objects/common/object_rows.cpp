// Optional resources created with an instance.
#include "lwm2m/objects/common/object_rows.h"

#include "lwm2m/core/client/lwm2m_static_client.h"
#include "lwm2m/core/model/lwm2m_core_context.h"
#include "lwm2m/core/request/lwm2m_core_values.h"

int zavel_lwm2m_object_create_optional_rows(const Lwm2mObjectModule *m, StaticClient *client,
                                            int instance_id) {
    if (m == nullptr || client == nullptr || client->client == nullptr) return -1;
    Lwm2mCoreContext *core = client->client->core;
    if (Lwm2mCore_Exists(core, m->object_id, instance_id, -1, -1) == 0) return -1;
    int rc = 0;
    for (size_t k = 0; k < m->resource_count; ++k) {
        const Lwm2mObjectResourceRow &row = m->resources[k];
        if (row.minimum > 0 || row.operations == LWM2M_OP_E) continue;
        if (Lwm2mCore_Exists(core, m->object_id, instance_id, row.id, -1)) continue;
        if (Lwm2mCore_CreateOptionalResource(core, m->object_id, instance_id, row.id) != 0) rc = -1;
    }
    return rc;
}
