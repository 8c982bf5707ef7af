// SSL ID 1 for #MQ; see atmqtt_tls.h. Without the SSL profile store of this
// build there is nothing to take, build or delete.
#include "clients/commands/atmqtt_tls.h"

int atmqtt_tls_lock(void) {
    return 0;
}

int atmqtt_tls_unlock(void) {
    return 1;
}

int atmqtt_tls_do_config(const char *, void **ssl_config, void **ssl_context) {
    if (ssl_config) *ssl_config = nullptr;
    if (ssl_context) *ssl_context = nullptr;
    return 0;
}

void atmqtt_tls_delete_config(void *, void *) {}
