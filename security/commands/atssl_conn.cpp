// Secure connections for the AT clients: the profile of an SSL ID turned into
// SSL API objects, the TLS connection on a connected socket, and the maps from
// the commands' numbers to the SSL API's codes.
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "ovra/ovra_os.h"
#include "security/commands/atssl_internal.h"
#include "security/ssl/ssl_profile_store.h"

namespace {

constexpr uint8_t _tls13_list[] = {49, 50, 51, 36, 37, 40, 41, 8, 10, 15, 9, 11, 12, 14, 13};
constexpr size_t _tls13_count = sizeof _tls13_list;
constexpr size_t _tls12_skip = 3;

struct _iana_row {
    uint16_t code;
    uint8_t id;
};
constexpr _iana_row _iana[] = {
    {0x002F, 8},  {0x0033, 9},  {0x0035, 10}, {0x0039, 11}, {0x003C, 12}, {0x003D, 13}, {0x0067, 14},
    {0x006B, 15}, {0x008A, 0},  {0x008B, 1},  {0x008C, 2},  {0x008D, 3},  {0x009C, 16}, {0x009D, 17},
    {0x009E, 18}, {0x009F, 19}, {0x00A8, 4},  {0x00A9, 5},  {0x00AE, 6},  {0x00AF, 7},  {0xC004, 20},
    {0xC005, 21}, {0xC009, 22}, {0xC00A, 23}, {0xC00E, 24}, {0xC00F, 25}, {0xC013, 26}, {0xC014, 27},
    {0xC0A0, 44}, {0xC0A1, 45}, {0xCCA8, 46}, {0xCCA9, 47}, {0xCCAA, 48}, {0x1301, 49}, {0x1302, 50},
    {0x1303, 51}, {0x1304, 52}, {0x1305, 53},
};
struct _own_row {
    uint16_t number;
    uint8_t id;
};
constexpr _own_row _own[] = {{3, 8}, {5, 10}, {7, 9}, {9, 11}, {10, 12}, {11, 14}, {12, 13}, {13, 15}};

// The cipher ids, count and version code of a profile. one: the caller's own
// one-entry list (per call, so two builds never share it).
struct _selection {
    const uint8_t *list;
    uint8_t count;
    uint32_t version_code;
    uint8_t verify;
};

_selection _select(const atssl_profile *p, uint8_t *one) {
    _selection s{};
    uint16_t version = p->version;
    bool defaults = true;
    if (p->cipher_suite != 0) {
        if (atssl_utils_convert_ciphers_to_ovra(p->cipher_suite, one) == 1) {
            defaults = false;
            s.list = one;
            s.count = 1;
            version = std::min<uint16_t>(version, atssl_cipher_tls_version(p->cipher_suite));
        } else {
            ATSSL_LOG(TL_WARNING, "[%s] cipher suites not found", __func__);
        }
    }
    if (defaults) {
        if (version == 4) {
            s.list = _tls13_list;
            s.count = uint8_t(_tls13_count);
        } else {
            s.list = _tls13_list + _tls12_skip;
            s.count = uint8_t(_tls13_count - _tls12_skip);
        }
    }
    s.version_code = atssl_tls_version_map(version);
    s.verify = atssl_verify_flag_map(p->auth_mode);
    return s;
}

void _name(char *out, const char *prefix, uint8_t id) {
    snprintf(out, ATSSL_ITEM_NAME, "%s%02d", prefix, id);
}

void _delete_item(uint8_t kind, const char *name, const char *what) {
    if (ovra_ssl_cert_item_delete(kind, name) != OVRA_SSL_OK)
        ATSSL_LOG(TL_ERROR, "[%s] ERROR deleting %s %s", "atssl_utils", what, name);
}

// A handle, and one with its connection, for the caller fn (logged when not).
bool _given(atsslhdl h, const char *fn) {
    if (!h) ATSSL_LOG(TL_ERROR, "[%s] ERROR atsslhdl NULL", fn);
    return h != nullptr;
}
bool _connected(atsslhdl h, const char *fn) {
    if (!_given(h, fn)) return false;
    if (!h->conn) ATSSL_LOG(TL_ERROR, "[%s] ERROR conn_hdl NULL", fn);
    return h->conn != nullptr;
}

}  // namespace

