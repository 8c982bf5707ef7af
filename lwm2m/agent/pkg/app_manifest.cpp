#include "lwm2m/agent/pkg/app_manifest.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string_view>

#include "lwm2m/agent/util/agent_files.h"
#include "lwm2m/agent/util/lwm2m_log.h"
#include "lwm2m/core/serdes/lwm2m_json.h"
#include "ovra/ovra_appmng.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"
#include "platform/efs/efs.h"

namespace {

constexpr int kMaxTokens = 512;
constexpr int kKindObject = 1, kKindArray = 2, kKindString = 3, kKindPrimitive = 4;
constexpr size_t kNameMax = 50, kBaselineMax = 32, kUrlMax = 256, kFileNameMax = 80, kSizeMax = 50;
constexpr size_t kChecksumText = 64;
constexpr size_t kPathSize = 128;
// Beside the target, so the final rename stays inside one directory.
constexpr const char *kTempSuffix = ".inst";

struct ListSpec {
    const char *key;
    bool accept_incomplete;
};
constexpr ListSpec kLists[] = {{"files", false}, {"uninstall_files", true}, {"lwm2m_objects", false}};

struct TypeName {
    const char *text;
    uint8_t type;
};
constexpr TypeName kTypes[] = {{"main app", ZAVEL_APP_FILE_MAIN_APP},
                               {"config", ZAVEL_APP_FILE_CONFIG},
                               {"lwm2m object", ZAVEL_APP_FILE_LWM2M_OBJECT}};

#define INSTALL_LOG(level, ...) ovra_trace_emit(__FILE__, __LINE__, TC_GENERIC, (level), __VA_ARGS__)

// The value token of key in object, -1 when the key is missing.
int value_of(const char *text, const Lwm2mJsonToken *t, int object, const char *key) {
    int k = zavel_lwm2m_utils_find_chained_entry(text, t, object, key);
    return k < 0 ? -1 : t[k].first_child;
}

// False for a name that would leave its directory: absolute, or with a
// ".." component.
bool name_stays_inside(std::string_view name) {
    if (name.empty() || name.front() == '/') return false;
    size_t at = 0;
    while (at <= name.size()) {
        size_t end = name.find('/', at);
        if (end == std::string_view::npos) end = name.size();
        if (name.substr(at, end - at) == "..") return false;
        at = end + 1;
    }
    return true;
}

enum class Read { ok, missing, wrong_kind, too_long };

Read read_string(const char *text, const Lwm2mJsonToken *t, int object, const char *key, size_t limit,
                 char **out) {
    int v = value_of(text, t, object, key);
    if (v < 0) return Read::missing;
    if (t[v].kind != kKindString) return Read::wrong_kind;
    *out = Lwm2mJson_TokenToUnescapedString(text, &t[v], limit);
    return *out ? Read::ok : Read::too_long;
}

// The 64 hex digits of a checksum; prefix names it in the logs.
bool read_checksum(const char *text, const Lwm2mJsonToken *t, int v, const char *prefix, const char *key,
                   uint8_t *out) {
    if (t[v].kind != kKindString) {
        ZAVEL_LOG(TL_ERROR, "%s: %s expected a string", prefix, key);
        return false;
    }
    int len = t[v].end - t[v].start;
    if (len != int(kChecksumText)) {
        ZAVEL_LOG(TL_ERROR, "%s: %s unexpected size %d (instead of %d)", prefix, key, len,
                  int(kChecksumText));
        return false;
    }
    if (!zavel_lwm2m_utils_generic_hex_to_bytes(out, text + t[v].start, kChecksumText)) {
        ZAVEL_LOG(TL_ERROR, "%s: %s unable to convert from hex", prefix, key);
        return false;
    }
    return true;
}

bool read_required(const char *text, const Lwm2mJsonToken *t, const char *key, size_t limit, char **out) {
    switch (read_string(text, t, 0, key, limit, out)) {
        case Read::ok:
            return true;
        case Read::missing:
            ZAVEL_LOG(TL_ERROR, "ERROR: %s not found", key);
            break;
        case Read::wrong_kind:
            ZAVEL_LOG(TL_ERROR, "ERROR: %s expected a string", key);
            break;
        case Read::too_long:
            ZAVEL_LOG(TL_ERROR, "ERROR: %s longer than %u characters", key, unsigned(limit));
            break;
    }
    return false;
}

// A file name of an entry: -1 for a missing or bad dest, -101 for the others.
int read_file_name(const char *text, const Lwm2mJsonToken *t, int object, const char *key, char **out) {
    bool dest = strcmp(key, "dest") == 0;
    Read r = read_string(text, t, object, key, kFileNameMax, out);
    if (r == Read::missing && dest) {
        ZAVEL_LOG(TL_ERROR, "ERROR: dest not found");
        return -1;
    }
    if (r == Read::missing || r == Read::wrong_kind) {
        if (dest)
            ZAVEL_LOG(TL_ERROR, "ERROR: dest expected a string");
        else
            ZAVEL_LOG(TL_WARNING, "WARNING: %s expected a string", key);
        return dest ? -1 : ZAVEL_LWM2M_NOTHING;
    }
    if (r == Read::too_long) {
        ZAVEL_LOG(TL_WARNING, "WARNING: %s longer than %u characters", key, unsigned(kFileNameMax));
        return ZAVEL_LWM2M_NOTHING;
    }
    if (!name_stays_inside(*out)) {
        ZAVEL_LOG(TL_WARNING, "WARNING: %s refused: %s", key, *out);
        ovra_os_free(*out);
        *out = nullptr;
        return ZAVEL_LWM2M_NOTHING;
    }
    return 0;
}

int read_type(const char *text, const Lwm2mJsonToken *t, int object, uint8_t *type) {
    int v = value_of(text, t, object, "type");
    if (v < 0 || t[v].kind != kKindString) {
        ZAVEL_LOG(TL_WARNING, "WARNING: type expected a string");
        return ZAVEL_LWM2M_NOTHING;
    }
    for (const TypeName &n : kTypes)
        if (Lwm2mJson_TokenEquals(text, &t[v], n.text)) {
            *type = n.type;
            return 0;
        }
    ZAVEL_LOG(TL_WARNING, "WARNING: type unknown");
    return ZAVEL_LWM2M_NOTHING;
}

int read_size(const char *text, const Lwm2mJsonToken *t, int object, int32_t *size) {
    int v = value_of(text, t, object, "size");
    char digits[kSizeMax + 1];
    if (v < 0 || t[v].kind != kKindPrimitive ||
        Lwm2mJson_CopyTokenString(text, &t[v], digits, sizeof digits) < 0) {
        ZAVEL_LOG(TL_WARNING, "WARNING: size expected a primitive");
        return ZAVEL_LWM2M_NOTHING;
    }
    char *end = nullptr;
    long value = strtol(digits, &end, 10);
    if (end == digits || *end != '\0' || value < INT32_MIN || value > INT32_MAX) {
        ZAVEL_LOG(TL_WARNING, "WARNING: size expected a primitive");
        return ZAVEL_LWM2M_NOTHING;
    }
    *size = int32_t(value);
    return 0;
}

void free_entries(zavel_lwm2m_app_manifest_file *entries, uint32_t count) {
    if (!entries) return;
    for (uint32_t k = 0; k < count; k++) {
        ovra_os_free(entries[k].src);
        ovra_os_free(entries[k].dest);
    }
    ovra_os_free(entries);
}

bool parse_list(const char *text, const Lwm2mJsonToken *t, const ListSpec &spec,
                zavel_lwm2m_app_manifest_file **array, uint32_t *count) {
    int v = value_of(text, t, 0, spec.key);
    if (v < 0) return true;
    if (t[v].kind != kKindArray) {
        ZAVEL_LOG(TL_ERROR, "ERROR: %s expected a list", spec.key);
        return false;
    }
    uint32_t n = uint32_t(t[v].size);
    if (n == 0) return true;
    *array = static_cast<zavel_lwm2m_app_manifest_file *>(ovra_os_calloc(n * sizeof **array));
    if (!*array) {
        ZAVEL_LOG(TL_ERROR, "Heap error");
        return false;
    }
    *count = n;
    uint32_t index = 0;
    for (int el = t[v].first_child; el >= 0; el = t[el].next_sibling, index++) {
        if (index >= n) {
            ZAVEL_LOG(TL_ERROR, "Internal error");
            return false;
        }
        if (t[el].kind != kKindObject) {
            ZAVEL_LOG(TL_ERROR, "ERROR: %s expected to contain JSON objects", spec.key);
            return false;
        }
        int rc = zavel_lwm2m_utils_appManifest_parse_entry(t, text, el, &(*array)[index]);
        if (rc != 0 && !(spec.accept_incomplete && rc == ZAVEL_LWM2M_NOTHING)) {
            ZAVEL_LOG(TL_ERROR, "Error parsing element %u of list \"%s\"", unsigned(index), spec.key);
            return false;
        }
    }
    return true;
}

bool parse_tokens(const char *text, const Lwm2mJsonToken *t, zavel_lwm2m_app_manifest *out) {
    if (!read_required(text, t, "name", kNameMax, &out->name) ||
        !read_required(text, t, "version", kNameMax, &out->version) ||
        !read_required(text, t, "executable_baseline", kBaselineMax, &out->executable_baseline) ||
        !read_required(text, t, "baseUrl", kUrlMax, &out->base_url))
        return false;
    if (value_of(text, t, 0, "credentials") >= 0) ZAVEL_LOG(TL_WARNING, "WARNING: credentials not supported");
    int v = value_of(text, t, 0, "package_checksum");
    if (v < 0) {
        ZAVEL_LOG(TL_ERROR, "ERROR: package_checksum not found");
        return false;
    }
    if (!read_checksum(text, t, v, "ERROR", "package_checksum", out->package_checksum)) return false;
    if (!parse_list(text, t, kLists[0], &out->files, &out->files_count) ||
        !parse_list(text, t, kLists[1], &out->uninstall_files, &out->uninstall_files_count) ||
        !parse_list(text, t, kLists[2], &out->lwm2m_objects, &out->lwm2m_objects_count))
        return false;
    if (out->files_count + out->uninstall_files_count + out->lwm2m_objects_count == 0) {
        ZAVEL_LOG(TL_ERROR, "No files found in Manifest");
        return false;
    }
    return true;
}

// "%s%s" into a 128-byte path; false (logged) when it does not fit.
bool join(char (&out)[kPathSize], const char *a, const char *b, const char *c = "") {
    int n = snprintf(out, sizeof out, "%s%s%s", a, b, c);
    if (n < 0 || size_t(n) >= sizeof out) {
        INSTALL_LOG(TL_ERROR, "Path too long: %s%s", a, b);
        return false;
    }
    return true;
}

// Copies one downloaded file over its target: a temporary copy beside it,
// then a rename, so the old file stays until the new one is whole.
int install_one(const char *target, const zavel_lwm2m_app_manifest_file &entry) {
    char dest[kPathSize], temp[kPathSize], src[kPathSize];
    if (!join(dest, target, entry.dest) || !join(temp, target, entry.dest, kTempSuffix) ||
        !join(src, ZAVEL_APP_MANIFEST_DOWNLOAD_DIR, entry.src))
        return -1;
    if (zavel_lwm2m_utils_files_copy(src, temp) != 0) {
        INSTALL_LOG(TL_ERROR, "Failed to copy file: %s", src);
        zavel_lwm2m_utils_files_remove(temp);
        return -1;
    }
    if (efs_rename(temp, dest) != 0) {
        INSTALL_LOG(TL_ERROR, "Failed to replace file: %s", dest);
        zavel_lwm2m_utils_files_remove(temp);
        return -1;
    }
    if (zavel_lwm2m_utils_files_remove(src) != 0) INSTALL_LOG(TL_WARNING, "removing srcFilePath fail");
    return 0;
}

int install(const char *target, const zavel_lwm2m_app_manifest_file *entries, uint32_t count,
            const char *list_name) {
    if (!entries) return 0;
    if (count == 0) {
        INSTALL_LOG(TL_ERROR, "%s error", list_name);
        return -1;
    }
    for (uint32_t k = 0; k < count; k++) {
        if (!entries[k].src || !entries[k].dest) {
            INSTALL_LOG(TL_ERROR, "%s.filesInfo[index].src is NULL", list_name);
            return -1;
        }
        if (zavel_lwm2m_utils_files_is_directory(ZAVEL_APP_MANIFEST_DOWNLOAD_DIR) != 0) {
            INSTALL_LOG(TL_ERROR, "temp_app_dwnl folder does not exist");
            return -1;
        }
        if (install_one(target, entries[k]) != 0) return -1;
    }
    return 0;
}

}  // namespace

