#include "lwm2m/core/serdes/lwm2m_json.h"

#include <errno.h>
#include <inttypes.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "lwm2m/core/agent_services.h"
#include "lwm2m/core/model/lwm2m_definition.h"
#include "lwm2m/core/model/lwm2m_tree_node.h"
#include "lwm2m/core/serdes/lwm2m_serdes.h"
#include "ovra/ovra_os.h"

#define JSMN_STATIC
#define JSMN_PARENT_LINKS
#include <jsmn.h>

namespace {

struct JsonWriterState {
    uint8_t level;
    uint8_t last_instance;
    uint8_t last_resource;
    uint8_t closed;  // the element array has its "]"
};

const char *lf(serdesContext *c) {
    return Lwm2mSerdes_GetLineFeeds(c) ? "\n" : "";
}

// Appends to buffer at *pos; false when the text does not fit with its
// terminator.
bool append(uint8_t *buffer, int length, int *pos, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
bool append(uint8_t *buffer, int length, int *pos, const char *format, ...) {
    int room = length - *pos;
    if (room <= 0) return false;
    va_list args;
    va_start(args, format);
    int n = vsnprintf(reinterpret_cast<char *>(buffer) + *pos, size_t(room), format, args);
    va_end(args);
    if (n < 0 || n >= room) return false;
    *pos += n;
    return true;
}

// Owns the context and writer state of an outermost call.
struct Call {
    serdesContext **slot;
    bool own_context = false;
    bool own_state = false;
    JsonWriterState *state = nullptr;

    // 0 ok, -1 failure.
    int begin(int level) {
        if (*slot == nullptr) {
            if (Lwm2mSerdes_CreateContext(slot) != 0) {
                LWM2M_ERROR("Failed to initialize serdesContext");
                return -1;
            }
            own_context = true;
        }
        state = static_cast<JsonWriterState *>(Lwm2mSerdes_GetWriterState(*slot));
        if (state == nullptr) {
            state = static_cast<JsonWriterState *>(ovra_os_malloc(sizeof(JsonWriterState)));
            if (state == nullptr) return -1;
            *state = {uint8_t(level), 1, 1, 0};
            Lwm2mSerdes_SetWriterState(*slot, state);
            own_state = true;
        } else if (level == 3) {
            return -1;  // an object never nests
        }
        return 0;
    }
    ~Call() {
        if (own_state) {
            Lwm2mSerdes_SetWriterState(*slot, nullptr);
            ovra_os_free(state);
        }
        if (own_context) {
            Lwm2mSerdes_FreeContext(*slot);
            *slot = nullptr;
        }
    }
};

bool write_start(serdesContext *c, int level, int o, int i, int r, bool multiple, uint8_t *buffer, int length,
                 int *pos) {
    const char *l = lf(c);
    bool ok;
    if (level == 3)
        ok = append(buffer, length, pos, "%s\"bn\":\"/%d/\",%s%s%s", "{", o, l, "\"e\":[", l);
    else if (level == 2)
        ok = append(buffer, length, pos, "%s\"bn\":\"/%d/%d/\",%s%s%s", "{", o, i, l, "\"e\":[", l);
    else
        ok = append(buffer, length, pos, "%s\"bn\":\"/%d/%d/%d%s\",%s%s%s", "{", o, i, r, multiple ? "/" : "",
                    l, "\"e\":[", l);
    if (!ok) LWM2M_ERROR("Failed to start JSON string");
    return ok;
}

bool write_end(serdesContext *c, const JsonWriterState *state, uint8_t *buffer, int length, int *pos) {
    const char *l = lf(c);
    // Output whose last resource has no instances still closes its array.
    if (!state->closed && !append(buffer, length, pos, "]")) {
        LWM2M_ERROR("Not enough space to write end element in input buffer");
        return false;
    }
    uint64_t bt = Lwm2mSerdes_GetBaseTime(c);
    bool ok = bt ? append(buffer, length, pos, ",%s\"bt\":%llu%s%s%s", l, (unsigned long long)(bt / 1000), l,
                          "}", l)
                 : append(buffer, length, pos, "%s%s%s", l, "}", l);
    if (!ok) LWM2M_ERROR("Not enough space to write end element in input buffer");
    return ok;
}

// One element: {"n":"name",<value>} or with ,"t":0 under a base time.
int write_element(serdesContext *c, Lwm2mTreeNode *node, const ResourceDefinition *def, const char *name,
                  uint8_t *buffer, int length) {
    if (def == nullptr || c == nullptr) {
        LWM2M_ERROR("Invalid arguments");
        return -1;
    }
    if (Lwm2mTreeNode_GetType(node) != Lwm2mTreeNodeType_ResourceInstance) {
        LWM2M_ERROR("Resource Instance node type expected. Received %d", Lwm2mTreeNode_GetType(node));
        return -1;
    }
    uint16_t n = 0;
    const uint8_t *v = Lwm2mTreeNode_GetValue(node, &n);
    if (v == nullptr && n != 0) {
        LWM2M_ERROR("Error getting the resource instance value");
        return -1;
    }
    int pos = 0;
    bool ok = (name && *name) ? append(buffer, length, &pos, "{\"n\":\"%s\",", name)
                              : append(buffer, length, &pos, "{");
    if (!ok) {
        LWM2M_ERROR("Not enough space to write in input buffer");
        return -1;
    }
    switch (Definition_ScalarType(def->type)) {
        case ResourceTypeEnum_TypeString: {
            size_t len = v ? strnlen(reinterpret_cast<const char *>(v), n) : 0;
            size_t extra = 0;
            for (size_t k = 0; k < len; k++)
                if (strchr("\n\r\b\t\f\\\"/", v[k]) != nullptr) extra++;
            char *text = static_cast<char *>(ovra_os_malloc(len + extra + 1));
            if (text == nullptr) return -1;
            size_t o = 0;
            for (size_t k = 0; k < len; k++) {
                static const char from[] = "\n\r\b\t\f\\\"/", to[] = "nrbtf\\\"/";
                const char *hit = strchr(from, v[k]);
                if (hit != nullptr) {
                    text[o++] = '\\';
                    text[o++] = to[hit - from];
                } else {
                    text[o++] = char(v[k]);
                }
            }
            text[o] = '\0';
            ok = append(buffer, length, &pos, "\"sv\":\"%s\"", text);
            ovra_os_free(text);
            break;
        }
        case ResourceTypeEnum_TypeInteger:
        case ResourceTypeEnum_TypeTime: {
            int64_t x = 0;
            if (!Lwm2mCore_StoredInt(v, n, &x)) return -1;
            ok = append(buffer, length, &pos, "\"v\":%lli", static_cast<long long>(x));
            break;
        }
        case ResourceTypeEnum_TypeFloat: {
            double d = 0;
            if (!Lwm2mCore_StoredFloat(v, n, &d)) {
                LWM2M_ERROR("JSON - invalid length for float");
                return -1;
            }
            char text[256];
            int len = snprintf(text, sizeof text, "%.20f", d);
            if (len < 0 || len >= int(sizeof text)) {
                // Beyond the fixed form's room: the shortest exact form instead of a cut number.
                snprintf(text, sizeof text, "%.17g", d);
            } else if (trimFloatStr(text, len - 1) < 0) {
                LWM2M_WARN("error calling trimFloatStr");
            }
            ok = append(buffer, length, &pos, "\"v\":%s", text);
            break;
        }
        case ResourceTypeEnum_TypeBoolean:
            ok = append(buffer, length, &pos, "\"bv\":%s", n > 0 && v[0] ? "true" : "false");
            break;
        case ResourceTypeEnum_TypeOpaque: {
            if (v == nullptr) {
                LWM2M_ERROR("Input or output buffers cannot be NULL");
                return -1;
            }
            size_t size = (size_t(n) + 2) * 4 / 3 + 1;
            char *text = static_cast<char *>(ovra_os_calloc(size));
            if (text == nullptr) return -1;
            ok = lwm2m_base64_encode(v, n, text, size) >= 0 &&
                 append(buffer, length, &pos, "\"sv\":\"%s\"", text);
            ovra_os_free(text);
            break;
        }
        case ResourceTypeEnum_TypeObjectLink: {
            if (n < 4) return -1;
            uint16_t link[2];
            memcpy(link, v, 4);
            ok = append(buffer, length, &pos, "\"ov\":\"%d:%d\"", link[0], link[1]);
            break;
        }
        default:
            LWM2M_ERROR("JSON - Encode unknown type %d", def->type);
            return -1;
    }
    if (ok) ok = append(buffer, length, &pos, "%s", Lwm2mSerdes_GetBaseTime(c) ? ",\"t\":0}" : "}");
    if (!ok) {
        LWM2M_ERROR("Not enough space to write in input buffer");
        return -1;
    }
    return pos;
}

}  // namespace

int trimFloatStr(char *text, int last) {
    if (text == nullptr || text[0] == '\0' || last < 0 || int(strlen(text)) <= last) return -1;
    if (strchr(text, '.') == nullptr) return -1;
    while (last > 0 && text[last] == '0' && text[last - 1] != '.') text[last--] = '\0';
    return 1;
}

int Lwm2mJson_SerialiseResource(serdesContext **slot, Lwm2mTreeNode *node, int o, int i, int r,
                                uint8_t *buffer, int length) {
    if (buffer == nullptr || slot == nullptr) {
        LWM2M_ERROR("Invalid arguments");
        return -1;
    }
    if (Lwm2mTreeNode_GetType(node) != Lwm2mTreeNodeType_Resource) {
        LWM2M_ERROR("Resource node type expected. Received %d", Lwm2mTreeNode_GetType(node));
        return -1;
    }
    auto *def = static_cast<const ResourceDefinition *>(Lwm2mTreeNode_GetDefinition(node));
    bool multiple = Definition_IsMultiValued(def);
    Call call{slot};
    if (call.begin(1) != 0) return -1;
    serdesContext *c = *slot;
    int pos = 0;
    if (call.own_state && !write_start(c, 1, o, i, r, multiple, buffer, length, &pos)) return -1;
    for (Lwm2mTreeNode *ri = Lwm2mTreeNode_GetFirstChild(node); ri;
         ri = Lwm2mTreeNode_GetNextChild(node, ri)) {
        bool last = call.state->last_resource && Lwm2mTreeNode_GetNextChild(node, ri) == nullptr;
        char name[40] = "";
        switch (call.state->level) {
            case 1:
                if (multiple) snprintf(name, sizeof name, "%d", ri->id);
                break;
            case 2:
                if (multiple)
                    snprintf(name, sizeof name, "%d/%d", r, ri->id);
                else
                    snprintf(name, sizeof name, "%d", r);
                break;
            default:
                if (multiple)
                    snprintf(name, sizeof name, "%d/%d/%d", i, r, ri->id);
                else
                    snprintf(name, sizeof name, "%d/%d", i, r);
        }
        int n = write_element(c, ri, def, name, buffer + pos, length - pos);
        if (n <= 0) {
            LWM2M_ERROR("Failed to serialise resource instance /%d/%d/%d/%d", o, i, r, ri->id);
            return -1;
        }
        pos += n;
        if (last) call.state->closed = 1;
        if (!append(buffer, length, &pos, "%s%s", last ? "]" : ",", last ? "" : lf(c))) {
            LWM2M_ERROR("Failed to serialise resource instance /%d/%d/%d/%d", o, i, r, ri->id);
            return -1;
        }
    }
    if (call.own_state && !write_end(c, call.state, buffer, length, &pos)) return -1;
    return pos;
}

int Lwm2mJson_SerialiseObjectInstance(serdesContext **slot, Lwm2mTreeNode *node, int o, int i,
                                      uint8_t *buffer, int length) {
    if (buffer == nullptr || slot == nullptr) {
        LWM2M_ERROR("Invalid arguments");
        return -1;
    }
    if (Lwm2mTreeNode_GetType(node) != Lwm2mTreeNodeType_ObjectInstance) {
        LWM2M_ERROR("Object instance node type expected. Received %d", Lwm2mTreeNode_GetType(node));
        return -1;
    }
    Call call{slot};
    if (call.begin(2) != 0) return -1;
    serdesContext *c = *slot;
    int pos = 0;
    if (call.own_state && !write_start(c, 2, o, i, -1, false, buffer, length, &pos)) return -1;
    for (Lwm2mTreeNode *r = Lwm2mTreeNode_GetFirstChild(node); r; r = Lwm2mTreeNode_GetNextChild(node, r)) {
        call.state->last_resource =
            call.state->last_instance && Lwm2mTreeNode_GetNextChild(node, r) == nullptr;
        int n = Lwm2mJson_SerialiseResource(slot, r, o, i, r->id, buffer + pos, length - pos);
        if (n < 0) {
            LWM2M_ERROR("Failed to serialise resource /%d/%d/%d", o, i, r->id);
            return -1;
        }
        pos += n;
    }
    if (call.own_state && !write_end(c, call.state, buffer, length, &pos)) return -1;
    return pos;
}

int Lwm2mJson_SerialiseObject(serdesContext **slot, Lwm2mTreeNode *node, int o, uint8_t *buffer, int length) {
    if (buffer == nullptr || slot == nullptr) {
        LWM2M_ERROR("Invalid arguments");
        return -1;
    }
    if (Lwm2mTreeNode_GetType(node) != Lwm2mTreeNodeType_Object) {
        LWM2M_ERROR("Object node type expected. Received %d", Lwm2mTreeNode_GetType(node));
        return -1;
    }
    Call call{slot};
    if (call.begin(3) != 0) return -1;
    serdesContext *c = *slot;
    int pos = 0;
    if (!write_start(c, 3, o, -1, -1, false, buffer, length, &pos)) return -1;
    for (Lwm2mTreeNode *i = Lwm2mTreeNode_GetFirstChild(node); i; i = Lwm2mTreeNode_GetNextChild(node, i)) {
        call.state->last_instance = Lwm2mTreeNode_GetNextChild(node, i) == nullptr;
        int n = Lwm2mJson_SerialiseObjectInstance(slot, i, o, i->id, buffer + pos, length - pos);
        if (n < 0) {
            LWM2M_ERROR("Failed to serialise object instance /%d/%d", o, i->id);
            return -1;
        }
        pos += n;
    }
    if (!write_end(c, call.state, buffer, length, &pos)) return -1;
    return pos;
}

// Reading.

int Lwm2mJson_Tokenize(const char *text, size_t length, Lwm2mJsonToken *tokens, int capacity) {
    if (text == nullptr || tokens == nullptr || capacity <= 0) return -1;
    auto *raw = static_cast<jsmntok_t *>(ovra_os_malloc(sizeof(jsmntok_t) * size_t(capacity)));
    auto *last = static_cast<int *>(ovra_os_malloc(sizeof(int) * size_t(capacity)));
    if (raw == nullptr || last == nullptr) {
        ovra_os_free(raw);
        ovra_os_free(last);
        return -1;
    }
    jsmn_parser parser;
    jsmn_init(&parser);
    int n = jsmn_parse(&parser, text, length, raw, unsigned(capacity));
    if (n > 0) {
        // jsmn gives parent links only: children and siblings in one pass.
        for (int k = 0; k < n; k++) {
            tokens[k] = {int(raw[k].type), raw[k].start, raw[k].end, raw[k].size, -1, -1};
            last[k] = -1;
            int p = raw[k].parent;
            if (p < 0) continue;
            if (tokens[p].first_child < 0)
                tokens[p].first_child = k;
            else
                tokens[last[p]].next_sibling = k;
            last[p] = k;
        }
    }
    ovra_os_free(raw);
    ovra_os_free(last);
    return n > 0 ? n : -1;
}

int Lwm2mJson_TokenEquals(const char *payload, const Lwm2mJsonToken *token, const char *text) {
    if (payload == nullptr || token == nullptr || text == nullptr) return 0;
    size_t len = strlen(text);
    return size_t(token->end - token->start) == len && memcmp(payload + token->start, text, len) == 0 ? 1 : 0;
}

int Lwm2mJson_CopyTokenString(const char *payload, const Lwm2mJsonToken *token, char *buffer, size_t size) {
    if (payload == nullptr || token == nullptr || buffer == nullptr) return -1;
    size_t len = size_t(token->end - token->start);
    if (len >= size) return -1;
    memcpy(buffer, payload + token->start, len);
    buffer[len] = '\0';
    return int(len);
}

namespace {

// The token's text with its escapes resolved: into `small` when it fits
// there, else into a heap block; NULL over the limit or without memory.
char *unescape(const char *payload, const Lwm2mJsonToken *token, size_t limit, char *small,
               size_t small_size) {
    if (payload == nullptr || token == nullptr) return nullptr;
    size_t len = size_t(token->end - token->start);
    if (len > 2 * limit) return nullptr;
    char *out = len < small_size ? small : static_cast<char *>(ovra_os_malloc(len + 1));
    if (out == nullptr) return nullptr;
    const char *s = payload + token->start;
    size_t o = 0;
    for (size_t k = 0; k < len; k++) {
        char ch = s[k];
        if (ch == '\\' && k + 1 < len) {
            ch = s[++k];
            switch (ch) {
                case 'n':
                    ch = '\n';
                    break;
                case 'r':
                    ch = '\r';
                    break;
                case 'b':
                    ch = '\b';
                    break;
                case 't':
                    ch = '\t';
                    break;
                case 'f':
                    ch = '\f';
                    break;
                default:
                    break;
            }
        }
        out[o++] = ch;
    }
    out[o] = '\0';
    if (o > limit) {
        if (out != small) ovra_os_free(out);
        return nullptr;
    }
    return out;
}

}  // namespace

char *Lwm2mJson_TokenToUnescapedString(const char *payload, const Lwm2mJsonToken *token, size_t limit) {
    return unescape(payload, token, limit, nullptr, 0);
}

int zavel_lwm2m_utils_find_chained_entry(const char *payload, const Lwm2mJsonToken *tokens, int object,
                                         const char *text) {
    if (payload == nullptr || tokens == nullptr || object < 0) return -1;
    for (int k = tokens[object].first_child; k >= 0; k = tokens[k].next_sibling)
        if (Lwm2mJson_TokenEquals(payload, &tokens[k], text)) return k;
    return -1;
}

namespace {

Lwm2mTreeNode *node_of(int kind, int id, const Lwm2mDefinitionRegistry *registry, int o, int r) {
    Lwm2mTreeNode *n = Lwm2mTreeNode_New(kind, id);
    if (n == nullptr) return nullptr;
    if (kind == Lwm2mTreeNodeType_Object || kind == Lwm2mTreeNodeType_ObjectInstance) {
        if (Lwm2mTreeNode_SetDefinition(n, Definition_LookupObjectDefinition(registry, o)) != 0)
            LWM2M_WARN("Failed to set definition Object %d", o);
    } else if (kind == Lwm2mTreeNodeType_Resource) {
        if (Lwm2mTreeNode_SetDefinition(n, Definition_LookupResourceDefinition(registry, o, r)) != 0)
            LWM2M_WARN("Failed to set definition Object %d Resource %d", o, r);
    }
    return n;
}

Lwm2mTreeNode *child(Lwm2mTreeNode *parent, int kind, int id, const Lwm2mDefinitionRegistry *registry, int o,
                     int r) {
    Lwm2mTreeNode *c = Lwm2mTreeNode_FindChild(parent, uint16_t(id));
    if (c != nullptr) return c;
    c = node_of(kind, id, registry, o, r);
    if (c != nullptr) Lwm2mTreeNode_AddChild(parent, c);
    return c;
}

// The value of one element into a resource-instance node; 0 or -1.
int convert(Lwm2mTreeNode *ri, int type, const char *key, int token_kind, const char *text,
            uint64_t base_time) {
    bool primitive = token_kind == JSMN_PRIMITIVE, string = token_kind == JSMN_STRING;
    switch (Definition_ScalarType(type)) {
        case ResourceTypeEnum_TypeString:
            if (strcmp(key, "sv") != 0 || !string) return -1;
            return Lwm2mTreeNode_SetValue(ri, reinterpret_cast<const uint8_t *>(text),
                                          uint16_t(strlen(text)));
        case ResourceTypeEnum_TypeInteger: {
            if (strcmp(key, "v") != 0 || !primitive) return -1;
            char *end = nullptr;
            errno = 0;
            long long x = strtoll(text, &end, 10);
            if (end == text || *end != '\0' || errno != 0) {
                // A fraction or an exponent: read as a number, cut toward zero.
                double d;
                if (sscanf(text, "%24lf", &d) != 1 ||
                    !(d > -9223372036854775808.0 && d < 9223372036854775808.0))
                    return -1;
                x = (long long)d;
            }
            int64_t v = x;
            return Lwm2mTreeNode_SetValue(ri, reinterpret_cast<uint8_t *>(&v), 8);
        }
        case ResourceTypeEnum_TypeFloat: {
            double d;
            if (strcmp(key, "v") != 0 || !primitive || sscanf(text, "%24lf", &d) != 1) return -1;
            return Lwm2mTreeNode_SetValue(ri, reinterpret_cast<uint8_t *>(&d), 8);
        }
        case ResourceTypeEnum_TypeBoolean: {
            if (strcmp(key, "bv") != 0 || !primitive) return -1;
            uint8_t b;
            if (strcmp(text, "true") == 0)
                b = 1;
            else if (strcmp(text, "false") == 0)
                b = 0;
            else
                return -1;
            return Lwm2mTreeNode_SetValue(ri, &b, 1);
        }
        case ResourceTypeEnum_TypeOpaque: {
            if (strcmp(key, "sv") != 0 || !string) return -1;
            size_t len = strlen(text);
            size_t size = len * 3 / 4 + 1;
            auto *bytes = static_cast<uint8_t *>(ovra_os_malloc(size));
            if (bytes == nullptr) return -2;
            int n = lwm2m_base64_decode(text, len, bytes, size);
            int rc = n < 0 || n > 0xFFFF ? -1 : Lwm2mTreeNode_SetValue(ri, bytes, uint16_t(n));
            ovra_os_free(bytes);
            return rc;
        }
        case ResourceTypeEnum_TypeTime: {
            unsigned long long t;
            if (strcmp(key, "v") != 0 || !primitive || sscanf(text, "%24llu", &t) != 1) return -1;
            int64_t v = int64_t(t - base_time);
            return Lwm2mTreeNode_SetValue(ri, reinterpret_cast<uint8_t *>(&v), 8);
        }
        case ResourceTypeEnum_TypeObjectLink: {
            uint16_t link[2];
            if (strcmp(key, "ov") != 0 || !string || sscanf(text, "%5hu:%5hu", &link[0], &link[1]) != 2)
                return -1;
            return Lwm2mTreeNode_SetValue(ri, reinterpret_cast<uint8_t *>(link), 4);
        }
        default:
            return -1;
    }
}

// The ids of "/%5d/%5d/%5d/%5d" (as sscanf reads them, without its cost per
// element): the number read.
int scan_path(const char *p, int id[4]) {
    int found = 0;
    while (found < 4 && *p == '/') {
        p++;
        while (*p == ' ' || (*p >= '\t' && *p <= '\r')) p++;
        int width = 5, sign = 1, value = 0, digits = 0;
        if (*p == '-' || *p == '+') {
            sign = *p == '-' ? -1 : 1;
            p++;
            width--;
        }
        while (width > 0 && *p >= '0' && *p <= '9') {
            value = value * 10 + (*p++ - '0');
            width--;
            digits++;
        }
        if (digits == 0) break;
        id[found++] = sign * value;
    }
    return found;
}

}  // namespace

int Lwm2mJson_Deserialise(Lwm2mTreeNode **out, const Lwm2mDefinitionRegistry *registry, int o, int i, int r,
                          const uint8_t *payload_bytes, int length) {
    if (out == nullptr || *out != nullptr || payload_bytes == nullptr || length < 0) {
        LWM2M_ERROR("Invalid arguments");
        return -1;
    }
    const char *payload = reinterpret_cast<const char *>(payload_bytes);
    auto *t = static_cast<Lwm2mJsonToken *>(ovra_os_malloc(sizeof(Lwm2mJsonToken) * LWM2M_JSON_MAX_TOKENS));
    if (t == nullptr) {
        LWM2M_ERROR("Heap error");
        return -1;
    }
    int rc = -1;
    int stored = 0;
    char base_name[LWM2M_JSON_MAX_NAME] = "";
    uint64_t base_time = 0;
    int count = Lwm2mJson_Tokenize(payload, size_t(length), t, LWM2M_JSON_MAX_TOKENS);
    int bn, bt, e;
    size_t base_len;
    if (count < 0) {
        LWM2M_ERROR("ERROR: deserialising JSON, malformed!");
        goto done;
    }
    if (t[0].kind != JSMN_OBJECT) goto done;
    bn = zavel_lwm2m_utils_find_chained_entry(payload, t, 0, "bn");
    if (bn >= 0) {
        int v = t[bn].first_child;
        if (v < 0 || t[v].kind != JSMN_STRING ||
            Lwm2mJson_CopyTokenString(payload, &t[v], base_name, sizeof base_name) < 0)
            goto done;
    }
    if (o < 0)
        *out = node_of(Lwm2mTreeNodeType_Root, -1, registry, o, r);
    else if (i < 0)
        *out = node_of(Lwm2mTreeNodeType_Object, o, registry, o, r);
    else if (r < 0)
        *out = node_of(Lwm2mTreeNodeType_ObjectInstance, i, registry, o, r);
    else
        *out = node_of(Lwm2mTreeNodeType_Resource, r, registry, o, r);
    if (*out == nullptr) goto done;
    bt = zavel_lwm2m_utils_find_chained_entry(payload, t, 0, "bt");
    if (bt >= 0) {
        int v = t[bt].first_child;
        char text[LWM2M_JSON_MAX_NAME];
        unsigned long long value;
        if (v < 0 || t[v].kind != JSMN_PRIMITIVE ||
            Lwm2mJson_CopyTokenString(payload, &t[v], text, sizeof text) < 0 ||
            sscanf(text, "%24llu", &value) != 1)
            goto done;
        base_time = value;
    }
    base_len = strlen(base_name);
    e = zavel_lwm2m_utils_find_chained_entry(payload, t, 0, "e");
    if (e < 0 || t[e].first_child < 0 || t[t[e].first_child].kind != JSMN_ARRAY ||
        t[t[e].first_child].size < 1)
        goto done;
    for (int el = t[t[e].first_child].first_child; el >= 0; el = t[el].next_sibling) {
        if (t[el].kind != JSMN_OBJECT) goto done;
        int key = t[el].first_child;
        if (key < 0 || t[key].kind != JSMN_STRING) goto done;
        char name[LWM2M_JSON_MAX_NAME] = "";
        if (Lwm2mJson_TokenEquals(payload, &t[key], "n")) {
            int v = t[key].first_child;
            if (v < 0 || t[v].kind != JSMN_STRING ||
                Lwm2mJson_CopyTokenString(payload, &t[v], name, sizeof name) < 0)
                goto done;
            key = t[key].next_sibling;
            if (key < 0 || t[key].kind != JSMN_STRING) goto done;
        }
        char path[2 * LWM2M_JSON_MAX_NAME];
        size_t name_len = strlen(name);
        memcpy(path, base_name, base_len);
        memcpy(path + base_len, name, name_len + 1);
        int id[4] = {-1, -1, -1, -1};
        int found = scan_path(path, id);
        if (found < 3) {
            LWM2M_ERROR("Resource /%d/%d/%d is not valid", id[0], id[1], id[2]);
            goto done;
        }
        if (found < 4) id[3] = 0;
        Lwm2mTreeNode *res = nullptr;
        switch ((*out)->kind) {
            case Lwm2mTreeNodeType_Root: {
                Lwm2mTreeNode *on = child(*out, Lwm2mTreeNodeType_Object, id[0], registry, id[0], -1);
                Lwm2mTreeNode *in =
                    on ? child(on, Lwm2mTreeNodeType_ObjectInstance, id[1], registry, id[0], -1) : nullptr;
                res = in ? child(in, Lwm2mTreeNodeType_Resource, id[2], registry, id[0], id[2]) : nullptr;
                break;
            }
            case Lwm2mTreeNodeType_Object:
                if (id[0] != o) {
                    LWM2M_WARN("Resource %s is outside the scope of the operation on /%d", path, o);
                    continue;
                }
                if (Lwm2mTreeNode *in = child(*out, Lwm2mTreeNodeType_ObjectInstance, id[1], registry, o, -1))
                    res = child(in, Lwm2mTreeNodeType_Resource, id[2], registry, o, id[2]);
                break;
            case Lwm2mTreeNodeType_ObjectInstance:
                if (id[0] != o || id[1] != i) {
                    LWM2M_WARN("Resource %s is outside the scope of the operation on /%d/%d", path, o, i);
                    continue;
                }
                res = child(*out, Lwm2mTreeNodeType_Resource, id[2], registry, o, id[2]);
                break;
            default:
                if (id[0] != o || id[1] != i || id[2] != r) {
                    LWM2M_WARN("Resource %s is outside the scope of the operation on /%d/%d/%d", path, o, i,
                               r);
                    continue;
                }
                res = *out;
        }
        if (res == nullptr) goto done;
        char value_key[4];
        if (Lwm2mJson_CopyTokenString(payload, &t[key], value_key, sizeof value_key) < 0) goto done;
        if (strcmp(value_key, "sv") != 0 && strcmp(value_key, "v") != 0 && strcmp(value_key, "bv") != 0 &&
            strcmp(value_key, "ov") != 0)
            goto done;
        int v = t[key].first_child;
        if (v < 0 || (t[v].kind != JSMN_STRING && t[v].kind != JSMN_PRIMITIVE)) goto done;
        char small[64];
        char *text = unescape(payload, &t[v], size_t(length), small, sizeof small);
        if (text == nullptr) goto done;
        Lwm2mTreeNode *ri = Lwm2mTreeNode_New(Lwm2mTreeNodeType_ResourceInstance, id[3]);
        int converted = ri ? convert(ri, Definition_GetResourceType(registry, id[0], id[2]), value_key,
                                     t[v].kind, text, base_time)
                           : -1;
        if (text != small) ovra_os_free(text);
        if (converted != 0) {
            if (converted != -2)
                LWM2M_ERROR("Deserialization error for resource instance /%d/%d/%d-%d", id[0], id[1], id[2],
                            id[3]);
            Lwm2mTreeNode_Delete(ri);
            goto done;
        }
        Lwm2mTreeNode_AddChild(res, ri);
        stored++;
    }
    rc = stored > 0 ? 0 : -1;
done:
    ovra_os_free(t);
    return rc;
}

int Lwm2mJson_DeserialiseObject(serdesContext **, Lwm2mTreeNode **out,
                                const Lwm2mDefinitionRegistry *registry, int o, const uint8_t *payload,
                                int length) {
    return Lwm2mJson_Deserialise(out, registry, o, -1, -1, payload, length);
}

int Lwm2mJson_DeserialiseObjectInstance(serdesContext **, Lwm2mTreeNode **out,
                                        const Lwm2mDefinitionRegistry *registry, int o, int i,
                                        const uint8_t *payload, int length) {
    return Lwm2mJson_Deserialise(out, registry, o, i, -1, payload, length);
}

int Lwm2mJson_DeserialiseResource(serdesContext **, Lwm2mTreeNode **out,
                                  const Lwm2mDefinitionRegistry *registry, int o, int i, int r,
                                  const uint8_t *payload, int length) {
    return Lwm2mJson_Deserialise(out, registry, o, i, r, payload, length);
}
