#pragma once

// Link format (40): Discover and Bootstrap-Discover answers and the links of
// paths with their notification attributes; Write-Attributes requests; the
// attribute list (one entry per server and path) and its table.

#include <stdint.h>

#include "lwm2m/core/model/lwm2m_list.h"

struct Lwm2mCoreContext;

enum Lwm2mAttributeType {
    AttributePmin = 0,
    AttributePmax,
    AttributeGt,
    AttributeLt,
    AttributeSt,
    AttributeCount
};

struct Lwm2mAttributeEntry {
    Lwm2mList link;
    int32_t pmin, pmax;
    float gt, lt, st;
    uint8_t set[AttributeCount];
    int32_t short_server_id, object_id, instance_id, resource_id;
};

struct Lwm2mAttributeList {
    Lwm2mList entries;
};

struct Lwm2mAttributeCharacteristics {
    int type;
    const char *name;
    const char *short_name;
    int value_kind;  // 3 integer, 4 float (resource types)
};

const Lwm2mAttributeCharacteristics *Lwm2mAttribute_FindByName(const char *short_name);
const Lwm2mAttributeCharacteristics *Lwm2mAttribute_FindByType(int type);

Lwm2mAttributeList *Lwm2mAttributeList_New(void);
void Lwm2mAttributeList_Delete(Lwm2mAttributeList *list);
Lwm2mAttributeEntry *Lwm2mCore_FindOrAddPathEntry(Lwm2mAttributeList *list, int ssid, int o, int i, int r);
Lwm2mAttributeEntry *Lwm2mCore_GetPathEntry(Lwm2mCoreContext *core, int ssid, int o, int i, int r);
bool Lwm2mCore_IsFlagSet(int type, const Lwm2mAttributeEntry *entry);
// The first of the three entries (in order) that has the attribute set.
const Lwm2mAttributeEntry *Lwm2mAttributes_FirstSet(int type, const Lwm2mAttributeEntry *resource,
                                                    const Lwm2mAttributeEntry *instance,
                                                    const Lwm2mAttributeEntry *object);

// The Write-Attributes request record.
struct Lwm2mAttributeRecord {
    uint16_t short_server_id, object_id, instance_id, resource_id, resource_instance_id;
    int32_t pmin, pmax;
    double gt, lt, st;
    uint8_t set[AttributeCount];
};

int Lwm2mCore_UpdateAttributes(Lwm2mCoreContext *core, const Lwm2mAttributeRecord *record);
int Lwm2mCore_MergeAttributes(Lwm2mAttributeEntry *accumulator, const Lwm2mAttributeEntry *entry);
void Lwm2mCore_HandleWriteAttributes(Lwm2mCoreContext *core, const void *address, const char *path,
                                     const char *query, int *response_length, int *response_code);

// Link texts: heap strings (ovra_os_malloc) for the caller to free; *text must
// be NULL on entry.
int Lwm2mCore_GetCoreLinkWithAttributes(Lwm2mCoreContext *core, int ssid, int o, int i, int r, char **text,
                                        int *length, bool inherit);
int Lwm2mCore_DiscoverObject(Lwm2mCoreContext *core, int ssid, int o, char **text, int *length);
int Lwm2mCore_DiscoverObjectInstance(Lwm2mCoreContext *core, int ssid, int o, int i, char **text,
                                     int *length);
int Lwm2mCore_DiscoverResource(Lwm2mCoreContext *core, int ssid, int o, int i, int r, char **text,
                               int *length);
int Lwm2mCore_BootstrapDiscoverObject(Lwm2mCoreContext *core, int o, char **text, int *length,
                                      const char *lead);
int Lwm2mCore_BootstrapDiscoverAll(Lwm2mCoreContext *core, char **text, int *length, const char *lead);
