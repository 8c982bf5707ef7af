// SSL contexts and configurations, the cipher-suite table, the steps that turn
// a configuration into wolfSSL settings, the PSK and verification callbacks,
// the library set-up and the switch of the modem's own SSL service.
#include <stdio.h>
#include <string.h>

#include <wolfssl/options.h>
#include <wolfssl/ssl.h>
#include <wolfssl/wolfcrypt/logging.h>
#include <wolfssl/wolfcrypt/memory.h>

#include <array>
#include <mutex>

#include "at/modem/extatp.h"
#include "at/modem/at_bridge.h"
#include "ovra/ovra_os.h"
#include "security/ssl/ssl_host_check.h"
#include "security/ssl/ssl_internal.h"
#include "security/ssl/ssl_library.h"

namespace {

// ovra cipher id -> IANA suite bytes; ids 0 and 1 are PSK suites this firmware
// does not offer.
struct _suite {
    uint8_t b0, b1;
};
constexpr std::array<_suite, 57> _suites = {{
    {0x00, 0x8A}, {0x00, 0x8B}, {0x00, 0x8C}, {0x00, 0x8D}, {0x00, 0xA8}, {0x00, 0xA9}, {0x00, 0xAE},
    {0x00, 0xAF}, {0x00, 0x2F}, {0x00, 0x33}, {0x00, 0x35}, {0x00, 0x39}, {0x00, 0x3C}, {0x00, 0x3D},
    {0x00, 0x67}, {0x00, 0x6B}, {0x00, 0x9C}, {0x00, 0x9D}, {0x00, 0x9E}, {0x00, 0x9F}, {0xC0, 0x04},
    {0xC0, 0x05}, {0xC0, 0x09}, {0xC0, 0x0A}, {0xC0, 0x0E}, {0xC0, 0x0F}, {0xC0, 0x13}, {0xC0, 0x14},
    {0xC0, 0x23}, {0xC0, 0x24}, {0xC0, 0x25}, {0xC0, 0x26}, {0xC0, 0x27}, {0xC0, 0x28}, {0xC0, 0x29},
    {0xC0, 0x2A}, {0xC0, 0x2B}, {0xC0, 0x2C}, {0xC0, 0x2D}, {0xC0, 0x2E}, {0xC0, 0x2F}, {0xC0, 0x30},
    {0xC0, 0x31}, {0xC0, 0x32}, {0xC0, 0xA0}, {0xC0, 0xA1}, {0xCC, 0xA8}, {0xCC, 0xA9}, {0xCC, 0xAA},
    {0x13, 0x01}, {0x13, 0x02}, {0x13, 0x03}, {0x13, 0x04}, {0x13, 0x05}, {0xC0, 0xA8}, {0xC0, 0x37},
    {0xCC, 0xAC},
}};
constexpr size_t _cipher_text_max = 2048;
constexpr const char *_default_identity = "Client_identity";

// ---- allocation from the firmware pool ----
// wolfSSL reallocates, the pool does not: a small header keeps each block's size.
constexpr size_t _hdr = 16;
void *_wolf_malloc(size_t n) {
    auto *p = static_cast<uint8_t *>(ovra_os_malloc(n + _hdr));
    if (!p) return nullptr;
    memcpy(p, &n, sizeof n);
    return p + _hdr;
}
void _wolf_free(void *p) {
    if (p) ovra_os_free(static_cast<uint8_t *>(p) - _hdr);
}
void *_wolf_realloc(void *p, size_t n) {
    if (!p) return _wolf_malloc(n);
    size_t old = 0;
    memcpy(&old, static_cast<uint8_t *>(p) - _hdr, sizeof old);
    void *q = _wolf_malloc(n);
    if (!q) return nullptr;
    memcpy(q, p, old < n ? old : n);
    _wolf_free(p);
    return q;
}

// wolfSSL's error lines; its informational lines would flood the trace.
void _wolf_log(const int level, const char *text) {
    if (level == ERROR_LOG) ovra_trace_emit("wolfssl", 0, TC_SSL, TL_ERROR, "%s", text);
}

std::once_flag _setup_once;

// The modem switch sets the bridge's client up once.
std::mutex _modem_lock;
bool _bridge_ready = false;

int _hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

char *_dup(const char *s) {
    size_t n = strlen(s) + 1;
    auto *d = static_cast<char *>(ovra_os_malloc(n));
    if (d) memcpy(d, s, n);
    return d;
}

int _min_version_code(int32_t v) {
    switch (v) {
        case 0:
            return WOLFSSL_TLSV1;
        case 1:
            return WOLFSSL_TLSV1_1;
        case 2:
            return WOLFSSL_TLSV1_2;
        case 3:
            return WOLFSSL_TLSV1_3;
        default:
            return -1;
    }
}

}  // namespace

