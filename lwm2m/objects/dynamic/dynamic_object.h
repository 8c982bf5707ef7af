#pragma once

// Dynamic objects: objects defined at run time from definition records (the
// agent's start turns each XML definition file into one), registered in the
// static object store with kind 2 and served by one generic handler. Each
// instance keeps, per defined resource, up to 10 resource-instance values in
// the store; resources marked persistent keep theirs as custom values of
// the white list instead (they outlive a restart). An execute goes to the
// agent as an information indication. Objects 33205..33254 are left out
// while the client hides that range. The white lists can make instances of
// the first 64 object ids defined (the task's creation functions).
//
// Owner: lwm2m/objects/dynamic. Callers: the agent's custom-object load
// (through its definer, installed from system/), tests.

#include <stdint.h>

struct StaticClient;
struct Lwm2mDynamicObjectDefiner;

#define ZAVEL_DYNAMIC_NAME_SIZE 50
#define ZAVEL_DYNAMIC_MAX_INSTANCES 100
#define ZAVEL_DYNAMIC_MAX_RESOURCE_INSTANCES 10
#define ZAVEL_DYNAMIC_HIDDEN_FIRST 33205
#define ZAVEL_DYNAMIC_HIDDEN_LAST 33254

struct zavel_dynamic_object_def {
    uint16_t object_id;  // 65535: none
    char name[ZAVEL_DYNAMIC_NAME_SIZE];
    uint16_t minimum;
    uint32_t maximum;
};

struct zavel_dynamic_resource_def {
    uint16_t object_id;
    uint16_t resource_id;
    uint32_t type;         // the core's resource types 1..8; others are refused
    uint32_t persistence;  // 1 and 2: kept in the white list
    const char *name;
    uint16_t minimum;
    uint16_t maximum;
    int8_t operations;
};

// 0 defined or already registered; -1 bad argument or a core failure; -3
// skipped (the hidden range). Limits first: minimum at most 1, maximum at
// least the minimum and at most 100.
int zavel_dynamic_object_define_object(StaticClient *client, const zavel_dynamic_object_def *def);
// 0 defined, or defined already with the same type; -2 defined with another
// type; -1 bad argument (no dynamic object, type 0). Maximum at most 10.
int zavel_dynamic_object_define_resource(StaticClient *client, const zavel_dynamic_resource_def *def);
// An instance of a dynamic object, in the store and the core, its persistent
// resources white-listed for the calling task's agent: 0; -2 bad argument;
// -1 when the store or the core refuses it.
int zavel_dynamic_object_create_instance(StaticClient *client, uint16_t object_id, uint16_t instance_id);

// The agent's definer hook for the custom-object load: an object already
// registered answers -3, so that its resources are left alone.
const Lwm2mDynamicObjectDefiner *zavel_dynamic_object_definer(void);
