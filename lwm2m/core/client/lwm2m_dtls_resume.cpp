// The servers' DTLS sessions across idle periods and restarts: the session
// of an established handshake goes with the registration record to the
// agent's store, a stored one is handed back to the DTLS layer at start, and
// a server idle past the DTLS time-out gets its session resumed before new
// traffic.

#include <string.h>

#include "lwm2m/core/agent_services.h"
#include "lwm2m/core/client/lwm2m_client.h"
#include "lwm2m/core/client/lwm2m_security.h"
#include "lwm2m/core/client/lwm2m_server.h"
#include "lwm2m/core/coap/coap_dtls.h"
#include "lwm2m/core/coap/coap_instance.h"
#include "lwm2m/core/coap/lwm2m_util.h"

namespace {

// No carrier setting reaches the core for it: the default DTLS time-out.
constexpr uint64_t kDtlsTimeoutMs = 60000;
constexpr uint64_t kHandshakeGapMs = 5000;

// The cached network address of a URI on a socket, or NULL.
NetworkAddress *address_of(Lwm2mCoreContext *core, const char *uri, int socket_index) {
    Lwm2mClient *c = Lwm2mClient_Of(core);
    Lwm2mAddress a{};
    if (c == nullptr || socket_index < 0 || coap_instance_resolve(c->coap, uri, socket_index, &a) != 0)
        return nullptr;
    return NetworkAddress_FindCached(a.sa);
}

bool secure_uri(const char *uri) {
    return strncmp(uri, "coaps://", 8) == 0;
}

}  // namespace

int Lwm2mServer_GetDtlsSession(Lwm2mCoreContext *core, const Lwm2mServerRecord *server,
                               Lwm2mServerInfo *info) {
    if (core == nullptr || server == nullptr || info == nullptr) return -1;
    char uri[256];
    int n = Lwm2m_GetServerURI(core, server->short_server_id, uri, sizeof uri);
    if (n < 1 || n > 255 || !secure_uri(uri)) return -1;
    NetworkAddress *address = address_of(core, uri, server->socket_index < 0 ? 0 : server->socket_index);
    if (address == nullptr || DTLS_IsEstablished(address) != 1) return -1;
    DtlsHandshakeInfo hs{};
    if (DTLS_GetHandshakeInfo(address, &hs) != 0) return -1;
    int rc = -1;
    if (hs.session_id.size >= 1 && hs.session_id.size <= sizeof info->session_id &&
        hs.master_secret.size >= 1 && hs.master_secret.size <= sizeof info->master_secret &&
        hs.client_random.size == 32 && hs.server_random.size == 32) {
        info->dtls_valid = 1;
        info->session_id_len = uint8_t(hs.session_id.size);
        memcpy(info->session_id, hs.session_id.bytes, hs.session_id.size);
        memcpy(info->client_random, hs.client_random.bytes, 32);
        memcpy(info->server_random, hs.server_random.bytes, 32);
        info->master_secret_len = uint8_t(hs.master_secret.size);
        memcpy(info->master_secret, hs.master_secret.bytes, hs.master_secret.size);
        info->cipher_suite0 = hs.cipher_suite0;
        info->option_flag = hs.option_flag;
        info->cipher_suite = hs.cipher_suite;
        info->born_on = hs.born_on;
        info->timeout = hs.timeout;
        rc = 0;
    }
    DTLS_FreeHandshakeInfo(&hs);
    return rc;
}

int Lwm2mServer_RestoreDtlsSession(Lwm2mCoreContext *core, const Lwm2mServerInfo *info) {
    if (core == nullptr || info == nullptr) return -1;
    if (info->socket_index < 0) return -3;
    if (info->dtls_valid != 1) return 0;
    char uri[256];
    int n = Lwm2m_GetServerURI(core, info->short_server_id, uri, sizeof uri);
    if (n < 1 || n > 255 || !secure_uri(uri)) return 0;
    NetworkAddress *address = address_of(core, uri, info->socket_index);
    if (address == nullptr) return -1;
    // The record's buffers point into info: the DTLS layer only reads them.
    DtlsHandshakeInfo hs{};
    hs.session_id = {info->session_id_len, const_cast<uint8_t *>(info->session_id)};
    hs.client_random = {32, const_cast<uint8_t *>(info->client_random)};
    hs.server_random = {32, const_cast<uint8_t *>(info->server_random)};
    hs.master_secret = {info->master_secret_len, const_cast<uint8_t *>(info->master_secret)};
    hs.cipher_suite0 = info->cipher_suite0;
    hs.option_flag = info->option_flag;
    hs.cipher_suite = info->cipher_suite;
    hs.born_on = info->born_on;
    hs.timeout = info->timeout;
    return DTLS_ForceHSResume(0, address, &hs) == 0 ? 0 : -1;
}

