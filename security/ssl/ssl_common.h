/*
 * Common SSL layer: lets a protocol client (the #FTP commands' FTPS hooks)
 * run TLS without knowing the back-end. One interface today: 1, the AT SSL
 * back-end, which opens the connection from the profile of an SSL ID.
 *
 * The handle is the caller's from ovra_ssl_common_config to
 * ovra_ssl_common_shutdown, which frees it. Runs on the caller's task.
 * Results: 1 success, 0 or -1 failure; read, write and pending bytes pass
 * the back-end's result through.
 */
#pragma once

#include <stdint.h>

#include "security/ssl/ssl_profile_store.h"

#ifdef __cplusplus
extern "C" {
#endif

#define OVRA_SSL_COMMON_IF_ATSSL 1

typedef struct {
    uint8_t ssl_if;
    int32_t socket_fd;
    int8_t ssl_id;
    uint8_t ssl_app;
    const char *host;
    atssl_ram_ca *ram_ca;
} SslCommonConfig;

typedef struct SslCommonhandle_s *SslCommonhandle;

int ovra_ssl_common_config(const SslCommonConfig *config, SslCommonhandle *handle);
int ovra_ssl_common_connect(SslCommonhandle handle);
int ovra_ssl_common_read(SslCommonhandle handle, void *buf, int32_t len);
int ovra_ssl_common_write(SslCommonhandle handle, const void *buf, int32_t len);
int ovra_ssl_common_get_pending_byte(SslCommonhandle handle);
int ovra_ssl_common_shutdown(SslCommonhandle handle);

#ifdef __cplusplus
}
#endif
