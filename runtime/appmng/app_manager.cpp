// The customer-application manager: the list of "/mod/appcfg.ini", module
// load, start after the delay, stop and release.
#include <ini.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ovra/ovra_appmng.h"
#include "ovra/ovra_fs.h"
#include "ovra/ovra_os.h"
#include "runtime/os/os_mtx_guard.h"
#include "ovra/ovra_rm.h"
#include "ovra/ovra_sys.h"
#include "ovra/ovra_trace.h"
#include "platform/efs/efs.h"
#include "platform/kernel/kernel.h"
#include "runtime/os/os_named.h"

#include <sys/stat.h>

struct ovra_app_s {
    uint32_t magic;
    char name[OVRA_APPMNG_NAME_MAX + 1];
    uint8_t run;
    uint8_t delay;
    uint8_t arg_count;
    uint8_t type;  // 0 an application of "/mod/", OVRA_APPMNG_TYPE_SIMOS the SIM OS image
    ovra_app_state state;
    uint16_t id;
    std::string args;  // each argument followed by ','
    kernel_module *module;
    ovra_rm_client *client;
    ovra_os_tmr timer;  // pending delayed start
    ovra_app_start_info info;
    std::vector<std::string> argv_text;
    std::vector<char *> argv;
};

namespace {

constexpr uint32_t _app_magic = 0x50504141u;  // "AAPP"
constexpr uint32_t _mgr_prio = 190;
constexpr uint32_t _mgr_stack = 8192;
constexpr uint32_t _app_stack = 32768;
constexpr uint32_t _app_prio = 200;
constexpr size_t _ini_max = 16384;

enum : uintptr_t { _op_start = 1, _op_stop = 2 };
struct _mgr_msg {
    uintptr_t op;
    uintptr_t id;
};

std::mutex _create_mtx;
ovra_os_mtx _mtx;
ovra_os_q _queue;
ovra_os_task _task;
std::vector<ovra_app_s *> *_apps;
uint16_t _next_id = 1;

std::vector<ovra_app_s *> &_list() {
    if (!_apps) _apps = new std::vector<ovra_app_s *>();
    return *_apps;
}

ovra_os_mtx _lock_handle() {
    std::lock_guard g(_create_mtx);
    if (!_mtx) {
        os_mtx_create(&_mtx, {{OVRA_OS_ATTR_NAME, "appMng"}});
    }
    return _mtx;
}

// The manager's lock is a kernel mutex: an application task waiting on it can
// still be terminated by a stop.
struct _guard : ovra_os_mtx_guard {
    _guard() : ovra_os_mtx_guard(_lock_handle()) {}
};

bool _is(OVRA_APP_HANDLE a) {
    if (!a) return false;
    for (auto *x : _list())
        if (x == a) return x->magic == _app_magic;
    return false;
}

ovra_app_s *_by_name(std::string_view name) {
    for (auto *x : _list())
        if (name == x->name) return x;
    return nullptr;
}

ovra_app_s *_by_id(uintptr_t id) {
    for (auto *x : _list())
        if (x->id == id) return x;
    return nullptr;
}

std::string _fs_path(const char *name) {
    return std::string(OVRA_APPMNG_DIR) + name;
}

bool _file_present(const char *name) {
    OVRA_FS_STAT st;
    return ovra_fs_stat(_fs_path(name).c_str(), &st) == 0 && (st.st_mode & OVRA_FS_S_IFMT) == OVRA_FS_S_IFREG;
}

// The file system path of an entry's image: a system image carries its fixed
// path as its name.
std::string _image_path(const ovra_app_s *a) {
    return a->type ? std::string(a->name) : _fs_path(a->name);
}

// A system image must be a plain regular file inside the root, not a link.
bool _image_present(const ovra_app_s *a) {
    if (!a->type) return _file_present(a->name);
    struct stat st;
    std::string host = std::string(efs_root()) + a->name;
    return lstat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

uint8_t _count_args(std::string_view args) {
    uint8_t n = 0;
    for (char c : args) n += c == ',';
    return n;
}

// ---- the configuration file ----

struct _ini_entry {
    std::string name;
    int run = 0;
    int delay = 0;
    std::string args;
    bool bad = false;
};

int _ini_handler(void *user, const char *section, const char *key, const char *value) {
    auto *entries = static_cast<std::vector<_ini_entry> *>(user);
    if (entries->empty() || entries->back().name != section) {
        entries->push_back({});
        entries->back().name = section;
        if (!ovra_appMng_name_valid(section)) entries->back().bad = true;
    }
    _ini_entry &e = entries->back();
    std::string_view k(key), v(value);
    char *end = nullptr;
    long n = strtol(value, &end, 10);
    bool number = *value && end && !*end;
    if (k == "run" && number && (n == 0 || n == 1))
        e.run = static_cast<int>(n);
    else if (k == "delay" && number && n >= 0 && n <= OVRA_APPMNG_DELAY_MAX)
        e.delay = static_cast<int>(n);
    else if (k == "args")
        e.args = v;
    else
        return 0;  // counted as a malformed line; the entry keeps its defaults
    return 1;
}

// 1 read (entries filled), 0 no file, -1 unreadable.
int _ini_read(std::vector<_ini_entry> &entries) {
    int fd = ovra_fs_open(OVRA_APPMNG_INI, OVRA_FS_O_RDONLY, 0);
    if (fd < 0) return 0;
    std::string text(_ini_max, '\0');
    int n = ovra_fs_read(fd, text.data(), _ini_max - 1);
    ovra_fs_close(fd);
    if (n < 0) return -1;
    text.resize(static_cast<size_t>(n));
    int rc = ini_parse_string(text.c_str(), _ini_handler, &entries);
    if (rc != 0) OVRA_TRACE(TC_M2M_USER, TL_ERROR, "%s: " OVRA_APPMNG_INI " line %d malformed", __func__, rc);
    return 1;
}

int _ini_write_locked(void) {
    std::string text;
    for (auto *a : _list()) {
        if (a->type) continue;  // system images are not listed in the file
        char line[160];
        snprintf(line, sizeof line, "[%s]\nrun=%u\ndelay=%u\n", a->name, a->run, a->delay);
        text += line;
        if (a->arg_count) text += "args=" + a->args + "\n";
        text += "\n";
    }
    ovra_fs_mkdir("/mod", 0777);
    // Replaced whole: a reset while it is written must not lose the list.
    if (efs_replace(OVRA_APPMNG_INI, text.data(), text.size(), 0660) != 0) {
        OVRA_TRACE(TC_M2M_USER, TL_ERROR, "%s: " OVRA_APPMNG_INI " not written", __func__);
        return OVRA_APPMNG_ERR_INI;
    }
    return OVRA_APPMNG_OK;
}

ovra_app_s *_new_app(const char *name) {
    auto *a = new (std::nothrow) ovra_app_s();
    if (!a) return nullptr;
    a->magic = _app_magic;
    snprintf(a->name, sizeof a->name, "%s", name);
    a->state = OVRA_APP_IDLE;
    a->id = _next_id++;
    return a;
}

void _free_app(ovra_app_s *a) {
    a->magic = 0;
    if (a->timer) ovra_os_utils_tmr_delete(a->timer);
    if (a->module) kernel_module_unload(a->module);
    delete a;
}

// ---- start and stop ----

void _timer_cb(ovra_os_tmr, void *id) {
    _mgr_msg m{_op_start, reinterpret_cast<uintptr_t>(id)};
    if (!_queue || ovra_os_q_tx(_queue, &m, OVRA_OS_NO_WAIT, 0) != 0)
        OVRA_TRACE(TC_M2M_USER, TL_ERROR, "%s: start of application %u not queued", __func__,
                   static_cast<unsigned>(m.id));
}

void _build_argv(ovra_app_s *a) {
    a->argv_text.clear();
    a->argv_text.emplace_back(a->name);
    std::string_view s(a->args);
    while (!s.empty()) {
        size_t comma = s.find(',');
        a->argv_text.emplace_back(s.substr(0, comma));
        if (comma == std::string_view::npos) break;
        s.remove_prefix(comma + 1);
    }
    a->argv.clear();
    for (auto &t : a->argv_text) a->argv.push_back(t.data());
    a->argv.push_back(nullptr);
}

int _start_locked(ovra_app_s *a) {
    if (a->state == OVRA_APP_RUNNING) return OVRA_APPMNG_ERR_STATE;
    if (a->timer) {
        ovra_os_utils_tmr_delete(a->timer);
        a->timer = nullptr;
    }
    if (!_image_present(a)) {
        OVRA_TRACE(TC_M2M_USER, TL_ERROR, "%s: %s not found", __func__, _image_path(a).c_str());
        a->state = OVRA_APP_FAILED;
        return OVRA_APPMNG_ERR_NO_FILE;
    }
    if (!a->module) {
        std::string host = std::string(efs_root()) + _image_path(a);
        a->module = kernel_module_load(host.c_str());
        if (!a->module) {
            const char *why = kernel_module_error();
            OVRA_TRACE(TC_M2M_USER, TL_ERROR, "%s: %s not loaded: %s", __func__, a->name, why ? why : "?");
            a->state = OVRA_APP_FAILED;
            return OVRA_APPMNG_ERR_LOAD;
        }
    }
    ovra_rm_client *c = ovra_rm_register_client(OVRA_RM_NO_CLIENT, 3);
    if (c == OVRA_RM_NO_CLIENT || !ovra_rm_id_add(a->id, c)) {
        OVRA_TRACE(TC_M2M_USER, TL_ERROR, "%s: %s: no client", __func__, a->name);
        if (c != OVRA_RM_NO_CLIENT) ovra_rm_client_release(c);
        a->state = OVRA_APP_FAILED;
        return OVRA_APPMNG_ERR_LOAD;
    }
    a->client = c;
    _build_argv(a);
    a->info = ovra_app_start_info{OVRA_APP_START_MAGIC,
                                  1,
                                  ovra_kernel_call_gate,
                                  c,
                                  a->name,
                                  a->id,
                                  static_cast<int>(a->argv.size() - 1),
                                  a->argv.data()};
    uint32_t rc = kernel_module_start(a->module, _app_stack, _app_prio, &a->info);
    if (rc != KERNEL_SUCCESS) {
        OVRA_TRACE(TC_M2M_USER, TL_ERROR, "%s: %s not started (%u)", __func__, a->name, rc);
        ovra_rm_id_release_list(a->id);
        a->client = nullptr;
        a->state = OVRA_APP_FAILED;
        return OVRA_APPMNG_ERR_LOAD;
    }
    a->state = OVRA_APP_RUNNING;
    OVRA_TRACE(TC_M2M_USER, TL_LOG, "%s: %s started (id %u, %d arguments)", __func__, a->name, a->id,
               a->info.argc - 1);
    return OVRA_APPMNG_OK;
}

int _stop_locked(ovra_app_s *a) {
    if (a->timer) {
        ovra_os_utils_tmr_delete(a->timer);
        a->timer = nullptr;
        if (a->state == OVRA_APP_WAITING) {
            a->state = OVRA_APP_STOPPED;
            return OVRA_APPMNG_OK;
        }
    }
    if (a->state != OVRA_APP_RUNNING) return OVRA_APPMNG_ERR_STATE;
    uint32_t rc = kernel_module_stop(a->module);
    if (rc != KERNEL_SUCCESS)
        OVRA_TRACE(TC_M2M_USER, TL_ERROR, "%s: %s: module stop %u", __func__, a->name, rc);
    int released = ovra_rm_id_release_list(a->id);
    a->client = nullptr;
    a->state = OVRA_APP_STOPPED;
    OVRA_TRACE(TC_M2M_USER, TL_LOG, "%s: %s stopped (%d clients released)", __func__, a->name, released);
    return OVRA_APPMNG_OK;
}

int _schedule_locked(ovra_app_s *a, uint32_t delay_s) {
    if (a->state == OVRA_APP_RUNNING) return OVRA_APPMNG_ERR_STATE;
    if (a->timer) ovra_os_utils_tmr_delete(a->timer);
    a->timer = nullptr;
    if (!ovra_appMng_init()) return OVRA_APPMNG_ERR_LOAD;
    if (delay_s == 0) {
        _timer_cb(nullptr, reinterpret_cast<void *>(static_cast<uintptr_t>(a->id)));
    } else if (ovra_os_utils_tmr_create(&a->timer, delay_s * 1000, _timer_cb,
                                        reinterpret_cast<void *>(static_cast<uintptr_t>(a->id))) != 0) {
        OVRA_TRACE(TC_M2M_USER, TL_ERROR, "%s: %s: start timer not created", __func__, a->name);
        a->timer = nullptr;
        return OVRA_APPMNG_ERR_LOAD;
    }
    a->state = OVRA_APP_WAITING;
    return OVRA_APPMNG_OK;
}

void _mgr_task(void *) {
    for (;;) {
        _mgr_msg m{};
        if (ovra_os_q_rx(_queue, &m, OVRA_OS_WAIT_FOREVER) != 0) {
            ovra_os_taskSleep(ovra_os_ms2ticks(1000));
            continue;
        }
        _guard g;
        ovra_app_s *a = _by_id(m.id);
        if (!a) continue;
        if (m.op == _op_start) {
            if (a->timer) {
                ovra_os_utils_tmr_delete(a->timer);
                a->timer = nullptr;
            }
            if (a->state == OVRA_APP_WAITING) _start_locked(a);
        } else if (m.op == _op_stop) {
            _stop_locked(a);
        }
    }
}

int _wdog_stop(void *app) {
    return ovra_appMng_stop(static_cast<OVRA_APP_HANDLE>(app));
}
void *_wdog_task(void) {
    return _task;
}

}  // namespace

// ---- names ----

int ovra_appMng_name_valid(const char *name) {
    if (!name) return 0;
    std::string_view n(name);
    if (n.size() < OVRA_APPMNG_NAME_MIN || n.size() > OVRA_APPMNG_NAME_MAX) return 0;
    if (!n.ends_with(".bin")) return 0;
    // A plain file name of "/mod/": nothing that could name another place or
    // break the configuration file's lines.
    if (n.find("..") != std::string_view::npos) return 0;
    for (unsigned char c : n)
        if (c <= 0x20 || c >= 0x7F || c == '/' || c == '\\' || c == '[' || c == ']' || c == ';' || c == '#' ||
            c == '=' || c == '"')
            return 0;
    return 1;
}

// ---- manager task ----

int ovra_appMng_init(void) {
    _guard g;
    if (_task) return 1;
    if (!_queue && os_q_create(&_queue, {{OVRA_OS_ATTR_NAME, "appHandle_Q"},
                                         {OVRA_OS_Q_ATTR_MSG_WORDS, sizeof(_mgr_msg) / 4},
                                         {OVRA_OS_Q_ATTR_SIZE, sizeof(_mgr_msg) * 32}}) != OVRA_OS_SUCCESS)
        return 0;
    if (os_task_create(&_task,
                       {{OVRA_OS_ATTR_NAME, "appMngTask"},
                        {OVRA_OS_TASK_ATTR_STACK_SIZE, _mgr_stack},
                        {OVRA_OS_TASK_ATTR_PRIORITY, _mgr_prio},
                        {OVRA_OS_TASK_ATTR_PREEMPTION, _mgr_prio},
                        {OVRA_OS_TASK_ATTR_AUTO_START, 1}},
                       _mgr_task, nullptr) != OVRA_OS_SUCCESS)
        return 0;
    ovra_sys_set_app_manager(_wdog_stop, _wdog_task);
    return 1;
}

int ovra_appMng_start_at_boot(void) {
    if (!ovra_appMng_init()) {
        OVRA_TRACE(TC_M2M_USER, TL_ERROR, "%s: manager task not started", __func__);
        return 0;
    }
    if (ovra_appMng_ini_update() != OVRA_APPMNG_OK) return 0;
    _guard g;
    for (auto *a : _list()) {
        if (!a->run) continue;
        int rc = _schedule_locked(a, a->delay);
        OVRA_TRACE(TC_M2M_USER, TL_LOG, "%s: %s to start in %u s (%d)", __func__, a->name, a->delay, rc);
    }
    return 1;
}

void ovra_appMng_list_destroy(void) {
    _guard g;
    if (!_apps) return;
    for (auto *a : _list()) _free_app(a);
    _list().clear();
}

void ovra_appMng_shutdown(void) {
    {
        _guard g;
        for (auto *a : _list()) _stop_locked(a);
    }
    ovra_appMng_list_destroy();
    _guard g;
    if (_task) {
        ovra_os_taskTerminate(_task);
        ovra_os_taskDelete(_task);
        _task = nullptr;
    }
    if (_queue) {
        ovra_os_q_deinit(_queue);
        _queue = nullptr;
    }
}

void *ovra_appMng_task(void) {
    return _task;
}

int ovra_appMng_lock(void) {
    ovra_os_mtx m = _lock_handle();
    if (!m) return -1;
    return ovra_os_mtx_get(m, OVRA_OS_WAIT_FOREVER) == 0 ? 0 : -2;
}

int ovra_appMng_unlock(void) {
    if (!_mtx) return -1;
    return ovra_os_mtx_put(_mtx) == 0 ? 0 : -2;
}

// ---- the list ----

int ovra_appMng_ini_update(void) {
    std::vector<_ini_entry> entries;
    int rc = _ini_read(entries);
    if (rc < 0) return OVRA_APPMNG_ERR_INI;
    _guard g;
    // Entries gone from the file leave the list unless they run.
    auto &l = _list();
    for (size_t i = 0; i < l.size();) {
        bool listed = false;
        for (auto &e : entries) listed |= !e.bad && e.name == l[i]->name;
        if (!listed && !l[i]->type && l[i]->state != OVRA_APP_RUNNING) {
            _free_app(l[i]);
            l.erase(l.begin() + static_cast<long>(i));
        } else {
            i++;
        }
    }
    for (auto &e : entries) {
        if (e.bad) {
            OVRA_TRACE(TC_M2M_USER, TL_ERROR, "%s: entry \"%.64s\" refused", __func__, e.name.c_str());
            continue;
        }
        ovra_app_s *a = _by_name(e.name);
        if (!a) {
            if (l.size() >= OVRA_APPMNG_MAX_APPS) {
                OVRA_TRACE(TC_M2M_USER, TL_ERROR, "%s: %s: list full", __func__, e.name.c_str());
                continue;
            }
            a = _new_app(e.name.c_str());
            if (!a) continue;
            l.push_back(a);
        }
        a->run = static_cast<uint8_t>(e.run);
        a->delay = static_cast<uint8_t>(e.delay);
        a->args = e.args;
        a->arg_count = _count_args(e.args);
        if (!_file_present(a->name))
            OVRA_TRACE(TC_M2M_USER, TL_WARNING, "%s: %s listed but not in " OVRA_APPMNG_DIR, __func__,
                       a->name);
    }
    return OVRA_APPMNG_OK;
}

int ovra_appMng_add(const char *name, int mode, int delay) {
    if (!ovra_appMng_name_valid(name)) return OVRA_APPMNG_ERR_NAME;
    if (!_file_present(name)) return OVRA_APPMNG_ERR_NO_FILE;
    if (delay > OVRA_APPMNG_DELAY_MAX) return OVRA_APPMNG_ERR_PARAM;
    _guard g;
    if (_by_name(name)) return OVRA_APPMNG_ERR_EXISTS;
    if (_list().size() >= OVRA_APPMNG_MAX_APPS) return OVRA_APPMNG_ERR_FULL;
    ovra_app_s *a = _new_app(name);
    if (!a) return OVRA_APPMNG_ERR_PARAM;
    a->run = mode != 0;
    a->delay = static_cast<uint8_t>(delay < 0 ? 0 : delay);
    _list().push_back(a);
    return _ini_write_locked();
}

int ovra_appMng_remove(OVRA_APP_HANDLE app) {
    _guard g;
    if (!_is(app)) return OVRA_APPMNG_ERR_PARAM;
    if (app->state == OVRA_APP_RUNNING) return OVRA_APPMNG_ERR_STATE;
    auto &l = _list();
    for (size_t i = 0; i < l.size(); i++)
        if (l[i] == app) l.erase(l.begin() + static_cast<long>(i));
    _free_app(app);
    return _ini_write_locked();
}

OVRA_APP_HANDLE ovra_appMng_getHandleByName(const char *name) {
    if (!name) return nullptr;
    _guard g;
    return _by_name(name);
}

int ovra_appMng_count(void) {
    _guard g;
    return static_cast<int>(_list().size());
}

OVRA_APP_HANDLE ovra_appMng_getHandleByIndex(int index) {
    _guard g;
    return index >= 0 && static_cast<size_t>(index) < _list().size() ? _list()[static_cast<size_t>(index)]
                                                                     : nullptr;
}

OVRA_APP_HANDLE ovra_appMng_of_client(const ovra_rm_client *client) {
    if (!client) return nullptr;
    _guard g;
    for (auto *a : _list())
        if (a->client == client) return a;
    return nullptr;
}

int ovra_appMng_getItem(OVRA_APP_HANDLE app, int item, void *out, uint32_t size) {
    if (!out) return OVRA_APPMNG_ERR_PARAM;
    _guard g;
    if (!_is(app)) return OVRA_APPMNG_ERR_PARAM;
    auto number = [&](uint32_t v) {
        if (size < sizeof(uint32_t)) return OVRA_APPMNG_ERR_PARAM;
        memcpy(out, &v, sizeof v);
        return OVRA_APPMNG_OK;
    };
    auto text = [&](const std::string &t) {
        if (size == 0) return OVRA_APPMNG_ERR_PARAM;
        snprintf(static_cast<char *>(out), size, "%s", t.c_str());
        return OVRA_APPMNG_OK;
    };
    switch (item) {
        case OVRA_APP_ITEM_NAME:
            return text(app->name);
        case OVRA_APP_ITEM_ID:
            return number(app->id);
        case OVRA_APP_ITEM_DELAY:
            return number(app->delay);
        case OVRA_APP_ITEM_RUN:
            return number(app->run);
        case OVRA_APP_ITEM_STATE:
            return number(app->state);
        case OVRA_APP_ITEM_ARGS:
            return text(app->args);
        case OVRA_APP_ITEM_ARG_COUNT:
            return number(app->arg_count);
        default:
            return OVRA_APPMNG_ERR_ITEM;
    }
}

int ovra_appMng_setItem(OVRA_APP_HANDLE app, int item, uintptr_t value) {
    _guard g;
    if (!_is(app)) return OVRA_APPMNG_ERR_PARAM;
    switch (item) {
        case OVRA_APP_ITEM_DELAY:
            if (value > OVRA_APPMNG_DELAY_MAX) return OVRA_APPMNG_ERR_PARAM;
            app->delay = static_cast<uint8_t>(value);
            break;
        case OVRA_APP_ITEM_RUN:
            if (value > 1) return OVRA_APPMNG_ERR_PARAM;
            app->run = static_cast<uint8_t>(value);
            break;
        case OVRA_APP_ITEM_ARGS: {
            auto *t = reinterpret_cast<const char *>(value);
            if (!t || strlen(t) > 1024 || strpbrk(t, "\r\n;#[]=\"")) return OVRA_APPMNG_ERR_PARAM;
            app->args = t;
            app->arg_count = _count_args(app->args);
            break;
        }
        case OVRA_APP_ITEM_ARG_COUNT:
            if (value != 0) return OVRA_APPMNG_ERR_PARAM;
            app->args.clear();
            app->arg_count = 0;
            break;
        default:
            return OVRA_APPMNG_ERR_ITEM;
    }
    return _ini_write_locked();
}

int ovra_appMng_start(OVRA_APP_HANDLE app) {
    _guard g;
    if (!_is(app)) return OVRA_APPMNG_ERR_PARAM;
    return _start_locked(app);
}

int ovra_appMng_stop(OVRA_APP_HANDLE app) {
    _guard g;
    if (!_is(app)) return OVRA_APPMNG_ERR_PARAM;
    return _stop_locked(app);
}

int ovra_appMng_start_delayed(OVRA_APP_HANDLE app, uint32_t delay_s) {
    _guard g;
    if (!_is(app)) return OVRA_APPMNG_ERR_PARAM;
    return _schedule_locked(app, delay_s);
}

// Queued to the manager task: an application may stop itself this way.
int ovra_appMng_post(OVRA_APP_HANDLE app, int stop) {
    _guard g;
    if (!_is(app) || !ovra_appMng_init()) return OVRA_APPMNG_ERR_PARAM;
    _mgr_msg m{stop ? _op_stop : _op_start, app->id};
    if (!stop) {
        if (app->state == OVRA_APP_RUNNING) return OVRA_APPMNG_ERR_STATE;
        app->state = OVRA_APP_WAITING;
    }
    return ovra_os_q_tx(_queue, &m, OVRA_OS_NO_WAIT, 0) == 0 ? OVRA_APPMNG_OK : OVRA_APPMNG_ERR_FULL;
}

// ---- system images ----

int ovra_appMng_ram_size(const char *path, int type, uint32_t *bytes) {
    if (!path || !bytes || type != OVRA_APPMNG_TYPE_SIMOS || strcmp(path, OVRA_APPMNG_SIMOS_IMAGE) != 0)
        return OVRA_APPMNG_ERR_PARAM;
    struct stat st;
    std::string host = std::string(efs_root()) + OVRA_APPMNG_SIMOS_IMAGE;
    if (lstat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return OVRA_APPMNG_ERR_NO_FILE;
    // The image is loaded whole; its task gets the applications' stack.
    *bytes = static_cast<uint32_t>(st.st_size) + _app_stack;
    return OVRA_APPMNG_OK;
}

int ovra_appMng_start_image(const char *path, int type) {
    if (!path || type != OVRA_APPMNG_TYPE_SIMOS || strcmp(path, OVRA_APPMNG_SIMOS_IMAGE) != 0)
        return OVRA_APPMNG_ERR_REFUSED;
    _guard g;
    ovra_app_s *a = _by_name(OVRA_APPMNG_SIMOS_IMAGE);
    if (!a) {
        if (_list().size() >= OVRA_APPMNG_MAX_APPS) return OVRA_APPMNG_ERR_REFUSED;
        a = _new_app(OVRA_APPMNG_SIMOS_IMAGE);
        if (!a) return OVRA_APPMNG_ERR_LOAD;
        a->type = OVRA_APPMNG_TYPE_SIMOS;
        _list().push_back(a);
    }
    if (a->state == OVRA_APP_RUNNING) return OVRA_APPMNG_ERR_REFUSED;
    int rc = _start_locked(a);
    if (rc != OVRA_APPMNG_OK) {
        // Listed only once it has run: a missing or broken image is no entry.
        auto &l = _list();
        for (size_t i = 0; i < l.size(); i++)
            if (l[i] == a) l.erase(l.begin() + static_cast<long>(i));
        _free_app(a);
    }
    return rc;
}

int ovra_apps_run_all(int mode, int) {
    if (mode != 3 && mode != 4) return 0;
    _guard g;
    int ok = 1;
    for (auto *a : _list()) {
        if (mode == 3 && a->state != OVRA_APP_RUNNING) ok &= _start_locked(a) == OVRA_APPMNG_OK;
        if (mode == 4 && (a->state == OVRA_APP_RUNNING || a->state == OVRA_APP_WAITING))
            ok &= _stop_locked(a) == OVRA_APPMNG_OK;
    }
    return ok;
}