int zavel_lwm2m_utils_appManifest_parse_entry(const Lwm2mJsonToken *t, const char *text, int object,
                                              zavel_lwm2m_app_manifest_file *out) {
    if (!t || !text || object < 0 || !out) return -2;
    out->type = ZAVEL_APP_FILE_UNKNOWN;
    int rc = read_file_name(text, t, object, "dest", &out->dest);
    if (rc == 0) rc = read_type(text, t, object, &out->type);
    if (rc == 0) rc = read_file_name(text, t, object, "src", &out->src);
    if (rc == 0) rc = read_size(text, t, object, &out->size);
    if (rc != 0) return rc;
    int v = value_of(text, t, object, "checksum");
    if (v < 0) {
        ZAVEL_LOG(TL_WARNING, "WARNING: checksum expected a string");
        return ZAVEL_LWM2M_NOTHING;
    }
    return read_checksum(text, t, v, "WARNING", "checksum", out->checksum) ? 0 : ZAVEL_LWM2M_NOTHING;
}

int zavel_lwm2m_utils_appManifest_parse(const char *text, uint32_t length, zavel_lwm2m_app_manifest *out) {
    if (!text || length == 0 || !out) return -2;
    auto *tokens = static_cast<Lwm2mJsonToken *>(ovra_os_malloc(kMaxTokens * sizeof(Lwm2mJsonToken)));
    if (!tokens) {
        ZAVEL_LOG(TL_ERROR, "Heap error");
        return -1;
    }
    *out = {};
    bool ok = false;
    int n = Lwm2mJson_Tokenize(text, length, tokens, kMaxTokens);
    if (n < 0)
        ZAVEL_LOG(TL_ERROR, "ERROR: deserialising JSON, malformed");
    else if (n == 0 || tokens[0].kind != kKindObject)
        ZAVEL_LOG(TL_ERROR, "ERROR: deserialising JSON, root object not found");
    else
        ok = parse_tokens(text, tokens, out);
    ovra_os_free(tokens);
    if (ok) return 0;
    appManifest_deleteInfo(out);
    return -1;
}

