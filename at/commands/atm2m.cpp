// The #M2M application commands: registration, handlers and the settings
// logic they share with the application manager.
#include "at/commands/atm2m.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "at/commands/at_partition_write.h"
#include "at/engine/at_kit.h"
#include "ovra/ovra_appmng.h"
#include "ovra/ovra_fs.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"
#include "runtime/os/os_named.h"

namespace {

void _m2mrun_cmd(at_cmd &cmd);
void _m2marg_cmd(at_cmd &cmd);
void _m2mwrite_cmd(at_cmd &cmd);

constexpr at_kit_row _commands[] = {
    {"#M2MRUN", 7, _m2mrun_cmd},
    {"#M2MARG", 7, _m2marg_cmd},
    {"#M2MWRITE", 7, _m2mwrite_cmd},
    {"#M2MBACKUP", 7, atm2m_backup_cmd},
};

constexpr uint32_t _ev_timeout = 0x8;

AtpTaskGroup *_group;
ovra_m2m_dir_state _dir_state;

// 0..max with at most `digits` digits, else -1.
int _small_number(const char *t, size_t digits, int max) {
    size_t n = t ? strlen(t) : 0;
    if (n == 0 || n > digits) return -1;
    int v = 0;
    for (size_t i = 0; i < n; i++) {
        if (t[i] < '0' || t[i] > '9') return -1;
        v = v * 10 + (t[i] - '0');
    }
    return v <= max ? v : -1;
}

// Quotes around a parameter are the user's, not part of the value.
std::string _unquote(const char *t) {
    std::string_view v(t ? t : "");
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return std::string(v);
}

struct _params_copy {
    std::array<std::string, OVRA_ATP_MAX_ITEMS> text;
    std::array<const char *, OVRA_ATP_MAX_ITEMS> ptr{};
    M2M_PARAMS params{0, nullptr};
    explicit _params_copy(const AtpInputParams *p) {
        int n = p->item_count > OVRA_ATP_MAX_ITEMS ? OVRA_ATP_MAX_ITEMS : p->item_count;
        for (int i = 0; i < n; i++) {
            text[i] = _unquote(p->items[i]);
            ptr[i] = text[i].c_str();
        }
        params = {n, ptr.data()};
    }
};

// ---- #M2MRUN ----

void _m2mrun_cmd(at_cmd &cmd) {
    AtpInputParams *p = nullptr;
    if (!(p = cmd.params())) return cmd.error();
    if (p->type == OVRA_ATP_TEST) {
        cmd.line("#M2MRUN: (0-5),(64),(0-60)");
        return cmd.ok();
    }
    if (p->type != OVRA_ATP_SET || p->item_count < 1 || p->item_count > 3)
        return cmd.cme(cme_code::not_supported);
    _params_copy c(p);
    if (set_M2MRUN(nullptr, &c.params) == 1) return cmd.ok();
    cmd.cme(cme_code::not_supported);
}

// ---- #M2MARG ----

void _m2marg_cmd(at_cmd &cmd) {
    AtpInputParams *p = nullptr;
    if (!(p = cmd.params())) return cmd.error();
    if (p->type == OVRA_ATP_TEST) {
        cmd.line("#M2MARG: (64),(32)");
        return cmd.ok();
    }
    if (p->type != OVRA_ATP_SET || p->item_count < 1) return cmd.cme(cme_code::not_supported);
    _params_copy c(p);
    int ok = c.text[0].empty() ? set_M2MARG_all_apps(&c.params) : set_M2MARG_single_app(c.ptr[0], &c.params);
    ok == 1 ? cmd.ok() : cmd.cme(cme_code::not_supported);
}

// ---- #M2MWRITE ----

bool _to_file(void *context, const uint8_t *data, uint32_t n) {
    return ovra_fs_write(*static_cast<int *>(context), data, n) == int(n);
}

void _m2mwrite_cmd(at_cmd &cmd) {
    OVRA_ATP_HANDLE h = cmd.handle();
    const uint16_t instance = cmd.instance();
    AtpInputParams *p = nullptr;
    if (!(p = cmd.params())) return cmd.error();
    if (p->type == OVRA_ATP_TEST) return cmd.ok();
    if (p->type != OVRA_ATP_SET || p->item_count != 2) return cmd.cme(cme_code::not_supported);
    _params_copy c(p);
    char path[300];
    char *end = nullptr;
    long size = strtol(c.ptr[1], &end, 10);
    if (!*c.ptr[1] || *end || size <= 0 || size > M2MWRITE_MAX_SIZE) return cmd.cme(cme_code::not_supported);
    if (!atm2m_write_path(c.ptr[0], path, sizeof path)) return cmd.cme(cme_code::not_allowed);
    // Into a temporary name: an interrupted transfer never replaces the file.
    std::string tmp = std::string(path) + ".part";
    ovra_fs_mkdir("/mod", 0777);  // a fresh module has none yet
    int fd = ovra_fs_open(tmp.c_str(), OVRA_FS_O_WRONLY | OVRA_FS_O_CREAT | OVRA_FS_O_TRUNC, 0660);
    if (fd < 0) {
        OVRA_TRACE(TC_M2M_USER, TL_ERROR, "%s: %s cannot be written", __func__, path);
        return cmd.cme(cme_code::not_allowed);
    }

    bool ok = at_online_transfer(h, instance, uint32_t(size), _to_file, &fd);
    ok = ovra_fs_close(fd) == 0 && ok;
    if (ok) {
        ovra_fs_unlink(path);
        ok = ovra_fs_rename(tmp.c_str(), path) == 0;
    }
    if (!ok) ovra_fs_unlink(tmp.c_str());
    ok ? cmd.ok() : cmd.error();
}

int _set_run(OVRA_APP_HANDLE app, int mode, int delay) {
    int ok = 1;
    if (delay >= 0 && ovra_appMng_setItem(app, OVRA_APP_ITEM_DELAY, static_cast<uintptr_t>(delay)) != 0) {
        OVRA_TRACE(TC_M2M_USER, TL_ERROR, "set_all_apps_to_run set_delay_parameter ERROR");
        ok = 0;
    }
    if (mode <= 2) {
        uint32_t run = 0;
        uint32_t want = mode == 0 ? 0 : 1;
        ovra_appMng_getItem(app, OVRA_APP_ITEM_RUN, &run, sizeof run);
        if (run != want && ovra_appMng_setItem(app, OVRA_APP_ITEM_RUN, want) != 0) {
            OVRA_TRACE(TC_M2M_USER, TL_ERROR, "set_all_apps_to_run ovra_appMng_setItem ERROR");
            ok = 0;
        }
    }
    return ok;
}

// Arguments joined, each followed by ",".
bool _join_args(const M2M_PARAMS *params, std::string &out) {
    out.clear();
    for (int i = 1; i < params->count; i++) {
        if (!atm2m_arg_valid(params->items[i])) return false;
        out += params->items[i];
        out += ',';
    }
    return true;
}

bool _clears_args(const M2M_PARAMS *params) {
    return params->count == 2 && params->items[1][0] == '\0';
}

}  // namespace

