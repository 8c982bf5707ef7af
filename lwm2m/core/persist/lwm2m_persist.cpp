#include "lwm2m/core/persist/lwm2m_persist.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "lwm2m/core/agent_services.h"
#include "lwm2m/core/model/lwm2m_core_context.h"
#include "lwm2m/core/request/lwm2m_core_values.h"
#include "lwm2m/core/serdes/lwm2m_json.h"
#include "ovra/ovra_os.h"
#include "platform/efs/efs.h"

namespace {

constexpr size_t kDirPathMax = 113;

bool exists(const std::string &path) {
    struct efs_stat st {};
    return efs_stat(path.c_str(), &st) == 0;
}

// The whole file replaces the old one at once: written beside it, then
// renamed over it, so that a cut leaves the previous file.
int replace_file(const std::string &path, const std::string &text) {
    std::string tmp = path + ".tmp";
    int fd = efs_open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        LWM2M_ERROR("Failed opening file");
        return -1;
    }
    size_t done = 0;
    while (done < text.size()) {
        long n = efs_write(fd, text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += size_t(n);
    }
    if (efs_close(fd) != 0 || done != text.size()) {
        LWM2M_ERROR("Failed closing file");
        efs_unlink(tmp.c_str());
        return -1;
    }
    if (efs_rename(tmp.c_str(), path.c_str()) != 0) {
        efs_unlink(tmp.c_str());
        return -1;
    }
    return 0;
}

std::string hex_upper(const uint8_t *v, size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(2 * n);
    for (size_t k = 0; k < n; k++) {
        s += digits[v[k] >> 4];
        s += digits[v[k] & 15];
    }
    return s;
}

bool from_hex(const std::string &text, std::vector<uint8_t> &out) {
    if (text.size() % 2 != 0) return false;
    out.resize(text.size() / 2);
    return text.empty() || zavel_lwm2m_utils_generic_hex_to_bytes(out.data(), text.data(), text.size()) != 0;
}

// Credentials of the Security object never reach a file in clear.
bool is_secret(int o, int r) {
    return o == 0 && (r == 3 || r == 5 || r == 8);
}

std::string value_text(int o, int r, int type, const uint8_t *v, int n) {
    char b[400];
    switch (Definition_ScalarType(type)) {
        case ResourceTypeEnum_TypeBoolean:
            return n > 0 && v[0] ? "1" : "0";
        case ResourceTypeEnum_TypeInteger:
        case ResourceTypeEnum_TypeTime: {
            int64_t x = 0;
            if (!Lwm2mCore_StoredInt(v, n, &x))
                LWM2M_ERROR("Failure in creating the input value; it will be set to 0");
            snprintf(b, sizeof b, "%lld", static_cast<long long>(x));
            return b;
        }
        case ResourceTypeEnum_TypeFloat: {
            double d = 0;
            Lwm2mCore_StoredFloat(v, n, &d);  // another length is stored as 0
            int len = snprintf(b, sizeof b, "%.20f", d);
            if (len < 0 || len >= int(sizeof b))
                snprintf(b, sizeof b, "%.17g", d);
            else if (trimFloatStr(b, len - 1) < 0)
                LWM2M_WARN("Float not trimmed");
            return b;
        }
        case ResourceTypeEnum_TypeString:
            return std::string(reinterpret_cast<const char *>(v),
                               strnlen(reinterpret_cast<const char *>(v), size_t(n)));
        case ResourceTypeEnum_TypeOpaque: {
            if (!is_secret(o, r)) return (o == 0 ? "" : "0x") + hex_upper(v, size_t(n));
            auto encipher = lwm2m_agent_services()->value_encipher;
            uint8_t *sealed = nullptr;
            size_t sealed_len = 0;
            // No cipher, or a failing one: the value is stored empty.
            if (encipher == nullptr || encipher(v, size_t(n), &sealed, &sealed_len) != 0) return "";
            std::string s = hex_upper(sealed, sealed_len);
            ovra_os_free(sealed);
            return s;
        }
        case ResourceTypeEnum_TypeObjectLink: {
            if (n < 4) return "";
            uint16_t link[2];
            memcpy(link, v, 4);
            snprintf(b, sizeof b, "%hu:%hu", link[0], link[1]);
            return b;
        }
        default:
            return "";
    }
}

// The bytes of a stored credential: enciphered hex (what this writer
// produces) or the plain forms of earlier writes.
bool secret_value(int r, const std::string &text, std::vector<uint8_t> &out) {
    std::vector<uint8_t> raw;
    bool hex = from_hex(text, raw);
    auto decipher = lwm2m_agent_services()->value_decipher;
    if (hex && !raw.empty() && decipher != nullptr) {
        uint8_t *clear = nullptr;
        size_t clear_len = 0;
        if (decipher(raw.data(), raw.size(), &clear, &clear_len) == 0) {
            out.assign(clear, clear + clear_len);
            ovra_os_free(clear);
            return true;
        }
        ovra_os_free(clear);
    }
    if (r == 3) {
        out.assign(text.begin(), text.end());
        return true;
    }
    if (!hex) return false;
    out = raw;
    return true;
}

int write_value(Lwm2mCoreContext *core, int o, int i, int r, int ri, const std::string &text) {
    int type = Definition_GetResourceType(core->definitions, o, r);
    std::vector<uint8_t> bytes;
    switch (Definition_ScalarType(type)) {
        case ResourceTypeEnum_TypeInvalid:
            return -1;
        case ResourceTypeEnum_TypeBoolean:
        case ResourceTypeEnum_TypeInteger:
        case ResourceTypeEnum_TypeTime: {
            char *end = nullptr;
            long long x = strtoll(text.c_str(), &end, 10);
            if (end == text.c_str()) return -1;
            if (Definition_ScalarType(type) == ResourceTypeEnum_TypeBoolean) {
                uint8_t b = x != 0;
                bytes.assign(&b, &b + 1);
            } else {
                bytes.resize(8);
                memcpy(bytes.data(), &x, 8);
            }
            if (r == 1) core->bootstrap_server_flag = x != 0;
            break;
        }
        case ResourceTypeEnum_TypeFloat: {
            char *end = nullptr;
            double d = strtod(text.c_str(), &end);
            if (end == text.c_str()) return -1;
            bytes.resize(8);
            memcpy(bytes.data(), &d, 8);
            break;
        }
        case ResourceTypeEnum_TypeString:
            bytes.assign(text.begin(), text.end());
            break;
        case ResourceTypeEnum_TypeOpaque:
            if (is_secret(o, r)) {
                if (!secret_value(r, text, bytes)) {
                    LWM2M_ERROR("Secret decr hexstr_to_bytes Error");
                    return -1;
                }
            } else if (text.compare(0, 2, "0x") == 0) {
                if (!from_hex(text.substr(2), bytes)) {
                    LWM2M_ERROR("hexstr_to_bytes Error");
                    return -1;
                }
            } else if (o == 0) {
                if (!from_hex(text, bytes)) return -1;
            } else {
                bytes.assign(text.begin(), text.end());
            }
            break;
        case ResourceTypeEnum_TypeObjectLink: {
            long long a, b;
            if (sscanf(text.c_str(), "%lld:%lld", &a, &b) != 2 || a < 0 || a > 65535 || b < 0 || b > 65535) {
                LWM2M_ERROR("Syntax error");
                return -1;
            }
            uint16_t link[2] = {uint16_t(a), uint16_t(b)};
            bytes.resize(4);
            memcpy(bytes.data(), link, 4);
            break;
        }
        default:
            LWM2M_WARN("Resource %d/%d/%d is of type %d, not managed. INVALID TYPE", o, i, r, type);
            return -1;
    }
    if (!Lwm2mCore_Exists(core, o, i, r, -1) && Lwm2mCore_CreateOptionalResource(core, o, i, r) != 0)
        return -1;
    return Lwm2mCore_WriteResourceValue(core, o, i, r, ri, bytes.data(), int(bytes.size()));
}

bool key_of(const char *line, int *r, int *ri) {
    return sscanf(line, "%d_%d=", r, ri) == 2;
}

std::string dir_path(const char *folder, int kind) {
    return std::string(folder) + Lwm2mCore_DirName(kind);
}

}  // namespace