int zavel_lwm2m_utils_appManifest_parse_file(const char *path, zavel_lwm2m_app_manifest *out) {
    if (!path || !out) return -2;
    zavel_lwm2m_generic_data data{};
    int rc = zavel_lwm2m_utils_files_getContentFromFileAsValue(path, &data);
    if (rc == 0)
        rc = zavel_lwm2m_utils_appManifest_parse(reinterpret_cast<const char *>(data.bytes),
                                                 uint32_t(data.size), out);
    else
        rc = -1;
    zavel_lwm2m_utils_generic_data_reset(__FILE__, __LINE__, &data);
    return rc;
}

const char *zavel_lwm2m_utils_appManifest_get_main_app(const zavel_lwm2m_app_manifest *m) {
    if (!m || !m->files) return nullptr;
    for (uint32_t k = 0; k < m->files_count; k++)
        if (m->files[k].type == ZAVEL_APP_FILE_MAIN_APP) return m->files[k].dest;
    return nullptr;
}

int zavel_lwm2m_utils_appManifest_stop_app(const zavel_lwm2m_app_manifest *m) {
    const char *main_app = zavel_lwm2m_utils_appManifest_get_main_app(m);
    if (!main_app) {
        ZAVEL_LOG(TL_ERROR, "No main app in manifest");
        return 0;
    }
    if (strlen(main_app) > kFileNameMax) {
        ZAVEL_LOG(TL_ERROR, "Name app error");
        return -1;
    }
    OVRA_APP_HANDLE app = ovra_appMng_getHandleByName(main_app);
    ZAVEL_LOG(TL_WARNING, "ovra_appMng_getHandleByName( %s ): 0x%lx", main_app,
              (unsigned long)(uintptr_t)app);
    if (!app) {
        ZAVEL_LOG(TL_WARNING, "App handle not found, app not running");
        return 0;
    }
    int rc = ovra_appMng_setItem(app, OVRA_APP_ITEM_DELAY, 0);
    if (rc != 0) {
        ZAVEL_LOG(TL_ERROR, "ovra_appMng_setItem delay failure, error %d", rc);
        return -1;
    }
    rc = ovra_appMng_stop(app);
    if (rc != 0) {
        ZAVEL_LOG(TL_ERROR, "ovra_appMng_stop failure, error %d", rc);
        return -1;
    }
    ZAVEL_LOG(TL_WARNING, "ovra_appMng_stop success");
    uint32_t state = 0;
    if (ovra_appMng_getItem(app, OVRA_APP_ITEM_STATE, &state, sizeof state) == 0 &&
        state == OVRA_APP_STOPPED) {
        ZAVEL_LOG(TL_WARNING, "Application is completely stopped");
        return 0;
    }
    ZAVEL_LOG(TL_ERROR, "Application has not stopped");
    return -1;
}

