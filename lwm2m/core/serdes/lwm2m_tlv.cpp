#include "lwm2m/core/serdes/lwm2m_tlv.h"

#include <math.h>
#include <string.h>

#include "lwm2m/core/agent_services.h"
#include "lwm2m/core/model/lwm2m_definition.h"
#include "lwm2m/core/model/lwm2m_tree_node.h"

namespace {

constexpr int kMaxHeader = 6;

void put_be(uint8_t *out, uint64_t v, int n) {
    for (int k = n - 1; k >= 0; k--, v >>= 8) out[k] = uint8_t(v);
}

uint64_t get_be(const uint8_t *in, int n) {
    uint64_t v = 0;
    for (int k = 0; k < n; k++) v = v << 8 | in[k];
    return v;
}

// Puts a header in front of `n` bytes already written at buffer[0]; the
// bytes move right by the header's size. Returns header + n, or -1.
int wrap(uint8_t *buffer, int room, int type, uint16_t id, int n) {
    uint8_t header[kMaxHeader];
    int h = Lwm2mTlv_EncodeHeader(header, type, id, n);
    if (h < 0) {
        LWM2M_ERROR("Failed to encode TLV header\n");
        return -1;
    }
    if (n + h > room) {
        LWM2M_ERROR("Output buffer is too small to encode data");
        return -1;
    }
    memmove(buffer + h, buffer, size_t(n));
    memcpy(buffer, header, size_t(h));
    return h + n;
}

}  // namespace

int Lwm2mTlv_EncodeHeader(uint8_t *header, int type, uint16_t identifier, int32_t length) {
    if (header == nullptr) {
        LWM2M_ERROR("Output buffer cannot be NULL\n");
        return -1;
    }
    if (length < 0) {
        LWM2M_ERROR("Length is negative\n");
        return -1;
    }
    if (length > 0xFFFFFF) {
        LWM2M_ERROR("Length exceeds 24 bits\n");
        return -1;
    }
    uint8_t t = uint8_t(type & 0xC0);
    int pos = 1;
    if (identifier > 255) {
        t |= 0x20;
        put_be(header + 1, identifier, 2);
        pos = 3;
    } else {
        header[1] = uint8_t(identifier);
        pos = 2;
    }
    if (length > 0xFFFF) {
        t |= 0x18;
        put_be(header + pos, uint64_t(length), 3);
        pos += 3;
    } else if (length > 0xFF) {
        t |= 0x10;
        put_be(header + pos, uint64_t(length), 2);
        pos += 2;
    } else if (length > 7) {
        t |= 0x08;
        header[pos++] = uint8_t(length);
    } else {
        t |= uint8_t(length);
    }
    header[0] = t;
    return pos;
}

int Lwm2mTlv_DecodeHeader(int *type, uint16_t *identifier, int *length, const uint8_t *buffer,
                          int buffer_length) {
    if (type == nullptr || identifier == nullptr || length == nullptr || buffer == nullptr) {
        LWM2M_ERROR("Input or output buffers cannot be NULL\n");
        return -1;
    }
    if (buffer_length < 2) {
        LWM2M_ERROR("Buffer length is too small\n");
        return -1;
    }
    uint8_t t = buffer[0];
    *type = t & 0xC0;
    int pos;
    if (t & 0x20) {
        if (buffer_length < 3) {
            LWM2M_ERROR("Buffer length is too small\n");
            return -1;
        }
        *identifier = uint16_t(get_be(buffer + 1, 2));
        pos = 3;
    } else {
        *identifier = buffer[1];
        pos = 2;
    }
    int length_bytes = (t >> 3) & 3;
    if (length_bytes == 0) {
        *length = t & 7;
        return pos;
    }
    if (pos + length_bytes > buffer_length) {
        LWM2M_ERROR("Buffer length is too small\n");
        return -1;
    }
    *length = int(get_be(buffer + pos, length_bytes));
    return pos + length_bytes;
}

