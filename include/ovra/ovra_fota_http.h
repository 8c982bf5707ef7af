/*
 * The HTTP(S) update download (ovra_fota_get_delta type 0): the request that
 * its caller fills, and the default-context helper. The download copies the
 * request when it starts, so the caller may reuse it once get_delta returns.
 *
 * Results (event 0 payload, "Download failed: %d error"): 0 stored, 1 client
 * error, 2 no path, host not resolved or address text too long, 4 connection
 * closed, timed out or TLS failed, 7 no request, context 0, set-up failures
 * or nothing stored (a non-2xx answer included), 8 a write failed, no memory
 * for a piece, or a piece could not be queued.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FOTA_HTTP_HOST_MAX 257 /* with the terminating NUL */
#define FOTA_HTTP_PATH_MAX 768 /* with the terminating NUL */

typedef struct {
    uint32_t unused;
    uint8_t verify;         /* 1: check the server's chain and host name with the CA certificate */
    const uint8_t *ciphers; /* cipher-suite ids of the SSL API, one byte each */
    uint8_t cipher_count;
} fota_http_tls_params;

typedef struct {
    uint8_t cid; /* 1..20; 0 is refused */
    char host[FOTA_HTTP_HOST_MAX];
    uint16_t port; /* 0: 80 */
    char path[FOTA_HTTP_PATH_MAX];
    uint32_t timeout;                /* session time-out, seconds */
    uint8_t secure;                  /* 1 HTTPS */
    const fota_http_tls_params *tls; /* NULL: no server verification */
} fota_http_request;

/* 1 with the first cid 1..6 whose DNS servers can be put on its interface,
 * else 0 (also for NULL). */
int ovra_fota_http_get_default_cid(uint8_t *cid);

#ifdef __cplusplus
}
#endif
