// The relay of application events of the request families (rm_family.h).
// One lock and one table for every family: events are rare next to the lock's
// cost, and the table outlives every support task (it is never destroyed).
#include <string.h>

#include <mutex>
#include <unordered_map>
#include <utility>

#include "ovra/ovra_os.h"
#include "runtime/rm/rm_family.h"

// One queued event, with the copy behind the record (or the family's own
// copy in data).
struct rm_relay::record {
    uint32_t event;
    uint16_t size;
    bool owned;  // data is the family's copy, freed with the record
    void *data;
    uint32_t copy_size;
};

namespace {

struct _key {
    const rm_relay *relay;
    void *handle;
    bool operator==(const _key &) const = default;
};
struct _key_hash {
    size_t operator()(const _key &k) const {
        return std::hash<const void *>()(k.relay) ^ (std::hash<void *>()(k.handle) << 1);
    }
};

struct _tables {
    std::mutex lock;
    std::unordered_map<_key, rm_app, _key_hash> apps;
    std::unordered_map<void *, _key> queued;  // records on their way, and whose they are
};

_tables &_t() {
    static auto *t = new _tables();
    return *t;
}

void _free_record(void *rec, bool owned, void *data) {
    if (owned) ovra_os_free(data);
    ovra_os_free(rec);
}

}  // namespace

// Events still queued for an earlier handle at the same address go with it.
void rm_relay::remember(void *handle, const rm_app &app) {
    forget(handle);
    std::lock_guard g(_t().lock);
    _t().apps[{this, handle}] = app;
}

bool rm_relay::find(void *handle, rm_app *out) {
    std::lock_guard g(_t().lock);
    auto it = _t().apps.find({this, handle});
    if (it == _t().apps.end()) return false;
    if (out) *out = it->second;
    return true;
}

void rm_relay::forget(void *handle) {
    std::lock_guard g(_t().lock);
    _key k{this, handle};
    _t().apps.erase(k);
    for (auto it = _t().queued.begin(); it != _t().queued.end();) {
        if (!(it->second == k)) {
            ++it;
            continue;
        }
        auto *rec = static_cast<record *>(it->first);
        _free_record(rec, rec->owned, rec->data);
        it = _t().queued.erase(it);
    }
}

void rm_relay::queue(void *handle, uint32_t event, uint16_t size, const void *data, uint32_t copy_size) {
    if (!data) copy_size = 0;
    auto *rec = static_cast<record *>(ovra_os_calloc(sizeof(record) + copy_size));
    if (!rec) return;
    *rec = record{event, size, false, const_cast<void *>(data), copy_size};
    if (copy_size) {
        memcpy(rec + 1, data, copy_size);
        rec->data = rec + 1;
    }
    _queue(handle, rec);
}

void rm_relay::queue_owned(void *handle, uint32_t event, uint16_t size, void *copy) {
    auto *rec = static_cast<record *>(ovra_os_calloc(sizeof(record)));
    if (!rec) {
        ovra_os_free(copy);
        return;
    }
    *rec = record{event, size, copy != nullptr, copy, 0};
    _queue(handle, rec);
}

void rm_relay::_queue(void *handle, record *rec) {
    ovra_rm_client *client;
    {
        std::lock_guard g(_t().lock);
        if (!_t().apps.contains({this, handle})) {
            _free_record(rec, rec->owned, rec->data);
            return;
        }
        _t().queued.emplace(rec, _key{this, handle});
        client = _t().apps[{this, handle}].client;
    }
    // A record the support queue refuses stays kept until its handle is forgotten.
    ovra_rm_queued_request q{handle, rec->event, rec->size, rec, client, step};
    ovra_rm_queue_request(&q);
}

void rm_relay::step(void *handle, uint32_t, uint16_t, void *data, void *) {
    const rm_relay *relay = nullptr;
    {
        // Found by address before use: a record freed with its handle, or
        // anything else, is not touched.
        std::lock_guard g(_t().lock);
        auto it = _t().queued.find(data);
        if (it == _t().queued.end() || it->second.handle != handle) return;
        relay = it->second.relay;
    }
    relay->_deliver(handle, static_cast<record *>(data));
}

void rm_relay::_deliver(void *handle, record *rec) const {
    rm_relay_event e{};
    bool live = false;
    {
        std::lock_guard g(_t().lock);
        if (!_t().queued.erase(rec)) return;  // forgotten meanwhile
        auto app = _t().apps.find({this, handle});
        live = app != _t().apps.end();
        if (live) e.app = app->second;
    }
    if (live) {
        e.handle = handle;
        e.event = rec->event;
        e.size = rec->size;
        e.data = rec->data;
        e.copy_size = rec->copy_size;
        e.app_id = ovra_rm_get_handle_id(handle, _family);
        if (e.app_id && _post) _post(e);
    }
    _free_record(rec, rec->owned, rec->data);
}