int Lwm2mTlv_EncodeBytes(uint8_t *buffer, int buffer_length, int type, uint16_t identifier,
                         const uint8_t *value, int value_length) {
    if (buffer == nullptr || (value == nullptr && value_length != 0) || value_length < 0) return -1;
    // With room for the longest header and a value from elsewhere, both go straight in.
    bool apart = value == nullptr || value + value_length <= buffer || value >= buffer + buffer_length;
    if (apart && value_length <= 0xFFFFFF && int64_t(kMaxHeader) + value_length <= buffer_length) {
        int h = Lwm2mTlv_EncodeHeader(buffer, type, identifier, value_length);
        if (value_length) memcpy(buffer + h, value, size_t(value_length));
        return h + value_length;
    }
    uint8_t header[kMaxHeader];
    int h = Lwm2mTlv_EncodeHeader(header, type, identifier, value_length);
    if (h < 0) return -1;
    if (int64_t(h) + value_length > buffer_length) {
        LWM2M_ERROR("Output buffer is too small to encode data\n");
        return -1;
    }
    if (value_length) memmove(buffer + h, value, size_t(value_length));
    memcpy(buffer, header, size_t(h));
    return h + value_length;
}

int Lwm2mTlv_EncodeInteger(uint8_t *buffer, int buffer_length, int type, uint16_t identifier, int64_t value) {
    uint8_t bytes[8];
    int n;
    if (value >= -128 && value <= 127)
        n = 1;
    else if (value >= -32768 && value <= 32767)
        n = 2;
    else if (value >= -2147483647 && value <= 2147483647)
        n = 4;
    else
        n = 8;
    // With room for the longest header and value, both go straight in.
    if (buffer != nullptr && buffer_length >= kMaxHeader + 8) {
        int h = Lwm2mTlv_EncodeHeader(buffer, type, identifier, n);
        put_be(buffer + h, uint64_t(value), n);
        return h + n;
    }
    put_be(bytes, uint64_t(value), n);
    return Lwm2mTlv_EncodeBytes(buffer, buffer_length, type, identifier, bytes, n);
}

int Lwm2mTlv_EncodeFloat(uint8_t *buffer, int buffer_length, int type, uint16_t identifier, double value) {
    uint8_t bytes[8];
    float single = float(value);
    if (!isnan(value) && double(single) == value) {
        uint32_t bits;
        memcpy(&bits, &single, 4);
        put_be(bytes, bits, 4);
        return Lwm2mTlv_EncodeBytes(buffer, buffer_length, type, identifier, bytes, 4);
    }
    uint64_t bits;
    memcpy(&bits, &value, 8);
    put_be(bytes, bits, 8);
    return Lwm2mTlv_EncodeBytes(buffer, buffer_length, type, identifier, bytes, 8);
}

int Lwm2mTlv_EncodeBoolean(uint8_t *buffer, int buffer_length, int type, uint16_t identifier, bool value) {
    uint8_t byte = value ? 1 : 0;
    return Lwm2mTlv_EncodeBytes(buffer, buffer_length, type, identifier, &byte, 1);
}

int Lwm2mTlv_EncodeObjectLink(uint8_t *buffer, int buffer_length, int type, uint16_t identifier,
                              uint16_t object_id, uint16_t instance_id) {
    uint8_t bytes[4];
    put_be(bytes, object_id, 2);
    put_be(bytes + 2, instance_id, 2);
    return Lwm2mTlv_EncodeBytes(buffer, buffer_length, type, identifier, bytes, 4);
}

int Lwm2mTlv_DecodeInteger(int64_t *value, const uint8_t *bytes, int length) {
    if (value == nullptr || bytes == nullptr || (length != 1 && length != 2 && length != 4 && length != 8)) {
        LWM2M_ERROR("Invalid size, should be 1,2,4 or 8 bytes\n");
        return -1;
    }
    uint64_t v = get_be(bytes, length);
    int shift = 64 - 8 * length;
    *value = shift ? int64_t(v << shift) >> shift : int64_t(v);
    return 0;
}

