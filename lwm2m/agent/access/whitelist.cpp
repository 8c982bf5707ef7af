// The white-list store and the custom values. One lock guards the store's
// lists (lookups from every agent task, the object modules and the commands);
// the custom-value calls take their own lock first, so a value is stored and
// read back whole, and always in that order. A changed all-agents value waits
// in a list per agent until that agent's loop marks its observers: the core
// is never touched from another task.

#include "lwm2m/agent/access/whitelist.h"

#include <stdio.h>
#include <string.h>

#include <array>
#include <mutex>
#include <string>
#include <vector>

#include "lwm2m/agent/config/carrier_config.h"
#include "lwm2m/agent/context/task_context.h"
#include "lwm2m/agent/info/device_info.h"
#include "lwm2m/agent/util/agent_files.h"
#include "lwm2m/agent/util/lwm2m_log.h"
#include "ovra/ovra_trace.h"
#include "lwm2m/core/client/lwm2m_observation.h"
#include "lwm2m/core/client/lwm2m_static_client.h"
#include "ovra/ovra_os.h"

struct zavel_lwm2m_whitelist_agent {
    Lwm2mList link;
    Lwm2mList items;
    uint32_t agent;
    char dir[ZAVEL_LWM2M_WL_DIR_SIZE];
};

namespace {

using Item = zavel_lwm2m_whitelist_item;
using Agent = zavel_lwm2m_whitelist_agent;

std::recursive_mutex g_store;
std::mutex g_custom;
Lwm2mList g_agents = {&g_agents, &g_agents};

constexpr char kListFile[] = "white_listed";

std::string line_of(const Lwm2mPath &p) {
    char text[32];
    snprintf(text, sizeof text, "%d_%d_%d_%d", p.object, p.instance, p.resource, p.resource_instance);
    return text;
}

// The record's directory: the carrier's custom directory, or the common one.
void build_dir(uint32_t agent, char *dir) {
    dir[0] = '\0';
    int rc;
    if (agent < ZAVEL_LWM2M_ALL_AGENTS) {
        rc = zavel_lwm2m_carrier_config_build_dir(int(agent), dir, ZAVEL_LWM2M_WL_DIR_SIZE);
    } else {
        int n = snprintf(dir, ZAVEL_LWM2M_WL_DIR_SIZE, "%scustom/",
                         zavel_lwm2m_carrier_config_get_current_server() == 1 ? "lwm2m/" : "");
        rc = n > 0 && n < ZAVEL_LWM2M_WL_DIR_SIZE ? 0 : -1;
    }
    if (rc != 0) {
        dir[0] = '\0';
        ZAVEL_LOG(3, "Error retrieving directory. Persistency of new values could be compromized.");
        return;
    }
    if (zavel_lwm2m_utils_files_make_dirs(dir) != 0)
        ZAVEL_LOG(3, "Error creating dir %s. Persistency of new values could be compromized.", dir);
}

// Under g_store. The record works in memory even without a directory.
Agent *agent_record(uint32_t agent, bool create) {
    if (agent > ZAVEL_LWM2M_ALL_AGENTS) agent = ZAVEL_LWM2M_ALL_AGENTS;
    for (Lwm2mList *n = g_agents.next; n != &g_agents; n = n->next)
        if (Lwm2mList_As<Agent>(n)->agent == agent) return Lwm2mList_As<Agent>(n);
    if (!create) return nullptr;
    auto *a = static_cast<Agent *>(ovra_os_calloc(sizeof(Agent)));
    if (!a) return nullptr;
    Lwm2mList_Init(&a->items);
    a->agent = agent;
    build_dir(agent, a->dir);
    Lwm2mList_Append(&g_agents, &a->link);
    return a;
}

bool file_of(const Item *item, bool defaults, char *path, size_t size) {
    if (!item->agent || !item->agent->dir[0]) return false;
    int n =
        snprintf(path, size, "%s%s%s", item->agent->dir, defaults ? "def_" : "", line_of(item->path).c_str());
    return n > 0 && size_t(n) < size;
}

void remove_value_file(const Item *item) {
    char path[ZAVEL_LWM2M_PATH_MAX + 1];
    if (file_of(item, false, path, sizeof path) && zavel_lwm2m_utils_files_is_regular_file(path) == 0)
        zavel_lwm2m_utils_files_remove(path);
}

// Changed all-agents custom values, per agent, until its own task marks
// their observers (a core is touched by its agent's task alone).
std::mutex g_changes;
std::array<std::vector<Lwm2mPath>, ZAVEL_LWM2M_ALL_AGENTS> g_changed;

void tell_observers(const Lwm2mPath &p) {
    std::lock_guard<std::mutex> lock(g_changes);
    for (auto &list : g_changed) {
        bool known = false;
        for (const Lwm2mPath &q : list)
            known = known || (q.object == p.object && q.instance == p.instance && q.resource == p.resource);
        if (!known) list.push_back(p);
    }
}

}  // namespace

