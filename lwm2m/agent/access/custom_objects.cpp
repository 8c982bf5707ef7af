#include "lwm2m/agent/access/custom_objects.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <string>

#include "lwm2m/agent/access/uri_rules.h"
#include "lwm2m/agent/access/whitelist.h"
#include "lwm2m/agent/config/carrier_config.h"
#include "lwm2m/agent/context/task_context.h"
#include "lwm2m/agent/util/agent_files.h"
#include "lwm2m/agent/util/lwm2m_log.h"
#include "lwm2m/core/client/lwm2m_static_client.h"
#include "lwm2m/core/model/lwm2m_core_context.h"
#include "lwm2m/core/xml/lwm2m_xml.h"
#include "ovra/ovra_list.h"
#include "ovra/ovra_trace.h"
#include "platform/efs/efs.h"

namespace {

constexpr char kListFile[] = "white_listed";
constexpr size_t kNameMax = 50;  // names from 50 characters are left out
constexpr size_t kListLineMax = 80;
constexpr size_t kWhiteLineMax = 24;

std::atomic<const Lwm2mDynamicObjectDefiner *> g_definer{nullptr};

Lwm2mCoreContext *core_of(StaticClient *client) {
    return client && client->client ? client->client->core : nullptr;
}

bool is_dir(const char *path) {
    return zavel_lwm2m_utils_files_is_directory(path) == 0;
}

// The file's lines, each without its line end.
template <typename F>
bool each_line(const char *path, F take) {
    if (zavel_lwm2m_utils_files_is_regular_file(path) != 0) return false;
    zavel_lwm2m_generic_data data{};
    if (zavel_lwm2m_utils_files_getContentFromFileAsValue(path, &data) != 0) return false;
    std::string text(reinterpret_cast<const char *>(data.bytes), data.size);
    zavel_lwm2m_utils_generic_data_reset(__FILE__, __LINE__, &data);
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        take(line);
        at = end + 1;
    }
    return true;
}

// A file name of the directory itself: no path of its own.
bool plain_name(const std::string &name) {
    return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

std::string join(const char *dir, const std::string &name) {
    size_t n = strlen(dir);
    return std::string(dir) + (n && dir[n - 1] == '/' ? "" : "/") + name;
}

// Four numbers "o_i_r_ri", nothing else.
bool white_line(const std::string &line, Lwm2mPath *p) {
    if (line.empty() || line.size() > kWhiteLineMax) return false;
    unsigned short v[4];
    int used = 0;
    if (sscanf(line.c_str(), "%hu_%hu_%hu_%hu%n", &v[0], &v[1], &v[2], &v[3], &used) != 4 ||
        used != int(line.size()) || line.find_first_not_of("0123456789_") != std::string::npos)
        return false;
    *p = {v[0], v[1], v[2], v[3]};
    return zavel_lwm2m_utils_path_is_valid(p) != 0;
}

}  // namespace

void zavel_lwm2m_custom_objects_install(const Lwm2mDynamicObjectDefiner *definer) {
    g_definer = definer;
}

int zavel_lwm2m_main_xml_resource_type(int code) {
    switch (code) {
        case OVRA_LWM2M_XML_TYPE_STRING:
            return ResourceTypeEnum_TypeString;
        case OVRA_LWM2M_XML_TYPE_INTEGER:
        case OVRA_LWM2M_XML_TYPE_UNSIGNED_INTEGER:
            return ResourceTypeEnum_TypeInteger;
        case OVRA_LWM2M_XML_TYPE_FLOAT:
            return ResourceTypeEnum_TypeFloat;
        case OVRA_LWM2M_XML_TYPE_BOOLEAN:
            return ResourceTypeEnum_TypeBoolean;
        case OVRA_LWM2M_XML_TYPE_OPAQUE:
            return ResourceTypeEnum_TypeOpaque;
        case OVRA_LWM2M_XML_TYPE_TIME:
            return ResourceTypeEnum_TypeTime;
        case OVRA_LWM2M_XML_TYPE_OBJLNK:
            return ResourceTypeEnum_TypeObjectLink;
        case OVRA_LWM2M_XML_TYPE_CORELNK:  // link text
            return ResourceTypeEnum_TypeString;
        case OVRA_LWM2M_XML_TYPE_NONE:  // executable: no value
            return ResourceTypeEnum_TypeNone;
        default:
            return 0;
    }
}

