// XTRA download over FTP into "/GNSS/xtra.bin".
#include "clients/commands/atgnss_xtra.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <atomic>

#include "net/commands/atsocket.h"
#include "ovra/ovra_fs.h"
#include "ovra/ovra_ftpc.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"
#include "runtime/os/os_named.h"

namespace {

constexpr const char *_xtra_file = "/GNSS/xtra.bin";
// The transfer lands here first: a failed one never replaces the previous file.
constexpr const char *_partial_file = "/GNSS/xtra.bin.part";
constexpr size_t _url_room = 316, _field_room = 100, _path_room = 200;

struct ftp_data {
    uint16_t instance;
    OVRA_ATP_HANDLE handle;
    char url[_url_room];
    ovra_os_tmr timer;
    ovra_os_task task;
};

std::atomic<bool> _running{false};

void _log(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void _log(int level, const char *fmt, ...) {
    char text[200];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    OVRA_TRACE(TC_M2M_USER, level, "%s", text);
}

int _socket_options(int32_t socket, void *pdp, int8_t cid, uint8_t pdp_type) {
    return atsocket_connect_helper(socket, static_cast<OVRA_PDP_HANDLE>(pdp), uint8_t(cid), pdp_type);
}

bool _port_ok(const char *text, uint16_t *port) {
    if (!*text) return false;
    unsigned long v = 0;
    for (const char *c = text; *c; ++c) {
        if (*c < '0' || *c > '9') return false;
        v = v * 10 + unsigned(*c - '0');
        if (v > 65535) return false;
    }
    if (v < 1) return false;
    *port = uint16_t(v);
    return true;
}

int _download(ftp_data *d) {
    char host[_field_room], user[_field_room], password[_field_room], path[_path_room];
    uint16_t port = 21;
    if (!ovra_gnss_parse_ftp_url(d->url, host, user, password, &port, path)) {
        _log(TL_ERROR, "ovra_gnss_ftp_download - ovra_gnss_parse_ftp_url failed");
        return 0;
    }
    _log(TL_LOG, "ovra_gnss_ftp_download - %s port %u path %s", host, unsigned(port), path);
    char address[116];
    snprintf(address, sizeof address, "%s:%u", host, unsigned(port));
    OVRA_FTPC_HANDLE h = nullptr;
    if (ovra_ftpc_init(&h, nullptr, nullptr) != 1) {
        _log(TL_ERROR, "ovra_gnss_ftp_download - ovra_ftpc_init error");
        return 0;
    }
    int ok = 0;
    const char *fault = nullptr;
    bool logged_in = false;
    uint32_t size = 0;
    OVRA_FTPC_XFER_T xfer{};
    xfer.type = OVRA_FTPC_XFER_FILE;
    xfer.u.file.path = _partial_file;
    if (ovra_ftpc_conf(h, 1, OVRA_FTPC_OPT_SET_CID, int(1)) != 1)
        fault = "CID set failed";
    else if (ovra_ftpc_conf(h, 1, OVRA_FTPC_OPT_PORT, int(port)) != 1)
        fault = "PORT set failed";
    else if (ovra_ftpc_configure_socket_cb(h, _socket_options) != 1)
        fault = "socket options callback set failed";
    else if (ovra_ftpc_connect(h, address) != 1)
        fault = "ovra_ftpc_connect error";
    else if (logged_in = true, ovra_ftpc_login(h, user, password) != 1)
        fault = "ovra_ftpc_login error";
    else if (ovra_ftpc_size(h, path, &size, 'I') != 1)
        fault = "ovra_ftpc_size error";
    else if (xfer.u.file.expected = size, ovra_ftpc_get(h, &xfer, path, 'I') != 1)
        fault = "ovra_ftpc_get error";
    else if (ovra_ftpc_quit(h, 0) != 1)
        fault = "ovra_ftpc_quit error", logged_in = false;
    else
        ok = 1, logged_in = false;
    if (fault) _log(TL_ERROR, "ovra_gnss_ftp_download - %s", fault);
    if (logged_in) ovra_ftpc_quit(h, 0);
    ovra_ftpc_deinit(h);
    if (ok && ovra_fs_rename(_partial_file, _xtra_file) != 0) ok = 0;
    if (!ok) ovra_fs_unlink(_partial_file);
    return ok;
}

void _teardown(ovra_os_tmr timer, void *arg) {
    auto *d = static_cast<ftp_data *>(arg);
    if (!d) {
        _log(TL_ERROR, "[%s] Param is NULL", __func__);
        _running = false;
        return;
    }
    ovra_os_tmr_stop(timer);
    ovra_os_tmr_deinit(timer);
    ovra_os_taskTerminate(d->task);
    ovra_os_taskDelete(d->task);
    ovra_os_free(d);
    _running = false;
}

void _task(void *arg) {
    auto *d = static_cast<ftp_data *>(arg);
    if (!d) {
        _log(TL_ERROR, "[%s] ERROR NULL pointer", __func__);
        return;
    }
    int ok = _download(d);
    ovra_atp_unsolicited_instance(d->handle, d->instance,
                                  ok ? "FTP download successful" : "FTP download failed", 1);
    if (ovra_os_tmr_start(d->timer) != 0) {
        // No teardown would ever come: end the download here so that the
        // next one is not refused until restart.
        _log(TL_ERROR, "[%s] Unable to start timer", __func__);
        ovra_os_tmr_deinit(d->timer);
        ovra_os_free(d);
        _running = false;
    }
}

ovra_os_tmr _make_timer(ftp_data *d) {
    ovra_os_tmr t = nullptr;
    os_tmr_create(&t, {{OVRA_OS_ATTR_NAME, "FTP_Timer"},
                       {OVRA_OS_TMR_ATTR_CALLBACK, _teardown},
                       {OVRA_OS_TMR_ATTR_ARGUMENT, d},
                       {OVRA_OS_TMR_ATTR_TICKS, ovra_os_ms2ticks(100)},
                       {OVRA_OS_TMR_ATTR_AUTO_START, 0}});
    return t;
}

bool _make_task(ftp_data *d) {
    return os_task_create(&d->task,
                          {{OVRA_OS_ATTR_NAME, "FTP_Task"},
                           {OVRA_OS_TASK_ATTR_STACK_SIZE, 8192},
                           {OVRA_OS_TASK_ATTR_PRIORITY, 231},
                           {OVRA_OS_TASK_ATTR_PREEMPTION, 231},
                           {OVRA_OS_TASK_ATTR_AUTO_START, 1}},
                          _task, d) == OVRA_OS_SUCCESS;
}

}  // namespace

extern "C" int ovra_gnss_parse_ftp_url(const char *url, char *host, char *user, char *password,
                                       uint16_t *port, char *path) {
    memset(host, 0, _field_room);
    memset(user, 0, _field_room);
    memset(password, 0, _field_room);
    memset(path, 0, _path_room);
    *port = 21;
    if (!url) return 0;
    char port_text[16] = {};
    if (sscanf(url, "ftp://%99[^:]:%99[^@]@%99[^:]:%15[^/]/%199[^\n]", user, password, host, port_text,
               path) == 5)
        return _port_ok(port_text, port) ? 1 : 0;
    memset(user, 0, _field_room);
    memset(password, 0, _field_room);
    memset(host, 0, _field_room);
    memset(path, 0, _path_room);
    if (sscanf(url, "ftp://%99[^:]:%99[^@]@%99[^/]/%199[^\n]", user, password, host, path) == 4) return 1;
    memset(user, 0, _field_room);
    memset(password, 0, _field_room);
    memset(host, 0, _field_room);
    memset(path, 0, _path_room);
    if (sscanf(url, "ftp://%99[^:]:%15[^/]/%199[^\n]", host, port_text, path) == 3)
        return _port_ok(port_text, port) ? 1 : 0;
    memset(host, 0, _field_room);
    memset(path, 0, _path_room);
    if (sscanf(url, "ftp://%99[^/]/%199[^\n]", host, path) == 2) return 1;
    memset(host, 0, _field_room);
    memset(path, 0, _path_room);
    return 0;
}

extern "C" int atgnss_xtra_download(OVRA_ATP_HANDLE handle, uint16_t instance, const char *url) {
    bool idle = false;
    if (!_running.compare_exchange_strong(idle, true)) {
        _log(TL_ERROR, "at_agnssfdl_callback - another FTP download is running");
        return -1;
    }
    auto *d = static_cast<ftp_data *>(ovra_os_calloc(sizeof(ftp_data)));
    if (!d) {
        _log(TL_ERROR, "at_agnssfdl_callback - cannot allocate ftp_data");
        _running = false;
        return 0;
    }
    d->instance = instance;
    d->handle = handle;
    snprintf(d->url, sizeof d->url, "%s", url);
    d->timer = _make_timer(d);
    if (!d->timer || !_make_task(d)) {
        _log(TL_ERROR, "at_agnssfdl_callback - cannot create ftp task");
        if (d->timer) ovra_os_tmr_deinit(d->timer);
        ovra_os_free(d);
        _running = false;
        return 0;
    }
    return 1;
}
