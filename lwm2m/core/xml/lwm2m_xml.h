#pragma once

// Object definitions from object-description XML files: one "LWM2M" root
// holding one "Object" with its "Item" resources, read into a record that the
// caller owns and releases with ovra_lwm2m_xml_free_object. Loader handles
// live in one handle list; a document lives only inside one load.
//
// Owner: lwm2m/core/xml. Callers: the agent's object definitions.

#include <stdint.h>

#include "ovra/ovra_list.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ovra_lwm2m_xml_s *OVRA_LWM2M_XML_HANDLE;

// Resource type codes of the loader.
enum {
    OVRA_LWM2M_XML_TYPE_STRING = 0,
    OVRA_LWM2M_XML_TYPE_INTEGER = 1,
    OVRA_LWM2M_XML_TYPE_FLOAT = 2,
    OVRA_LWM2M_XML_TYPE_BOOLEAN = 3,
    OVRA_LWM2M_XML_TYPE_OPAQUE = 4,
    OVRA_LWM2M_XML_TYPE_TIME = 5,
    OVRA_LWM2M_XML_TYPE_OBJLNK = 6,
    OVRA_LWM2M_XML_TYPE_UNSIGNED_INTEGER = 7,
    OVRA_LWM2M_XML_TYPE_CORELNK = 8,
    OVRA_LWM2M_XML_TYPE_NONE = 9,
};

// Operations: "R" 0, "W" 1, "RW" 2, "E" 3, empty 4.
enum {
    OVRA_LWM2M_XML_OP_R = 0,
    OVRA_LWM2M_XML_OP_W = 1,
    OVRA_LWM2M_XML_OP_RW = 2,
    OVRA_LWM2M_XML_OP_E = 3,
    OVRA_LWM2M_XML_OP_NONE = 4,
};

typedef struct {
    uint16_t resource_id;
    char *name;
    uint8_t mandatory;        // 1 Mandatory, 0 Optional
    uint8_t single_instance;  // 1 Single, 0 Multiple
    uint8_t type;
    uint8_t operations;
    char *range;
    char *units;
    char *description;
} OVRA_LWM2M_XML_RESOURCE_T;

typedef struct {
    uint16_t object_id;
    char *name;
    char *description;
    char *urn;
    uint8_t lwm2m_version[2];   // major, minor
    uint8_t object_version[2];  // major, minor
    uint8_t mandatory;
    uint8_t single_instance;
    uint8_t resource_count;
    OVRA_LIST_HANDLE resources;  // OVRA_LWM2M_XML_RESOURCE_T items in file order
} OVRA_LWM2M_XML_OBJECT_T;

// 1; -1 for a NULL out handle or first word; 0 when memory is short or the
// handle cannot be listed (*handle cleared then).
int ovra_lwm2m_xml_init(OVRA_LWM2M_XML_HANDLE *handle, const void *caller, const void *caller2);
// 1 removed and freed; -1 for NULL; 0 for a handle not in the list.
int ovra_lwm2m_xml_deinit(OVRA_LWM2M_XML_HANDLE handle);
// Loads path into obj (all zero on entry), accepting LwM2M versions up to
// max_major.max_minor: 1 loaded, 0 not loaded, -1 bad arguments.
int ovra_lwm2m_xml_load(OVRA_LWM2M_XML_HANDLE handle, OVRA_LWM2M_XML_OBJECT_T *obj, const char *path,
                        uint8_t max_major, uint8_t max_minor);
// Frees the record's texts and resources: 1, -1 for no handle, 0 for no record.
int ovra_lwm2m_xml_free_object(OVRA_LWM2M_XML_HANDLE handle, OVRA_LWM2M_XML_OBJECT_T *obj);

#ifdef __cplusplus
}
#endif
