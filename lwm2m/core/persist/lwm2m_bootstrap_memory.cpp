// The bootstrap memory: what a bootstrap server wrote stays in the records
// only until its Bootstrap-Finish is accepted, then goes into "BST/" at once.

#include <string.h>

#include <string>
#include <vector>

#include "lwm2m/core/agent_services.h"
#include "lwm2m/core/model/lwm2m_core_context.h"
#include "lwm2m/core/persist/lwm2m_persist.h"
#include "ovra/ovra_os.h"
#include "platform/efs/efs.h"

namespace {

constexpr int kMaxEntries = 10;
constexpr int kAccessControl = 2;

int count_entries(Lwm2mCoreContext *core, bool access_control) {
    int n = 0;
    for (Lwm2mList *l = core->bootstrap_memory.next; l != &core->bootstrap_memory; l = l->next)
        if ((Lwm2mList_As<Lwm2mBootstrapEntry>(l)->object_id == kAccessControl) == access_control) n++;
    return n;
}

bool exists(const std::string &path) {
    struct efs_stat st {};
    return efs_stat(path.c_str(), &st) == 0;
}

// A flat directory of the working folder: its files, then itself.
int remove_dir(const std::string &dir) {
    if (!exists(dir)) return 0;
    EFSDIR *d = efs_opendir(dir.c_str());
    if (d == nullptr) return -1;
    std::vector<std::string> names;
    while (struct efs_dirent *e = efs_readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    efs_closedir(d);
    int rc = 0;
    for (const std::string &name : names)
        if (efs_unlink((dir + name).c_str()) != 0) rc = -1;
    if (efs_rmdir(dir.c_str()) != 0) rc = -1;
    return rc;
}

// "BST/" of a new bootstrap: the factory files below it and an object list.
int prepare_bootstrap_dir(const char *folder) {
    std::string dir = std::string(folder) + "BST/";
    if (remove_dir(std::string(folder) + "CUR/") != 0 || remove_dir(dir) != 0) return -1;
    if (exists(std::string(folder) + "DEF/")) {
        if (Lwm2mCore_CopyDirectory(folder, "BST/") != 0) return -1;
    } else if (lwm2m_agent_services()->files_make_dir(dir.c_str()) != 0) {
        return -1;
    }
    if (exists(dir + "object_list")) return 0;
    zavel_lwm2m_generic_data empty{};
    return lwm2m_agent_services()->files_set_content((dir + "object_list").c_str(), &empty, 0) == 0 ? 0 : -1;
}

}  // namespace

int Lwm2mCore_AddBootstrapInstance(Lwm2mCoreContext *core, int o, int i) {
    if (core == nullptr) {
        LWM2M_ERROR("Invalid context, bad arguments");
        Lwm2mCore_SetLastResult(400);
        return -2;
    }
    if (o < 0 || o > 65535 || i < 0) {
        LWM2M_ERROR("Invalid object ID or object instance ID, bad arguments");
        Lwm2mCore_SetLastResult(400);
        return -2;
    }
    for (Lwm2mList *l = core->bootstrap_memory.next; l != &core->bootstrap_memory; l = l->next) {
        auto *e = Lwm2mList_As<Lwm2mBootstrapEntry>(l);
        if (e->object_id == o && e->instance_id == i) {
            Lwm2mCore_SetLastResult(204);
            return 0;
        }
    }
    if (o == kAccessControl) {
        ObjectDefinition *d = Definition_LookupObjectDefinition(core->definitions, kAccessControl);
        int limit = (d ? d->minimum_instances : 0) + kMaxEntries;
        if (count_entries(core, true) >= limit) {
            LWM2M_ERROR("The requested number of bootstrap acl entries is exceeding the maximum allowed (%d)",
                        limit);
            Lwm2mCore_SetLastResult(500);
            return -1;
        }
    } else if (count_entries(core, false) >= kMaxEntries) {
        LWM2M_ERROR("The requested number of bootstrap entries is exceeding the maximum allowed (%d)",
                    kMaxEntries);
        Lwm2mCore_SetLastResult(500);
        return -1;
    }
    auto *e = static_cast<Lwm2mBootstrapEntry *>(ovra_os_calloc(sizeof(Lwm2mBootstrapEntry)));
    if (e == nullptr) {
        LWM2M_ERROR("Memory allocation error");
        Lwm2mCore_SetLastResult(500);
        return -1;
    }
    e->object_id = o;
    e->instance_id = i;
    Lwm2mList_Append(&core->bootstrap_memory, &e->link);
    Lwm2mCore_SetLastResult(204);
    return 0;
}

int Lwm2mCore_CommitBootstrapInstances(Lwm2mCoreContext *core) {
    if (core == nullptr) return -2;
    if (Lwm2mList_IsEmpty(&core->bootstrap_memory)) return 0;
    const char *folder = core->working_folder;
    if (folder[0] == 0 || prepare_bootstrap_dir(folder) != 0) {
        LWM2M_ERROR("Valid directory structure not found");
        return -1;
    }
    int rc = 0;
    for (Lwm2mList *l = core->bootstrap_memory.next; l != &core->bootstrap_memory; l = l->next) {
        auto *e = Lwm2mList_As<Lwm2mBootstrapEntry>(l);
        // An instance deleted after its write has nothing to store.
        if (!Lwm2mCore_Exists(core, e->object_id, e->instance_id, -1, -1)) continue;
        if (Lwm2mCore_StoreObjectInstanceIn(folder, DirKind_Bootstrap, core, e->object_id, e->instance_id) !=
                0 ||
            Lwm2mCore_UpdateObjectListIn(folder, DirKind_Bootstrap, e->object_id, e->instance_id, 0) != 0)
            rc = -1;
    }
    core->working_directory = DirKind_Bootstrap;
    return rc;
}

int Lwm2mCore_ResetBootstrapInstances(Lwm2mCoreContext *core) {
    if (core == nullptr) return -2;
    while (!Lwm2mList_IsEmpty(&core->bootstrap_memory)) {
        Lwm2mList *n = core->bootstrap_memory.next;
        Lwm2mList_Remove(n);
        ovra_os_free(n);
    }
    return 0;
}

int Lwm2mCore_IsInBootstrapMemory(Lwm2mCoreContext *core, int o, int *flag) {
    if (flag == nullptr || core == nullptr || o < 0 || o >= 65535) {
        LWM2M_ERROR("%s", flag == nullptr   ? "Invalid output, bad arguments"
                          : core == nullptr ? "Invalid context, bad arguments"
                                            : "Invalid object ID, bad arguments");
        return -2;
    }
    *flag = 0;
    for (Lwm2mList *l = core->bootstrap_memory.next; l != &core->bootstrap_memory; l = l->next)
        if (Lwm2mList_As<Lwm2mBootstrapEntry>(l)->object_id == o) *flag = 1;
    return 0;
}

int Lwm2mCore_ResetPersistency(const char *folder) {
    if (folder == nullptr || folder[0] == 0) return -1;
    int rc = 0;
    for (const char *dir : {"BST/", "CUR/", "CUR_DM/"})
        if (remove_dir(std::string(folder) + dir) != 0) rc = -1;
    if (rc != 0) LWM2M_ERROR("Failed to reset persistency data. DATA COULD BE CORRUPTED");
    return rc;
}
