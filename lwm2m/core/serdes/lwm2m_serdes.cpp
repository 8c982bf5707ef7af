#include "lwm2m/core/serdes/lwm2m_serdes.h"

#include "lwm2m/core/agent_services.h"
#include "lwm2m/core/model/lwm2m_core_context.h"
#include "lwm2m/core/serdes/lwm2m_json.h"
#include "lwm2m/core/serdes/lwm2m_plaintext.h"
#include "lwm2m/core/serdes/lwm2m_tlv.h"
#include "ovra/ovra_os.h"

namespace {

// Every serializer takes the address of the caller's context handle, so
// that one may create a context for the length of a call.
struct Serialiser {
    int (*object)(serdesContext **, Lwm2mTreeNode *, int, uint8_t *, int);
    int (*instance)(serdesContext **, Lwm2mTreeNode *, int, int, uint8_t *, int);
    int (*resource)(serdesContext **, Lwm2mTreeNode *, int, int, int, uint8_t *, int);
    int (*de_object)(serdesContext **, Lwm2mTreeNode **, const Lwm2mDefinitionRegistry *, int,
                     const uint8_t *, int);
    int (*de_instance)(serdesContext **, Lwm2mTreeNode **, const Lwm2mDefinitionRegistry *, int, int,
                       const uint8_t *, int);
    int (*de_resource)(serdesContext **, Lwm2mTreeNode **, const Lwm2mDefinitionRegistry *, int, int, int,
                       const uint8_t *, int);
};

const Serialiser kTlv = {
    [](serdesContext **c, Lwm2mTreeNode *n, int o, uint8_t *b, int l) {
        return Lwm2mTlv_SerialiseObject(c, n, o, b, l);
    },
    [](serdesContext **c, Lwm2mTreeNode *n, int o, int i, uint8_t *b, int l) {
        return Lwm2mTlv_SerialiseObjectInstance(c, n, o, i, b, l);
    },
    [](serdesContext **c, Lwm2mTreeNode *n, int o, int i, int r, uint8_t *b, int l) {
        return Lwm2mTlv_SerialiseResource(c, n, o, i, r, b, l);
    },
    [](serdesContext **c, Lwm2mTreeNode **n, const Lwm2mDefinitionRegistry *g, int o, const uint8_t *p,
       int l) { return Lwm2mTlv_DeserialiseObject(c, n, g, o, p, l); },
    [](serdesContext **c, Lwm2mTreeNode **n, const Lwm2mDefinitionRegistry *g, int o, int i, const uint8_t *p,
       int l) { return Lwm2mTlv_DeserialiseObjectInstance(c, n, g, o, i, p, l); },
    [](serdesContext **c, Lwm2mTreeNode **n, const Lwm2mDefinitionRegistry *g, int o, int i, int r,
       const uint8_t *p, int l) { return Lwm2mTlv_DeserialiseResource(c, n, g, o, i, r, p, l); },
};

const Serialiser kJson = {
    Lwm2mJson_SerialiseObject,   Lwm2mJson_SerialiseObjectInstance,   Lwm2mJson_SerialiseResource,
    Lwm2mJson_DeserialiseObject, Lwm2mJson_DeserialiseObjectInstance, Lwm2mJson_DeserialiseResource,
};

const Serialiser kPlainText = {nullptr, nullptr, Lwm2mPlainText_SerialiseResource,
                               nullptr, nullptr, Lwm2mPlainText_DeserialiseResource};
const Serialiser kOpaque = {nullptr, nullptr, Lwm2mOpaque_SerialiseResource,
                            nullptr, nullptr, Lwm2mOpaque_DeserialiseResource};

struct Row {
    int16_t content_type;
    const Serialiser *serialiser;
};
constexpr Row kTable[] = {
    {1543, &kJson}, {11542, &kTlv},      {11543, &kJson}, {1542, &kTlv},    {0, &kPlainText},
    {42, &kOpaque}, {1541, &kPlainText}, {50, &kJson},    {1544, &kOpaque},
};

const Serialiser *lookup(int content_type) {
    for (const Row &r : kTable)
        if (r.content_type == content_type) return r.serialiser;
    return nullptr;
}

}  // namespace