const char *Lwm2mCore_DirName(int kind) {
    switch (kind) {
        case DirKind_Default:
            return "DEF/";
        case DirKind_Bootstrap:
            return "BST/";
        case DirKind_Current:
            return "CUR/";
        default:
            return "";
    }
}

int Lwm2mCore_SelectDirKind(const char *folder) {
    if (folder == nullptr || strncmp(folder, "lwm2m/", 6) != 0 || strlen(folder) + 8 >= kDirPathMax)
        return DirKind_None;
    for (int kind : {DirKind_Current, DirKind_Bootstrap, DirKind_Default})
        if (exists(dir_path(folder, kind))) return kind;
    return DirKind_None;
}

int Lwm2mCore_ObjectInstanceText(Lwm2mCoreContext *core, int o, int i, char **text, int *length) {
    if (core == nullptr || text == nullptr ||
        Definition_LookupObjectDefinition(core->definitions, o) == nullptr)
        return -1;
    std::string out;
    Lwm2mObjectTreeCursor c{o, i, -1, -1};
    for (int r = Lwm2mObjectTree_GetNextResourceID(&core->object_tree, &c); r >= 0;
         r = Lwm2mObjectTree_GetNextResourceID(&core->object_tree, &c)) {
        ResourceDefinition *def = Definition_LookupResourceDefinition(core->definitions, o, r);
        if (def == nullptr || def->operations == Operations_E || def->persistency_mode == 1) continue;
        Lwm2mObjectTreeCursor rc{o, i, r, -1};
        for (int ri = Lwm2mObjectTree_GetNextResourceInstanceID(&core->object_tree, &rc); ri >= 0;
             ri = Lwm2mObjectTree_GetNextResourceInstanceID(&core->object_tree, &rc)) {
            const void *v = nullptr;
            int n = 0;
            int got = Lwm2mCore_ReadResourceValue(core, o, i, r, ri, &v, &n);
            if (got < 0) {
                LWM2M_ERROR("Read on /%d/%d/%d-%d failed, handler returned %d", o, i, r, ri, got);
                continue;
            }
            if (v == nullptr || n <= 0) continue;
            char key[32];
            snprintf(key, sizeof key, "%d_%d=", r, ri);
            out += key + value_text(o, r, def->type, static_cast<const uint8_t *>(v), n) + "\r\n";
        }
    }
    *text = static_cast<char *>(ovra_os_malloc(out.size() + 1));
    if (*text == nullptr) return -1;
    memcpy(*text, out.c_str(), out.size() + 1);
    if (length) *length = int(out.size());
    return 0;
}

