// Command registry of the AT parser and its handles. The list is guarded by
// one mutex; entries are never freed while the parser may run them, except by
// unregistration on the owner's own request.
#include <cctype>
#include <cstring>
#include <mutex>

#include "at/engine/atp_core.h"
#include "ovra/ovra_trace.h"

namespace {

constexpr uint32_t _handle_magic = 0x41545048;  // "ATPH"

std::mutex _reg_lock;
AtpCommandEntry *_commands = nullptr;
uint32_t _hidden_count = 0, _visible_count = 0;
std::atomic<uint32_t> _generation{0};
OVRA_ATP_HANDLE _main_handle = nullptr;

char *_upper_copy(const char *name) {
    size_t n = std::strlen(name);
    char *s = static_cast<char *>(ovra_os_malloc(n + 1));
    if (!s) return nullptr;
    for (size_t i = 0; i <= n; ++i)
        s[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
    return s;
}

void _count(const AtpCommandEntry *e, int delta) {
    uint32_t &c = (e->type_flags & OVRA_ATP_CMD_HIDDEN) ? _hidden_count : _visible_count;
    c = static_cast<uint32_t>(static_cast<int>(c) + delta);
}

// Clears the overridden mark of the newest remaining entry of a name.
void _unmark_newest(const char *name) {
    for (AtpCommandEntry *e = _commands; e; e = e->next) {
        if (std::strcmp(e->name, name) == 0) {
            e->overridden = 0;
            return;
        }
    }
}

}  // namespace

OVRA_ATP_HANDLE atp_main_handle() {
    return _main_handle;
}

bool atp_handle_valid(OVRA_ATP_HANDLE h) {
    return h && h->magic == _handle_magic;
}

bool atp_registry_lookup(const char *upper_name, AtpCommandEntry *out, char *name_out, size_t cap) {
    std::lock_guard<std::mutex> g(_reg_lock);
    for (AtpCommandEntry *e = _commands; e; e = e->next) {
        if (std::strcmp(e->name, upper_name) != 0) continue;
        *out = *e;
        out->next = nullptr;
        size_t n = std::strlen(e->name);
        if (n >= cap) n = cap - 1;
        std::memcpy(name_out, e->name, n);
        name_out[n] = '\0';
        out->name = name_out;
        return true;
    }
    return false;
}

extern "C" {

int ovra_atp_init(OVRA_ATP_HANDLE *handle, ovra_atp_cmd_cb callback, void *user_data) {
    if (!handle) return -1;
    auto *h = static_cast<ovra_atp_handle_s *>(ovra_os_calloc(sizeof(ovra_atp_handle_s)));
    if (!h) return 0;
    h->magic = _handle_magic;
    h->callback = callback;
    h->user_data = user_data;
    {
        std::lock_guard<std::mutex> g(_reg_lock);
        if (!_main_handle) _main_handle = h;
    }
    *handle = h;
    return 1;
}

int ovra_atp_get_atp_handle(OVRA_ATP_HANDLE *handle) {
    if (!handle) return 0;
    *handle = _main_handle;
    return _main_handle ? 1 : 0;
}

int ovra_atp_register_command(OVRA_ATP_HANDLE handle, const char *name, uint16_t type_flags,
                              ovra_atp_cmd_cb callback, void *user_data) {
    if (!callback || !name || !*name) return 0;
    auto *e = static_cast<AtpCommandEntry *>(ovra_os_calloc(sizeof(AtpCommandEntry)));
    if (!e) return 0;
    e->name = _upper_copy(name);
    if (!e->name) {
        ovra_os_free(e);
        return 0;
    }
    e->owner = handle;
    e->type_flags = type_flags;
    e->callback = callback;
    e->user_data = user_data;
    std::lock_guard<std::mutex> g(_reg_lock);
    for (AtpCommandEntry *o = _commands; o; o = o->next)
        if (std::strcmp(o->name, e->name) == 0) o->overridden = 1;
    e->next = _commands;
    _commands = e;
    _count(e, +1);
    ++_generation;
    return 1;
}

int _ovra_atp_deinit(OVRA_ATP_HANDLE handle, int free_user_data) {
    if (!handle) return -1;
    if (handle == _main_handle) {
        OVRA_TRACE(TC_GENERIC, TL_ERROR, "Deint main ATP forbidden");
        return 0;
    }
    {
        std::lock_guard<std::mutex> g(_reg_lock);
        for (AtpCommandEntry **pp = &_commands; *pp;) {
            AtpCommandEntry *e = *pp;
            if (e->owner != handle) {
                pp = &e->next;
                continue;
            }
            *pp = e->next;
            _count(e, -1);
            if (free_user_data == 1 && e->user_data) ovra_os_free(e->user_data);
            _unmark_newest(e->name);
            ovra_os_free(e->name);
            ovra_os_free(e);
        }
        ++_generation;
    }
    handle->magic = 0;
    ovra_os_free(handle);
    return 1;
}

int ovra_atp_deinit(OVRA_ATP_HANDLE handle) {
    return _ovra_atp_deinit(handle, 0);
}

int atp_unregister_command(OVRA_ATP_HANDLE handle, const char *name) {
    if (!name) return 0;
    char upper[64];
    size_t n = std::strlen(name);
    if (n >= sizeof(upper)) return 0;
    for (size_t i = 0; i <= n; ++i)
        upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
    std::lock_guard<std::mutex> g(_reg_lock);
    for (AtpCommandEntry **pp = &_commands; *pp; pp = &(*pp)->next) {
        AtpCommandEntry *e = *pp;
        if (std::strcmp(e->name, upper) != 0 || (handle && e->owner != handle)) continue;
        *pp = e->next;
        _count(e, -1);
        _unmark_newest(upper);
        ovra_os_free(e->name);
        ovra_os_free(e);
        ++_generation;
        return 1;
    }
    return 0;
}

int ovra_atp_get_cmd_userdata(OVRA_ATP_HANDLE handle, const char *name, void **out) {
    if (!handle || !name || !out) {
        OVRA_TRACE(TC_GENERIC, TL_ERROR, "%s invalid input", __func__);
        return 0;
    }
    char upper[64];
    size_t n = std::strlen(name);
    if (n >= sizeof(upper)) return 1;
    for (size_t i = 0; i <= n; ++i)
        upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
    std::lock_guard<std::mutex> g(_reg_lock);
    for (AtpCommandEntry *e = _commands; e; e = e->next) {
        if (std::strcmp(e->name, upper) == 0 && e->owner == handle) {
            *out = e->user_data;
            break;
        }
    }
    return 1;
}

void ovra_atp_foreach_command(ovra_atp_cmd_visit visit, void *ctx) {
    if (!visit) return;
    std::lock_guard<std::mutex> g(_reg_lock);
    for (AtpCommandEntry *e = _commands; e; e = e->next)
        if (!visit(e->name, e->type_flags, e->overridden, ctx)) return;
}

uint32_t ovra_atp_command_list_generation(void) {
    return _generation.load();
}

}  // extern "C"

void atp_registry_reset_for_tests() {
    std::lock_guard<std::mutex> g(_reg_lock);
    while (_commands) {
        AtpCommandEntry *e = _commands;
        _commands = e->next;
        ovra_os_free(e->name);
        ovra_os_free(e);
    }
    _hidden_count = _visible_count = 0;
    _main_handle = nullptr;
}
