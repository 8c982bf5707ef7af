/*
 * The #SSL AT commands: the profile and security-data commands (#SSLEN,
 * #SSLCFG, #SSLSECCFG, #SSLSECCFG2, #SSLSECDATA, #SSLSECCA) and the connection
 * commands (#SSLD, #SSLO, #SSLH, #SSLS, #SSLI, #SSLSEND, #SSLSENDEXT,
 * #SSLRECV) over the SSL socket service, with the "SSLSRING" URC and the end
 * of an online session. Every handler answers once; requests to the service
 * wait for their own answer with a limit.
 *
 * Caller: the AT module start-up list ("#SSL": app_init_SSL).
 */
#pragma once

#include <stdint.h>

#include "ovra/ovra_atp.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The profile store's start-up, then the fourteen commands; 1. */
int app_init_SSL(OVRA_ATP_HANDLE handle);

#ifdef __cplusplus
}
#endif