int Lwm2mCore_StoreObjectInstance(const char *folder, Lwm2mCoreContext *core, int o, int i) {
    if (folder == nullptr) return -2;
    return Lwm2mCore_StoreObjectInstanceIn(folder, Lwm2mCore_SelectDirKind(folder), core, o, i);
}

int Lwm2mCore_StoreObjectInstanceIn(const char *folder, int kind, Lwm2mCoreContext *core, int o, int i) {
    if (folder == nullptr) return -2;
    if (kind == DirKind_None) {
        LWM2M_ERROR("Valid directory structure not found");
        return -1;
    }
    char *text = nullptr;
    int length = 0;
    int rc = -1;
    if (Lwm2mCore_ObjectInstanceText(core, o, i, &text, &length) == 0) {
        char name[32];
        snprintf(name, sizeof name, "%d_%d", o, i);
        rc = replace_file(dir_path(folder, kind) + name, std::string(text, size_t(length)));
    }
    ovra_os_free(text);
    if (rc != 0) LWM2M_ERROR("Failed to store object instance /%d/%d", o, i);
    return rc;
}

int Lwm2mCore_LoadObjectInstanceText(Lwm2mCoreContext *core, int o, int i, const char *text, int length,
                                     uint16_t *short_server_id) {
    if (core == nullptr || text == nullptr || length < 0 ||
        Definition_LookupObjectDefinition(core->definitions, o) == nullptr)
        return 0;
    // Lines, each with its line end, at most the line buffer's size.
    struct Line {
        std::string text;
        bool overlong;
    };
    std::vector<Line> lines;
    for (int pos = 0; pos < length;) {
        const char *nl = static_cast<const char *>(memchr(text + pos, '\n', size_t(length - pos)));
        int end = nl ? int(nl - text) + 1 : length;
        lines.push_back({std::string(text + pos, size_t(end - pos)), end - pos > LWM2M_PERSIST_LINE_MAX - 1});
        pos = end;
    }
    if (!Lwm2mCore_Exists(core, o, i, -1, -1) && Lwm2mCore_AddObjectInstance(core, o, i) < 0)
        LWM2M_WARN("Creation of /%d/%d failed ", o, i);
    // Security and Server instances load only with their Short Server ID, which goes first.
    int ssid_resource = o == 0 ? 10 : o == 1 ? 0 : -1;
    int passes = ssid_resource >= 0 ? 2 : 1;
    int result = 0;
    for (int pass = 0; pass < passes; pass++) {
        bool found_ssid = false;
        for (size_t k = 0; k < lines.size(); k++) {
            const Line &line = lines[k];
            int r, ri;
            if (line.overlong) {
                LWM2M_ERROR("Malformed line");
                continue;
            }
            if (!key_of(line.text.c_str(), &r, &ri)) {
                LWM2M_ERROR("## Matches (%d) not correct; file possibly malformed!", 0);
                return result;
            }
            // The value runs on over the lines that carry no key.
            std::string value = line.text.substr(line.text.find('=') + 1);
            bool too_long = false;
            while (k + 1 < lines.size() && !lines[k + 1].overlong) {
                int r2, ri2;
                if (key_of(lines[k + 1].text.c_str(), &r2, &ri2)) break;
                if (value.size() + lines[k + 1].text.size() > LWM2M_PERSIST_VALUE_MAX - 1) too_long = true;
                value += lines[++k].text;
            }
            if (value.size() >= 2 && value.compare(value.size() - 2, 2, "\r\n") == 0)
                value.resize(value.size() - 2);
            else if (!value.empty() && value.back() == '\n')
                value.pop_back();
            if (too_long) {
                LWM2M_ERROR("Malformed line");
                continue;
            }
            bool is_ssid = r == ssid_resource && ri == 0;
            if (passes == 2 && (pass == 0) != is_ssid) continue;
            ResourceDefinition *def = Definition_LookupResourceDefinition(core->definitions, o, r);
            if (def == nullptr || def->persistency_mode == 1 || def->persistency_mode == 2) continue;
            result = write_value(core, o, i, r, ri, value) == 0 ? 1 : 0;
            if (is_ssid) {
                found_ssid = true;
                if (short_server_id) *short_server_id = uint16_t(strtol(value.c_str(), nullptr, 10));
            }
            if (r == 10 && short_server_id && def->type == ResourceTypeEnum_TypeInteger)
                *short_server_id = uint16_t(strtol(value.c_str(), nullptr, 10));
        }
        if (pass == 0 && passes == 2 && !found_ssid) return 0;
    }
    return result;
}