int Lwm2mCore_ForceHandshakeResume(Lwm2mCoreContext *core, const char *uri, int short_server_id,
                                   int keep_session, int socket_index) {
    (void)keep_session;  // the address stays in the CoAP layer's cache
    if (uri == nullptr || socket_index < 0) return -2;
    NetworkAddress *address = address_of(core, uri, socket_index);
    if (address == nullptr) return -1;
    LWM2M_WARN("Forcing HSResume for %s", uri);
    Lwm2mSecurityRecord *sec = Lwm2mSecurity_FindByShortServerID(core, short_server_id);
    if (sec) NetworkAddress_VerifyKeys(core, sec->instance_id, address);
    Lwm2mClient *c = Lwm2mClient_Of(core);
    int rc;
    if (c && c->agent >= 0 && c->agent <= 2) {
        LWM2M_WARN("Forcing resume");
        rc = DTLS_ForceHSResume(0, address, nullptr);
    } else {
        LWM2M_WARN("Resume not supported, forcing full handshake instead");
        rc = DTLS_ForceFullHS(address);
    }
    if (rc != 0) LWM2M_ERROR("Lwm2mCore force HS resume failed. ERR %d", rc);
    return rc;
}

int Lwm2mCore_checkForDTLSResume(Lwm2mCoreContext *core, int short_server_id, int is_reg_operation) {
    if (core == nullptr) return -2;
    Lwm2mClient *c = Lwm2mClient_Of(core);
    int agent = c ? c->agent : 0;
    if (lwm2m_agent_services()->net_registered(agent) != 1) return -3;
    Lwm2mServerRecord *s = GetServerObjectByShortServerID(core, short_server_id);
    if (s == nullptr) return -2;
    uint64_t now = Lwm2mCore_GetMsFromEpoch();
    uint64_t idle = now > s->last_activity ? now - s->last_activity : 0;
    bool updating = s->state == Reg_Updating;
    LWM2M_WARN("Lwm2mCore_checkForDTLSResume: isRegOperation %d isRegUpdOngoing %d", is_reg_operation,
               int(updating));
    uint64_t timeout = kDtlsTimeoutMs >= 30000 ? kDtlsTimeoutMs - 10000 : kDtlsTimeoutMs;
    bool before_start = c && s->last_activity < c->start_time;
    if ((idle <= timeout && !before_start) || updating || timeout == 0) {
        LWM2M_WARN("Skip DTLS session resume for SHSID %d. LastActivity %llu -IsRegOngoing %s - TOUT %u",
                   short_server_id, static_cast<unsigned long long>(idle), updating ? "T" : "F",
                   unsigned(timeout));
        return 0;
    }
    // No handshake forced in this run counts as long ago.
    if (s->last_handshake != 0 && now - s->last_handshake <= kHandshakeGapMs) return 0;
    char uri[256];
    int n = Lwm2m_GetServerURI(core, short_server_id, uri, sizeof uri);
    int rc = 0;
    if (n < 1 || n > 255) {
        LWM2M_WARN("Invalid URL");
        rc = -1;
    } else if (!secure_uri(uri)) {
        return 0;
    } else {
        rc = Lwm2mCore_ForceHandshakeResume(core, uri, short_server_id, 0,
                                            s->socket_index < 0 ? 0 : s->socket_index);
        if (rc != 0) {
            LWM2M_ERROR("HSResume force failed");
        } else {
            s->last_activity = now;
            s->last_handshake = now;
        }
    }
    if (rc == 0 && !is_reg_operation && agent >= 0 && agent <= 2) {
        LWM2M_WARN("Forcing regUpdate for %d", short_server_id);
        if (Lwm2mServer_RequestUpdate(s, 0) != 0) LWM2M_WARN("RegUpdate force failed");
    }
    if (rc != 0)
        LWM2M_ERROR("Failed to verify resume condition for notify (shsid %d). RES %d", short_server_id, rc);
    return rc;
}