int Lwm2mTlv_DecodeFloat(double *value, const uint8_t *bytes, int length) {
    if (value == nullptr || bytes == nullptr || (length != 4 && length != 8)) {
        LWM2M_ERROR("Invalid size, should be either 4 or 8 bytes: received %d\n", length);
        return -1;
    }
    if (length == 4) {
        uint32_t bits = uint32_t(get_be(bytes, 4));
        float f;
        memcpy(&f, &bits, 4);
        *value = f;
    } else {
        uint64_t bits = get_be(bytes, 8);
        memcpy(value, &bits, 8);
    }
    return 0;
}

int Lwm2mTlv_DecodeObjectLink(uint16_t *object_id, uint16_t *instance_id, const uint8_t *bytes, int length) {
    if (object_id == nullptr || instance_id == nullptr || bytes == nullptr || length != 4) {
        LWM2M_ERROR("Invalid size, should be 4 bytes\n");
        return -1;
    }
    *object_id = uint16_t(get_be(bytes, 2));
    *instance_id = uint16_t(get_be(bytes + 2, 2));
    return 0;
}

// Serialising.

namespace {

// The value of a resource-instance node, by the scalar type and the
// multiplicity of its resource's definition (the callers look them up once).
int encode_value(const Lwm2mTreeNode *node, const ResourceDefinition *definition, int type, bool multiple,
                 int object_id, int instance_id, int resource_id, int resource_instance_id, uint8_t *buffer,
                 int length) {
    const uint16_t value_length = node->length;
    const uint8_t *value = node->value;
    if (value == nullptr && type != ResourceTypeEnum_TypeString && type != ResourceTypeEnum_TypeOpaque) {
        LWM2M_ERROR("Resource instance value is NULL: /%d/%d/%d/%d\n", object_id, instance_id, resource_id,
                    resource_instance_id);
        return -1;
    }
    int tlv_type = multiple ? TlvType_ResourceInstance : TlvType_ResourceWithValue;
    uint16_t id = uint16_t(multiple ? resource_instance_id : resource_id);
    switch (type) {
        case ResourceTypeEnum_TypeString:
        case ResourceTypeEnum_TypeOpaque:
            return Lwm2mTlv_EncodeBytes(buffer, length, tlv_type, id, value, value_length);
        case ResourceTypeEnum_TypeInteger:
        case ResourceTypeEnum_TypeTime: {
            int64_t v;
            switch (value_length) {
                case 1:
                    v = int8_t(value[0]);
                    break;
                case 2: {
                    int16_t x;
                    memcpy(&x, value, 2);
                    v = x;
                    break;
                }
                case 4: {
                    int32_t x;
                    memcpy(&x, value, 4);
                    v = x;
                    break;
                }
                case 8:
                    memcpy(&v, value, 8);
                    break;
                default:
                    LWM2M_ERROR("Invalid length for int: %d", value_length);
                    return -1;
            }
            return Lwm2mTlv_EncodeInteger(buffer, length, tlv_type, id, v);
        }
        case ResourceTypeEnum_TypeFloat: {
            double v;
            if (value_length == 4) {
                float f;
                memcpy(&f, value, 4);
                v = f;
            } else if (value_length == 8) {
                memcpy(&v, value, 8);
            } else {
                LWM2M_ERROR("Invalid length for float: %d", value_length);
                return -1;
            }
            return Lwm2mTlv_EncodeFloat(buffer, length, tlv_type, id, v);
        }
        case ResourceTypeEnum_TypeBoolean:
            if (value_length < 1) return -1;
            return Lwm2mTlv_EncodeBytes(buffer, length, tlv_type, id, value, 1);
        case ResourceTypeEnum_TypeObjectLink: {
            if (value_length != 4) return -1;
            uint16_t link[2];
            memcpy(link, value, 4);
            return Lwm2mTlv_EncodeObjectLink(buffer, length, tlv_type, id, link[0], link[1]);
        }
        default:
            LWM2M_ERROR("Unknown type: %d", definition->type);
            return -1;
    }
}

bool is_instance_node(const Lwm2mTreeNode *node) {
    if (node != nullptr && node->kind == Lwm2mTreeNodeType_ResourceInstance) return true;
    LWM2M_ERROR("Resource Instance node type expected. Received %d\n",
                Lwm2mTreeNode_GetType(const_cast<Lwm2mTreeNode *>(node)));
    return false;
}

}  // namespace

