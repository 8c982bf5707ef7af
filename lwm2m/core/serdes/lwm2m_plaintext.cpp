#include "lwm2m/core/serdes/lwm2m_plaintext.h"

#include <inttypes.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "lwm2m/core/agent_services.h"
#include "lwm2m/core/model/lwm2m_definition.h"
#include "lwm2m/core/model/lwm2m_tree_node.h"

namespace {

// snprintf into the buffer; the text and its terminator must fit.
int put(uint8_t *buffer, int length, const char *format, ...) __attribute__((format(printf, 3, 4)));
int put(uint8_t *buffer, int length, const char *format, ...) {
    if (buffer == nullptr || length <= 0) return -1;
    va_list args;
    va_start(args, format);
    int n = vsnprintf(reinterpret_cast<char *>(buffer), size_t(length), format, args);
    va_end(args);
    return n >= 0 && n < length ? n : -1;
}

Lwm2mTreeNode *resource_node(Lwm2mTreeNode **out, const Lwm2mDefinitionRegistry *registry, int o, int r,
                             ResourceDefinition **def) {
    if (out == nullptr) return nullptr;
    *out = Lwm2mTreeNode_New(Lwm2mTreeNodeType_Resource, r);
    if (*out == nullptr) return nullptr;
    *def = Definition_LookupResourceDefinition(registry, o, r);
    if (*def == nullptr) {
        LWM2M_ERROR("ERROR: Failed to determine resource definition Object %d Resource %d\n", o, r);
        return nullptr;
    }
    if (Lwm2mTreeNode_SetDefinition(*out, *def) != 0) {
        LWM2M_ERROR("ERROR: Failed to set definition Object %d Resource %d\n", o, r);
        return nullptr;
    }
    return *out;
}

}  // namespace

int Lwm2mPlainText_SerialiseValue(Lwm2mTreeNode *node, const ResourceDefinition *definition, int, int, int,
                                  int, uint8_t *buffer, int length) {
    if (Lwm2mTreeNode_GetType(node) != Lwm2mTreeNodeType_ResourceInstance) {
        LWM2M_ERROR("ERROR: Resource Instance node type expected. Received %d\n",
                    Lwm2mTreeNode_GetType(node));
        return -1;
    }
    if (definition == nullptr) return -1;
    uint16_t n = 0;
    const uint8_t *v = Lwm2mTreeNode_GetValue(node, &n);
    switch (Definition_ScalarType(definition->type)) {
        case ResourceTypeEnum_TypeString:
            if (buffer == nullptr || int(n) + 1 > length) return -1;
            if (n) memcpy(buffer, v, n);
            buffer[n] = 0;
            return n;
        case ResourceTypeEnum_TypeInteger:
        case ResourceTypeEnum_TypeTime: {
            int64_t x = 0;
            if (!Lwm2mCore_StoredInt(v, n, &x)) return -1;
            return put(buffer, length, "%lld", static_cast<long long>(x));
        }
        case ResourceTypeEnum_TypeFloat: {
            double d = 0;
            if (Lwm2mCore_StoredFloat(v, n, &d)) return put(buffer, length, "%f", d);
            LWM2M_ERROR("ERROR: invalid length for float\n");
            return -1;
        }
        case ResourceTypeEnum_TypeBoolean:
            return put(buffer, length, "%s", n > 0 && v[0] ? "1" : "0");
        case ResourceTypeEnum_TypeOpaque:
            LWM2M_ERROR("ERROR: Opaque is not supported for plain text mode\n");
            return -2;
        case ResourceTypeEnum_TypeObjectLink: {
            if (n != 4) return -1;
            uint16_t link[2];
            memcpy(link, v, 4);
            return put(buffer, length, "%d:%d", link[0], link[1]);
        }
        default:
            LWM2M_ERROR("ERROR: unknown type: %d\n", definition->type);
            return -1;
    }
}

int Lwm2mPlainText_SerialiseResource(serdesContext **, Lwm2mTreeNode *node, int o, int i, int r,
                                     uint8_t *buffer, int length) {
    if (Lwm2mTreeNode_GetType(node) != Lwm2mTreeNodeType_Resource) {
        LWM2M_ERROR("ERROR: Resource node type expected. Received %d\n", Lwm2mTreeNode_GetType(node));
        return -4;
    }
    auto *def = static_cast<const ResourceDefinition *>(Lwm2mTreeNode_GetDefinition(node));
    if (Definition_IsMultiValued(def)) {
        LWM2M_ERROR("ERROR: plain text only works on singular resources!!\n");
        return -2;
    }
    Lwm2mTreeNode *ri = Lwm2mTreeNode_GetFirstChild(node);
    if (ri == nullptr || ri->id != 0) {
        LWM2M_ERROR("ERROR: resource instance ID of single instance resource must be 0\n");
        return -3;
    }
    return Lwm2mPlainText_SerialiseValue(ri, def, o, i, r, 0, buffer, length);
}