// ---- library ----

void ssl_library_setup(void) {
    std::call_once(_setup_once, [] {
        wolfSSL_SetAllocators(_wolf_malloc, _wolf_free, _wolf_realloc);
        wolfSSL_SetLoggingCb(_wolf_log);
        wolfSSL_Debugging_ON();
        // The firmware's own reference: the per-context counting never takes
        // the library down while another task sets a context up or uses one.
        wolfSSL_Init();
    });
}

int ovra_ssl_library_startup(void) {
    ssl_library_setup();
    SSL_LOG(TL_LOG, "ovra_ssl_library_startup: wolfSSL %s", wolfSSL_lib_version());
    return 1;
}

bool ssl_is_dtls_version(uint32_t version) {
    return version == OVRA_SSL_DTLS_1_0 || version == OVRA_SSL_DTLS_1_2;
}

// ---- contexts ----

sslContextHndl ovra_ssl_create_ctxt(void) {
    ssl_library_setup();
    wolfSSL_Init();
    auto *c = static_cast<ovra_ssl_context_s *>(ovra_os_calloc(sizeof(ovra_ssl_context_s)));
    if (!c) SSL_LOG(TL_ERROR, "ovra_ssl_create_ctxt: no memory");
    return c;
}

void ovra_ssl_delete_ctxt(sslContextHndl ctx) {
    if (ctx) {
        if (ctx->ctx) wolfSSL_CTX_free(ctx->ctx);
        ovra_os_free(ctx);
    }
    wolfSSL_Cleanup();
}

// Every version goes through a version-flexible method capped at the asked
// version, so that a server of a lower version of the family is still met.
bool ssl_ctx_realise(sslContextHndl ctx, const ovra_ssl_config_s *cfg, const char *fn) {
    if (ctx->ctx) return true;
    WOLFSSL_METHOD *m = nullptr;
    int max = 0;
    switch (cfg->version) {
        case OVRA_SSL_TLS_1_0:
            m = wolfSSLv23_client_method(), max = TLS1_VERSION;
            break;
        case OVRA_SSL_TLS_1_1:
            m = wolfSSLv23_client_method(), max = TLS1_1_VERSION;
            break;
        case OVRA_SSL_TLS_1_2:
            m = wolfSSLv23_client_method(), max = TLS1_2_VERSION;
            break;
        case OVRA_SSL_TLS_1_3:
            m = wolfSSLv23_client_method(), max = TLS1_3_VERSION;
            break;
        case OVRA_SSL_DTLS_1_0:
            m = wolfDTLSv1_client_method();
            break;
        case OVRA_SSL_DTLS_1_2:
            m = wolfDTLS_client_method(), max = DTLS1_2_VERSION;
            break;
        default:
            m = wolfSSLv23_client_method();
            break;
    }
    WOLFSSL_CTX *c = m ? wolfSSL_CTX_new(m) : nullptr;
    if (!c) {
        SSL_LOG(TL_ERROR, "%s,ctx is NULL", fn);
        return false;
    }
    if (max && wolfSSL_CTX_set_max_proto_version(c, max) != WOLFSSL_SUCCESS) {
        SSL_LOG(TL_ERROR, "%s,ctx is NULL", fn);
        wolfSSL_CTX_free(c);
        return false;
    }
    // One send per flight: separate small writes meet delayed acknowledgements.
    wolfSSL_CTX_set_group_messages(c);
    // Cheapest key exchange first: a server that follows the client's order
    // would otherwise pick the largest curve.
    int groups[] = {WOLFSSL_ECC_X25519, WOLFSSL_ECC_SECP256R1, WOLFSSL_ECC_SECP384R1, WOLFSSL_ECC_SECP521R1};
    if (wolfSSL_CTX_set_groups(c, groups, int(sizeof groups / sizeof groups[0])) != WOLFSSL_SUCCESS)
        SSL_LOG(TL_WARNING, "%s: key exchange groups left to the library", fn);
    wolfSSL_CTX_SetIORecv(c, ssl_socket_recv_cb);
    wolfSSL_CTX_SetIOSend(c, ssl_socket_send_cb);
    ctx->ctx = c;
    ctx->version = cfg->version;
    return true;
}