int Lwm2mTlv_SerialiseResourceInstance(Lwm2mTreeNode *node, const ResourceDefinition *definition,
                                       int object_id, int instance_id, int resource_id,
                                       int resource_instance_id, uint8_t *buffer, int length) {
    if (!is_instance_node(node)) return -1;
    if (definition == nullptr) {
        if (node->value == nullptr) LWM2M_ERROR("Invalid resource definition");
        return -1;
    }
    return encode_value(node, definition, Definition_ScalarType(definition->type),
                        Definition_IsMultiValued(definition), object_id, instance_id, resource_id,
                        resource_instance_id, buffer, length);
}

int Lwm2mTlv_SerialiseResource(void *, Lwm2mTreeNode *node, int object_id, int instance_id, int resource_id,
                               uint8_t *buffer, int length) {
    if (Lwm2mTreeNode_GetType(node) != Lwm2mTreeNodeType_Resource) {
        LWM2M_ERROR("Resource node type expected. Received %d\n", Lwm2mTreeNode_GetType(node));
        return -1;
    }
    auto *def = static_cast<const ResourceDefinition *>(Lwm2mTreeNode_GetDefinition(node));
    if (def == nullptr) {
        LWM2M_ERROR("No resource definition for Object %d Instance %d Resource %d\n", object_id, instance_id,
                    resource_id);
        return -1;
    }
    const bool multiple = Definition_IsMultiValued(def);
    const int type = Definition_ScalarType(def->type);
    int offset = 0;
    for (Lwm2mTreeNode *c = Lwm2mTreeNode_GetFirstChild(node); c; c = Lwm2mTreeNode_GetNextChild(node, c)) {
        int n = is_instance_node(c) ? encode_value(c, def, type, multiple, object_id, instance_id,
                                                   resource_id, c->id, buffer + offset, length - offset)
                                    : -1;
        if (n <= 0) {
            LWM2M_ERROR("Failed to serialise resource instance /%d/%d/%d/%d valueLength = %d\n", object_id,
                        instance_id, resource_id, c->id, n);
            return -1;
        }
        offset += n;
        if (!multiple) break;
    }
    if (!multiple) return offset;
    return wrap(buffer, length, TlvType_MultipleResource, uint16_t(resource_id), offset);
}

int Lwm2mTlv_SerialiseObjectInstance(void *context, Lwm2mTreeNode *node, int object_id, int instance_id,
                                     uint8_t *buffer, int length) {
    if (Lwm2mTreeNode_GetType(node) != Lwm2mTreeNodeType_ObjectInstance) {
        LWM2M_ERROR("Object instance node type expected. Received %d\n", Lwm2mTreeNode_GetType(node));
        return -1;
    }
    int offset = 0;
    for (Lwm2mTreeNode *c = Lwm2mTreeNode_GetFirstChild(node); c; c = Lwm2mTreeNode_GetNextChild(node, c)) {
        int n = Lwm2mTlv_SerialiseResource(context, c, object_id, instance_id, c->id, buffer + offset,
                                           length - offset);
        if (n <= 0) {
            LWM2M_ERROR("Failed to serialise resource\n");
            return -1;
        }
        offset += n;
    }
    return offset;
}