int Lwm2mPlainText_DeserialiseResource(serdesContext **, Lwm2mTreeNode **out,
                                       const Lwm2mDefinitionRegistry *registry, int o, int, int r,
                                       const uint8_t *payload, int length) {
    ResourceDefinition *def = nullptr;
    Lwm2mTreeNode *res = resource_node(out, registry, o, r, &def);
    if (res == nullptr) return -1;
    if (payload == nullptr) length = 0;
    if (length < 0) return -1;
    Lwm2mTreeNode *ri = Lwm2mTreeNode_New(Lwm2mTreeNodeType_ResourceInstance, 0);
    if (ri == nullptr) return -1;
    // A terminated copy: the payload is not a text.
    std::string text(
        reinterpret_cast<const char *>(payload ? payload : reinterpret_cast<const uint8_t *>("")),
        size_t(length));
    int rc = 0;
    switch (Definition_ScalarType(def->type)) {
        case ResourceTypeEnum_TypeInteger:
        case ResourceTypeEnum_TypeTime: {
            long long v;
            if (sscanf(text.c_str(), "%lli", &v) == 1)
                rc = Lwm2mTreeNode_SetValue(ri, reinterpret_cast<uint8_t *>(&v), 8);
            else
                rc = -1;  // a text that is no number must not leave an empty value behind
            break;
        }
        case ResourceTypeEnum_TypeFloat: {
            double v;
            if (sscanf(text.c_str(), "%24lf", &v) == 1)
                rc = Lwm2mTreeNode_SetValue(ri, reinterpret_cast<uint8_t *>(&v), 8);
            else
                rc = -1;
            break;
        }
        case ResourceTypeEnum_TypeBoolean: {
            if (length != 1) {
                rc = -1;
            } else if (text[0] == '0' || text[0] == '1') {
                uint8_t b = text[0] == '1';
                rc = Lwm2mTreeNode_SetValue(ri, &b, 1);
            } else {
                LWM2M_ERROR("ERROR: %s is not a valid boolean value\n", text.c_str());
                rc = -1;
            }
            break;
        }
        case ResourceTypeEnum_TypeString:
            rc = length > 0xFFFF ? -1 : Lwm2mTreeNode_SetValue(ri, payload, uint16_t(length));
            break;
        case ResourceTypeEnum_TypeObjectLink: {
            int a, b;
            if (sscanf(text.c_str(), "%10d:%10d", &a, &b) == 2 && a >= 0 && a <= 65535 && b >= 0 &&
                b <= 65535) {
                uint16_t link[2] = {uint16_t(a), uint16_t(b)};
                rc = Lwm2mTreeNode_SetValue(ri, reinterpret_cast<uint8_t *>(link), 4);
            } else {
                rc = -1;
            }
            break;
        }
        case ResourceTypeEnum_TypeOpaque:
            LWM2M_ERROR("Opaque is not supported for plain text\n");
            rc = -2;
            break;
        default:
            LWM2M_ERROR("ERROR: unknown type: %d\n", def->type);
            rc = -1;
    }
    if (rc < 0) {
        Lwm2mTreeNode_Delete(ri);
        return rc;
    }
    Lwm2mTreeNode_AddChild(res, ri);
    return 0;
}

int Lwm2mOpaque_SerialiseResource(serdesContext **, Lwm2mTreeNode *node, int, int, int, uint8_t *buffer,
                                  int length) {
    if (Lwm2mTreeNode_GetType(node) != Lwm2mTreeNodeType_Resource) {
        LWM2M_ERROR("ERROR: Resource node type expected. Received %d\n", Lwm2mTreeNode_GetType(node));
        return -4;
    }
    auto *def = static_cast<const ResourceDefinition *>(Lwm2mTreeNode_GetDefinition(node));
    if (def == nullptr || def->type != ResourceTypeEnum_TypeOpaque) {
        LWM2M_ERROR(
            "ERROR: opaque data format requested, but the requested resource is not of opaque type\n");
        return -2;
    }
    uint16_t n = 0;
    const uint8_t *v = Lwm2mTreeNode_GetValue(Lwm2mTreeNode_GetFirstChild(node), &n);
    // A value that does not fit is refused rather than cut.
    if (buffer == nullptr || int(n) > length) return -1;
    if (n) memcpy(buffer, v, n);
    return n;
}

int Lwm2mOpaque_DeserialiseResource(serdesContext **, Lwm2mTreeNode **out,
                                    const Lwm2mDefinitionRegistry *registry, int o, int, int r,
                                    const uint8_t *payload, int length) {
    ResourceDefinition *def = nullptr;
    Lwm2mTreeNode *res = resource_node(out, registry, o, r, &def);
    if (res == nullptr) return -1;
    if (def->type == ResourceTypeEnum_MultipleOpaque) {
        LWM2M_ERROR("ERROR: opaque only works on singular resources!!\n");
        return -2;
    }
    if (def->type != ResourceTypeEnum_TypeOpaque) {
        LWM2M_ERROR(
            "ERROR: opaque data format requested, but the requested resource is not of opaque type\n");
        return -2;
    }
    if (length < 0 || length > 0xFFFF || (payload == nullptr && length > 0)) return -1;
    Lwm2mTreeNode *ri = Lwm2mTreeNode_New(Lwm2mTreeNodeType_ResourceInstance, 0);
    if (ri == nullptr || Lwm2mTreeNode_SetValue(ri, payload, uint16_t(length)) != 0) {
        Lwm2mTreeNode_Delete(ri);
        return -1;
    }
    Lwm2mTreeNode_AddChild(res, ri);
    return 0;
}