int zavel_lwm2m_main_load_xml_file(StaticClient *client, void *loader, const char *path) {
    OVRA_LWM2M_XML_OBJECT_T obj{};
    auto *h = static_cast<OVRA_LWM2M_XML_HANDLE>(loader);
    if (ovra_lwm2m_xml_load(h, &obj, path, 1, 1) != 1) {
        ZAVEL_LOG(2, "Failed to parse XML file %s.", path);
        ovra_lwm2m_xml_free_object(h, &obj);
        return -1;
    }
    const Lwm2mDynamicObjectDefiner *d = g_definer.load();
    int rc = -1;
    if (!d || !d->define_object || !d->define_resource) {
        ZAVEL_LOG(3, "No dynamic objects: object %d of %s skipped.", obj.object_id, path);
    } else {
        const char *name = obj.name && strlen(obj.name) < kNameMax ? obj.name : "";
        rc = d->define_object(client, obj.object_id, name, obj.mandatory ? 1 : 0,
                              obj.single_instance ? 1 : 100);
        if (rc == -1) {
            ZAVEL_LOG(2, "Error defining XML object %d.", obj.object_id);
        } else if (rc == -3) {
            ZAVEL_LOG(3, "Skipped defining XML object %d.", obj.object_id);
            rc = 0;
        } else {
            int count = ovra_list_item_count(obj.resources);
            for (int k = 0; k < count; k++) {
                auto *r = static_cast<OVRA_LWM2M_XML_RESOURCE_T *>(ovra_GetItemFromList(obj.resources, k));
                if (!r) continue;
                int type = zavel_lwm2m_main_xml_resource_type(r->type);
                int mode = r->operations <= OVRA_LWM2M_XML_OP_E ? r->operations + 1 : 0;
                const char *rname = r->name && strlen(r->name) < kNameMax ? r->name : "";
                if (type == 0 ||
                    (rc = d->define_resource(client, obj.object_id, r->resource_id, 1,
                                             r->single_instance ? 1 : 10, rname, type, mode)) != 0) {
                    ZAVEL_LOG(2, "Failed to define XML object resource %d of object %d.", r->resource_id,
                              obj.object_id);
                    rc = -1;
                }
            }
        }
    }
    ovra_lwm2m_xml_free_object(h, &obj);
    return rc;
}

int zavel_lwm2m_main_load_xml_dir(StaticClient *client, void *loader, const char *directory) {
    if (!loader) {
        ZAVEL_LOG(2, "Not able to load custom object. NULL Handle. ");
        return -1;
    }
    auto load = [&](const std::string &name) {
        std::string path = join(directory, name);
        if (zavel_lwm2m_main_load_xml_file(client, loader, path.c_str()) == -1)
            ZAVEL_LOG(2, "Failed to setup info from %s.", name.c_str());
    };
    const std::string list = join(directory, kListFile);
    bool listed = each_line(list.c_str(), [&](const std::string &line) {
        if (line.empty() || line.size() > kListLineMax) return;
        if (plain_name(line))
            load(line);
        else
            ZAVEL_LOG(2, "Failed to setup info from %s.", line.c_str());
    });
    if (listed || !is_dir(directory)) return 0;
    Lwm2mList *scan = zavel_lwm2m_utils_files_scan_dir(directory, 1);
    if (!scan) return 0;
    for (Lwm2mList *n = scan->next; n != scan; n = n->next) {
        const char *name = Lwm2mList_As<zavel_lwm2m_scan_node>(n)->text;
        if (name[0]) load(name);
    }
    zavel_lwm2m_utils_files_deleteScanInfo(scan);
    return 0;
}