int Lwm2mTlv_SerialiseObject(void *context, Lwm2mTreeNode *node, int object_id, uint8_t *buffer, int length) {
    if (Lwm2mTreeNode_GetType(node) != Lwm2mTreeNodeType_Object) {
        LWM2M_ERROR("Object node type expected. Received %d\n", Lwm2mTreeNode_GetType(node));
        return -1;
    }
    int offset = 0;
    for (Lwm2mTreeNode *c = Lwm2mTreeNode_GetFirstChild(node); c; c = Lwm2mTreeNode_GetNextChild(node, c)) {
        int n =
            Lwm2mTlv_SerialiseObjectInstance(context, c, object_id, c->id, buffer + offset, length - offset);
        if (n <= 0) {
            LWM2M_ERROR("Failed to serialise object instance\n");
            return -1;
        }
        n = wrap(buffer + offset, length - offset, TlvType_ObjectInstance, uint16_t(c->id), n);
        if (n < 0) return -1;
        offset += n;
    }
    return offset;
}

// Deserialising.

namespace {

// One value by the resource type (0 for an undefined resource), as a new
// resource-instance node.
int decode_value(Lwm2mTreeNode **out, int object_id, int resource_id, int resource_instance_id, int type,
                 const uint8_t *value, int length) {
    if (out == nullptr) return -1;
    *out = nullptr;
    uint8_t bytes[8];
    const uint8_t *stored = bytes;
    uint16_t stored_length = 8;
    switch (Definition_ScalarType(type)) {
        case ResourceTypeEnum_TypeString:
        case ResourceTypeEnum_TypeOpaque:
            // Tree values keep a 16-bit length: a longer value is refused, not cut.
            if (length > 0xFFFF) {
                LWM2M_ERROR("Value of /%d/x/%d too long: %d\n", object_id, resource_id, length);
                return -1;
            }
            stored = value;
            stored_length = uint16_t(length);
            break;
        case ResourceTypeEnum_TypeInteger:
        case ResourceTypeEnum_TypeTime: {
            int64_t v;
            if (Lwm2mTlv_DecodeInteger(&v, value, length) != 0) return -1;
            memcpy(bytes, &v, 8);
            break;
        }
        case ResourceTypeEnum_TypeFloat: {
            double v;
            if (Lwm2mTlv_DecodeFloat(&v, value, length) != 0) return -1;
            memcpy(bytes, &v, 8);
            break;
        }
        case ResourceTypeEnum_TypeBoolean: {
            int64_t v;
            if (Lwm2mTlv_DecodeInteger(&v, value, length) != 0) return -1;
            bytes[0] = v != 0;
            stored_length = 1;
            break;
        }
        case ResourceTypeEnum_TypeObjectLink: {
            uint16_t link[2];
            if (Lwm2mTlv_DecodeObjectLink(&link[0], &link[1], value, length) != 0) return -1;
            memcpy(bytes, link, 4);
            stored_length = 4;
            break;
        }
        default:
            LWM2M_ERROR("Unknown type: %d\n", Definition_ScalarType(type));
            return -1;
    }
    *out = Lwm2mTreeNode_NewWithValue(Lwm2mTreeNodeType_ResourceInstance, resource_instance_id, stored,
                                      stored_length);
    return *out ? 0 : -1;
}

// A TLV header of the payload; negative (logged) when it does not decode.
int decode_header(int *type, uint16_t *id, int *value_length, const uint8_t *p, int left) {
    int h = Lwm2mTlv_DecodeHeader(type, id, value_length, p, left);
    if (h < 0) LWM2M_ERROR("Failed to decode TLV header\n");
    return h;
}

// The same for the TLV at pos of p, whose value must end within length
// (too_short is logged when it does not).
int header_within(int *type, uint16_t *id, int *value_length, const uint8_t *p, int pos, int length,
                  const char *too_short) {
    int h = decode_header(type, id, value_length, p + pos, length - pos);
    if (h < 0) return -1;
    if (int64_t(pos) + h + *value_length > length) {
        LWM2M_ERROR("%s", too_short);
        return -1;
    }
    return h;
}

// The root node of an object or object instance being read, with the
// object's definition (a warning names what had none).
bool object_root(Lwm2mTreeNode **out, int kind, int id, const Lwm2mDefinitionRegistry *registry,
                 int object_id, const char *what) {
    if (out == nullptr) return false;
    *out = Lwm2mTreeNode_New(kind, id);
    if (*out == nullptr) return false;
    ObjectDefinition *def = Definition_LookupObjectDefinition(registry, object_id);
    if (def == nullptr)
        LWM2M_WARN("Failed to determine %s definition Object %d", what, object_id);
    else
        Lwm2mTreeNode_SetDefinition(*out, def);
    return true;
}

}  // namespace

