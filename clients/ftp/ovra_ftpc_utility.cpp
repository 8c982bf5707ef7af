// The ftpc_ layer's handle list, sessions and single-reply commands (see
// ovra_ftpc_utility.h); the control channel, data connections and TLS have
// files of their own.
#include "clients/ftp/ftpc_conn.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "ovra/ovra_os.h"
namespace {

constexpr const char *_null = "NULL pointer";
constexpr const char *_bad_answer = "Bad answer";

OVRA_LIST_HANDLE _list = nullptr;
std::atomic<const ftpc_ssl_api *> _ssl{nullptr};

// Items are the records themselves: the same item is the same record.
int _cmp(const void *key, const void *item) {
    return key == item ? 0 : -1;
}
void _free(void *item) {
    ovra_os_free(item);
}
OVRA_LIST_CALLBACKS _callbacks{nullptr, nullptr};

int32_t _simple(FTPC_CONN *c, const char *fmt, const char *path, int32_t expected) {
    char cmd[FTPC_REPLY_TEXT];
    snprintf(cmd, sizeof cmd, fmt, path);
    return ftpc_send_cmd(cmd, expected, c);
}

}  // namespace

void ftpc_pause_ms(uint32_t ms) {
    ovra_os_taskSleep(ovra_os_ms2ticks(ms));
}

void ftpc_ssl_api_install(const ftpc_ssl_api *api) {
    _ssl.store(api);
}
const ftpc_ssl_api *ftpc_ssl_api_get(void) {
    return _ssl.load();
}

// ---- handle list ----

int32_t ftpc_add_to_list(OVRA_FTPC_HANDLE handle) {
    if (!ftpc_present(handle, __func__)) return -1;
    if (_list && ovra_list_item_count(_list) >= FTPC_MAX_HANDLES) {
        FTPC_LOG("[%s] Too many handles in list", __func__);
        return 0;
    }
    _callbacks.compare = _cmp;
    _callbacks.release = _free;
    if (ovra_AddHandleIntoList(&_list, &_callbacks, handle) != 1) {
        FTPC_LOG("[%s] param NOT added to list", __func__);
        if (!_list) _callbacks = {nullptr, nullptr};
        return 0;
    }
    return 1;
}

int32_t ftpc_list_get(OVRA_LIST_HANDLE *out) {
    if (!out) return -1;
    *out = _list;
    return 1;
}

int ftpc_handle_valid(OVRA_FTPC_HANDLE handle) {
    return handle && _list && ovra_FindItemInList(_list, handle) >= 0;
}

int ftpc_remove_from_list(OVRA_FTPC_HANDLE handle) {
    if (!_list) return -1;
    int i = ovra_FindItemInList(_list, handle);
    if (i < 0) return -1;
    return ovra_DeleteItemFromList(_list, i);
}

// ---- sessions ----

int32_t ftpc_login(FTPC_CONN *control, const char *user, const char *password) {
    if (!user || !password) {
        FTPC_LOG("[%s] user or password NULL", __func__);
        return -1;
    }
    if (strlen(user) > 57 || strlen(password) > 57) {
        FTPC_LOG("[%s] User or Password too long", __func__);
        return -1;
    }
    if (!ftpc_present(control, __func__)) return -1;
    char cmd[80];
    snprintf(cmd, sizeof cmd, "USER %s", user);
    if (ftpc_send_cmd(cmd, '3', control) != 1) {
        if (control->reply[0] == '2') return 1;
        FTPC_LOG("[%s] User unknown or not allowed, response: %s", __func__, control->reply);
        return 0;
    }
    snprintf(cmd, sizeof cmd, "PASS %s", password);
    int32_t rc = ftpc_send_cmd(cmd, '2', control);
    memset(cmd, 0, sizeof cmd);
    if (rc != 1) {
        FTPC_LOG("[%s] Wrong password, response: %s", __func__, control->reply);
        return 0;
    }
    return 1;
}

bool ftpc_present(const void *p, const char *routine, const char *what) {
    if (!p) FTPC_LOG("[%s] %s%s", routine, _null, what);
    return p != nullptr;
}