int ovra_ssl_set_max_fragment(sslContextHndl ctx, uint8_t code) {
    if (!ctx || !ctx->ctx) {
        SSL_LOG(TL_ERROR, "ovra_ssl_set_max_fragment: invalid argument");
        return OVRA_SSL_EINVAL;
    }
    int r = wolfSSL_CTX_UseMaxFragment(ctx->ctx, code);
    return r == WOLFSSL_SUCCESS ? OVRA_SSL_OK : r;
}

int ovra_ssl_set_min_version(sslContextHndl ctx, int32_t version) {
    int code = _min_version_code(version);
    int r = OVRA_SSL_OK;
    if (!ctx || !ctx->ctx || code < 0)
        r = OVRA_SSL_EINVAL;
    else if (ssl_is_dtls_version(ctx->version))
        r = OVRA_SSL_OK;  // TLS numbers; a DTLS context keeps its family's floor
    else if (wolfSSL_CTX_SetMinVersion(ctx->ctx, code) != WOLFSSL_SUCCESS)
        r = OVRA_SSL_ERROR;
    if (r != OVRA_SSL_OK) SSL_LOG(TL_ERROR, "Failed to set minimum TLS version, %d", r);
    return r;
}

int ssl_ctx_load_selected(sslContextHndl ctx) {
    for (int i = 0; i < ctx->selected_count; i++) {
        if (ctx->loaded[i]) continue;
        int r = ssl_cert_item_load(ctx, ctx->selected[i]);
        if (r == OVRA_SSL_ENOITEM) continue;  // deleted since it was selected
        if (r != OVRA_SSL_OK) return r;
    }
    return OVRA_SSL_OK;
}

// ---- configurations ----

sslConfigHndl ovra_ssl_create_config(OVRA_SSL_CONFIG_PARAMS params, int32_t *error) {
    int32_t r = OVRA_SSL_OK;
    ovra_ssl_config_s *c = nullptr;
    if (params.cipher_count == 0 || !params.cipher_list) {
        r = OVRA_SSL_EINVAL;
    } else if (!(c = static_cast<ovra_ssl_config_s *>(ovra_os_calloc(sizeof(ovra_ssl_config_s))))) {
        r = OVRA_SSL_ENOMEM;
    } else if (!(c->cipher_ids = static_cast<uint8_t *>(ovra_os_malloc(params.cipher_count)))) {
        ovra_os_free(c);
        c = nullptr;
        r = OVRA_SSL_ENOMEM;
    } else {
        memcpy(c->cipher_ids, params.cipher_list, params.cipher_count);
        c->cipher_count = params.cipher_count;
        c->version = params.version;
        c->verify = params.verify;
    }
    if (error) *error = r;
    return c;
}

