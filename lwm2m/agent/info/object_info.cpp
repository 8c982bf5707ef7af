// The connectivity objects' readers and writers over the PDP and network
// services.
#include "lwm2m/agent/info/object_info.h"

#include <string.h>

#include <mutex>

#include "lwm2m/agent/conn/agent_radio.h"
#include "lwm2m/agent/info/device_info.h"
#include "lwm2m/agent/info/info_handles.h"
#include "lwm2m/agent/util/lwm2m_log.h"
#include "lwm2m/agent/os/agent_os.h"
#include "ovra/ovra_ati.h"
#include "ovra/ovra_net.h"
#include "ovra/ovra_socket.h"
#include "ovra/ovra_trace.h"

using lwm2m_info::PdpHandle;

namespace {

constexpr size_t kApnMax = 64;

bool is_lte(int rat) {
    return rat == 7 || rat == 8 || rat == 9;
}

// The answer of one mode-preference request on a handle of our own.
struct ModeAnswer {
    ovra_os_ev event;
    OVRA_NET_MODE_PREFERENCE value;
    bool got;
};

void mode_answer_cb(void *, uint32_t event, uint16_t, void *data, void *user) {
    auto *a = static_cast<ModeAnswer *>(user);
    if (event != OVRA_NET_EV_MODE_PREFERENCE || a == nullptr) return;
    if (data != nullptr) {
        memcpy(&a->value, data, sizeof a->value);
        a->got = true;
    }
    ovra_os_ev_set(a->event, 1u, OVRA_OS_EV_OR);
}

int read_mode_preference(OVRA_NET_MODE_PREFERENCE *out) {
    ModeAnswer a{};
    if (zavel_lwm2m_utils_os_ev_init(&a.event) != 0) return -1;
    OVRA_NET_HANDLE h = nullptr;
    int rc = -1;
    if (ovra_net_init(&h, mode_answer_cb, &a) == 1 && h != nullptr) {
        uint32_t bits = 0;
        if (ovra_net_get_mode_preference(h) == 1 &&
            zavel_lwm2m_utils_os_wait_event_for(a.event, 1u, &bits, LWM2M_SERVICE_WAIT_MS) == 0 && a.got &&
            a.value.error == 0) {
            *out = a.value;
            rc = 0;
        }
        ovra_net_freeDataResponse(h, OVRA_NET_EV_MODE_PREFERENCE);
        ovra_net_deinit(h);
    }
    zavel_lwm2m_utils_os_ev_deinit(a.event);
    return rc;
}

}  // namespace

int zavel_lwm2m_utils_get_ip_text(uint8_t cid, int family, char *buffer, size_t size) {
    if (buffer == nullptr || size == 0 || (family != 2 && family != 10)) return -2;
    buffer[0] = '\0';
    PdpHandle h(nullptr);
    uint8_t address[16] = {};
    if (!h || ovra_pdp_get_my_ip(h.get(), cid, family == 2 ? 0 : 1, address) != 1) return -1;
    return ovra_socket_bsd_inet_ntop(family, address, buffer, size) != nullptr ? 0 : -1;
}

int zavel_lwm2m_utils_get_link_quality(int32_t *out) {
    if (out == nullptr) return -2;
    int8_t rat = -1;
    if (zavel_lwm2m_utils_get_rat(&rat) != 0) {
        ZAVEL_LOG(TL_ERROR, "GET LINK QUALITY FAILED %d", -1);
        return -1;
    }
    if (rat == 0) {
        OVRA_NET_BER ber{};
        if (ovra_net_utils_get_ber(&ber) != 1 || ber.error != 0) return -1;
        *out = ber.value;
        return 0;
    }
    OVRA_NET_UTILS_SIGNAL_INFO s{};
    if (!is_lte(rat) || ovra_net_utils_get_signal_info(&s) != 1 || s.error != 0 || !is_lte(s.rat)) {
        ZAVEL_LOG(TL_ERROR, "GET LINK QUALITY FAILED %d", rat);
        return -1;
    }
    *out = s.u.lte.rsrq;
    return 0;
}

int zavel_lwm2m_utils_get_available_network_bearer(int32_t **out, uint32_t *count) {
    if (out == nullptr || count == nullptr) return -2;
    OVRA_NET_MODE_PREFERENCE pref{};
    int rc = read_mode_preference(&pref);
    if (rc == 0) rc = zavel_lwm2m_utils_get_network_bearer_list(pref.selected, pref.ciot, out, count);
    if (rc != 0) ZAVEL_LOG(TL_ERROR, "zavel_lwm2m_utils_get_available_network_bearer failed, ret=%d", rc);
    return rc;
}

int zavel_lwm2m_utils_get_class_apn(uint8_t apn_class, char *buffer, size_t size) {
    if (buffer == nullptr || size == 0) return -2;
    PdpHandle h(nullptr);
    uint8_t cid = 0;
    if (!h || ovra_pdp_class_to_cid(h.get(), apn_class, &cid) != 1) {
        ZAVEL_LOG(TL_ERROR, "zavel_lwm2m_utils_apnclass2cid failed");
        return -1;
    }
    return ovra_pdp_APN_get(h.get(), cid, buffer, uint32_t(size)) == 1 ? 0 : -1;
}

int zavel_lwm2m_utils_set_cid_apn(uint8_t cid, const char *apn) {
    if (apn == nullptr || strlen(apn) >= kApnMax) return -2;
    PdpHandle h(nullptr);
    return h && ovra_pdp_APN_set(h.get(), cid, apn) == 1 ? 0 : -1;
}