bool ftpc_is_control(const FTPC_CONN *c, const char *routine) {
    if (!ftpc_present(c, routine)) return false;
    if (c->direction != FTPC_DIR_CONTROL) {
        FTPC_LOG("[%s] wrong action", routine);
        return false;
    }
    return true;
}

int32_t ftpc_quit(FTPC_CONN *control, uint8_t skip) {
    if (!ftpc_is_control(control, __func__)) return -1;
    int32_t result = 1;
    if (control->data) ftpc_drop_data(control, &control->data);
    if (skip != 1 && ftpc_send_cmd("QUIT", '2', control) != 1) {
        FTPC_LOG("[%s] %s: %s", __func__, _bad_answer, control->reply);
        result = 0;
    }
    if (control->tls_on) {
        if (control->ext_handle && control->ext_shutdown) {
            if (control->ext_shutdown(control->ext_handle) != 1) {
                FTPC_LOG("[%s] SSL Shutdown failed", __func__);
                result = 0;
            }
        } else if (control->tls_conn) {
            auto *api = ftpc_ssl_api_get();
            if (api && api->shutdown && api->shutdown(control->tls_conn) != 0) {
                FTPC_LOG("[%s] TLS ShutDown ERROR", __func__);
                result = 0;
            }
        }
        control->ext_handle = nullptr;
        control->tls_conn = nullptr;
    }
    if (control->socket <= 0) {
        FTPC_LOG("[%s] %s", __func__, "Wrong handle");
        return -1;
    }
    if (ovra_socket_bsd_close(control->socket) != 0) {
        FTPC_LOG("[%s] socket close failed", __func__);
        return 0;
    }
    ftpc_free_control(control);
    return result;
}

namespace {

int32_t _path_checks(FTPC_CONN *control, const char *path, size_t limit, const char *fn) {
    if (!path) {
        FTPC_LOG("[%s] %s path", fn, _null);
        return -1;
    }
    if (!control) {
        FTPC_LOG("[%s] %s", fn, _null);
        return -1;
    }
    if (strlen(path) > limit) {
        FTPC_LOG("[%s] %s", fn, "Path too long");
        return -1;
    }
    return 1;
}

}  // namespace

int32_t ftpc_chdir(FTPC_CONN *control, const char *path) {
    if (int32_t r = _path_checks(control, path, 1018, __func__); r != 1) return r;
    return _simple(control, "CWD %s", path, '2');
}

int32_t ftpc_dele(FTPC_CONN *control, const char *path) {
    if (int32_t r = _path_checks(control, path, 1018, __func__); r != 1) return r;
    return _simple(control, "DELE %s", path, '2');
}

int32_t ftpc_size(FTPC_CONN *control, const char *path, uint32_t *size, char type) {
    if (int32_t r = _path_checks(control, path, 1017, __func__); r != 1) return r;
    if (!ftpc_present(size, __func__)) return -1;
    char cmd[16];
    snprintf(cmd, sizeof cmd, "TYPE %c", type);
    if (ftpc_send_cmd(cmd, '2', control) != 1) {
        FTPC_LOG("[%s] cannot change type", __func__);
        return 0;
    }
    if (_simple(control, "SIZE %s", path, '2') != 1) {
        FTPC_LOG("[%s] cannot read size", __func__);
        return 0;
    }
    int code = 0;
    unsigned v = 0;
    if (sscanf(control->reply, "%d %u", &code, &v) != 2) {
        FTPC_LOG("[%s] %s", __func__, _bad_answer);
        return 0;
    }
    *size = v;
    return 1;
}

int32_t ftpc_pwd_verbose(FTPC_CONN *control, char *buffer, uint32_t size) {
    if (!ftpc_present(buffer, __func__, " path")) return -1;
    if (!ftpc_present(control, __func__)) return -1;
    if (ftpc_send_cmd("PWD", '2', control) != 1) {
        FTPC_LOG("[%s] %s", __func__, _bad_answer);
        return 0;
    }
    if (size == 0) return 1;
    // Always terminated within the buffer, however long the reply.
    memset(buffer, 0, size);
    strncpy(buffer, control->reply, size - 1);
    return 1;
}

// Frees a control record (socket already closed).
void ftpc_free_control(FTPC_CONN *c) {
    delete c->exchange;
    ovra_os_free(c->line_buffer);
    ovra_os_free(c);
}
