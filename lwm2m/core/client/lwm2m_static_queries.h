#pragma once

// The static client's questions about its object tree that the agent's
// requests ask: does a path exist, and which object instances are there.
//
// Owner: lwm2m/core/client. Callers: the agent's data requests.

#include <stdint.h>

struct StaticClient;

// One (object, instance) pair; instance 0xFFFF for an object without any.
struct StaticClientInstanceEntry {
    uint16_t object;
    uint16_t instance;
};
static_assert(sizeof(StaticClientInstanceEntry) == 4);

// path: object, instance, resource, resource instance (-1 absent). 3 for
// NULL arguments; 11 when the object is not defined; else 0 and *present.
int StaticClient_IsPathPresent(StaticClient *client, const int32_t path[4], int *present);
// The number of entries GetAllInstanceIDs lists: 0, 3 for NULL.
int StaticClient_GetNumObjects(StaticClient *client, uint16_t *count);
// Entries in definition order, at most capacity; *truncated 1 when some
// were left out. 0, 3 for NULL arguments.
int StaticClient_GetAllInstanceIDs(StaticClient *client, StaticClientInstanceEntry *entries,
                                   uint16_t capacity, uint16_t *count, uint8_t *truncated);