int Lwm2mTlv_DeserialiseResourceInstance(Lwm2mTreeNode **out, const Lwm2mDefinitionRegistry *registry,
                                         int object_id, int resource_id, int resource_instance_id,
                                         const uint8_t *value, int length) {
    return decode_value(out, object_id, resource_id, resource_instance_id,
                        Definition_GetResourceType(registry, object_id, resource_id), value, length);
}

namespace {

// A new resource node with its definition; the resource type, or -1 when
// memory is short.
int new_resource(Lwm2mTreeNode **out, const Lwm2mDefinitionRegistry *registry, int object_id,
                 int resource_id) {
    *out = Lwm2mTreeNode_New(Lwm2mTreeNodeType_Resource, resource_id);
    if (*out == nullptr) return -1;
    ResourceDefinition *def = Definition_LookupResourceDefinition(registry, object_id, resource_id);
    if (def == nullptr)
        LWM2M_WARN("Failed to determine resource definition Object %d Resource %d", object_id, resource_id);
    else
        Lwm2mTreeNode_SetDefinition(*out, def);
    return def ? int(def->type) : int(ResourceTypeEnum_TypeInvalid);
}

// The values of a resource TLV into its node: the caller decoded the header
// (type, id, h bytes), and value_length bytes of value follow it.
int fill_resource(Lwm2mTreeNode **out, int type_of, int object_id, int resource_id, int type, uint16_t id,
                  int h, const uint8_t *value, int value_length) {
    if (type == TlvType_ResourceWithValue) {
        Lwm2mTreeNode *ri = nullptr;
        int rc = decode_value(&ri, object_id, resource_id, 0, type_of, value, value_length);
        if (rc < 0) {
            Lwm2mTreeNode_Delete(ri);
            return -1;
        }
        Lwm2mTreeNode_AddChild(*out, ri);
        return h + value_length;
    }
    if (type != TlvType_MultipleResource) {
        LWM2M_ERROR("Malformed TLV, unexpected type 0x%X, ident 0x%X resource length %d header len %d\n",
                    unsigned(type), unsigned(id), value_length, h);
        return -1;
    }
    int pos = 0;
    while (pos < value_length) {
        int t2;
        uint16_t id2;
        int len2;
        int h2 = header_within(&t2, &id2, &len2, value, pos, value_length,
                               "Cannot deserialise resource, buffer too short\n");
        if (h2 < 0) return -1;
        if (t2 != TlvType_ResourceInstance) {
            LWM2M_ERROR("Cannot deserialise resource, malformed tlv\n");
            return -1;
        }
        Lwm2mTreeNode *ri = nullptr;
        if (decode_value(&ri, object_id, resource_id, id2, type_of, value + pos + h2, len2) < 0) {
            Lwm2mTreeNode_Delete(ri);
            LWM2M_ERROR("Failed to deserialise resource instance\n");
            return -1;
        }
        Lwm2mTreeNode_AddChild(*out, ri);
        pos += h2 + len2;
    }
    return h + value_length;
}

}  // namespace

