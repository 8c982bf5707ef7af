#include "runtime/startup/nvfiles_reset.h"

#include <stdio.h>

#include <array>

#include "ovra/ovra_fs.h"
#include "ovra/ovra_trace.h"

namespace {

// The settings files that the reset removes, by the module that owns them.
constexpr const char *_ntp_file = "/settings/sntp/ntp.cfg";
constexpr const char *_http_dir = "nv/item_files/zavel/http_conf";
constexpr int _http_profiles = 3;  // httpcfg_00 .. httpcfg_02
constexpr const char *_ssl_dir = "/nv/item_files/zavel/ssl_conf";
// Profile kinds that go back to defaults; the security-data and preloaded-CA
// flag files stay.
constexpr std::array<const char *, 4> _ssl_kinds = {"sslseccfg_conf", "sslseccfg2_conf", "sslcfg_conf",
                                                    "sslen_conf"};
constexpr int _ssl_ids = 10;
constexpr const char *_socket_file = "/nv/item_files/zavel/socket_conf/TcpMaxWin";
constexpr const char *_custom_dns_file = "/nv/item_files/zavel/socket_conf/custom_dns";

constexpr size_t _path_max = 128;

}  // namespace

int apps_nvfiles_remove_file(const char *who, const char *path) {
    OVRA_FS_STAT st;
    if (ovra_fs_stat(path, &st) != 0) {
        OVRA_TRACE(TC_GENERIC, TL_WARNING, "[%s] %s file does NOT exist", who, path);
        return 1;
    }
    if (ovra_fs_unlink(path) != 0) {
        OVRA_TRACE(TC_GENERIC, TL_ERROR, "[%s] delete failed, file: %.*s", who, 127, path);
        return 0;
    }
    return 1;
}

int apps_nvfiles_remove_http(const char *who) {
    int ok = 1;
    char path[_path_max];
    for (int id = 0; id < _http_profiles; id++) {
        snprintf(path, sizeof path, "%s/%s_%02d", _http_dir, "httpcfg", id);
        ok &= apps_nvfiles_remove_file(who, path);
    }
    return ok;
}

int apps_nvfiles_remove_ssl(const char *who) {
    int ok = 1;
    char path[_path_max];
    for (const char *kind : _ssl_kinds) {
        for (int id = 1; id <= _ssl_ids; id++) {
            snprintf(path, sizeof path, "%s/%s_%02d", _ssl_dir, kind, id);
            ok &= apps_nvfiles_remove_file(who, path);
        }
    }
    return ok;
}

int apps_nvfiles_remove_ntp(const char *who) { return apps_nvfiles_remove_file(who, _ntp_file); }
int apps_nvfiles_remove_socket(const char *who) { return apps_nvfiles_remove_file(who, _socket_file); }
int apps_nvfiles_remove_custom_dns(const char *who) { return apps_nvfiles_remove_file(who, _custom_dns_file); }

int apps_nvfiles_reset(std::span<const nvfiles_reset_row> rows) {
    OVRA_FS_STAT st;
    if (ovra_fs_stat(APPS_NVFILES_RESET_MARKER, &st) != 0) return 1;
    OVRA_TRACE(TC_GENERIC, TL_LOG, "m2m_app: %s found, removing the application settings",
               APPS_NVFILES_RESET_MARKER);
    int ok = 1;
    for (const nvfiles_reset_row &row : rows)
        if (row.remove != nullptr) ok &= row.remove("apps_nvfiles_reset");
    if (!ok) {
        OVRA_TRACE(TC_GENERIC, TL_ERROR, "m2m_app: settings reset incomplete, %s kept",
                   APPS_NVFILES_RESET_MARKER);
        return 0;
    }
    if (ovra_fs_unlink(APPS_NVFILES_RESET_MARKER) != 0) {
        OVRA_TRACE(TC_GENERIC, TL_ERROR, "[%s] delete failed, file: %.*s", __func__, 127,
                   APPS_NVFILES_RESET_MARKER);
        return 0;
    }
    return 1;
}