int Lwm2mSerdes_CreateContext(serdesContext **out) {
    if (out == nullptr) return -1;
    *out = static_cast<serdesContext *>(ovra_os_calloc(sizeof(serdesContext)));
    return *out ? 0 : -1;
}

int Lwm2mSerdes_FreeContext(serdesContext *context) {
    if (context == nullptr) return -1;
    ovra_os_free(context);
    return 0;
}

uint64_t Lwm2mSerdes_GetBaseTime(serdesContext *c) {
    return c ? c->base_time : 0;
}
int Lwm2mSerdes_SetBaseTime(serdesContext *c, uint64_t ms) {
    if (c == nullptr) return -1;
    c->base_time = ms;
    return 0;
}
int Lwm2mSerdes_GetLineFeeds(serdesContext *c) {
    return c ? c->line_feeds : 0;
}
int Lwm2mSerdes_SetLineFeeds(serdesContext *c, int on) {
    if (c == nullptr) return -1;
    c->line_feeds = on ? 1 : 0;
    return 0;
}
void *Lwm2mSerdes_GetWriterState(serdesContext *c) {
    return c ? c->writer_state : nullptr;
}
int Lwm2mSerdes_SetWriterState(serdesContext *c, void *state) {
    if (c == nullptr) return -1;
    c->writer_state = state;
    return 0;
}

int Lwm2mSerdes_IsKnownContentType(int content_type) {
    return lookup(content_type) != nullptr;
}

int Lwm2mSerdes_SerialiseObject(serdesContext *context, int content_type, Lwm2mTreeNode *node, int o,
                                uint8_t *buffer, int length) {
    const Serialiser *s = lookup(content_type);
    if (s == nullptr || s->object == nullptr) {
        LWM2M_ERROR("Object Serialiser not found for type %d", content_type);
        return -5;
    }
    return s->object(&context, node, o, buffer, length);
}

int Lwm2mSerdes_SerialiseObjectInstance(serdesContext *context, int content_type, Lwm2mTreeNode *node, int o,
                                        int i, uint8_t *buffer, int length) {
    const Serialiser *s = lookup(content_type);
    if (s == nullptr || s->instance == nullptr) {
        LWM2M_ERROR("ObjectInstance Serialiser not found for type %d", content_type);
        return -5;
    }
    return s->instance(&context, node, o, i, buffer, length);
}

int Lwm2mSerdes_SerialiseResource(serdesContext *context, int content_type, Lwm2mTreeNode *node, int o, int i,
                                  int r, uint8_t *buffer, int length) {
    const Serialiser *s = lookup(content_type);
    if (s == nullptr || s->resource == nullptr) {
        LWM2M_ERROR("Resource Serialiser not found for type %d", content_type);
        return -5;
    }
    return s->resource(&context, node, o, i, r, buffer, length);
}

int Lwm2mSerdes_DeserialiseObject(serdesContext *context, int content_type, Lwm2mTreeNode **out,
                                  const Lwm2mDefinitionRegistry *registry, int o, const uint8_t *payload,
                                  int length) {
    const Serialiser *s = lookup(content_type);
    if (s == nullptr || s->de_object == nullptr) {
        LWM2M_ERROR("Deserialiser not found for type %d", content_type);
        return -1;
    }
    return s->de_object(&context, out, registry, o, payload, length);
}

int Lwm2mSerdes_DeserialiseObjectInstance(serdesContext *context, int content_type, Lwm2mTreeNode **out,
                                          const Lwm2mDefinitionRegistry *registry, int o, int i,
                                          const uint8_t *payload, int length) {
    const Serialiser *s = lookup(content_type);
    if (s == nullptr || s->de_instance == nullptr) {
        LWM2M_ERROR("Deserialiser not found for type %d", content_type);
        return -1;
    }
    return s->de_instance(&context, out, registry, o, i, payload, length);
}

int Lwm2mSerdes_DeserialiseResource(serdesContext *context, int content_type, Lwm2mTreeNode **out,
                                    const Lwm2mDefinitionRegistry *registry, int o, int i, int r,
                                    const uint8_t *payload, int length) {
    const Serialiser *s = lookup(content_type);
    if (s == nullptr || s->de_resource == nullptr) {
        LWM2M_ERROR("Deserialiser not found for type %d", content_type);
        return -1;
    }
    return s->de_resource(&context, out, registry, o, i, r, payload, length);
}