int ovra_ssl_config(sslConfigHndl cfg, uint32_t selector, const void *argp) {
    if (!cfg) {
        SSL_LOG(TL_ERROR, "ovra_ssl_config: sslContextHndl NULL");
        return OVRA_SSL_EINVAL;
    }
    if (!argp) {
        SSL_LOG(TL_ERROR, "ovra_ssl_config: argp NULL");
        return OVRA_SSL_EINVAL;
    }
    switch (selector) {
        case OVRA_SSL_CFG_DOMAIN_NAME:
        case OVRA_SSL_CFG_SERVER_NAME: {
            char **field = selector == OVRA_SSL_CFG_DOMAIN_NAME ? &cfg->domain_name : &cfg->server_name;
            if (*field) return OVRA_SSL_ERROR;
            *field = _dup(static_cast<const char *>(argp));
            return *field ? OVRA_SSL_OK : OVRA_SSL_ENOMEM;
        }
        case OVRA_SSL_CFG_DTLS_PEER: {
            if (!ssl_is_dtls_version(cfg->version)) return OVRA_SSL_OK;
            if (!cfg->dtls_io && !(cfg->dtls_io = ssl_io_ctx_new())) return OVRA_SSL_ENOMEM;
            ssl_io_ctx *io = cfg->dtls_io;
            io->peer_family = cfg->peer_family;
            if (cfg->peer_family == 1) {
                memcpy(&io->peer6, argp, sizeof io->peer6);
                io->peer_len = sizeof io->peer6;
            } else {
                memcpy(&io->peer4, argp, sizeof io->peer4);
                io->peer_len = sizeof io->peer4;
            }
            return OVRA_SSL_OK;
        }
        case OVRA_SSL_CFG_TIMEOUT:
            memcpy(&cfg->timeout_ms, argp, sizeof cfg->timeout_ms);
            return OVRA_SSL_OK;
        case OVRA_SSL_CFG_MIN_VERSION:
            memcpy(&cfg->min_version, argp, sizeof cfg->min_version);
            cfg->min_version_set = 1;
            return OVRA_SSL_OK;
        case OVRA_SSL_CFG_PEER_FAMILY:
            if (!ssl_is_dtls_version(cfg->version)) {
                SSL_LOG(TL_ERROR, "ovra_ssl_config: WRONG protocol version");
                return OVRA_SSL_EINVAL;
            }
            memcpy(&cfg->peer_family, argp, sizeof cfg->peer_family);
            return OVRA_SSL_OK;
        case OVRA_SSL_CFG_ALPN: {
            if (cfg->alpn_list) return OVRA_SSL_ERROR;
            const char *text = static_cast<const char *>(argp);
            const char *bar = strchr(text, '|');
            if (!bar) return OVRA_SSL_ERROR;
            size_t n = size_t(bar - text);
            auto *list = static_cast<char *>(ovra_os_malloc(n + 1));
            if (!list) return OVRA_SSL_ENOMEM;
            memcpy(list, text, n);
            list[n] = '\0';
            cfg->alpn_list = list;
            unsigned long opt = strtoul(bar + 1, nullptr, 10);
            if (opt != WOLFSSL_ALPN_CONTINUE_ON_MISMATCH && opt != WOLFSSL_ALPN_FAILED_ON_MISMATCH) {
                SSL_LOG(TL_ERROR, "ovra_ssl_config: WRONG ALPN Status Code");
                return OVRA_SSL_EINVAL;
            }
            cfg->alpn_option = uint32_t(opt);
            return OVRA_SSL_OK;
        }
        case OVRA_SSL_CFG_MAX_FRAGMENT: {
            uint32_t code = 0;
            memcpy(&code, argp, sizeof code);
            if (code < 1 || code > 4) {
                SSL_LOG(TL_ERROR, "ovra_ssl_config: WRONG Max Fragment Length");
                return OVRA_SSL_EINVAL;
            }
            cfg->max_fragment = code;
            return OVRA_SSL_OK;
        }
        default:
            SSL_LOG(TL_ERROR, "ovra_ssl_config: cmd unknown");
            return OVRA_SSL_ERROR;
    }
}

int ovra_ssl_delete_config(sslConfigHndl cfg) {
    if (!cfg) {
        SSL_LOG(TL_ERROR, "ovra_ssl_delete_config: sslConfigHndl NULL");
        return OVRA_SSL_EINVAL;
    }
    ovra_os_free(cfg->cipher_ids);
    ssl_io_ctx_free(cfg->dtls_io);
    ovra_os_free(cfg->server_name);
    ovra_os_free(cfg->alpn_list);
    ovra_os_free(cfg->domain_name);
    ovra_os_free(cfg);
    return OVRA_SSL_OK;
}

// ---- set-up steps ----

