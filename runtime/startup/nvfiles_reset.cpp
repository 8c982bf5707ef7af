#include "runtime/startup/nvfiles_reset.h"

#include <stdio.h>

#include <array>

#include "ovra/ovra_fs.h"
#include "ovra/ovra_trace.h"

namespace {

// The settings files that the reset removes, by the module that owns them.
constexpr const char *_socket_file = "/nv/item_files/zavel/socket_conf/TcpMaxWin";
constexpr const char *_custom_dns_file = "/nv/item_files/zavel/socket_conf/custom_dns";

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

int apps_nvfiles_remove_socket(const char *who) {
    return apps_nvfiles_remove_file(who, _socket_file);
}
int apps_nvfiles_remove_custom_dns(const char *who) {
    return apps_nvfiles_remove_file(who, _custom_dns_file);
}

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