int zavel_lwm2m_utils_set_class_apn(uint8_t apn_class, const char *apn) {
    if (apn == nullptr || strlen(apn) >= kApnMax) return -1;
    PdpHandle h(nullptr);
    uint8_t cid = 0;
    if (!h || ovra_pdp_class_to_cid(h.get(), apn_class, &cid) != 1) {
        ZAVEL_LOG(TL_ERROR, "zavel_lwm2m_utils_apnclass2cid failed");
        return -1;
    }
    return ovra_pdp_APN_set(h.get(), cid, apn) == 1 ? 0 : -1;
}

int zavel_lwm2m_utils_set_edrx(uint8_t rat, uint8_t value, uint8_t mode) {
    return ovra_net_utils_set_edrx_info(rat, value, mode) == 1 ? 0 : -1;
}

int zavel_lwm2m_utils_pdp_stats_cid(uint8_t cid, zavel_lwm2m_pdp_stats *out) {
    if (out == nullptr) {
        ZAVEL_LOG(TL_ERROR, "NULL lwm2m_pdp_stats");
        return -2;
    }
    PdpHandle h(nullptr);
    if (!h) {
        ZAVEL_LOG(TL_ERROR, "NULL pdp_handle");
        return -1;
    }
    OVRA_PDP_STATS s{};
    int rc = ovra_pdp_stats(h.get(), cid, 1, &s);
    if (rc != 1) {
        ZAVEL_LOG(TL_ERROR, "ovra_pdp_stats failure %d", rc);
        return -1;
    }
    *out = zavel_lwm2m_pdp_stats{s.tx_bytes, s.rx_bytes, s.tx_packets, s.rx_packets, s.mtu};
    return 0;
}

int zavel_lwm2m_utils_pdp_stats_cids(zavel_lwm2m_pdp_stats *out) {
    if (out == nullptr) return -2;
    *out = zavel_lwm2m_pdp_stats{};
    for (uint8_t cid = 1; cid <= 6; ++cid) {
        if (zavel_lwm2m_utils_get_pdp_status(cid) != 1) continue;
        zavel_lwm2m_pdp_stats s{};
        if (zavel_lwm2m_utils_pdp_stats_cid(cid, &s) != 0) return -1;
        out->tx_bytes += s.tx_bytes;
        out->rx_bytes += s.rx_bytes;
        out->tx_packets += s.tx_packets;
        out->rx_packets += s.rx_packets;
        if (s.max_size > out->max_size) out->max_size = s.max_size;
    }
    return 0;
}

namespace {

// One AT instance at a time for the enable writes.
std::mutex g_enable_lock;

void no_ati_events(OVRA_ATI_HANDLE, uint32_t, uint32_t, void *, void *) {}

constexpr uint8_t kPdnTypes[][2] = {{0, 1}, {1, 100}, {2, 2}, {3, 3}};

int convert_pdn(uint8_t *type, int from, int to) {
    if (type == nullptr) return -1;
    for (const auto &row : kPdnTypes)
        if (row[from] == *type) {
            *type = row[to];
            return 0;
        }
    return -1;
}

}  // namespace

int zavel_lwm2m_utils_get_pdp_enable(uint8_t cid, uint8_t *enabled) {
    if (enabled == nullptr || cid < 1 || cid > 6) return -2;
    PdpHandle h(nullptr);
    return h && ovra_pdp_getEnabling(h.get(), cid, enabled) == 1 ? 0 : -1;
}

int zavel_lwm2m_utils_set_pdp_enable(uint8_t cid, uint8_t enable) {
    if (cid < 1 || cid > 6) {
        ZAVEL_LOG(TL_ERROR, "Unable to set pdp enable status. Inavlid cid");
        return -2;
    }
    std::lock_guard lk(g_enable_lock);
    PdpHandle h(nullptr);
    OVRA_ATI_HANDLE ati = nullptr;
    if (!h || ovra_ati_init(&ati, OVRA_ATI_ANY_INSTANCE, no_ati_events, nullptr) != 1) {
        ZAVEL_LOG(TL_ERROR, "Failed to initialize ati handle");
        return -1;
    }
    int rc = ovra_pdp_setEnabling(h.get(), ati, cid, enable) == 1 ? 0 : -1;
    if (rc != 0)
        ZAVEL_LOG(TL_ERROR, "Error setting the pdp enable status to %s for cid %d", enable ? "ON" : "OFF",
                  cid);
    ovra_ati_deinit(ati);
    return rc;
}

int zavel_lwm2m_utils_get_cid_auth_type(uint8_t cid, uint8_t *out) {
    if (out == nullptr) return -2;
    PdpHandle h(nullptr);
    return h && ovra_pdp_auth_type_get(h.get(), cid, out) == 1 ? 0 : -1;
}

int zavel_lwm2m_utils_set_cid_auth_type(uint8_t cid, uint8_t value) {
    PdpHandle h(nullptr);
    return h && ovra_pdp_auth_type_set(h.get(), cid, value) == 1 ? 0 : -1;
}

int zavel_lwm2m_utils_set_cid_pdp_type(uint8_t cid, uint8_t type) {
    PdpHandle h(nullptr);
    return h && ovra_pdp_type_set(h.get(), cid, type) == 1 ? 0 : -1;
}

int zavel_lwm2m_utils_pdn_type_to_object(uint8_t *type) {
    return convert_pdn(type, 0, 1);
}

int zavel_lwm2m_utils_pdn_type_from_object(uint8_t *type) {
    return convert_pdn(type, 1, 0);
}