int Lwm2mCore_LoadObjectInstance(Lwm2mCoreContext *core, const char *path, uint16_t *short_server_id) {
    if (core == nullptr || path == nullptr) return 0;
    const char *base = strrchr(path, '/');
    base = base ? base + 1 : path;
    int o, i;
    if (sscanf(base, "%d_%d", &o, &i) != 2 ||
        Definition_LookupObjectDefinition(core->definitions, o) == nullptr)
        return 0;
    std::string text;
    if (!Lwm2mCore_ReadFileText(path, text)) return 0;
    return Lwm2mCore_LoadObjectInstanceText(core, o, i, text.data(), int(text.size()), short_server_id);
}

int Lwm2mCore_LoadPersistedObjects(Lwm2mCoreContext *core, const char *folder) {
    if (core == nullptr || folder == nullptr) return -2;
    int kind = Lwm2mCore_SelectDirKind(folder);
    if (kind == DirKind_None) {
        LWM2M_ERROR("Valid directory structure not find. Old INI file system");
        return -1;
    }
    std::string dir = dir_path(folder, kind);
    std::string list;
    if (!Lwm2mCore_ReadFileText(dir + "object_list", list)) return -1;
    size_t pos = 0;
    int loaded = 0;
    while (pos < list.size()) {
        size_t nl = list.find('\n', pos);
        std::string line = list.substr(pos, (nl == std::string::npos ? list.size() : nl) - pos);
        pos = nl == std::string::npos ? list.size() : nl + 1;
        if (line.size() >= LWM2M_PERSIST_LIST_LINE_MAX) line.resize(LWM2M_PERSIST_LIST_LINE_MAX - 1);
        int o, i;
        int matches = sscanf(line.c_str(), "%d_%d", &o, &i);
        if (matches != 2) {
            LWM2M_ERROR("## Matches (%d) not correct; file possibly malformed!", matches < 0 ? 0 : matches);
            break;
        }
        char name[32];
        snprintf(name, sizeof name, "%d_%d", o, i);
        if (Lwm2mCore_LoadObjectInstance(core, (dir + name).c_str(), nullptr) == 1) loaded++;
    }
    core->working_directory = kind;
    core->object_list_mode = 1;
    return loaded;
}