int atssl_utils_release_sec_data(atssl_sec_conn *c) {
    if (!c) return -1;
    if (c->shared) {
        atssl_utils_delete_ssl_config(c->ssl_id, c->sslConfig, c->sslContext);
    } else {
        char name[ATSSL_ITEM_NAME];
        if (c->data_mode == 1 || c->data_mode == 2) {
            _name(name, "CAList", c->ssl_id);
            _delete_item(OVRA_SSL_CERT_CA, name, "CA cert");
        }
        if (c->data_mode == 2) {
            _name(name, "ClntCerts", c->ssl_id);
            _delete_item(OVRA_SSL_CERT_CLIENT, name, "Client cert");
        }
        if (c->sslConfig && ovra_ssl_delete_config(c->sslConfig) != OVRA_SSL_OK)
            ATSSL_LOG(TL_ERROR, "[%s] ovra_ssl_delete_config ERROR", __func__);
        if (c->sslContext) ovra_ssl_delete_ctxt(c->sslContext);
    }
    // Cleared so that a second release frees nothing twice.
    c->sslConfig = nullptr;
    c->sslContext = nullptr;
    return 1;
}

int atssl_utils_convert_ciphers_to_ovra(uint16_t cs, uint8_t *id) {
    if (!id) {
        ATSSL_LOG(TL_ERROR, "[%s] NULL ovra_cipher_suite pointer", __func__);
        return -1;
    }
    *id = 0;
    if (cs <= 13) {
        for (const auto &r : _own)
            if (r.number == cs) return *id = r.id, 1;
        return -1;
    }
    if (cs >= 0xC023 && cs <= 0xC02A) return *id = uint8_t(28 + (cs - 0xC023)), 1;
    if (cs >= 0xC02B && cs <= 0xC032) return *id = uint8_t(36 + (cs - 0xC02B)), 1;
    for (const auto &r : _iana)
        if (r.code == cs) return *id = r.id, 1;
    return -1;
}

uint8_t atssl_cipher_tls_version(uint16_t cs) {
    return cs >= 0x1301 && cs <= 0x1305 ? 4 : 3;
}
uint32_t atssl_tls_version_map(uint16_t v) {
    return v == 4 ? OVRA_SSL_TLS_1_3 : OVRA_SSL_TLS_1_2;
}
int32_t atssl_min_version_map(uint16_t v) {
    return v == 2 ? 1 : v == 3 ? 2 : v == 4 ? 3 : 0;
}
uint8_t atssl_verify_flag_map(uint16_t a) {
    return a == 1 ? 1 : a == 2 ? 2 : 0;
}

int atssl_utils_do_ssl_config(const char *host, uint8_t ssl_id, sslConfigHndl *cfg_out,
                              sslContextHndl *ctx_out) {
    if (!cfg_out || !ctx_out) {
        ATSSL_LOG(TL_ERROR, "[%s] Invalid SSL Cfg or Ctx handle pointers", __func__);
        return 0;
    }
    *cfg_out = nullptr;
    *ctx_out = nullptr;
    void *rec = nullptr;
    if (atssl_utils_get_var(0, ssl_id, &rec) != 1) {
        ATSSL_LOG(TL_ERROR, "[%s] ERROR failed to get shared SSL status", __func__);
        return 0;
    }
    const auto *p = static_cast<const atssl_profile *>(rec);
    sslContextHndl ctx = ovra_ssl_create_ctxt();
    if (!ctx) {
        ATSSL_LOG(TL_ERROR, "[%s] ERROR in creating SSL context", __func__);
        return -1;
    }
    sslConfigHndl cfg = nullptr;
    auto fail = [&]() {
        ovra_ssl_delete_ctxt(ctx);
        char name[ATSSL_ITEM_NAME];
        if (p->auth_mode == 2) {
            _name(name, "ClntCerts", ssl_id);
            _delete_item(OVRA_SSL_CERT_CLIENT, name, "Client cert");
        }
        if (p->auth_mode == 1 || p->auth_mode == 2) {
            _name(name, "CAList", ssl_id);
            _delete_item(OVRA_SSL_CERT_CA, name, "CA cert");
        }
        if (cfg && ovra_ssl_delete_config(cfg) != OVRA_SSL_OK)
            ATSSL_LOG(TL_ERROR, "[%s] ovra_ssl_delete_config ERROR", __func__);
        return 0;
    };
    if (p->auth_mode != 0) {
        if (p->auth_mode == 2 && atssl_ClientAuth_LoadSecData_Conf(ctx, ssl_id) != 1) {
            ATSSL_LOG(TL_ERROR, "[%s] ERROR loading ClientAuth conf", __func__);
            return fail();
        }
        if (atssl_multi_ServerAuth_LoadSecData_Conf(ctx, ssl_id, nullptr, p->cust_CA, p->preloaded_CA) != 1) {
            ATSSL_LOG(TL_ERROR, "[%s] ERROR in atssl_ServerAuth_LoadSecData", __func__);
            return fail();
        }
    }
    uint8_t one = 0;
    _selection s = _select(p, &one);
    int32_t err = 0;
    cfg = ovra_ssl_create_config({s.version_code, s.verify, s.list, s.count}, &err);
    ATSSL_LOG(TL_LOG, "[%s] ovra_ssl_create_config sslConfigHndl: %p, sslRes: %d", __func__,
              static_cast<void *>(cfg), int(err));
    if (!cfg || err < 0) {
        ATSSL_LOG(TL_ERROR, "[%s] ovra_ssl_create_config FAILED error %d", __func__, int(err));
        return fail();
    }
    if (host && p->SkipHostMismatch == 0) ovra_ssl_config(cfg, OVRA_SSL_CFG_DOMAIN_NAME, host);
    if (host && p->SNI == 1) ovra_ssl_config(cfg, OVRA_SSL_CFG_SERVER_NAME, host);
    *cfg_out = cfg;
    *ctx_out = ctx;
    return 1;
}