// A suite wolfSSL has no name for is left out (its lookup answers "None").
int ssl_set_cipher_list(WOLFSSL *ssl, const ovra_ssl_config_s *cfg) {
    if (!cfg) return OVRA_SSL_EINVAL;
    char text[_cipher_text_max];
    size_t used = 0;
    text[0] = '\0';
    for (int i = 0; i < cfg->cipher_count; i++) {
        uint8_t id = cfg->cipher_ids[i];
        if (id <= 1) {
            SSL_LOG(TL_WARNING, "CipherSuites not supported\n");
            continue;
        }
        if (id >= _suites.size()) continue;
        const char *name = wolfSSL_get_cipher_name_from_suite(_suites[id].b0, _suites[id].b1);
        if (!name || !*name || strcmp(name, "None") == 0) continue;
        size_t n = strlen(name) + (used ? 1 : 0);
        if (used + n + 1 > sizeof text) continue;
        if (used) text[used++] = ':';
        memcpy(text + used, name, strlen(name) + 1);
        used += strlen(name);
    }
    if (used == 0) {
        SSL_LOG(TL_ERROR, "Set Cipher List: empty list\n");
        return OVRA_SSL_ERROR;
    }
    return wolfSSL_set_cipher_list(ssl, text) == WOLFSSL_SUCCESS ? OVRA_SSL_OK : OVRA_SSL_ERROR;
}

namespace {

// The leaf certificate of a session whose host is an IP address names it: in
// an IP entry of its alternative names, or, when it has no alternative names
// at all, as its common name (as the library treats a name host).
bool _ip_host_ok(const ssl_io_ctx *io, WOLFSSL_X509_STORE_CTX *store) {
    const uint8_t *der = nullptr;
    int len = 0;
    if (store->current_cert) der = wolfSSL_X509_get_der(store->current_cert, &len);
    if (!der && store->certs && store->totalCerts > 0) {
        der = store->certs[0].buffer;
        len = int(store->certs[0].length);
    }
    if (!der || len <= 0) return false;
    switch (ssl_cert_ip_match(der, size_t(len), io->host_ip, io->host_ip_len)) {
        case ssl_ip_match::match:
            return true;
        case ssl_ip_match::no_alt_names: {
            const char *cn = store->current_cert ? wolfSSL_X509_get_subjectCN(store->current_cert) : nullptr;
            return cn && strcmp(cn, io->host_ip_text) == 0;
        }
        default:
            return false;
    }
}

int _verify_cb(int preverify, WOLFSSL_X509_STORE_CTX *store) {
    int err = store ? store->error : 0;
    SSL_LOG(preverify ? TL_DEBUG : TL_ERROR, "In verification callback, error = %d, %s\n", err,
            wolfSSL_ERR_reason_error_string(err));
    if (!preverify || !store || store->error_depth != 0) return preverify;  // the library's verdict stands
    const auto *io = static_cast<const ssl_io_ctx *>(store->userCtx);       // ssl_set_verify
    if (!io || !io->host_ip_len) return preverify;
    if (_ip_host_ok(io, store)) return 1;
    SSL_LOG(TL_ERROR, "ovra_ssl: the server certificate does not name %s", io->host_ip_text);
    return 0;
}

}  // namespace

void ssl_set_verify(WOLFSSL *ssl, const ovra_ssl_config_s *cfg) {
    if (cfg->verify == 0) {
        SSL_LOG(TL_WARNING, "ovra_ssl: the server of this connection is not verified");
        wolfSSL_set_verify(ssl, WOLFSSL_VERIFY_NONE, nullptr);
    } else {
        // The callback finds the session's I/O context (its host check) here.
        wolfSSL_SetCertCbCtx(ssl, wolfSSL_GetIOReadCtx(ssl));
        wolfSSL_set_verify(ssl, WOLFSSL_VERIFY_PEER, _verify_cb);
    }
}

bool ssl_set_host_check(WOLFSSL *ssl, ssl_io_ctx *io, const ovra_ssl_config_s *cfg) {
    io->host_ip_len = 0;
    if (!cfg->domain_name) return true;
    size_t n = ssl_host_ip_parse(cfg->domain_name, io->host_ip);
    if (n == 0) return wolfSSL_check_domain_name(ssl, cfg->domain_name) == WOLFSSL_SUCCESS;
    io->host_ip_len = uint8_t(n);
    snprintf(io->host_ip_text, sizeof io->host_ip_text, "%s", cfg->domain_name);
    return true;
}

