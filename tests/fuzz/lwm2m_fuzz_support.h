#pragma once

// What the LwM2M core fuzz targets share: a core with objects of every value
// type (single and multiple), defined the way the core's own objects are.
#include <initializer_list>

#include "lwm2m/core/model/lwm2m_core_context.h"

inline Lwm2mCoreContext *lwm2m_fuzz_core() {
    static Lwm2mCoreContext *core = [] {
        Lwm2mCoreContext *c = Lwm2mCore_New();
        for (int o : {0, 3, 5000}) {
            Lwm2mCore_DefineObjectType(c, "fuzz", o, o == 3 ? 1 : 65535, 0, &c->default_object_handlers);
            for (int type = 1; type <= 15; type++) {
                int8_t ops = type == 1 ? Operations_E : Operations_RW;
                uint16_t max = type >= 9 || (type == 3 && o == 3) ? 8 : 1;
                Lwm2mCore_DefineResourceType(c, "r", o, type, type, max, 0, ops,
                                             &c->default_resource_handlers);
            }
        }
        return c;
    }();
    return core;
}
