#pragma once

// Shared by the request families of net/rm: reading a request's parameters
// and finding the handle the caller's own client holds under an id.

#include <cstdint>
#include <mutex>
#include <type_traits>
#include <unordered_map>

#include "ovra/ovra_os.h"
#include "ovra/ovra_rm.h"

// Parameter i of the request as T (0 when the caller gave fewer).
template <class T>
inline T net_rm_arg(const ovra_rm_request *r, unsigned i) {
    uintptr_t v = i < OVRA_RM_MAX_PARAMS && i < r->param_count ? r->params[i] : 0;
    if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<T>(v);
    else
        return static_cast<T>(v);
}

// The firmware handle that the caller's client holds under the id in
// params[i]; NULL when the client holds none (another client's id included).
inline void *net_rm_handle(const ovra_rm_request *r, uint32_t family, unsigned i = 0) {
    return ovra_rm_client_find_handle(r->client, family, net_rm_arg<uintptr_t>(r, i));
}

// What an application gave at init (its client, callback and user context),
// by firmware handle: looked up when an event is delivered, since the handle
// may be gone by then.
struct net_rm_app {
    ovra_rm_client *client;
    void *callback;
    void *user_context;
};

template <class Handle>
class net_rm_apps {
   public:
    void remember(Handle h, const net_rm_app &a) {
        std::lock_guard g(_lock);
        _apps[h] = a;
    }
    bool find(Handle h, net_rm_app *out) {
        std::lock_guard g(_lock);
        auto it = _apps.find(h);
        if (it == _apps.end()) return false;
        if (out) *out = it->second;
        return true;
    }
    void forget(Handle h) {
        std::lock_guard g(_lock);
        _apps.erase(h);
    }

   private:
    std::mutex _lock;
    std::unordered_map<Handle, net_rm_app> _apps;
};

// Event copies on their way to an application's support task, by handle:
// freed by the delivery (take), or with the handle when the queue dropped
// them (drop).
template <class Handle>
class net_rm_copies {
   public:
    void keep(Handle h, void *copy) {
        std::lock_guard g(_lock);
        _copies.emplace(h, copy);
    }
    // true when the copy was still kept (and is now the caller's to free).
    bool take(Handle h, void *copy) {
        std::lock_guard g(_lock);
        auto [b, e] = _copies.equal_range(h);
        for (auto it = b; it != e; ++it)
            if (it->second == copy) {
                _copies.erase(it);
                return true;
            }
        return false;
    }
    void drop(Handle h) {
        std::lock_guard g(_lock);
        auto [b, e] = _copies.equal_range(h);
        for (auto it = b; it != e; ++it) ovra_os_free(it->second);
        _copies.erase(h);
    }

   private:
    std::mutex _lock;
    std::unordered_multimap<Handle, void *> _copies;
};
