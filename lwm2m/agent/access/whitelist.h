#pragma once

// The white list: which resources applications and the #LWM2M commands may
// reach, per agent (0..4) and for all agents at once (5), each item with an
// optional custom value that stands in for an object handler's. Items live
// as long as the firmware runs; a record's directory ("<carrier>/custom/",
// "custom/" for all agents, below "lwm2m/" when the root prefix is on)
// holds "white_listed" (one "o_i_r_ri" line per item) and the value files
// "o_i_r_ri" (custom) and "def_o_i_r_ri" (default).
//
// Owner: lwm2m/agent/access. Callers: the object modules, the agent start,
// the agent loop, the request dispatcher, the #LWM2M commands.

#include <stdint.h>

#include "lwm2m/agent/access/uri_rules.h"
#include "lwm2m/agent/util/generic_data.h"
#include "lwm2m/core/model/lwm2m_list.h"

#define ZAVEL_LWM2M_ALL_AGENTS 5
#define ZAVEL_LWM2M_WL_DIR_SIZE 32

struct StaticClient;
struct zavel_lwm2m_whitelist_agent;

struct zavel_lwm2m_whitelist_item {
    Lwm2mList link;
    Lwm2mPath path;
    int32_t type;  // 0 until known; the core's resource types
    zavel_lwm2m_generic_data value;
    zavel_lwm2m_whitelist_agent *agent;
};

// The item of the agent (any id of 5 or more: all agents) for the path; a
// searched resource instance of 0xFFFF matches any. With create, a missing
// item is made and its line added to "white_listed". A non-zero type is
// given to an item without one.
zavel_lwm2m_whitelist_item *zavel_lwm2m_utils_whitelist_find(uint32_t agent, const Lwm2mPath *path,
                                                             int32_t type, int create);
// find without create for the agent, then for all agents.
zavel_lwm2m_whitelist_item *zavel_lwm2m_utils_whitelist_lookup(uint32_t agent, const Lwm2mPath *path);
// 0 listed (for the agent or all agents), 6 not.
int zavel_lwm2m_utils_whitelist_is_listed(uint32_t agent, const Lwm2mPath *path);
// 0 added; 7 already listed; 1 NULL path or no item; else the store's
// result. A new item whose value files hold a value keeps that one.
int zavel_lwm2m_utils_whitelist_add(uint32_t agent, const Lwm2mPath *path,
                                    const zavel_lwm2m_generic_data *value, int32_t type);
// The object modules' form: the type from the client's definition; 0 or 7
// count in *counter (when given).
int zavel_lwm2m_utils_whitelist_add_resource(StaticClient *client, uint32_t agent, uint16_t object,
                                             uint16_t instance, uint16_t resource, uint16_t resource_instance,
                                             uint32_t *counter, const void *value, uint32_t size);
// 0 when the path's line is in dir's "white_listed" afterwards, -1 otherwise.
// The file is rewritten whole, so a failed append keeps the old lines.
int zavel_lwm2m_utils_whitelist_file_append(const char *dir, const Lwm2mPath *path);
// The custom value file, else the default one, into the item: 0 or -1.
int zavel_lwm2m_utils_whitelist_load_value(zavel_lwm2m_whitelist_item *item);
// File modes of set_value.
enum { ZAVEL_WL_FILE_NONE = 0, ZAVEL_WL_FILE_DELETE = 1, ZAVEL_WL_FILE_WRITE = 2 };
// 0 stored; 6 NULL item; 2 the type refuses the value; 3 not stored; 5 no
// directory. An item without type takes nothing and answers 0.
int zavel_lwm2m_utils_whitelist_set_value(zavel_lwm2m_whitelist_item *item,
                                          const zavel_lwm2m_generic_data *value, int file_mode);
// 0 when a type can hold the value (size and, for booleans, 0 or 1).
int zavel_lwm2m_utils_whitelist_value_fits(int32_t type, const uint8_t *bytes, uint32_t size);

// Custom values of the item for all agents, else agent 0's. get copies the
// value out under the lock into a heap block the caller frees with
// ovra_os_free (*data NULL for an empty value): 0; -3 NULL path or no item;
// -2 NULL outputs; -102 no memory. set: 0, -5 NULL path, -1 otherwise (the
// value file is written; observers of an all-agents item hear of it).
int zavel_lwm2m_get_custom(const Lwm2mPath *path, uint8_t **data, uint32_t *size);
int zavel_lwm2m_set_custom(const Lwm2mPath *path, const void *data, uint32_t size);
// On the agent's own task (its loop): the observers of the all-agents custom
// values that changed since the last call are marked on its client's core.
void zavel_lwm2m_utils_whitelist_deliver_changes(uint32_t agent, StaticClient *client);
