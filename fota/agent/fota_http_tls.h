/*
 * The platform HTTP client's TLS on the SSL API: a TLS object is an SSL
 * context, its CA list an item of the SSL API's certificate store, and a
 * connection one secure socket with a configuration of its own (version,
 * ciphers, verification with the host check of the server's name).
 *
 * Callers: the start-up hooks (http_tls_install of this table).
 */
#pragma once

#include "platform/http/http_client.h"

const http_tls_api *fota_http_tls_backend(void);
