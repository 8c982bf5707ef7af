#include "lwm2m/core/persist/lwm2m_persist.h"

#include "lwm2m/core/agent_services.h"
#include "lwm2m/core/model/lwm2m_core_context.h"

int Lwm2mCore_SaveObjectInstance(Lwm2mCoreContext *core, int, int) {
    if (core == nullptr || core->object_list_mode == 0) return -3;
    return -3;
}

int Lwm2mCore_RemoveObjectInstanceFiles(Lwm2mCoreContext *, int, int) { return -2; }
