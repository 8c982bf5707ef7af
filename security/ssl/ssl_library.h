/*
 * The SSL API's firmware-side entry points: the start-up step "TLS library"
 * (wolfSSL allocates from the firmware pool and logs through the trace
 * service, class TC_SSL), the request-manager family 6, and the switch of the
 * modem's own SSL service that the SSL profile store's owner lock uses.
 *
 * Callers: the start-up table, the request manager's family table, the SSL
 * profile store (security/commands).
 */
#pragma once

#include <stdint.h>

#include "ovra/ovra_rm.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Start-up step: 1. */
int ovra_ssl_library_startup(void);
/* Family 6 of the request manager, and the release of a handle an application left. */
uint32_t ovra_ssl_dispatcher_req_priv(ovra_rm_request *request, ovra_rm_response *response);
uint32_t ovra_ssl_rm_release(void *handle, void *argument);
/* Sends "at#sslappsen=<state>" to the modem: 1 accepted, 0 refused. */
int atssl_set_ssl_modem_state(int state);

#ifdef __cplusplus
}
#endif
