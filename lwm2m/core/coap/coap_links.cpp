/*
 * Hands the CoAP layers a table of function pointers in which no entry is null: fixed defaults at
 * first, later a filled-up copy of what the client layer installs. Readers fetch the table through
 * one atomic pointer. Installation writes the copy before it publishes the pointer with release
 * order, which pairs with the acquire load. Callers can therefore call through an entry without
 * testing it.
 */
#include "lwm2m/core/coap/coap_links.h"

#include <atomic>

namespace {

int default_short_server_id(Lwm2mCoreContext *, const Lwm2mAddress *) {
    return 0;
}

int default_server_psk(Lwm2mCoreContext *, const Lwm2mAddress *, uint8_t *, size_t *, uint8_t *, size_t *) {
    return -1;
}

void default_notification_result(Lwm2mCoreContext *, const Lwm2mAddress *, uint16_t, const char *, int) {}

int default_server_wakeup(Lwm2mCoreContext *, int, uint64_t) {
    return -1;
}

int default_security_psk(Lwm2mCoreContext *, int, uint8_t *, size_t *, uint8_t *, size_t *) {
    return -1;
}

int default_ipv4_only(int, int *on) {
    *on = 0;
    return 0;
}

int default_ip_mask(int, int *mask) {
    *mask = 3;
    return 0;
}

constexpr Lwm2mCoapLinks kDefaults = {
    default_short_server_id, default_server_psk,   default_notification_result,
    default_server_wakeup,   default_security_psk, default_ipv4_only,
    default_ip_mask,
};

Lwm2mCoapLinks _installed = kDefaults;
std::atomic<const Lwm2mCoapLinks *> _links{&kDefaults};

}  // namespace

const Lwm2mCoapLinks *lwm2m_coap_links(void) {
    return _links.load(std::memory_order_acquire);
}

void lwm2m_coap_links_install(const Lwm2mCoapLinks *links) {
    if (links == nullptr) {
        _links.store(&kDefaults, std::memory_order_release);
        return;
    }
    // The table is copied, so the caller's struct need not outlive this call. A table with only
    // server_psk set keeps the other six defaults.
    Lwm2mCoapLinks t = *links;
    if (t.short_server_id == nullptr) t.short_server_id = kDefaults.short_server_id;
    if (t.server_psk == nullptr) t.server_psk = kDefaults.server_psk;
    if (t.notification_result == nullptr) t.notification_result = kDefaults.notification_result;
    if (t.server_wakeup == nullptr) t.server_wakeup = kDefaults.server_wakeup;
    if (t.security_psk == nullptr) t.security_psk = kDefaults.security_psk;
    if (t.ipv4_only == nullptr) t.ipv4_only = kDefaults.ipv4_only;
    if (t.ip_mask == nullptr) t.ip_mask = kDefaults.ip_mask;
    _installed = t;
    _links.store(&_installed, std::memory_order_release);
}