int atssl_utils_do_ssl_conn(const DoConnParam *param, atsslhdl *out) {
    if (!param) {
        ATSSL_LOG(TL_ERROR, "[%s] ERROR NULL DoConnParam_p", __func__);
        return -1;
    }
    DoConnParam prm = *param;
    if (!out) {
        ATSSL_LOG(TL_ERROR, "[%s] ERROR NULL ssloutputhdl", __func__);
        return -1;
    }
    *out = nullptr;
    if (prm.socket_fd == 0) {
        ATSSL_LOG(TL_ERROR, "[%s] ERROR NULL socket_fd", __func__);
        return -1;
    }
    void *rec = nullptr;
    if (prm.ssl_id < 1 || atssl_utils_get_var(0, uint8_t(prm.ssl_id), &rec) != 1) {
        ATSSL_LOG(TL_ERROR, "[%s] ERROR failed to get shared SSL status", __func__);
        return 0;
    }
    const auto *p = static_cast<const atssl_profile *>(rec);
    auto *h = static_cast<atsslhdl_s *>(ovra_os_calloc(sizeof(atsslhdl_s)));
    if (!h) {
        ATSSL_LOG(TL_ERROR, "[%s] ERROR buffer allocation failed", __func__);
        return -1;
    }
    h->ssl_id = uint8_t(prm.ssl_id);
    h->ssl_app = prm.ssl_app;
    if (!(h->ctx = ovra_ssl_create_ctxt())) {
        ATSSL_LOG(TL_ERROR, "[%s] ERROR in creating SSL context", __func__);
        ovra_os_free(h);
        return -1;
    }
    auto fail = [&](int code) {
        ovra_ssl_delete_ctxt(h->ctx);
        if (p->auth_mode != 1 && h->client_name[0])
            _delete_item(OVRA_SSL_CERT_CLIENT, h->client_name, "Client cert");
        if (p->auth_mode != 0 && h->ca_name[0]) _delete_item(OVRA_SSL_CERT_CA, h->ca_name, "CA cert");
        if (h->cfg && ovra_ssl_delete_config(h->cfg) != OVRA_SSL_OK)
            ATSSL_LOG(TL_ERROR, "[%s] ovra_ssl_delete_config ERROR", __func__);
        ovra_os_free(h);
        return code;
    };
    if (p->auth_mode != 1) {
        int r = atssl_ClientAuth_LoadSecData(h, h->ssl_id);
        if (r != 1 && p->auth_mode == 2) {
            ATSSL_LOG(TL_ERROR, "[%s] ERROR loading client certificate", __func__);
            return fail(0);
        }
    }
    if (p->auth_mode != 0 &&
        atssl_multi_ServerAuth_LoadSecData(h, h->ssl_id, prm.p_RAMCaCert, p->cust_CA, p->preloaded_CA) != 1) {
        ATSSL_LOG(TL_ERROR, "[%s] ERROR loading CA certificate", __func__);
        return fail(0);
    }
    _selection s = _select(p, &h->one_cipher);
    h->ciphers = s.list;
    h->cipher_count = s.count;
    h->version = s.version_code;
    h->verify = s.verify;
    int32_t err = 0;
    h->cfg = ovra_ssl_create_config({s.version_code, s.verify, s.list, s.count}, &err);
    ATSSL_LOG(TL_LOG, "[%s] ovra_ssl_create_config sslConfigHndl: %p, sslRes: %d", __func__,
              static_cast<void *>(h->cfg), int(err));
    if (!h->cfg || err < 0) {
        ATSSL_LOG(TL_ERROR, "[%s] ovra_ssl_create_config FAILED error %d", __func__, int(err));
        return fail(0);
    }
    if (prm.timeout_ms) ovra_ssl_config(h->cfg, OVRA_SSL_CFG_TIMEOUT, &prm.timeout_ms);
    if (prm.host && p->SkipHostMismatch == 0) ovra_ssl_config(h->cfg, OVRA_SSL_CFG_DOMAIN_NAME, prm.host);
    if (prm.host && p->SNI == 1) ovra_ssl_config(h->cfg, OVRA_SSL_CFG_SERVER_NAME, prm.host);
    int32_t min = atssl_min_version_map(p->MinVersion);
    ovra_ssl_config(h->cfg, OVRA_SSL_CFG_MIN_VERSION, &min);
    h->conn = ovra_ssl_secure_socket(h->cfg, h->ctx, prm.socket_fd, &err);
    ATSSL_LOG(TL_LOG, "[%s] ovra_ssl_secure_socket tmpsslConnHndl: 0x%x", __func__,
              unsigned(reinterpret_cast<uintptr_t>(h->conn)));
    if (err != 0 || !h->conn) {
        ATSSL_LOG(TL_ERROR, "[%s] ovra_ssl_secure_socket returned ERROR: %d", __func__, int(err));
        return fail(0);
    }
    int r = ovra_ssl_connect(h->conn);
    if (r != 0) {
        ATSSL_LOG(TL_ERROR, "[%s] ovra_ssl_connect returned error: %d", __func__, r);
        ovra_ssl_shutdown(h->conn);
        h->conn = nullptr;
        return fail(r == OVRA_SSL_EFATAL ? OVRA_SSL_EFATAL : 0);
    }
    h->socket_fd = prm.socket_fd;
    *out = h;
    return 1;
}