int Lwm2mCore_UpdateObjectList(const char *folder, int o, int i, int remove) {
    if (folder == nullptr) {
        LWM2M_ERROR("Invalid arguments");
        return -2;
    }
    return Lwm2mCore_UpdateObjectListIn(folder, Lwm2mCore_SelectDirKind(folder), o, i, remove);
}

int Lwm2mCore_UpdateObjectListIn(const char *folder, int kind, int o, int i, int remove) {
    if (folder == nullptr) return -2;
    if (kind == DirKind_None) {
        LWM2M_ERROR("Valid directory structure not find");
        return -1;
    }
    std::string path = dir_path(folder, kind) + "object_list";
    std::string list;
    if (!Lwm2mCore_ReadFileText(path, list)) {
        LWM2M_ERROR("Object list file not present");
        return -1;
    }
    std::string kept;
    bool present = false;
    size_t pos = 0;
    while (pos < list.size()) {
        size_t nl = list.find('\n', pos);
        size_t end = nl == std::string::npos ? list.size() : nl + 1;
        std::string line = list.substr(pos, end - pos);
        pos = end;
        int lo, li;
        bool same = sscanf(line.c_str(), "%d_%d", &lo, &li) == 2 && lo == o && li == i;
        present |= same;
        if (!same) kept += line;
    }
    if (!remove) {
        if (present) return 0;
        char line[32];
        snprintf(line, sizeof line, "%d_%d\r\n", o, i);
        return replace_file(path, list + line);
    }
    // The emptied list stays as an empty file.
    return replace_file(path, kept);
}

