#pragma once

// LwM2M JSON content format (1543, 11543, 50): a base name, an optional base
// time and an array of elements, written from value trees and read back with
// the jsmn tokenizer (at most 512 tokens a payload; names and base names
// under 256 bytes).

#include <stddef.h>
#include <stdint.h>

struct Lwm2mTreeNode;
struct Lwm2mDefinitionRegistry;
struct serdesContext;

#define LWM2M_JSON_MAX_TOKENS 512
#define LWM2M_JSON_MAX_NAME 256

// A token with the links the reader walks: kind 1 object, 2 array, 3 string,
// 4 primitive; in an object the children are the keys and a key's single
// child is its value.
struct Lwm2mJsonToken {
    int kind;
    int start, end;
    int size;
    int first_child;
    int next_sibling;
};

int Lwm2mJson_SerialiseObject(serdesContext **context, Lwm2mTreeNode *node, int o, uint8_t *buffer,
                              int length);
int Lwm2mJson_SerialiseObjectInstance(serdesContext **context, Lwm2mTreeNode *node, int o, int i,
                                      uint8_t *buffer, int length);
int Lwm2mJson_SerialiseResource(serdesContext **context, Lwm2mTreeNode *node, int o, int i, int r,
                                uint8_t *buffer, int length);
int Lwm2mJson_DeserialiseObject(serdesContext **context, Lwm2mTreeNode **out,
                                const Lwm2mDefinitionRegistry *registry, int o, const uint8_t *payload,
                                int length);
int Lwm2mJson_DeserialiseObjectInstance(serdesContext **context, Lwm2mTreeNode **out,
                                        const Lwm2mDefinitionRegistry *registry, int o, int i,
                                        const uint8_t *payload, int length);
int Lwm2mJson_DeserialiseResource(serdesContext **context, Lwm2mTreeNode **out,
                                  const Lwm2mDefinitionRegistry *registry, int o, int i, int r,
                                  const uint8_t *payload, int length);
// The reader; -1 for the levels the call does not name. *out must be NULL.
int Lwm2mJson_Deserialise(Lwm2mTreeNode **out, const Lwm2mDefinitionRegistry *registry, int o, int i, int r,
                          const uint8_t *payload, int length);

// Tokenizes into tokens (first-child and next-sibling links set); the token
// count, or -1 for a malformed text or more than `capacity` tokens.
int Lwm2mJson_Tokenize(const char *text, size_t length, Lwm2mJsonToken *tokens, int capacity);
int Lwm2mJson_TokenEquals(const char *payload, const Lwm2mJsonToken *token, const char *text);
int Lwm2mJson_CopyTokenString(const char *payload, const Lwm2mJsonToken *token, char *buffer, size_t size);
char *Lwm2mJson_TokenToUnescapedString(const char *payload, const Lwm2mJsonToken *token, size_t limit);
// The index of the first key of an object token equal to text, or -1.
int zavel_lwm2m_utils_find_chained_entry(const char *payload, const Lwm2mJsonToken *tokens, int object,
                                         const char *text);

// Clears trailing zeros of a "%f" text up to `last`, keeping one digit after
// the point: 1 done, -1 for an empty text, a short one, or one without ".".
int trimFloatStr(char *text, int last);