int Lwm2mTlv_DeserialiseResource(void *, Lwm2mTreeNode **out, const Lwm2mDefinitionRegistry *registry,
                                 int object_id, int, int resource_id, const uint8_t *payload, int length) {
    if (out == nullptr) return -1;
    const int type_of = new_resource(out, registry, object_id, resource_id);
    if (*out == nullptr) return -1;
    int type;
    uint16_t id;
    int value_length;
    int h = decode_header(&type, &id, &value_length, payload, length);
    if (h < 0) return -1;
    if (int64_t(h) + value_length > length) {
        LWM2M_ERROR("Cannot deserialise resource, buffer too short\n");
        return -1;
    }
    return fill_resource(out, type_of, object_id, resource_id, type, id, h, payload + h, value_length);
}

int Lwm2mTlv_DeserialiseObjectInstance(void *context, Lwm2mTreeNode **out,
                                       const Lwm2mDefinitionRegistry *registry, int object_id,
                                       int instance_id, const uint8_t *payload, int length) {
    if (!object_root(out, Lwm2mTreeNodeType_ObjectInstance, instance_id, registry, object_id, "object") ||
        (payload == nullptr && length > 0))
        return -1;
    int pos = 0;
    while (pos < length) {
        int type;
        uint16_t id;
        int value_length;
        int h =
            header_within(&type, &id, &value_length, payload, pos, length, "Failed to decode TLV header\n");
        if (h < 0) return -1;
        if (type == TlvType_ObjectInstance) {
            if ((*out)->id == -1) (*out)->id = id;
            if (id != (*out)->id) {
                LWM2M_ERROR(
                    "Object instance ID specified in TLV object instance header(%d) does not match ID "
                    "specified in "
                    "path(%d)\n",
                    id, (*out)->id);
                return -1;
            }
            pos += h;  // its content is this instance's resources
            continue;
        }
        if (type == TlvType_ResourceInstance) return -1;
        Lwm2mTreeNode *res = nullptr;
        // The header is decoded once, here.
        const int type_of = new_resource(&res, registry, object_id, id);
        int n = res == nullptr ? -1
                               : fill_resource(&res, type_of, object_id, id, type, id, h, payload + pos + h,
                                               value_length);
        if (n < 0) {
            Lwm2mTreeNode_Delete(res);
            return -1;
        }
        Lwm2mTreeNode_AddChild(*out, res);
        pos += n;
    }
    return pos;
}

int Lwm2mTlv_DeserialiseObject(void *context, Lwm2mTreeNode **out, const Lwm2mDefinitionRegistry *registry,
                               int object_id, const uint8_t *payload, int length) {
    if (!object_root(out, Lwm2mTreeNodeType_Object, object_id, registry, object_id, "resource") ||
        (payload == nullptr && length > 0))
        return -1;
    int pos = 0;
    while (pos < length) {
        int type;
        uint16_t id;
        int value_length;
        int h = decode_header(&type, &id, &value_length, payload + pos, length - pos);
        if (h < 0) return -1;
        if (type != TlvType_ObjectInstance) {
            if (pos != 0) return -1;
            Lwm2mTreeNode *inst = nullptr;
            int n =
                Lwm2mTlv_DeserialiseObjectInstance(context, &inst, registry, object_id, -1, payload, length);
            if (n > 0) {
                Lwm2mTreeNode_AddChild(*out, inst);
            } else {
                Lwm2mTreeNode_Delete(inst);
            }
            return n;
        }
        if (int64_t(pos) + h + value_length > length) {
            LWM2M_ERROR("Failed to decode TLV header\n");
            return -1;
        }
        Lwm2mTreeNode *inst = nullptr;
        int n = Lwm2mTlv_DeserialiseObjectInstance(context, &inst, registry, object_id, id, payload + pos + h,
                                                   value_length);
        if (n < 0) {
            Lwm2mTreeNode_Delete(inst);
            return n;
        }
        Lwm2mTreeNode_AddChild(*out, inst);
        pos += h + value_length;
    }
    return 0;
}
