#include "lwm2m/agent/access/object_text.h"

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <string_view>
#include <vector>

#include "lwm2m/agent/access/resource_access.h"
#include "lwm2m/agent/util/generic_data.h"
#include "lwm2m/core/client/lwm2m_static_client.h"
#include "lwm2m/core/model/lwm2m_core_context.h"

namespace {

Lwm2mCoreContext *core_of(StaticClient *client) {
    return client && client->client ? client->client->core : nullptr;
}

int scalar_type(Lwm2mCoreContext *core, int o, int r) {
    const ResourceDefinition *d = Definition_LookupResourceDefinition(core->definitions, o, r);
    return d ? Definition_ScalarType(d->type) : 0;
}

std::string value_text(int type, const uint8_t *v, int n) {
    char buf[40];
    int64_t i = 0;
    switch (type) {
        case ResourceTypeEnum_TypeString:
            return std::string(reinterpret_cast<const char *>(v), size_t(n));
        case ResourceTypeEnum_TypeInteger:
        case ResourceTypeEnum_TypeTime:
        case ResourceTypeEnum_TypeBoolean:
            zavel_lwm2m_utils_generic_read_int(&i, v, size_t(n));
            snprintf(buf, sizeof buf, "%" PRId64, i);
            return buf;
        case ResourceTypeEnum_TypeFloat: {
            double d = 0;
            if (n == 4) {
                float f;
                memcpy(&f, v, 4);
                d = f;
            } else if (n == 8) {
                memcpy(&d, v, 8);
            }
            snprintf(buf, sizeof buf, "%.17g", d);
            return buf;
        }
        case ResourceTypeEnum_TypeObjectLink: {
            uint16_t link[2] = {};
            memcpy(link, v, n >= 4 ? 4 : size_t(n));
            snprintf(buf, sizeof buf, "%u:%u", link[0], link[1]);
            return buf;
        }
        default: {
            std::string hex;
            for (int k = 0; k < n; k++) {
                snprintf(buf, sizeof buf, "%02X", v[k]);
                hex += buf;
            }
            return hex;
        }
    }
}

// The value bytes of a text for a type; false when the text does not fit it.
bool value_bytes(int type, std::string_view text, std::vector<uint8_t> &out) {
    std::string s(text);
    char *end = nullptr;
    out.clear();
    switch (type) {
        case ResourceTypeEnum_TypeString:
            out.assign(s.begin(), s.end());
            return true;
        case ResourceTypeEnum_TypeInteger:
        case ResourceTypeEnum_TypeTime:
        case ResourceTypeEnum_TypeBoolean: {
            long long v = strtoll(s.c_str(), &end, 10);
            if (s.empty() || *end || (type == ResourceTypeEnum_TypeBoolean && v != 0 && v != 1)) return false;
            size_t width = type == ResourceTypeEnum_TypeBoolean ? 1 : 8;
            out.resize(width);
            memcpy(out.data(), &v, width);
            return true;
        }
        case ResourceTypeEnum_TypeFloat: {
            double d = strtod(s.c_str(), &end);
            if (s.empty() || *end) return false;
            out.resize(8);
            memcpy(out.data(), &d, 8);
            return true;
        }
        case ResourceTypeEnum_TypeObjectLink: {
            unsigned o = 0, i = 0;
            char tail;
            if (sscanf(s.c_str(), "%u:%u%c", &o, &i, &tail) != 2 || o > 65535 || i > 65535) return false;
            uint16_t link[2] = {uint16_t(o), uint16_t(i)};
            out.resize(4);
            memcpy(out.data(), link, 4);
            return true;
        }
        case ResourceTypeEnum_TypeOpaque:
            if (s.size() % 2) return false;
            out.resize(s.size() / 2);
            return zavel_lwm2m_utils_generic_hex_to_bytes(out.data(), s.c_str(), s.size()) != 0;
        default:
            return false;
    }
}

struct Line {
    uint16_t resource, resource_instance;
    std::vector<uint8_t> bytes;
};

// The lines of one instance (or of its one resource), each key led by lead.
void instance_text(StaticClient *client, const Lwm2mPath &path, const std::string &lead, std::string &text) {
    Lwm2mCoreContext *core = core_of(client);
    auto line = [&](int r, int ri) {
        Lwm2mPath p{path.object, path.instance, uint16_t(r), uint16_t(ri)};
        const void *v = nullptr;
        int n = 0, type = 0;
        if (zavel_lwm2m_resource_access_read(client, &p, &v, &n, &type) != 0 || !v || n <= 0) return;
        text += lead + std::to_string(r) + "_" + std::to_string(ri) + "=" +
                value_text(type, static_cast<const uint8_t *>(v), n) + "\r\n";
    };
    Lwm2mObjectTreeCursor c{path.object, path.instance, -1, -1};
    for (int r = Lwm2mObjectTree_GetNextResourceID(&core->object_tree, &c); r >= 0;
         r = Lwm2mObjectTree_GetNextResourceID(&core->object_tree, &c)) {
        if (path.resource != LWM2M_LEVEL_ABSENT && r != path.resource) continue;
        const ResourceDefinition *d = Definition_LookupResourceDefinition(core->definitions, path.object, r);
        // A single-instance resource is its instance 0, with or without a
        // node of it (a handler serves it).
        if (d && !Definition_IsMultiValued(d)) {
            line(r, 0);
            continue;
        }
        Lwm2mObjectTreeCursor rc{path.object, path.instance, r, -1};
        for (int ri = Lwm2mObjectTree_GetNextResourceInstanceID(&core->object_tree, &rc); ri >= 0;
             ri = Lwm2mObjectTree_GetNextResourceInstanceID(&core->object_tree, &rc))
            line(r, ri);
    }
}

}  // namespace

