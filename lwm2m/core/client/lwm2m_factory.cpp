#include "lwm2m/core/client/lwm2m_factory.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lwm2m/core/agent_services.h"
#include "lwm2m/core/client/lwm2m_client.h"
#include "lwm2m/core/client/lwm2m_security.h"
#include "lwm2m/core/model/lwm2m_core_context.h"
#include "lwm2m/core/persist/lwm2m_persist.h"
#include "platform/efs/efs.h"

namespace {

enum class Scan { Ok, NoMatch, TooLong };

// The next line of a text (without CR LF); false at the end.
bool next_line(std::string_view text, size_t &pos, std::string_view &line) {
    if (pos >= text.size()) return false;
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    return true;
}

// The value after key in a line into out (terminated), bounded by size.
Scan value_of(std::string_view line, std::string_view key, char *out, size_t size) {
    if (line.substr(0, key.size()) != key) return Scan::NoMatch;
    std::string_view v = line.substr(key.size());
    size_t blank = v.find_first_of(" \t");
    if (blank != std::string_view::npos) v = v.substr(0, blank);
    if (v.empty()) return Scan::NoMatch;
    if (v.size() >= size) return Scan::TooLong;
    memcpy(out, v.data(), v.size());
    out[v.size()] = 0;
    return Scan::Ok;
}

bool int_of(std::string_view line, std::string_view key, int *out) {
    char text[16];
    if (value_of(line, key, text, sizeof text) != Scan::Ok) return false;
    return sscanf(text, "%d", out) == 1;
}

// The old file from the line that begins with key to its end; the line
// alone with only_line. Empty when no line begins with it.
std::string from_line(const std::string &text, std::string_view key, bool only_line = false) {
    for (size_t pos = 0; pos < text.size();) {
        size_t nl = text.find('\n', pos);
        if (std::string_view(text).substr(pos, key.size()) == key)
            return only_line && nl != std::string::npos ? text.substr(pos, nl + 1 - pos) : text.substr(pos);
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    return "";
}

// The security mode line of the old file and the agent's injected identity
// and key, sealed as the instance files keep them. Never logged.
int key_lines(int agent, const std::string &old, std::string &out) {
    uint8_t identity[65], key[65];
    size_t identity_len = 64, key_len = 64;
    int rc = lwm2m_agent_services()->provisioned_psk(agent, identity, &identity_len, key, &key_len);
    if (rc != 0 || identity_len == 0 || key_len == 0) {
        LWM2M_ERROR("DMConnectSetup: but Keys not injected or invalid");
        return -1;
    }
    std::string mode = from_line(old, "2_0=", true);
    std::string sealed_identity = Lwm2mCore_SealedValueText(identity, identity_len);
    std::string sealed_key = Lwm2mCore_SealedValueText(key, key_len);
    memset(identity, 0, sizeof identity);
    memset(key, 0, sizeof key);
    if (mode.empty()) {
        LWM2M_ERROR("DMConnectSetup: matches error");
        return -1;
    }
    // Without the cipher a key would be stored empty: refused.
    if (sealed_identity.empty() || sealed_key.empty()) {
        LWM2M_ERROR("DMConnectSetup: psk dataEncrypted ERROR");
        return -1;
    }
    out += mode + "3_0=" + sealed_identity + "\r\n5_0=" + sealed_key + "\r\n";
    return 0;
}

// The Security instance files ("0_<n>") of a directory, lowest number first.
std::vector<std::string> security_files(const std::string &dir) {
    std::vector<std::pair<long, std::string>> found;
    if (EFSDIR *d = efs_opendir(dir.c_str())) {
        while (struct efs_dirent *e = efs_readdir(d)) {
            char *end = nullptr;
            if (strncmp(e->d_name, "0_", 2) != 0) continue;
            long n = strtol(e->d_name + 2, &end, 10);
            if (end != e->d_name + 2 && *end == 0) found.push_back({n, e->d_name});
        }
        efs_closedir(d);
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> names;
    for (auto &f : found) names.push_back(f.second);
    return names;
}

int write_text(const std::string &path, const std::string &text) {
    zavel_lwm2m_generic_data data{uint32_t(text.size()),
                                  reinterpret_cast<uint8_t *>(const_cast<char *>(text.data()))};
    return lwm2m_agent_services()->files_set_content(path.c_str(), &data, 0);
}

// The device-management account of server kind 1: the stored data goes, the
// factory Security file is rebuilt for the new URI (a bootstrap server keeps
// its keys, a management server takes the agent's injected ones) into
// "0_0_STS_NC" and, for a management server, into "CUR_DM/".
// A new management account: the agent's custom objects and every agent's
// stored sessions (registrations, observations, attributes, queued
// notifications, CoAP parameters) belong to the old one.
void reset_agents_data(int agent) {
    const Lwm2mAgentServices *services = lwm2m_agent_services();
    if (services->remove_custom_dir(agent) != 0) LWM2M_WARN("\"Custom\" directory cannot be removed");
    for (int task = 0; task < 5; task++)
        for (int feature = 0; feature < 5; feature++) {
            int rc = services->reset_connection_data(task, feature);
            if (rc != 0 && rc != -3) LWM2M_WARN("Reset %d data for task %d failed", feature, task);
        }
}

int dm_account_setup(Lwm2mCoreContext *core, int agent, const std::string &uri, char flag) {
    const std::string folder = core->working_folder;
    Lwm2mCore_ResetPersistency(folder.c_str());
    reset_agents_data(agent);
    int kind = Lwm2mCore_SelectDirKind(folder.c_str());
    if (kind == DirKind_None) {
        LWM2M_ERROR("**** Impossible case were directory selected does not exist");
        return -2;
    }
    std::string dir = folder + Lwm2mCore_DirName(kind), old;
    std::vector<std::string> names = security_files(dir);
    std::string name = names.empty() ? "" : names.front();
    if (names.empty() || !Lwm2mCore_ReadFileText(dir + name, old)) {
        LWM2M_ERROR("*** the file 0_X does not exist");
        return -1;
    }
    if (strncasecmp(uri.c_str(), "coaps://", 8) != 0) {
        LWM2M_ERROR("Save Security Param failed: INVALID PROTOCOL");
        return -1;
    }
    std::string rebuilt = "0_0=" + uri + "\r\n1_0=" + flag + "\r\n";
    if (flag == '1') {
        rebuilt += from_line(old, "2_0=");
    } else if (key_lines(agent, old, rebuilt) == 0) {
        rebuilt += from_line(old, "10_0=");
    } else {
        LWM2M_ERROR("Lwm2mCore_DMConnectSetup error");
        return -1;
    }
    if (lwm2m_agent_services()->files_remove((folder + "0_0_STS").c_str()) != 0)
        LWM2M_WARN("Delete STS File Error");
    if (write_text(folder + "0_0_STS_NC", rebuilt) != 0) {
        LWM2M_ERROR("Error opening file");
        return -1;
    }
    if (flag != '0') return 0;
    if (Lwm2mCore_CopyDirectory(folder.c_str(), "CUR_DM/") != 0) LWM2M_WARN("DM Connection: FS Setup Error");
    if (write_text(folder + "CUR_DM/" + name, rebuilt) != 0) {
        LWM2M_ERROR("DM Connection: ovra_fs_write error");
        return -1;
    }
    // The maker's agent keeps that one account only.
    for (const std::string &other :
         agent == 1 ? security_files(folder + "CUR_DM/") : std::vector<std::string>{})
        if (other != name &&
            lwm2m_agent_services()->files_remove((folder + "CUR_DM/" + other).c_str()) != 0) {
            LWM2M_ERROR("DM Connection: zavel_lwm2m_utils_files_removeFileFromEfs error");
            return -1;
        }
    return 0;
}

}  // namespace

int Lwm2mCore_GetFactoryBootstrapServer(char *uri, size_t size, int *found, const char *folder) {
    if (uri == nullptr || found == nullptr || folder == nullptr || size == 0) return -1;
    *found = 0;
    if (size > 256) size = 256;
    std::string dir = std::string(folder) + Lwm2mCore_DirName(DirKind_Default), list;
    if (!Lwm2mCore_ReadFileText(dir + "object_list", list)) return -1;
    size_t pos = 0;
    std::string_view line;
    while (next_line(list, pos, line)) {
        int o = -1, i = -1;
        if (sscanf(std::string(line.substr(0, 32)).c_str(), "%d_%d", &o, &i) != 2 || o != 0) continue;
        std::string text;
        if (!Lwm2mCore_ReadFileText(dir + "0_" + std::to_string(i), text)) continue;
        size_t p = 0;
        std::string_view first, second;
        int flag = 0;
        if (!next_line(text, p, first) || !next_line(text, p, second) || !int_of(second, "1_0=", &flag)) {
            LWM2M_ERROR("## Matches (%d) not correct; file possibly malformed!", 0);
            continue;
        }
        if (flag != 1) continue;
        if (*found) {
            LWM2M_ERROR("-ERROR: more than one bstrap server. Fail");
            return -3;
        }
        Scan s = value_of(first, "0_0=", uri, size);
        if (s == Scan::TooLong) {
            LWM2M_ERROR("Factory bootstrap server URI too long");
            uri[0] = 0;
            return -4;
        }
        if (s == Scan::Ok) *found = 1;
    }
    return 0;
}

int Lwm2mCore_ReadBootstrapPsk(char *out, size_t size, const char *folder) {
    if (out == nullptr || size == 0 || folder == nullptr) return -1;
    std::string text;
    if (!Lwm2mCore_ReadFileText(std::string(folder) + Lwm2mCore_DirName(DirKind_Bootstrap) + "0_1", text))
        return -1;
    size_t pos = 0;
    std::string_view line;
    while (next_line(text, pos, line)) {
        Scan s = value_of(line, "5_0=", out, size);
        if (s == Scan::Ok) return 0;
        if (s == Scan::TooLong) {
            LWM2M_ERROR("Wrong psk size (%d)", int(size));
            out[0] = 0;
            return -1;
        }
    }
    return -1;
}

int Lwm2m_parseStsObjInitFile(Lwm2mCoreContext *core, Lwm2mStsRecord *out) {
    if (core == nullptr || out == nullptr) return -1;
    std::string text;
    if (!Lwm2mCore_ReadFileText(std::string(core->working_folder) + "0_0_STS", text)) return -1;
    size_t pos = 0;
    std::string_view first, second;
    Lwm2mStsRecord r{};
    if (!next_line(text, pos, first) || value_of(first, "0_0=", r.uri, sizeof r.uri) != Scan::Ok ||
        !next_line(text, pos, second) || !int_of(second, "1_0=", &r.bootstrap)) {
        LWM2M_ERROR("## Matches (%d) not correct; file possibly malformed!", 0);
        return -1;
    }
    *out = r;
    return 0;
}

int Lwm2mCore_DMConnectSetup(Lwm2mCoreContext *core, const char *text, size_t max_uri) {
    if (core == nullptr || text == nullptr) {
        LWM2M_ERROR("Invalid input data");
        return -2;
    }
    std::string_view t(text);
    size_t comma = t.find(',');
    if (comma == std::string_view::npos) {
        LWM2M_ERROR("Malformed URL: no bootstrap data info");
        return -1;
    }
    if (t.find(',', comma + 1) != std::string_view::npos) {
        LWM2M_ERROR("Malformed URL: too much commas in the URL sequence");
        return -1;
    }
    std::string_view uri = t.substr(0, comma), flag = t.substr(comma + 1);
    if (max_uri > 255) max_uri = 255;
    if (uri.empty() || uri.size() > max_uri || flag.size() != 1) {
        LWM2M_ERROR("## Matches (%d) not correct; data possibly malformed!", uri.empty() ? 0 : 1);
        return -1;
    }
    std::string u(uri);
    if (!Lwm2mSecurity_IsUriValid(u.c_str())) {
        LWM2M_ERROR("Failed retrieving URL details");
        return -1;
    }
    Lwm2mClient *c = Lwm2mClient_Of(core);
    int agent = c ? c->agent : 0;
    if (lwm2m_agent_services()->server_kind(agent) == 1) return dm_account_setup(core, agent, u, flag[0]);
    reset_agents_data(agent);
    std::string sts = "0_0=" + u + "\r\n1_0=" + std::string(flag) + "\r\n";
    zavel_lwm2m_generic_data data{uint32_t(sts.size()), reinterpret_cast<uint8_t *>(sts.data())};
    if (lwm2m_agent_services()->files_set_content((std::string(core->working_folder) + "0_0_STS").c_str(),
                                                  &data, 0) != 0) {
        LWM2M_ERROR("Error opening file");
        return -1;
    }
    return 0;
}
