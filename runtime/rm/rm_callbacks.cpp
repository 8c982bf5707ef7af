// Application callbacks of firmware objects: the firmware side only ever sees
// a token, so an event that races with the object's deletion finds nothing
// instead of a freed record.
#include <mutex>
#include <unordered_map>

#include "ovra/ovra_rm.h"
#include "runtime/rm/rm_internal.h"

namespace {

struct _cb_entry {
    uint32_t family;
    ovra_rm_client *client;
    void *callback;
    void *argument;
    void *handle;
    uintptr_t app_id;
};

std::mutex _mtx;
std::unordered_map<uintptr_t, _cb_entry> *_entries;
uintptr_t _next = 1;

std::unordered_map<uintptr_t, _cb_entry> &_map() {
    if (!_entries) _entries = new std::unordered_map<uintptr_t, _cb_entry>();
    return *_entries;
}

bool _get(uintptr_t token, _cb_entry *out) {
    std::lock_guard g(_mtx);
    auto it = _map().find(token);
    if (it == _map().end()) return false;
    *out = it->second;
    return true;
}

// On the client's support task.
void _deliver(void *, uint32_t event, uint16_t, void *, void *user_data) {
    _cb_entry e;
    if (!_get(reinterpret_cast<uintptr_t>(user_data), &e)) return;
    ovra_rm_callback_msg msg{};
    msg.event = event;
    msg.app_id = e.app_id;
    msg.callback = e.callback;
    msg.argument = e.argument;
    ovra_rm_post_msg(e.family, 0, &msg, sizeof msg, 0, 0, e.client);
}

}  // namespace

uintptr_t rm_cb_new(uint32_t family, ovra_rm_client *client, void *callback, void *argument) {
    std::lock_guard g(_mtx);
    uintptr_t t = _next++;
    _map()[t] = _cb_entry{family, client, callback, argument, nullptr, 0};
    return t;
}

int rm_cb_bind(uintptr_t token, void *handle, uintptr_t app_id) {
    std::lock_guard g(_mtx);
    auto it = _map().find(token);
    if (it == _map().end()) return 0;
    it->second.handle = handle;
    it->second.app_id = app_id;
    return 1;
}

void rm_cb_forward(uintptr_t token, uint32_t event) {
    _cb_entry e;
    if (!_get(token, &e) || !e.handle) return;
    ovra_rm_queued_request q{};
    q.handle = e.handle;
    q.event = event;
    q.user_data = reinterpret_cast<void *>(token);
    q.step = _deliver;
    ovra_rm_queue_request(&q);
}

void rm_cb_drop_handle(void *handle) {
    if (!handle) return;
    std::lock_guard g(_mtx);
    for (auto it = _map().begin(); it != _map().end();)
        it = it->second.handle == handle ? _map().erase(it) : std::next(it);
}

void rm_cb_drop(uintptr_t token) {
    std::lock_guard g(_mtx);
    _map().erase(token);
}
