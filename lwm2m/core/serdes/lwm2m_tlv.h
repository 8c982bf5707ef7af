#pragma once

// TLV content format (11542, 1542): value trees of objects, instances and
// resources into TLV payloads and back. Types come from the definitions; the
// bytes carry none. Serialisers return the bytes written or -1; deserialisers
// hand back the node they built (the caller deletes it) and return >= 0 or -1.

#include <stddef.h>
#include <stdint.h>

struct Lwm2mTreeNode;
struct Lwm2mDefinitionRegistry;
struct ResourceDefinition;

enum TlvType : uint8_t {
    TlvType_ObjectInstance = 0x00,
    TlvType_ResourceInstance = 0x40,
    TlvType_MultipleResource = 0x80,
    TlvType_ResourceWithValue = 0xC0,
};

int Lwm2mTlv_EncodeHeader(uint8_t *header, int type, uint16_t identifier, int32_t length);
int Lwm2mTlv_DecodeHeader(int *type, uint16_t *identifier, int *length, const uint8_t *buffer,
                          int buffer_length);
int Lwm2mTlv_EncodeBytes(uint8_t *buffer, int buffer_length, int type, uint16_t identifier,
                         const uint8_t *value, int value_length);
int Lwm2mTlv_EncodeInteger(uint8_t *buffer, int buffer_length, int type, uint16_t identifier, int64_t value);
int Lwm2mTlv_EncodeFloat(uint8_t *buffer, int buffer_length, int type, uint16_t identifier, double value);
int Lwm2mTlv_EncodeBoolean(uint8_t *buffer, int buffer_length, int type, uint16_t identifier, bool value);
int Lwm2mTlv_EncodeObjectLink(uint8_t *buffer, int buffer_length, int type, uint16_t identifier,
                              uint16_t object_id, uint16_t instance_id);
int Lwm2mTlv_DecodeInteger(int64_t *value, const uint8_t *bytes, int length);
int Lwm2mTlv_DecodeFloat(double *value, const uint8_t *bytes, int length);
int Lwm2mTlv_DecodeObjectLink(uint16_t *object_id, uint16_t *instance_id, const uint8_t *bytes, int length);

int Lwm2mTlv_SerialiseObject(void *context, Lwm2mTreeNode *node, int object_id, uint8_t *buffer, int length);
int Lwm2mTlv_SerialiseObjectInstance(void *context, Lwm2mTreeNode *node, int object_id, int instance_id,
                                     uint8_t *buffer, int length);
int Lwm2mTlv_SerialiseResource(void *context, Lwm2mTreeNode *node, int object_id, int instance_id,
                               int resource_id, uint8_t *buffer, int length);
int Lwm2mTlv_SerialiseResourceInstance(Lwm2mTreeNode *node, const ResourceDefinition *definition,
                                       int object_id, int instance_id, int resource_id,
                                       int resource_instance_id, uint8_t *buffer, int length);

int Lwm2mTlv_DeserialiseObject(void *context, Lwm2mTreeNode **out, const Lwm2mDefinitionRegistry *registry,
                               int object_id, const uint8_t *payload, int length);
int Lwm2mTlv_DeserialiseObjectInstance(void *context, Lwm2mTreeNode **out,
                                       const Lwm2mDefinitionRegistry *registry, int object_id,
                                       int instance_id, const uint8_t *payload, int length);
int Lwm2mTlv_DeserialiseResource(void *context, Lwm2mTreeNode **out, const Lwm2mDefinitionRegistry *registry,
                                 int object_id, int instance_id, int resource_id, const uint8_t *payload,
                                 int length);
int Lwm2mTlv_DeserialiseResourceInstance(Lwm2mTreeNode **out, const Lwm2mDefinitionRegistry *registry,
                                         int object_id, int resource_id, int resource_instance_id,
                                         const uint8_t *value, int length);
