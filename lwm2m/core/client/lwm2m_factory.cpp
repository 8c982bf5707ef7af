#include "lwm2m/core/client/lwm2m_factory.h"

#include <stdio.h>
#include <string.h>

#include <string>
#include <string_view>

#include "lwm2m/core/agent_services.h"
#include "lwm2m/core/client/lwm2m_security.h"
#include "lwm2m/core/model/lwm2m_core_context.h"
#include "lwm2m/core/persist/lwm2m_persist.h"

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
    std::string sts = "0_0=" + u + "\r\n1_0=" + std::string(flag) + "\r\n";
    zavel_lwm2m_generic_data data{uint32_t(sts.size()), reinterpret_cast<uint8_t *>(sts.data())};
    if (lwm2m_agent_services()->files_set_content((std::string(core->working_folder) + "0_0_STS").c_str(),
                                                  &data, 0) != 0) {
        LWM2M_ERROR("Error opening file");
        return -1;
    }
    return 0;
}
