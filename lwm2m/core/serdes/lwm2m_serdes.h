#pragma once

// Serializer dispatch: picks the serializer of a CoAP content format (TLV,
// JSON, plain text, opaque) and calls it; the serializer context that travels
// with every call; the core's serialise and deserialise entries with the
// default and fallback content types.

#include <stdint.h>

struct Lwm2mTreeNode;
struct Lwm2mDefinitionRegistry;
struct Lwm2mCoreContext;

enum Lwm2mContentType : int16_t {
    ContentType_None = -1,
    ContentType_PlainText = 0,
    ContentType_LinkFormat = 40,
    ContentType_Opaque = 42,
    ContentType_SenmlJson = 50,
    ContentType_PlainTextOld = 1541,
    ContentType_TlvOld = 1542,
    ContentType_JsonOld = 1543,
    ContentType_OpaqueOld = 1544,
    ContentType_Tlv = 11542,
    ContentType_Json = 11543,
};

struct serdesContext {
    uint64_t base_time;
    uint8_t line_feeds;
    void *writer_state;
};

int Lwm2mSerdes_CreateContext(serdesContext **out);
int Lwm2mSerdes_FreeContext(serdesContext *context);
uint64_t Lwm2mSerdes_GetBaseTime(serdesContext *context);
int Lwm2mSerdes_SetBaseTime(serdesContext *context, uint64_t ms);
int Lwm2mSerdes_GetLineFeeds(serdesContext *context);
int Lwm2mSerdes_SetLineFeeds(serdesContext *context, int on);
void *Lwm2mSerdes_GetWriterState(serdesContext *context);
int Lwm2mSerdes_SetWriterState(serdesContext *context, void *state);

// 1 when the dispatch table holds the content format.
int Lwm2mSerdes_IsKnownContentType(int content_type);

int Lwm2mSerdes_SerialiseObject(serdesContext *context, int content_type, Lwm2mTreeNode *node, int o,
                                uint8_t *buffer, int length);
int Lwm2mSerdes_SerialiseObjectInstance(serdesContext *context, int content_type, Lwm2mTreeNode *node, int o,
                                        int i, uint8_t *buffer, int length);
int Lwm2mSerdes_SerialiseResource(serdesContext *context, int content_type, Lwm2mTreeNode *node, int o, int i,
                                  int r, uint8_t *buffer, int length);
int Lwm2mSerdes_DeserialiseObject(serdesContext *context, int content_type, Lwm2mTreeNode **out,
                                  const Lwm2mDefinitionRegistry *registry, int o, const uint8_t *payload,
                                  int length);
int Lwm2mSerdes_DeserialiseObjectInstance(serdesContext *context, int content_type, Lwm2mTreeNode **out,
                                          const Lwm2mDefinitionRegistry *registry, int o, int i,
                                          const uint8_t *payload, int length);
int Lwm2mSerdes_DeserialiseResource(serdesContext *context, int content_type, Lwm2mTreeNode **out,
                                    const Lwm2mDefinitionRegistry *registry, int o, int i, int r,
                                    const uint8_t *payload, int length);

// The default content type of the calling task's client (0 when none) and
// its built-in fallback (11542 when none); configure stores a known one.
int Lwm2mCore_GetDefaultContentType(void);
int Lwm2mCore_GetFallbackContentType(void);
void Lwm2mCore_ConfigureDefaultContentType(int content_type);

// path: {object, instance, resource}; level 1 object, 2 instance, 3 resource.
int Lwm2mCore_Serialise(Lwm2mTreeNode *tree, int content_type, const int *path, int level,
                        int16_t *content_type_out, uint8_t *buffer, int size, serdesContext *context);
int Lwm2mCore_Deserialise(Lwm2mTreeNode **out, int content_type, Lwm2mCoreContext *core, const int *path,
                          int level, const uint8_t *payload, int length);
