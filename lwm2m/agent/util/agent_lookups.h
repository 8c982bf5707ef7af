#pragma once

// The agent's look-ups in the core's records: request records by their two
// key words, the core's name table, children and attributes of a parsed XML
// node, and the 33-byte text the core keeps in the agent's shared data. The
// JSON token look-up is the core's (lwm2m/core/serdes/lwm2m_json.h).
//
// Owner: lwm2m/agent/util. Callers: the LwM2M agent, the core (through its
// services table).

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <utility>

#include "lwm2m/core/xml/xml_reader.h"

// Index of the first of count records (record_size bytes each, at most 255)
// whose first two 32-bit words are first and second; -1 for none.
int zavel_lwm2m_utils_find_record(const void *records, size_t record_size, int count, uint32_t first,
                                  uint32_t second);
// Value of the first name-table entry whose name matches over len and whose
// id is id; 0 for none, no name, len <= 0 or id < 0.
uintptr_t zavel_lwm2m_init_find_named_entry(const char *name, int len, int id);

using zavel_lwm2m_xml_attribute = std::pair<std::string, std::string>;
// 1 and *entry (which must be NULL) for the attribute called name; 0 none;
// -1 for bad arguments.
int zavel_lwm2m_utils_find_item(const XmlDocument *doc, int node, const char *name,
                                const zavel_lwm2m_xml_attribute **entry);
// 1 and *child (which must be -1) for the n-th child (from 0) with the tag;
// 0 none; -1 for bad arguments.
int zavel_lwm2m_utils_find_named_item(const XmlDocument *doc, int node, const char *tag, int n, int *child);
// 1 with a heap array (ovra_os_free; *children must be NULL) of every child
// with the tag and its count (no array for 0); -1 for bad arguments, 0 when
// no memory.
int zavel_lwm2m_utils_find_item_by_name(const XmlDocument *doc, int node, const char *tag, int **children,
                                        int *count);

#define ZAVEL_LWM2M_SHARED_TEXT_SIZE 33
// The core's text: stored (at most 33 characters) and copied into a cleared
// 33-byte buffer.
void zavel_lwm2m_utils_set_shared_text(const char *text);
void zavel_lwm2m_utils_copy_shared_text(char *buffer);
