#pragma once

// The single-resource formats: plain text (0, 1541) and opaque (42, 1544).

#include <stdint.h>

struct Lwm2mTreeNode;
struct Lwm2mDefinitionRegistry;
struct ResourceDefinition;
struct serdesContext;

int Lwm2mPlainText_SerialiseResource(serdesContext **context, Lwm2mTreeNode *node, int o, int i, int r,
                                     uint8_t *buffer, int length);
int Lwm2mPlainText_DeserialiseResource(serdesContext **context, Lwm2mTreeNode **out,
                                       const Lwm2mDefinitionRegistry *registry, int o, int i, int r,
                                       const uint8_t *payload, int length);
int Lwm2mPlainText_SerialiseValue(Lwm2mTreeNode *node, const ResourceDefinition *definition, int o, int i,
                                  int r, int ri, uint8_t *buffer, int length);
int Lwm2mOpaque_SerialiseResource(serdesContext **context, Lwm2mTreeNode *node, int o, int i, int r,
                                  uint8_t *buffer, int length);
int Lwm2mOpaque_DeserialiseResource(serdesContext **context, Lwm2mTreeNode **out,
                                    const Lwm2mDefinitionRegistry *registry, int o, int i, int r,
                                    const uint8_t *payload, int length);