bool ssl_set_peer_options(WOLFSSL *ssl, ssl_io_ctx *io, const ovra_ssl_config_s *cfg) {
    int r = ssl_set_cipher_list(ssl, cfg);
    if (r < 0) {
        SSL_IF_LOG(TL_ERROR, "ovra_ssl_secure_socket _ovra_ssl_set_cipher_list failed:%d", r);
        return false;
    }
    if (cfg->server_name && (r = wolfSSL_UseSNI(ssl, WOLFSSL_SNI_HOST_NAME, cfg->server_name,
                                                uint16_t(strlen(cfg->server_name)))) < 0) {
        SSL_IF_LOG(TL_ERROR, "ovra_ssl_secure_socket wolfSSL_UseSNI failed:%d", r);
        return false;
    }
    return ssl_set_host_check(ssl, io, cfg);
}

int ovra_ssl_set_ALPN_ext(sslConnHndl conn, const char *list, uint32_t length, uint32_t option) {
    if (!conn || !list || length == 0) {
        SSL_LOG(TL_ERROR, "Invalid argument");
        return OVRA_SSL_EINVAL;
    }
    // wolfSSL edits the list while parsing it.
    char buf[256];
    if (length >= sizeof buf) return OVRA_SSL_EINVAL;
    memcpy(buf, list, length);
    buf[length] = '\0';
    int r = wolfSSL_UseALPN(static_cast<WOLFSSL *>(conn), buf, length, uint8_t(option));
    return r == WOLFSSL_SUCCESS ? OVRA_SSL_OK : r;
}

// ---- PSK ----

namespace {

// Identity and key from the owner's newest PSK item: "identity:hexkey" or
// "hexkey". An item with a character that is not a hex digit gives no key.
unsigned int _psk_client_cb(WOLFSSL *ssl, const char *hint, char *identity, unsigned int id_max,
                            unsigned char *key, unsigned int key_max) {
    auto *io = static_cast<ssl_io_ctx *>(wolfSSL_GetIOReadCtx(ssl));
    if (identity && id_max) {
        snprintf(identity, id_max, "%s", _default_identity);
    }
    char text[1024];
    uint32_t n = ssl_store_psk(io ? io->owner : nullptr, text, sizeof text);
    if (n == 0) return 0;
    const char *hex = text;
    uint32_t hex_len = n;
    if (const char *colon = static_cast<const char *>(memchr(text, ':', n))) {
        size_t id_len = size_t(colon - text);
        if (identity && id_max) {
            size_t m = id_len < id_max - 1 ? id_len : id_max - 1;
            memcpy(identity, text, m);
            identity[m] = '\0';
        }
        hex = colon + 1;
        hex_len = n - uint32_t(id_len) - 1;
    }
    if (hex_len == 0 || hex_len % 2) {
        SSL_LOG(TL_ERROR, "ovra_ssl_psk_client_cb: the PSK item holds no key");
        return 0;
    }
    unsigned int out = 0;
    for (uint32_t i = 0; i + 1 < hex_len && out < key_max; i += 2) {
        int hi = _hexval(hex[i]), lo = _hexval(hex[i + 1]);
        if (hi < 0 || lo < 0) {
            SSL_LOG(TL_ERROR,
                    "ovra_ssl_psk_client_cb: the PSK item holds a character that is not hexadecimal");
            memset(key, 0, key_max);
            return 0;
        }
        key[out++] = uint8_t(hi << 4 | lo);
    }
    memset(text, 0, sizeof text);
    return out;
}

}  // namespace

void ssl_install_psk(WOLFSSL *ssl, const void *owner) {
    if (ssl_store_has_psk(owner)) wolfSSL_set_psk_client_callback(ssl, _psk_client_cb);
}

// ---- modem SSL service ----

int atssl_set_ssl_modem_state(int state) {
    std::lock_guard g(_modem_lock);
    if (!_bridge_ready && qmi_at_client_setup()) _bridge_ready = true;
    char cmd[32], reply[64] = {};
    snprintf(cmd, sizeof cmd, "at#sslappsen=%d", state);
    int r = ovra_at_cmd_send(cmd, reply, sizeof reply);
    if (r == OVRA_AT_BRIDGE_OK && strncmp(reply, "OK", 2) == 0) return 1;
    if (strncmp(reply, "LO", 2) == 0) return 0;
    if (r != OVRA_AT_BRIDGE_OK && strncmp(reply, "ERROR", 5) == 0) return 0;
    SSL_LOG(TL_ERROR, "[atssl_set_ssl_modem_state] ERROR Unknown response\r\n");
    return 0;
}
