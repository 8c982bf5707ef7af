#pragma once

// The optional resources of an instance that the core does not create by
// itself: a module whose resources are all created with the instance calls
// this after its instance creation.
//
// Owner: lwm2m/objects/common. Callers: the object modules.

#include "lwm2m/objects/common/object_module.h"

// Creates every optional row that is not an executable; 0, or -1 when one
// could not be created.
int zavel_lwm2m_object_create_optional_rows(const Lwm2mObjectModule *module, StaticClient *client,
                                            int instance_id);