int zavel_lwm2m_utils_appManifest_install_files(const zavel_lwm2m_app_manifest *m) {
    if (!m) return -2;
    return install(ZAVEL_APP_MANIFEST_FILES_DIR, m->files, m->files_count, "filesInstall");
}

int zavel_lwm2m_utils_appManifest_install_objects(const zavel_lwm2m_app_manifest *m) {
    if (!m) return -2;
    return install(ZAVEL_APP_MANIFEST_OBJECTS_DIR, m->lwm2m_objects, m->lwm2m_objects_count, "filesLwm2mObj");
}

int zavel_lwm2m_utils_appManifest_uninstall_files(const zavel_lwm2m_app_manifest *m) {
    if (!m) return -2;
    if (!m->uninstall_files) return 0;
    for (uint32_t k = 0; k < m->uninstall_files_count; k++) {
        const zavel_lwm2m_app_manifest_file &entry = m->uninstall_files[k];
        char path[kPathSize];
        if (!entry.src) {
            ZAVEL_LOG(TL_ERROR, "filesUninstall.filesInfo[index].src is NULL");
            return -1;
        }
        if (!join(path, ZAVEL_APP_MANIFEST_FILES_DIR, entry.src)) return -1;
        if (file_size_get(path) != 0) continue;
        if (zavel_lwm2m_utils_files_remove(path) != 0) {
            ZAVEL_LOG(TL_ERROR, "Failed to remove file: %s", path);
            return -1;
        }
    }
    return 0;
}

int appManifest_deleteInfo(zavel_lwm2m_app_manifest *m) {
    if (!m) return -2;
    ovra_os_free(m->name);
    ovra_os_free(m->version);
    ovra_os_free(m->executable_baseline);
    ovra_os_free(m->base_url);
    free_entries(m->files, m->files_count);
    free_entries(m->uninstall_files, m->uninstall_files_count);
    free_entries(m->lwm2m_objects, m->lwm2m_objects_count);
    *m = {};
    return 0;
}