int Lwm2mCore_CopyDirectory(const char *folder, const char *target) {
    if (folder == nullptr || target == nullptr) {
        LWM2M_ERROR(" Bad arguments");
        return -2;
    }
    std::string to = std::string(folder) + target;
    std::string from =
        std::string(folder) +
        (strcmp(target, "CUR/") == 0 && exists(std::string(folder) + "BST/") ? "BST/" : "DEF/");
    if (lwm2m_agent_services()->files_make_dir(to.c_str()) != 0) return -1;
    EFSDIR *dir = efs_opendir(from.c_str());
    if (dir == nullptr) {
        LWM2M_ERROR(" directory could not be managed for FS problems");
        return -1;
    }
    std::vector<std::string> names;
    while (struct efs_dirent *e = efs_readdir(dir))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    efs_closedir(dir);
    for (const std::string &name : names) {
        struct efs_stat st {};
        if (efs_stat((from + name).c_str(), &st) != 0 || !(st.st_mode & EFS_S_IFREG)) continue;
        std::string text;
        if (!Lwm2mCore_ReadFileText(from + name, text)) {
            LWM2M_ERROR("open Src fail");
            continue;
        }
        if (replace_file(to + name, text) != 0) LWM2M_ERROR("open Dst fail");
    }
    return 0;
}

int Lwm2mCore_SaveObjectInstance(Lwm2mCoreContext *core, int o, int i) {
    if (core == nullptr || core->working_folder[0] == '\0') return -3;
    // A bootstrap server's writes are kept until its finish.
    if (core->bootstrap_state == 4 && core->bootstrap_to_memory)
        return Lwm2mCore_AddBootstrapInstance(core, o, i);
    if (core->object_list_mode == 0) return -3;
    const char *folder = core->working_folder;
    int rc = 0;
    if (Lwm2mCore_SelectDirKind(folder) != DirKind_Current) rc = Lwm2mCore_CopyDirectory(folder, "CUR/");
    if (rc == 0) {
        core->working_directory = DirKind_Current;
        if (!exists(dir_path(folder, DirKind_Current) + "object_list"))
            rc = replace_file(dir_path(folder, DirKind_Current) + "object_list", "");
    }
    if (rc == 0) rc = Lwm2mCore_StoreObjectInstance(folder, core, o, i);
    if (rc == 0) rc = Lwm2mCore_UpdateObjectList(folder, o, i, 0);
    if (rc != 0 && rc != -3) LWM2M_ERROR("Error saving object instance /%d/%d, error code: %d", o, i, rc);
    return rc;
}

int Lwm2mCore_RemoveObjectInstanceFiles(Lwm2mCoreContext *core, int o, int i) {
    if (core == nullptr || core->working_folder[0] == '\0' || o < 0 || o > 65535 || i < 0 || i > 65534) {
        LWM2M_ERROR("Invalid arguments");
        return -2;
    }
    if (Lwm2mCore_Exists(core, o, i, -1, -1)) {
        LWM2M_ERROR("Object instance /%d/%d still exists. This function should be called after deletion.", o,
                    i);
        return -1;
    }
    int kind = Lwm2mCore_SelectDirKind(core->working_folder);
    if (kind == DirKind_Default) {
        LWM2M_ERROR("Delete on default folder not allowed");
        return -1;
    }
    if (kind == DirKind_None) {
        LWM2M_ERROR("Valid directory structure not found");
        return -1;
    }
    char name[32];
    snprintf(name, sizeof name, "%d_%d", o, i);
    if (lwm2m_agent_services()->files_remove((dir_path(core->working_folder, kind) + name).c_str()) != 0) {
        LWM2M_ERROR("Failed to remove peristency file for /%d/%d", o, i);
        return -1;
    }
    if (Lwm2mCore_UpdateObjectList(core->working_folder, o, i, 1) != 0) {
        LWM2M_ERROR("Failed to remove object instance /%d/%d from object list file", o, i);
        return -1;
    }
    return 0;
}

std::string Lwm2mCore_SealedValueText(const uint8_t *value, size_t length) {
    return value_text(0, 5, ResourceTypeEnum_TypeOpaque, value, int(length));
}

bool Lwm2mCore_ReadFileText(const std::string &path, std::string &out) {
    zavel_lwm2m_generic_data data{};
    if (lwm2m_agent_services()->files_get_content(path.c_str(), &data) != 0) return false;
    out.assign(reinterpret_cast<const char *>(data.bytes), data.size);
    zavel_lwm2m_utils_generic_data_reset(__FILE__, __LINE__, &data);
    return true;
}