// ---- logic ----

int atm2m_arg_valid(const char *arg) {
    if (!arg) return 0;
    size_t n = strlen(arg);
    if (n < 1 || n > OVRA_APPMNG_ARG_MAX) return 0;
    // One ini value per application: nothing that ends the value or the line.
    for (size_t i = 0; i < n; i++) {
        unsigned char ch = static_cast<unsigned char>(arg[i]);
        if (ch <= 0x20 || ch >= 0x7F || strchr(",;#[]=\"", ch)) return 0;
    }
    return 1;
}

int set_all_apps_to_run(int mode, int delay) {
    OVRA_FS_STAT st;
    if (ovra_fs_stat(OVRA_APPMNG_INI, &st) != 0) {
        OVRA_TRACE(TC_M2M_USER, TL_ERROR, "set_all_apps_to_run  NO APP INI ");
        return 0;
    }
    int n = ovra_appMng_count();
    if (n == 0 || mode < 0 || mode > 5 || delay > OVRA_APPMNG_DELAY_MAX) return 0;
    int ok = 1;
    for (int i = 0; i < n; i++) {
        OVRA_APP_HANDLE a = ovra_appMng_getHandleByIndex(i);
        if (!a || !_set_run(a, mode, delay)) ok = 0;
    }
    return ok;
}

int M2MRUN_sngl_app(const char *name, int mode, int delay) {
    OVRA_APP_HANDLE a = ovra_appMng_getHandleByName(name);
    if (!a || mode < 0 || mode > 5 || delay > OVRA_APPMNG_DELAY_MAX) return 0;
    switch (mode) {
        case 0:
        case 1:
            return _set_run(a, mode, delay);
        case 2:
            if (!_set_run(a, mode, delay)) return 0;
            [[fallthrough]];
        case 3:
            return ovra_appMng_start(a) == OVRA_APPMNG_OK ? 1 : 0;
        case 4:
            return ovra_appMng_stop(a) == OVRA_APPMNG_OK ? 1 : 0;
        default:
            ovra_appMng_stop(a);
            return ovra_appMng_start(a) == OVRA_APPMNG_OK ? 1 : 0;
    }
}

