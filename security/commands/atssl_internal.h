// Shared inside security/commands: the AT SSL handle's record (the log route
// comes with the profile store's header).
#pragma once

#include <stdint.h>

#include "ovra/ovra_ssl.h"
#include "security/ssl/ssl_profile_store.h"

// Room for "ClntCerts" and three digits (the layout's 12 bytes, widened).
constexpr int ATSSL_ITEM_NAME = 16;

struct atsslhdl_s {
    sslConnHndl conn;
    sslConfigHndl cfg;
    sslContextHndl ctx;
    uint8_t ssl_id;
    uint8_t ssl_app;
    uint32_t version;
    uint8_t verify;
    const uint8_t *ciphers;
    uint8_t cipher_count;
    int32_t socket_fd;
    char ca_name[ATSSL_ITEM_NAME];
    char client_name[ATSSL_ITEM_NAME];
    uint8_t one_cipher;  // the one-entry list of this handle
};
