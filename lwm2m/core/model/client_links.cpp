/*
 * Publishes the table of client-layer callbacks through one atomic pointer, which starts at a
 * table of defaults. Installing copies the caller's table and fills its null entries before the
 * pointer moves, so readers can call an entry without testing it and the caller may drop its own
 * table.
 */
#include "lwm2m/core/model/client_links.h"

#include <atomic>

namespace {

// A request that comes with a peer address is a server's, never local.
int local_kind(Lwm2mCoreContext *, const void *address) {
    return address ? Lwm2mRequester_Server : Lwm2mRequester_Local;
}
int no_periods(Lwm2mCoreContext *, int, int *, int *) {
    return -1;
}
int no_server(Lwm2mCoreContext *, const void *) {
    return -1;
}
uint64_t no_activity(Lwm2mCoreContext *, int) {
    return 0;
}
int no_set_activity(Lwm2mCoreContext *, int, uint64_t) {
    return -1;
}
void no_update(Lwm2mCoreContext *, int) {}
void no_marks(Lwm2mCoreContext *, int, int, int) {}
int no_servers(Lwm2mCoreContext *) {
    return 0;
}
int maker_agent(Lwm2mCoreContext *) {
    return 0;
}

// Entries are positional and must follow the field order of the struct: local_kind and no_server
// have the same signature, so swapping them would still compile.
constexpr Lwm2mClientLinks kDefaults = {local_kind, no_server,  no_activity, no_set_activity, no_update,
                                        no_periods, no_servers, maker_agent, no_marks,        no_marks};
Lwm2mClientLinks _installed = kDefaults;
std::atomic<const Lwm2mClientLinks *> _links{&kDefaults};

template <typename F>
void fill(F &slot, F fallback) {
    if (slot == nullptr) slot = fallback;
}

}  // namespace

const Lwm2mClientLinks *lwm2m_client_links(void) {
    return _links.load(std::memory_order_acquire);
}

void lwm2m_client_links_install(const Lwm2mClientLinks *links) {
    if (links == nullptr) {
        _links.store(&kDefaults, std::memory_order_release);
        return;
    }
    Lwm2mClientLinks t = *links;
    fill(t.requester_kind, kDefaults.requester_kind);
    fill(t.short_server_id, kDefaults.short_server_id);
    fill(t.server_last_activity, kDefaults.server_last_activity);
    fill(t.server_set_last_activity, kDefaults.server_set_last_activity);
    fill(t.request_update, kDefaults.request_update);
    fill(t.server_default_periods, kDefaults.server_default_periods);
    fill(t.count_servers, kDefaults.count_servers);
    fill(t.agent_index, kDefaults.agent_index);
    fill(t.observers_mark_changed, kDefaults.observers_mark_changed);
    fill(t.observers_drop, kDefaults.observers_drop);
    _installed = t;
    // The release store pairs with the acquire load in lwm2m_client_links, so a reader that sees
    // this pointer also sees the entries filled before it.
    _links.store(&_installed, std::memory_order_release);
}
