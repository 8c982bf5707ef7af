// Host routes of the IP stack; see net.h.
#include <string.h>

#include <array>
#include <mutex>

#include "platform/net/net.h"

namespace {

struct Route {
    bool used = false;
    uint8_t server[4] = {};
    uint8_t source[4] = {};
};
std::mutex _mtx;
std::array<Route, NET_ROUTES_MAX> _routes;

// Callers hold _mtx, and the pointer leads into _routes, so it means something only while that
// lock is held.
Route *_find(const uint8_t server[4]) {
    for (Route &r : _routes)
        if (r.used && memcmp(r.server, server, 4) == 0) return &r;
    return nullptr;
}

}  // namespace

// A known server keeps its slot and gets the new source, so one server never fills two slots. A
// new one takes the first unused slot; -1 means a null argument or a full table.
int net_route_add(const uint8_t server[4], const uint8_t source[4]) {
    if (!server || !source) return -1;
    std::lock_guard lk(_mtx);
    Route *r = _find(server);
    for (size_t i = 0; !r && i < _routes.size(); i++)
        if (!_routes[i].used) r = &_routes[i];
    if (!r) return -1;
    r->used = true;
    memcpy(r->server, server, 4);
    memcpy(r->source, source, 4);
    return 0;
}

int net_route_del(const uint8_t server[4]) {
    if (!server) return -1;
    std::lock_guard lk(_mtx);
    Route *r = _find(server);
    if (!r) return -1;
    *r = Route{};
    return 0;
}

// Returns 1 with source filled in, or 0 with source left untouched.
int net_route_get(const uint8_t server[4], uint8_t source[4]) {
    if (!server || !source) return 0;
    std::lock_guard lk(_mtx);
    const Route *r = _find(server);
    if (!r) return 0;
    memcpy(source, r->source, 4);
    return 1;
}