Item *zavel_lwm2m_utils_whitelist_find(uint32_t agent, const Lwm2mPath *path, int32_t type, int create) {
    if (!path) return nullptr;
    std::lock_guard<std::recursive_mutex> lock(g_store);
    Agent *a = agent_record(agent, create != 0);
    if (!a) return nullptr;
    Item *found = nullptr;
    for (Lwm2mList *n = a->items.next; n != &a->items; n = n->next) {
        Item *it = Lwm2mList_As<Item>(n);
        if (it->path.object != path->object || it->path.instance != path->instance ||
            it->path.resource != path->resource)
            continue;
        if (path->resource_instance == LWM2M_LEVEL_ABSENT ||
            it->path.resource_instance == path->resource_instance)
            found = it;
    }
    if (!found && create) {
        const Lwm2mPath &p = *path;
        found = static_cast<Item *>(ovra_os_calloc(sizeof(Item)));
        if (!found) {
            ZAVEL_LOG(2, "Not able to create WhiteListItem [%u]->/%d/%d/%d/%d.", a->agent, p.object,
                      p.instance, p.resource, p.resource_instance);
            return nullptr;
        }
        found->path = p;
        found->agent = a;
        Lwm2mList_Append(&a->items, &found->link);
        if (zavel_lwm2m_utils_whitelist_file_append(a->dir, &p) != 0)
            ZAVEL_LOG(3, "Failed to add [%u]->/%d/%d/%d/%d on configuration file.", a->agent, p.object,
                      p.instance, p.resource, p.resource_instance);
    }
    if (found && type != 0) {
        if (found->type == 0)
            found->type = type;
        else if (found->type != type)
            ZAVEL_LOG(
                2, "Not able to change Resource Type to %d to WhiteListItem [%u]->/%d/%d/%d/%d. Already %d.",
                type, a->agent, path->object, path->instance, path->resource, path->resource_instance,
                found->type);
    }
    return found;
}

Item *zavel_lwm2m_utils_whitelist_lookup(uint32_t agent, const Lwm2mPath *path) {
    Item *it = zavel_lwm2m_utils_whitelist_find(agent, path, 0, 0);
    if (!it && agent < ZAVEL_LWM2M_ALL_AGENTS)
        it = zavel_lwm2m_utils_whitelist_find(ZAVEL_LWM2M_ALL_AGENTS, path, 0, 0);
    return it;
}

int zavel_lwm2m_utils_whitelist_is_listed(uint32_t agent, const Lwm2mPath *path) {
    std::lock_guard<std::recursive_mutex> lock(g_store);
    return zavel_lwm2m_utils_whitelist_lookup(agent, path) ? 0 : 6;
}

int zavel_lwm2m_utils_whitelist_add(uint32_t agent, const Lwm2mPath *path,
                                    const zavel_lwm2m_generic_data *value, int32_t type) {
    if (!path) return 1;
    std::lock_guard<std::recursive_mutex> lock(g_store);
    if (zavel_lwm2m_utils_whitelist_lookup(agent, path)) return 7;
    Item *it = zavel_lwm2m_utils_whitelist_find(agent, path, type, 1);
    if (!it) return 1;
    // A value kept in the item's files wins over the module's initial one.
    if (zavel_lwm2m_utils_whitelist_load_value(it) == 0) return 0;
    return zavel_lwm2m_utils_whitelist_set_value(it, value, ZAVEL_WL_FILE_NONE);
}