int Lwm2mCore_GetDefaultContentType(void) {
    Lwm2mContentTypes *t = lwm2m_agent_services()->content_types();
    return t ? t->configured : 0;
}

int Lwm2mCore_GetFallbackContentType(void) {
    Lwm2mContentTypes *t = lwm2m_agent_services()->content_types();
    return t ? t->builtin : int(ContentType_Tlv);
}

void Lwm2mCore_ConfigureDefaultContentType(int content_type) {
    Lwm2mContentTypes *t = lwm2m_agent_services()->content_types();
    if (t == nullptr) return;
    if (Lwm2mSerdes_IsKnownContentType(content_type)) {
        t->configured = uint16_t(content_type);
        LWM2M_ERROR("Set default content type to %d \n", content_type);
    } else {
        t->configured = t->builtin;
        LWM2M_ERROR("Invalid default content type\n");
    }
}

namespace {
int serialise_level(Lwm2mTreeNode *tree, int content_type, const int *path, int level, uint8_t *buffer,
                    int size, serdesContext *context) {
    switch (level) {
        case 1:
            return Lwm2mSerdes_SerialiseObject(context, content_type, tree, path[0], buffer, size);
        case 2:
            return Lwm2mSerdes_SerialiseObjectInstance(context, content_type, tree, path[0], path[1], buffer,
                                                       size);
        case 3:
            return Lwm2mSerdes_SerialiseResource(context, content_type, tree, path[0], path[1], path[2],
                                                 buffer, size);
        default:
            LWM2M_ERROR("Invalid OIR, length %d", level);
            return -1;
    }
}
bool retry(int rc) {
    return rc == -2 || rc == -5;
}
}  // namespace

int Lwm2mCore_Serialise(Lwm2mTreeNode *tree, int content_type, const int *path, int level,
                        int16_t *content_type_out, uint8_t *buffer, int size, serdesContext *context) {
    if (path == nullptr || content_type_out == nullptr) {
        LWM2M_ERROR("Invalid arguments");
        return -1;
    }
    int def = Lwm2mCore_GetDefaultContentType();
    int fallback = Lwm2mCore_GetFallbackContentType();
    if (!Lwm2mSerdes_IsKnownContentType(content_type)) content_type = def;
    int rc = serialise_level(tree, content_type, path, level, buffer, size, context);
    if (rc >= 0) {
        *content_type_out = int16_t(content_type);
        return rc;
    }
    int next = content_type != def ? def : fallback;
    if (!retry(rc)) {
        *content_type_out = int16_t(next);
        return rc;
    }
    *content_type_out = int16_t(next);
    rc = serialise_level(tree, next, path, level, buffer, size, context);
    if (rc < 0 && retry(rc) && next != fallback) {
        *content_type_out = int16_t(fallback);
        rc = serialise_level(tree, fallback, path, level, buffer, size, context);
    }
    return rc;
}

int Lwm2mCore_Deserialise(Lwm2mTreeNode **out, int content_type, Lwm2mCoreContext *core, const int *path,
                          int level, const uint8_t *payload, int length) {
    if (core == nullptr || path == nullptr) {
        LWM2M_ERROR("Invalid arguments");
        return -2;
    }
    if (!Lwm2mSerdes_IsKnownContentType(content_type)) return -2;
    serdesContext *context = nullptr;
    if (Lwm2mSerdes_CreateContext(&context) != 0) LWM2M_WARN("Failed to init serdesContext");
    int rc;
    switch (level) {
        case 1:
            rc = Lwm2mSerdes_DeserialiseObject(context, content_type, out, core->definitions, path[0],
                                               payload, length);
            break;
        case 2:
            rc = Lwm2mSerdes_DeserialiseObjectInstance(context, content_type, out, core->definitions, path[0],
                                                       path[1], payload, length);
            break;
        case 3:
            rc = Lwm2mSerdes_DeserialiseResource(context, content_type, out, core->definitions, path[0],
                                                 path[1], path[2], payload, length);
            break;
        default:
            rc = -1;
    }
    if (context != nullptr && Lwm2mSerdes_FreeContext(context) != 0)
        LWM2M_WARN("Failed to deinit serdesContext");
    return rc;
}