int atssl_utils_read(atsslhdl h, void *buf, int32_t len) {
    if (!_connected(h, __func__)) return OVRA_SSL_EINVAL;
    return ovra_ssl_read(h->conn, buf, len);
}

int atssl_utils_write(atsslhdl h, const void *buf, int32_t len) {
    if (!_connected(h, __func__)) return OVRA_SSL_EINVAL;
    return ovra_ssl_write(h->conn, buf, len);
}

int atssl_utils_get_pending_bytes(atsslhdl h) {
    if (!_given(h, __func__)) return OVRA_SSL_EINVAL;
    return ovra_ssl_get_pending_bytes(h->socket_fd, h->conn);
}

int atssl_utils_shutdown(atsslhdl h) {
    if (!_connected(h, __func__)) return OVRA_SSL_EINVAL;
    int r = ovra_ssl_shutdown(h->conn);
    if (r != 0) ATSSL_LOG(TL_WARNING, "[%s] ERROR ovra_ssl_shutdown return %d", __func__, r);
    if (h->ctx) ovra_ssl_delete_ctxt(h->ctx);
    if (h->ca_name[0]) _delete_item(OVRA_SSL_CERT_CA, h->ca_name, "CA cert");
    if (h->client_name[0]) _delete_item(OVRA_SSL_CERT_CLIENT, h->client_name, "Client cert");
    if (h->cfg && ovra_ssl_delete_config(h->cfg) != OVRA_SSL_OK)
        ATSSL_LOG(TL_ERROR, "[%s] ovra_ssl_delete_config ERROR", __func__);
    ovra_os_free(h);
    return r;
}

int atssl_utils_delete_ssl_config(uint8_t ssl_id, sslConfigHndl cfg, sslContextHndl ctx) {
    if (ctx) ovra_ssl_delete_ctxt(ctx);
    char name[ATSSL_ITEM_NAME];
    _name(name, "CAList", ssl_id);
    ovra_ssl_cert_item_delete(OVRA_SSL_CERT_CA, name);
    _name(name, "ClntCerts", ssl_id);
    ovra_ssl_cert_item_delete(OVRA_SSL_CERT_CLIENT, name);
    if (!cfg) return 0;
    if (ovra_ssl_delete_config(cfg) != OVRA_SSL_OK) {
        ATSSL_LOG(TL_ERROR, "[%s] ovra_ssl_delete_config ERROR", __func__);
        return 0;
    }
    return 1;
}