int zavel_lwm2m_main_load_xml_objects(int agent, StaticClient *client) {
    void *loader = reinterpret_cast<void *>(zavel_lwm2m_init_get_task_handle(nullptr, LWM2M_HANDLE_XML));
    OVRA_LWM2M_XML_HANDLE own = nullptr;
    static const char kCaller[] = "custom objects";
    if (!loader && ovra_lwm2m_xml_init(&own, kCaller, nullptr) == 1) loader = own;
    int result = 0;
    if (zavel_lwm2m_main_load_xml_dir(client, loader, "XML/") != 0) {
        ZAVEL_LOG(2, "Failed to load CLIENT custom objects from %s. TaskID %d.", "XML/", agent);
        result = -5;
    }
    char dir[32];
    if (is_dir("lwm2m") && zavel_lwm2m_main_load_xml_dir(client, loader, "lwm2m/XML") != 0) {
        ZAVEL_LOG(2, "Failed to load common custom objects from %s. TaskID %d.", "lwm2m/XML", agent);
        result = -5;
    }
    const char *carrier = zavel_lwm2m_carrier_config_get_carrier_name(agent);
    if (carrier && carrier[0] && carrier[0] != '-') {
        int n = snprintf(dir, sizeof dir, "%s%s/XML/", is_dir("lwm2m") ? "lwm2m/" : "", carrier);
        if (n <= 0 || n >= int(sizeof dir) || zavel_lwm2m_main_load_xml_dir(client, loader, dir) != 0)
            result = -5;
    }
    if (own) ovra_lwm2m_xml_deinit(own);
    return result;
}

int zavel_lwm2m_main_load_whitelist(int agent, StaticClient *client) {
    char dir[ZAVEL_LWM2M_WL_DIR_SIZE] = "";
    if (agent >= ZAVEL_LWM2M_ALL_AGENTS)
        snprintf(dir, sizeof dir, "%scustom/",
                 zavel_lwm2m_carrier_config_get_current_server() == 1 ? "lwm2m/" : "");
    else if (zavel_lwm2m_carrier_config_build_dir(agent, dir, sizeof dir) != 0)
        return 0;
    Lwm2mCoreContext *core = core_of(client);
    int found = 0;
    each_line((std::string(dir) + kListFile).c_str(), [&](const std::string &line) {
        Lwm2mPath p;
        if (!core || !white_line(line, &p)) return;
        if (!Lwm2mCore_Exists(core, p.object, p.instance, -1, -1)) {
            auto create = reinterpret_cast<void (*)(StaticClient *, int)>(
                zavel_lwm2m_init_get_task_item(nullptr, p.object));
            if (create) create(client, p.instance);
            if (!create || !Lwm2mCore_Exists(core, p.object, p.instance, -1, -1))
                ZAVEL_LOG(2, "Failed to initialize object instance /%d/%d", p.object, p.instance);
        }
        if (zavel_lwm2m_utils_whitelist_lookup(uint32_t(agent), &p))
            found++;
        else
            ZAVEL_LOG(3, "Resource /%d/%d/%d/%d was not added to whitelist", p.object, p.instance, p.resource,
                      p.resource_instance);
    });
    return found;
}

int zavel_lwm2m_main_load_custom_objects(int agent, StaticClient *client) {
    Lwm2mCoreContext *core = core_of(client);
    if (!core) return -5;
    // Nothing of this start-up goes into the stored object list.
    uint8_t mode = core->object_list_mode;
    core->object_list_mode = 0;
    int result = 0;
    if (agent == 0 && zavel_lwm2m_main_load_xml_objects(agent, client) != 0) {
        ZAVEL_LOG(2, "Failed to load custom objects. TaskID %d.", agent);
        result = -5;
    }
    int listed = zavel_lwm2m_main_load_whitelist(ZAVEL_LWM2M_ALL_AGENTS, client);
    listed += zavel_lwm2m_main_load_whitelist(agent, client);
    ZAVEL_LOG(3, "%d white-listed resources found at the start of agent %d", listed, agent);
    core->object_list_mode = mode;
    return result;
}
