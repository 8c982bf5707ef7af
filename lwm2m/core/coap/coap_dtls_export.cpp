#include <stdlib.h>
#include <string.h>

#include "lwm2m/core/coap/coap_dtls_internal.h"
#include "lwm2m/core/coap/coap_mutex.h"
#include "runtime/os/os_mtx_guard.h"

using namespace coap_dtls_internal;

namespace {

constexpr uint64_t kResumeGuardMs = 30000;

void copy_buffer(DtlsBuffer *b, const uint8_t *bytes, size_t n) {
    b->bytes = static_cast<uint8_t *>(malloc(n ? n : 1));
    b->size = b->bytes ? uint32_t(n) : 0;
    if (b->bytes) memcpy(b->bytes, bytes, n);
}

}  // namespace

void DTLS_FreeHandshakeInfo(DtlsHandshakeInfo *info) {
    if (info == nullptr) return;
    for (DtlsBuffer *b :
         {&info->session_id, &info->client_random, &info->server_random, &info->master_secret}) {
        if (b->bytes) memset(b->bytes, 0, b->size);
        free(b->bytes);
        *b = DtlsBuffer{};
    }
}
int DTLS_ForceHSResume(int, NetworkAddress *address, const DtlsHandshakeInfo *info) {
    int rc = 0;
    if (address == nullptr) {
        LWM2M_ERROR("DTLS_ForceHSResume failed. RES %d", -2);
        return -2;
    }
    ovra_os_mtx_guard lock(lwm2m_coap_mutex());
    DTLSSession *s = session_of(address);
    if (s && s->last_handshake_ms != 0 && now_ms() - s->last_handshake_ms < kResumeGuardMs) return 0;
    ovra_ssl_session from_info = nullptr;
    if (info) {
        OVRA_SSL_DTLS_SESSION_INFO raw{};
        if (info->session_id.size < 1 || info->session_id.size > 32 || info->session_id.bytes == nullptr) {
            LWM2M_ERROR("Invalid sessionID");
        } else {
            memcpy(raw.session_id, info->session_id.bytes, info->session_id.size);
            raw.session_id_len = info->session_id.size;
        }
        if (info->master_secret.size < 1 || info->master_secret.size > 48 ||
            info->master_secret.bytes == nullptr) {
            LWM2M_ERROR("Invalid masterSecret");
            LWM2M_ERROR("DTLS_ForceHSResume failed. RES %d", -1);
            return -1;
        }
        memcpy(raw.master_secret, info->master_secret.bytes, info->master_secret.size);
        raw.master_secret_len = info->master_secret.size;
        if (info->client_random.bytes && info->client_random.size == 32)
            memcpy(raw.client_random, info->client_random.bytes, 32);
        if (info->server_random.bytes && info->server_random.size == 32)
            memcpy(raw.server_random, info->server_random.bytes, 32);
        raw.cipher_suite0 = info->cipher_suite0;
        raw.option_flag = info->option_flag;
        raw.cipher_suite = info->cipher_suite;
        raw.born_on = info->born_on;
        raw.timeout = info->timeout;
        from_info = ovra_ssl_dtls_create_session_from_info(&raw);
        memset(&raw, 0, sizeof raw);
        if (from_info) LWM2M_WARN("DTLS_ForceHSResume: ovra_ssl_dtls_create_session_from_info success");
    }
    if (s == nullptr) {
        if (from_info == nullptr) {
            LWM2M_ERROR("DTLS_ForceHSResume: Invalid session");
            rc = -1;
        } else {
            s = allocate_session(address, nullptr);
            if (s == nullptr) {
                LWM2M_ERROR("AllocateSession failed");
                rc = -1;
            }
        }
    } else if (!s->established && s->handshaking) {
        rc = -1;
    } else if (!new_connection(s)) {
        LWM2M_ERROR("DTLS_ForceHSResume: Failed wolfssl object creation");
        reset_session(s);
        rc = -1;
    }
    if (rc == 0 && from_info) {
        if (s->copy) ovra_ssl_dtls_session_free(s->copy);
        s->copy = from_info;
        from_info = nullptr;
    }
    if (rc == 0 && s->copy) {
        int r = ovra_ssl_dtls_set_session(s->conn, s->copy);
        if (r != 0) LWM2M_ERROR("DTLS_ForceHSResume: set session copy failed: %d", r);
        s->established = 0;
        s->resume = 1;
    }
    if (from_info) ovra_ssl_dtls_session_free(from_info);
    if (rc != 0) LWM2M_ERROR("DTLS_ForceHSResume failed. RES %d", rc);
    return rc;
}

int DTLS_GetHandshakeInfo(NetworkAddress *address, DtlsHandshakeInfo *info) {
    if (address == nullptr || info == nullptr) {
        LWM2M_ERROR("DTLS_GetHandshakeInfo failed. RES %d", -2);
        return -2;
    }
    ovra_os_mtx_guard lock(lwm2m_coap_mutex());
    DTLSSession *s = session_of(address);
    OVRA_SSL_DTLS_SESSION_INFO raw{};
    raw.master_secret_len = 48;
    if (s == nullptr || !s->established || ovra_ssl_dtls_session_export(s->conn, &raw) != 0 ||
        raw.session_id_len > 32) {
        LWM2M_ERROR("DTLS_GetHandshakeInfo failed. SETUP ERROR");
        DTLS_FreeHandshakeInfo(info);
        return -1;
    }
    copy_buffer(&info->session_id, raw.session_id, raw.session_id_len);
    copy_buffer(&info->client_random, raw.client_random, 32);
    copy_buffer(&info->server_random, raw.server_random, 32);
    copy_buffer(&info->master_secret, raw.master_secret, 48);
    info->cipher_suite0 = raw.cipher_suite0;
    info->option_flag = raw.option_flag;
    info->cipher_suite = raw.cipher_suite;
    info->born_on = raw.born_on;
    info->timeout = raw.timeout;
    memset(&raw, 0, sizeof raw);
    return 0;
}
