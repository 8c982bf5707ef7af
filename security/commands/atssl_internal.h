// Shared inside security/commands: the log route of the AT SSL utilities and
// the AT SSL handle's record.
#pragma once

#include <stdint.h>

#include "ovra/ovra_ssl.h"
#include "ovra/ovra_trace.h"

#define ATSSL_LOG(level, ...) ovra_trace_emit("atssl_utils", __LINE__, TC_SOCKET, (level), __VA_ARGS__)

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