int zavel_lwm2m_object_text_get(StaticClient *client, const Lwm2mPath *path, char *out, uint32_t size,
                                uint32_t *length) {
    Lwm2mCoreContext *core = core_of(client);
    if (!core || !path || !out || !length) return -1;
    std::string text;
    if (path->instance != LWM2M_LEVEL_ABSENT) {
        if (!Lwm2mCore_Exists(core, path->object, path->instance, -1, -1)) return -1;
        instance_text(client, *path, "", text);
    } else {
        // A whole object: every instance's lines, each led by its instance.
        if (!Definition_LookupObjectDefinition(core->definitions, path->object)) return -1;
        Lwm2mObjectTreeCursor c{path->object, -1, -1, -1};
        for (int i = Lwm2mObjectTree_GetNextObjectInstanceID(&core->object_tree, &c); i >= 0;
             i = Lwm2mObjectTree_GetNextObjectInstanceID(&core->object_tree, &c)) {
            Lwm2mPath p{path->object, uint16_t(i), LWM2M_LEVEL_ABSENT, LWM2M_LEVEL_ABSENT};
            instance_text(client, p, std::to_string(i) + "_", text);
        }
    }
    if (text.size() + 1 > size) return -2;
    memcpy(out, text.c_str(), text.size() + 1);
    *length = uint32_t(text.size());
    return 0;
}

int zavel_lwm2m_object_text_set(StaticClient *client, uint16_t object, uint16_t instance, const char *text,
                                uint32_t length) {
    Lwm2mCoreContext *core = core_of(client);
    if (!core || !text) return -1;
    // The whole text is checked before anything is written.
    std::vector<Line> lines;
    std::string_view all(text, strnlen(text, length));
    while (!all.empty()) {
        size_t nl = all.find('\n');
        std::string_view line = all.substr(0, nl);
        all.remove_prefix(nl == std::string_view::npos ? all.size() : nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        unsigned r = 0, ri = 0;
        int used = 0;
        std::string head(line.substr(0, line.find('=')));
        if (line.find('=') == std::string_view::npos ||
            sscanf(head.c_str(), "%u_%u%n", &r, &ri, &used) != 2 || used != int(head.size()) || r > 65535 ||
            ri > 65535)
            return -1;
        if (!StaticClient_IsResourceWritable(client, object, instance, int(r))) return -1;
        Line l{uint16_t(r), uint16_t(ri), {}};
        if (!value_bytes(scalar_type(core, object, int(r)), line.substr(line.find('=') + 1), l.bytes))
            return -1;
        lines.push_back(std::move(l));
    }
    for (const Line &l : lines) {
        Lwm2mPath p{object, instance, l.resource, l.resource_instance};
        if (int rc = zavel_lwm2m_resource_access_set_value(client, &p, l.bytes.data(), int(l.bytes.size()), 0,
                                                           nullptr))
            return rc;
    }
    return 0;
}
