// TCP tuning of the AT services' sockets: the #TCPMAXWIN window setting, its
// file, the MSS and the connect helper.
#include "net/socket/tcp_tuning.h"

#include <stdio.h>
#include <string.h>

#include <mutex>

#include "ovra/ovra_fs.h"
#include "ovra/ovra_sim_support.h"
#include "ovra/ovra_socket.h"
#include "ovra/ovra_trace.h"
#include "platform/efs/efs.h"

#define SOCK_TRACE(lvl, ...) ovra_trace_emit(__FILE__, __LINE__, TC_SOCKET, (lvl), __VA_ARGS__)

namespace {

constexpr uint32_t _win_min = ATSOCKET_WINDOW_MIN, _win_max = ATSOCKET_WINDOW_MAX,
                   _scale_max = ATSOCKET_SCALE_MAX;
constexpr uint32_t _mss_firstnet_mtu = 1342;

std::mutex _mtx;  // _window, _scale
uint32_t _window = 0, _scale = 0;

// Reads up to size bytes of a file no longer than that; the count or -1.
int _read_upto(const char *path, void *buf, uint32_t size) {
    OVRA_FS_STAT st;
    if (ovra_fs_stat(path, &st) != 0) return -1;
    if (st.st_size > int64_t(size)) {
        SOCK_TRACE(TL_ERROR, "[%s] Wrong size! expected: %d, actual: %d", __func__, int(size),
                   int(st.st_size));
        return -1;
    }
    int fd = ovra_fs_open(path, OVRA_FS_O_RDONLY, 0);
    if (fd < 0) return -1;
    int n = ovra_fs_read(fd, buf, size);
    ovra_fs_close(fd);
    return n;
}

void _put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint32_t _get32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

extern "C" {

int atsocket_utils_window_ok(uint32_t w) {
    return w == 0 || (w >= _win_min && w <= _win_max) ? 1 : 0;
}

int atsocket_utils_get_config(uint32_t id, uint32_t *window, uint32_t *scale) {
    if (id != ATSOCKET_CONFIG_TCPMAXWIN) {
        SOCK_TRACE(TL_ERROR, "[%s] ERROR wrong config", __func__);
        return -1;
    }
    if (!window || !scale) return 0;
    std::lock_guard lk(_mtx);
    *window = _window;
    *scale = _scale;
    return 1;
}

int atsocket_utils_set_config(uint32_t id, uint32_t window, uint32_t scale) {
    if (id != ATSOCKET_CONFIG_TCPMAXWIN) {
        SOCK_TRACE(TL_ERROR, "[%s] ERROR wrong config", __func__);
        return -1;
    }
    if (!atsocket_utils_window_ok(window) || scale > _scale_max) return -1;
    std::lock_guard lk(_mtx);
    _window = window;
    _scale = scale;
    return 1;
}

int atsocket_utils_save_config(uint32_t id, uint32_t window, uint32_t scale, uint8_t create) {
    if (id != ATSOCKET_CONFIG_TCPMAXWIN) {
        SOCK_TRACE(TL_ERROR, "[%s] ERROR wrong config", __func__);
        return -1;
    }
    uint8_t rec[8];
    _put32(rec, window);
    _put32(rec + 4, scale);
    // Without create only an existing file is rewritten.
    OVRA_FS_STAT st;
    if (!create && ovra_fs_stat(ATSOCKET_TCPMAXWIN_FILE, &st) != 0) {
        SOCK_TRACE(TL_ERROR, "[%s] ERROR opening file", __func__);
        SOCK_TRACE(TL_ERROR, "[%s] ERROR %s save failed", __func__, "#TCPMAXWIN");
        return 0;
    }
    if (efs_replace(ATSOCKET_TCPMAXWIN_FILE, rec, sizeof rec, 0660) != 0) {
        SOCK_TRACE(TL_ERROR, "[%s] ERROR write size missmatch", __func__);
        SOCK_TRACE(TL_ERROR, "[%s] ERROR %s save failed", __func__, "#TCPMAXWIN");
        return 0;
    }
    return 1;
}

int atsocket_utils_load_def_config(uint32_t id, uint32_t *window, uint32_t *scale) {
    if (id != ATSOCKET_CONFIG_TCPMAXWIN) {
        SOCK_TRACE(TL_ERROR, "[%s] ERROR wrong config", __func__);
        return -1;
    }
    if (!window || !scale) return 0;
    *window = 0;
    *scale = 0;
    return 1;
}

int atsocket_utils_load_config(uint32_t id, uint32_t *window, uint32_t *scale) {
    if (id != ATSOCKET_CONFIG_TCPMAXWIN) {
        SOCK_TRACE(TL_ERROR, "[%s] ERROR wrong config", __func__);
        return -1;
    }
    if (!window || !scale) return 0;
    uint8_t rec[8] = {};
    int n = _read_upto(ATSOCKET_TCPMAXWIN_FILE, rec, sizeof rec);
    if (n == 8 || n == 4) {
        uint32_t dw, ds;
        atsocket_utils_load_def_config(id, &dw, &ds);
        *window = _get32(rec);
        *scale = n == 8 ? _get32(rec + 4) : ds;
        return 1;
    }
    SOCK_TRACE(TL_ERROR, "[%s] read failed - restore default value", __func__);
    if (atsocket_utils_load_def_config(id, window, scale) != 1) {
        SOCK_TRACE(TL_ERROR, "[%s] ERROR loading default", __func__);
        return 0;
    }
    return -2;
}

int atsocket_utils_var_init(void) {
    uint32_t w = 0, s = 0;
    OVRA_FS_STAT st;
    bool fresh = ovra_fs_stat(ATSOCKET_CONF_DIR, &st) != 0;
    if (fresh && ovra_fs_mkdir(ATSOCKET_CONF_DIR, 0660) != 0) fresh = false;
    int rc;
    if (fresh) {
        atsocket_utils_load_def_config(ATSOCKET_CONFIG_TCPMAXWIN, &w, &s);
        rc = atsocket_utils_save_config(ATSOCKET_CONFIG_TCPMAXWIN, w, s, 1);
    } else {
        rc = atsocket_utils_load_config(ATSOCKET_CONFIG_TCPMAXWIN, &w, &s);
        if (rc == -2) {
            if (atsocket_utils_load_def_config(ATSOCKET_CONFIG_TCPMAXWIN, &w, &s) != 1) {
                SOCK_TRACE(TL_ERROR, "[%s] ERROR load default failed", __func__);
                return 0;
            }
            rc = atsocket_utils_save_config(ATSOCKET_CONFIG_TCPMAXWIN, w, s, 1);
        }
    }
    std::lock_guard lk(_mtx);
    _window = w;
    _scale = s;
    return rc;
}

void atsocket_remove_config(void) {
    if (ovra_fs_unlink(ATSOCKET_TCPMAXWIN_FILE) != 0)
        SOCK_TRACE(TL_ERROR, "[%s] config delete failed", __func__);
}

int atsocket_utils_config_tcp_mss(int32_t socket, OVRA_PDP_HANDLE pdp, uint8_t cid, uint8_t ip_version) {
    if (!pdp) {
        SOCK_TRACE(TL_ERROR, "[%s] %s", __func__, "ERROR NULL handle");
        return -1;
    }
    uint32_t mtu = 0;
    int rc = ovra_pdp_get_link_mtu(pdp, cid, ip_version, &mtu);
    if (rc != 1) return rc;
    OVRA_SIM_SUPPORT_HANDLE sim = nullptr;
    if (ovra_sim_support_init(&sim, 0) != 1) {
        SOCK_TRACE(TL_WARNING, "[%s] FirstNet init failed", __func__);
    } else {
        uint32_t type = 0;
        if (ovra_firstnet_sim_type_get(sim, &type) == 1 && type == 1 && mtu > _mss_firstnet_mtu)
            mtu = _mss_firstnet_mtu;
        if (ovra_sim_support_deinit(sim) != 1)
            SOCK_TRACE(TL_WARNING, "[%s] FirstNet deinit failed", __func__);
    }
    int32_t mss;
    if (ip_version == 0)
        mss = int32_t(mtu) - 40;
    else if (ip_version == 1)
        mss = int32_t(mtu) - 60;
    else
        return -3;
    if (mss <= 0) return 1;
    if (ovra_socket_bsd_set_sock_opt(socket, OVRA_IPPROTO_TCP, OVRA_TCP_MAXSEG, &mss, 4) != 0) {
        SOCK_TRACE(TL_ERROR, "[%s] TCP_MAXSEG set failed", __func__);
        return 0;
    }
    return 1;
}

int atsocket_connect_helper(int32_t socket, OVRA_PDP_HANDLE pdp, uint8_t cid, uint8_t ip_version) {
    uint32_t w = 0, s = 0;
    atsocket_utils_get_config(ATSOCKET_CONFIG_TCPMAXWIN, &w, &s);
    int32_t v;
    if (w != 0) {
        v = int32_t(w);
        if (ovra_socket_bsd_set_sock_opt(socket, OVRA_SOL_SOCKET, OVRA_SO_RCVBUF, &v, 4) != 0)
            SOCK_TRACE(TL_ERROR, "[%s] TCP window size set failed", __func__);
    }
    if (s != 0) {
        v = int32_t(s);
        if (ovra_socket_bsd_set_sock_opt(socket, OVRA_SOL_SOCKET, OVRA_SO_WINSCALE, &v, 4) != 0)
            SOCK_TRACE(TL_ERROR, "[%s] TCP window scale set failed", __func__);
    }
    v = 1;
    if (ovra_socket_bsd_set_sock_opt(socket, OVRA_SOL_SOCKET, OVRA_SO_TCPSACK, &v, 4) != 0)
        SOCK_TRACE(TL_ERROR, "[%s] SO_TCPSACK set failed", __func__);
    atsocket_utils_config_tcp_mss(socket, pdp, cid, ip_version);
    return 1;
}

}  // extern "C"
