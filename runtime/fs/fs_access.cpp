// Path rules of the file API: normalization, protected areas, access checks.
#include <atomic>
#include <cstring>
#include <string_view>
#include <vector>

#include "ovra/ovra_fs.h"
#include "platform/efs/efs.h"
#include "ovra/ovra_os.h"
#include "runtime/fs/fs_internal.h"

namespace {

enum class AreaRule { plain, secure_mode, needs_conp };

struct ProtectedArea {
    char prefix[40];
    AreaRule rule;
};

// Tested in this order; the first match decides.
constexpr ProtectedArea _protected_areas[10] = {
    {"/SDA", AreaRule::secure_mode},
    {"/.efs_private", AreaRule::plain},
    {"/firmware", AreaRule::secure_mode},
    {"/safe", AreaRule::plain},
    {"/datatx", AreaRule::plain},
    {"/efs_public", AreaRule::plain},
    {"/nv", AreaRule::plain},
    {"/ril", AreaRule::plain},
    {"/lwm2m", AreaRule::needs_conp},
    {"/SimOs", AreaRule::secure_mode},
};

// Memory of the module that owns "/SimOs": only its own path texts pass.
constexpr uintptr_t _simos_mem_first = 0x5F000001u;
constexpr uintptr_t _simos_mem_last = 0x5FEFFFFFu;

std::atomic<ovra_fs_secure_mode_query> _secure_mode_query{nullptr};

// A failed or missing query counts as secure mode on.
bool _secure_mode_on() {
    ovra_fs_secure_mode_query q = _secure_mode_query.load();
    int mode = 0;
    if (q == nullptr || q(&mode) != 0) return true;
    return mode != 0;
}

}  // namespace

int _ovra_fs_normalize(const char *path, std::string &out) {
    if (path == nullptr) return OVRA_FS_EINVAL;
    std::vector<std::string_view> parts;
    if (efs_split_path(path, parts) != 0) return OVRA_FS_EACCES;
    out.clear();
    for (auto c : parts) {
        out += '/';
        out += c;
    }
    if (out.empty()) out = "/";
    return 0;
}

extern "C" {

char *ovra_fs_normalize_path(const char *path) {
    std::string norm;
    int err = _ovra_fs_normalize(path, norm);
    if (err != 0) return _ovra_fs_fail(err), nullptr;
    char *copy = static_cast<char *>(ovra_os_malloc(norm.size() + 1));
    if (copy == nullptr) return _ovra_fs_fail(OVRA_FS_ENOMEM), nullptr;
    memcpy(copy, norm.c_str(), norm.size() + 1);
    return copy;
}

void ovra_fs_set_secure_mode_query(ovra_fs_secure_mode_query query) {
    _secure_mode_query.store(query);
}

int ovra_fs_is_protected_path(const char *path) {
    if (path == nullptr || *path == '\0') return 0;
    for (const ProtectedArea &area : _protected_areas) {
        const char *prefix = path[0] == '/' ? area.prefix : area.prefix + 1;
        size_t n = strlen(prefix);
        if (strncmp(path, prefix, n) != 0) continue;
        if (area.rule == AreaRule::needs_conp) {
            if (strstr(path, "conp") == nullptr) continue;
            return 1;
        }
        if (path[n] != '\0' && path[n] != '/') continue;
        if (area.rule == AreaRule::secure_mode) return _secure_mode_on() ? 1 : 0;
        return 1;
    }
    return 0;
}

int ovra_fs_path_access_allowed(const char *path) {
    if (path == nullptr || *path == '\0') return 0;
    std::string rooted = path[0] == '/' ? std::string(path) : "/" + std::string(path);
    char *norm = ovra_fs_normalize_path(rooted.c_str());
    if (norm == nullptr) return 0;
    int allowed = 1;
    if (ovra_fs_is_protected_path(norm)) {
        auto where = reinterpret_cast<uintptr_t>(path);
        allowed = strstr(norm, "/SimOs") != nullptr && where >= _simos_mem_first && where <= _simos_mem_last;
    }
    ovra_os_free(norm);
    return allowed;
}

int ovra_fs_path_allowed(const char *path) {
    return ovra_fs_path_access_allowed(path);
}

}  // extern "C"
