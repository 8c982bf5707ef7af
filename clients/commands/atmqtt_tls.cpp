// SSL ID 1 for #MQ over the SSL profile store; see atmqtt_tls.h.
#include "clients/commands/atmqtt_tls.h"

#include "security/ssl/ssl_profile_store.h"

int atmqtt_tls_lock(void) {
    return atssl_utils_lock_instance(ATMQTT_SSL_ID, ATMQTT_SSL_OWNER) == 1 ? 1 : 0;
}

int atmqtt_tls_unlock(void) {
    return atssl_utils_unlock_instance(ATMQTT_SSL_ID, ATMQTT_SSL_OWNER);
}

int atmqtt_tls_do_config(const char *host, void **ssl_config, void **ssl_context) {
    if (!ssl_config || !ssl_context) return 0;
    sslConfigHndl cfg = nullptr;
    sslContextHndl ctx = nullptr;
    int rc = atssl_utils_do_ssl_config(host, ATMQTT_SSL_ID, &cfg, &ctx);
    if (rc != 1 || !cfg || !ctx) {
        if (cfg || ctx) atssl_utils_delete_ssl_config(ATMQTT_SSL_ID, cfg, ctx);
        *ssl_config = nullptr;
        *ssl_context = nullptr;
        return 0;
    }
    *ssl_config = cfg;
    *ssl_context = ctx;
    return 1;
}

void atmqtt_tls_delete_config(void *ssl_config, void *ssl_context) {
    atssl_utils_delete_ssl_config(ATMQTT_SSL_ID, static_cast<sslConfigHndl>(ssl_config),
                                  static_cast<sslContextHndl>(ssl_context));
}
