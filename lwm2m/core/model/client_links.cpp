#include "lwm2m/core/model/client_links.h"

#include <atomic>

namespace {

int local_kind(Lwm2mCoreContext *, const void *) {
    return Lwm2mRequester_Local;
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

constexpr Lwm2mClientLinks kDefaults = {local_kind, no_server, no_activity, no_set_activity,
                                        no_update,  no_marks,  no_marks};
Lwm2mClientLinks g_installed = kDefaults;
std::atomic<const Lwm2mClientLinks *> g_links{&kDefaults};

template <typename F>
void fill(F &slot, F fallback) {
    if (slot == nullptr) slot = fallback;
}

}  // namespace

const Lwm2mClientLinks *lwm2m_client_links(void) {
    return g_links.load(std::memory_order_acquire);
}

void lwm2m_client_links_install(const Lwm2mClientLinks *links) {
    if (links == nullptr) {
        g_links.store(&kDefaults, std::memory_order_release);
        return;
    }
    Lwm2mClientLinks t = *links;
    fill(t.requester_kind, kDefaults.requester_kind);
    fill(t.short_server_id, kDefaults.short_server_id);
    fill(t.server_last_activity, kDefaults.server_last_activity);
    fill(t.server_set_last_activity, kDefaults.server_set_last_activity);
    fill(t.request_update, kDefaults.request_update);
    fill(t.observers_mark_changed, kDefaults.observers_mark_changed);
    fill(t.observers_drop, kDefaults.observers_drop);
    g_installed = t;
    g_links.store(&g_installed, std::memory_order_release);
}