int zavel_lwm2m_utils_whitelist_add_resource(StaticClient *client, uint32_t agent, uint16_t object,
                                             uint16_t instance, uint16_t resource, uint16_t resource_instance,
                                             uint32_t *counter, const void *value, uint32_t size) {
    Lwm2mPath path;
    if (zavel_lwm2m_utils_path_init(&path, object, instance, resource, resource_instance, 0) != 0) return 1;
    int type = zavel_lwm2m_utils_map_resource_type(client, object, resource);
    zavel_lwm2m_generic_data data{};
    if (value && size && zavel_lwm2m_utils_generic_data_set(__FILE__, __LINE__, &data, value, size, 0) != 0)
        return 3;
    int rc = zavel_lwm2m_utils_whitelist_add(agent, &path, &data, type);
    zavel_lwm2m_utils_generic_data_reset(__FILE__, __LINE__, &data);
    if (rc == 0 || rc == 7) {
        if (counter) ++*counter;
        return rc;
    }
    ZAVEL_LOG(2, "Failed to whitelist resource /%d/%d/%d/%d.", object, instance, resource, resource_instance);
    return rc;
}

int zavel_lwm2m_utils_whitelist_file_append(const char *dir, const Lwm2mPath *path) {
    if (!dir || !dir[0] || !path) return -1;
    char file[ZAVEL_LWM2M_PATH_MAX + 1];
    if (snprintf(file, sizeof file, "%s%s", dir, kListFile) >= int(sizeof file)) return -1;
    const std::string line = line_of(*path);
    zavel_lwm2m_generic_data old{};
    std::string text;
    if (zavel_lwm2m_utils_files_is_regular_file(file) == 0) {
        if (zavel_lwm2m_utils_files_getContentFromFileAsValue(file, &old) != 0) return -1;
        text.assign(reinterpret_cast<const char *>(old.bytes), old.size);
        zavel_lwm2m_utils_generic_data_reset(__FILE__, __LINE__, &old);
    }
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find_first_of("\r\n", at);
        if (end == std::string::npos) end = text.size();
        if (text.compare(at, end - at, line) == 0) return 0;
        at = text.find_first_not_of("\r\n", end);
        if (at == std::string::npos) break;
    }
    if (!text.empty() && text.back() != '\n') text += "\r\n";
    text += line + "\r\n";
    zavel_lwm2m_generic_data out{uint32_t(text.size()), reinterpret_cast<uint8_t *>(text.data())};
    return zavel_lwm2m_utils_files_setContentOnFileAsValue(file, &out, 0) == 0 ? 0 : -1;
}

int zavel_lwm2m_utils_whitelist_load_value(Item *item) {
    if (!item) return -1;
    char path[ZAVEL_LWM2M_PATH_MAX + 1];
    for (bool defaults : {false, true}) {
        if (!file_of(item, defaults, path, sizeof path) || zavel_lwm2m_utils_files_is_regular_file(path) != 0)
            continue;
        zavel_lwm2m_generic_data data{};
        if (zavel_lwm2m_utils_files_getContentFromFileAsValue(path, &data) != 0) {
            ZAVEL_LOG(2, "Cannot open resource file %s", path);
            return -1;
        }
        zavel_lwm2m_utils_generic_data_reset(__FILE__, __LINE__, &item->value);
        item->value = data;
        return 0;
    }
    return -1;
}

int zavel_lwm2m_utils_whitelist_value_fits(int32_t type, const uint8_t *bytes, uint32_t size) {
    switch (type) {
        case ResourceTypeEnum_TypeString:
        case ResourceTypeEnum_TypeOpaque:
            return 0;
        case ResourceTypeEnum_TypeInteger:
        case ResourceTypeEnum_TypeFloat:
            return size == 1 || size == 2 || size == 4 || size == 8 ? 0 : -1;
        case ResourceTypeEnum_TypeBoolean:
            return size == 1 && bytes && bytes[0] <= 1 ? 0 : -1;
        case ResourceTypeEnum_TypeTime:
            return size == 4 || size == 8 ? 0 : -1;
        case ResourceTypeEnum_TypeObjectLink:
            return size == 4 ? 0 : -1;
        default:
            return -1;
    }
}