int set_M2MRUN(void *, const M2M_PARAMS *params) {
    if (ovra_appMng_ini_update() != OVRA_APPMNG_OK) {
        OVRA_TRACE(TC_M2M_USER, TL_ERROR, "set_M2MRUN ovra_appMng_update_element ERROR");
        return 0;
    }
    if (!params || params->count < 1 || params->count > 3) return 0;
    int mode = _small_number(params->items[0], 1, 5);
    if (mode < 0) return 0;
    if (params->count == 1) {
        if (mode == 0 || mode == 1) return set_all_apps_to_run(mode, -1);
        if (mode == 3 || mode == 4) return ovra_apps_run_all(mode, 0);
        return 0;
    }
    int delay = -1;
    if (params->count == 3 && params->items[2][0]) {
        delay = _small_number(params->items[2], 2, OVRA_APPMNG_DELAY_MAX);
        if (delay < 0) return 0;
    }
    const char *name = params->items[1];
    if (!*name) {
        if (mode <= 1 || mode == 2) return mode == 2 ? 0 : set_all_apps_to_run(mode, delay);
        return ovra_apps_run_all(mode, delay);
    }
    if (!ovra_appMng_name_valid(name)) {
        OVRA_TRACE(TC_M2M_USER, TL_ERROR, "app filename not allowed");
        return 0;
    }
    if (mode <= 2) {
        int rc = ovra_appMng_add(name, mode, delay);
        if (rc == OVRA_APPMNG_ERR_NO_FILE) return mode == 0 ? 1 : 0;
        if (rc != OVRA_APPMNG_OK && rc != OVRA_APPMNG_ERR_EXISTS) return 0;
    }
    return M2MRUN_sngl_app(name, mode, delay);
}

int set_M2MARG_all_apps(const M2M_PARAMS *params) {
    int n = ovra_appMng_count();
    if (!params || n == 0 || params->count < 1) return 0;
    std::string args;
    if (!_clears_args(params) && !_join_args(params, args)) return 0;
    for (int i = 0; i < n; i++) {
        OVRA_APP_HANDLE a = ovra_appMng_getHandleByIndex(i);
        if (!a) return 0;
        int rc = _clears_args(params)
                     ? ovra_appMng_setItem(a, OVRA_APP_ITEM_ARG_COUNT, 0)
                     : ovra_appMng_setItem(a, OVRA_APP_ITEM_ARGS, reinterpret_cast<uintptr_t>(args.c_str()));
        if (rc != 0) return 0;
    }
    return 1;
}

int set_M2MARG_single_app(const char *name, const M2M_PARAMS *params) {
    if (!params || params->count < 1 || ovra_appMng_ini_update() != OVRA_APPMNG_OK) return 0;
    OVRA_APP_HANDLE a = ovra_appMng_getHandleByName(name);
    if (!a) return 0;
    if (_clears_args(params)) return ovra_appMng_setItem(a, OVRA_APP_ITEM_ARG_COUNT, 0) == 0 ? 1 : 0;
    std::string args;
    if (!_join_args(params, args)) return 0;
    return ovra_appMng_setItem(a, OVRA_APP_ITEM_ARGS, reinterpret_cast<uintptr_t>(args.c_str())) == 0 ? 1 : 0;
}

void atp_write_tmr_cb(void *timer, void *event_group) {
    if (!timer || !event_group) {
        ovra_trace_emit("atp_write", __LINE__, TC_M2M_USER, TL_ERROR, "[%s] ERROR NULL pointer", __func__);
        return;
    }
    ovra_os_ev_set(event_group, _ev_timeout, OVRA_OS_EV_OR);
}

int atm2m_write_path(const char *name, char *out, uint32_t size) {
    if (!name || !*name || !out || size == 0) return 0;
    std::string p = name[0] == '/' ? std::string(name) : std::string(OVRA_APPMNG_DIR) + name;
    char *norm = ovra_fs_normalize_path(p.c_str());
    if (!norm) return 0;
    bool ok = ovra_fs_path_access_allowed(norm) && strlen(norm) < size && strcmp(norm, "/") != 0;
    if (ok) snprintf(out, size, "%s", norm);
    ovra_os_free(norm);
    return ok ? 1 : 0;
}

void ovra_m2m_flag_set(void) {
    _dir_state.listing_sent = 1;
}

const ovra_m2m_dir_state *ovra_m2m_dir_state_get(void) {
    return &_dir_state;
}

int app_init_atm2m(OVRA_ATP_HANDLE handle) {
    if (!_group && atptask_init(&_group, 0, 0) != 1) {
        OVRA_TRACE(TC_M2M_USER, TL_ERROR, "%s: atptask_init ERROR", __func__);
        return 0;
    }
    return at_kit_register_each(handle, _commands);
}

AtpTaskGroup *atm2m_task_group(void) {
    return _group;
}