int zavel_lwm2m_utils_whitelist_set_value(Item *item, const zavel_lwm2m_generic_data *value, int file_mode) {
    if (!item) return 6;
    if (item->type == 0) return 0;
    const Lwm2mPath &p = item->path;
    std::lock_guard<std::recursive_mutex> lock(g_store);
    const bool given = value && value->size && value->bytes;
    if (given && zavel_lwm2m_utils_whitelist_value_fits(item->type, value->bytes, value->size) != 0) {
        ZAVEL_LOG(2, "New Value Validity error");
        return 2;
    }
    char path[ZAVEL_LWM2M_PATH_MAX + 1];
    if (file_mode != ZAVEL_WL_FILE_NONE && !file_of(item, false, path, sizeof path)) {
        ZAVEL_LOG(2, "Set current custom value. Not able to identify directory for /%d/%d/%d/%d", p.object,
                  p.instance, p.resource, p.resource_instance);
        return 5;
    }
    zavel_lwm2m_generic_data copy{};
    if (given &&
        zavel_lwm2m_utils_generic_data_set(__FILE__, __LINE__, &copy, value->bytes, value->size, 0) != 0) {
        remove_value_file(item);
        return 3;
    }
    // The file first: a failed write keeps the old value and file.
    if (file_mode == ZAVEL_WL_FILE_WRITE && given &&
        zavel_lwm2m_utils_files_setContentOnFileAsValue(path, &copy, 0) != 0) {
        ZAVEL_LOG(2, "Close failed - file %s", path);
        zavel_lwm2m_utils_generic_data_reset(__FILE__, __LINE__, &copy);
        return 3;
    }
    if (file_mode == ZAVEL_WL_FILE_DELETE || (file_mode == ZAVEL_WL_FILE_WRITE && !given))
        remove_value_file(item);
    zavel_lwm2m_utils_generic_data_reset(__FILE__, __LINE__, &item->value);
    item->value = copy;
    return 0;
}

int zavel_lwm2m_get_custom(const Lwm2mPath *path, uint8_t **data, uint32_t *size) {
    if (!path) return -3;
    if (!data || !size) {
        ZAVEL_LOG(2, "zavel_lwm2m_get_custom(%d, %d, %d, %d). ARG ERR.", path->object, path->instance,
                  path->resource, path->resource_instance);
        return -2;
    }
    std::lock_guard<std::mutex> custom(g_custom);
    std::lock_guard<std::recursive_mutex> lock(g_store);
    Item *it = zavel_lwm2m_utils_whitelist_find(ZAVEL_LWM2M_ALL_AGENTS, path, 0, 0);
    if (!it) it = zavel_lwm2m_utils_whitelist_find(0, path, 0, 0);
    if (!it) return -3;
    // A copy: the item's bytes go with the next store.
    *data = nullptr;
    *size = it->value.size;
    if (it->value.size) {
        *data = static_cast<uint8_t *>(ovra_os_malloc(it->value.size));
        if (!*data) {
            *size = 0;
            return -102;
        }
        memcpy(*data, it->value.bytes, it->value.size);
    }
    return 0;
}

int zavel_lwm2m_set_custom(const Lwm2mPath *path, const void *data, uint32_t size) {
    if (!path) {
        ZAVEL_LOG(2, "Set custom failed. RES %d", -5);
        return -5;
    }
    int rc;
    bool common = false;
    {
        std::lock_guard<std::mutex> custom(g_custom);
        std::lock_guard<std::recursive_mutex> lock(g_store);
        Item *it = zavel_lwm2m_utils_whitelist_find(ZAVEL_LWM2M_ALL_AGENTS, path, 0, 0);
        common = it != nullptr;
        if (!it) it = zavel_lwm2m_utils_whitelist_find(0, path, 0, 0);
        zavel_lwm2m_generic_data value{size, static_cast<uint8_t *>(const_cast<void *>(data))};
        rc = it ? zavel_lwm2m_utils_whitelist_set_value(it, &value, ZAVEL_WL_FILE_WRITE) : 6;
    }
    if (rc != 0) {
        ZAVEL_LOG(2, "Set custom failed. RES %d", rc);
        return -1;
    }
    if (common) tell_observers(*path);
    return 0;
}

void zavel_lwm2m_utils_whitelist_deliver_changes(uint32_t agent, StaticClient *client) {
    if (agent >= ZAVEL_LWM2M_ALL_AGENTS) return;
    std::vector<Lwm2mPath> changed;
    {
        std::lock_guard<std::mutex> lock(g_changes);
        changed.swap(g_changed[agent]);
    }
    if (!client || !client->client || !client->client->core) return;
    for (const Lwm2mPath &p : changed)
        Lwm2mCore_MarkObserversChanged(client->client->core, p.object, p.instance, p.resource, false);
}
