/*
 * The SSL API's firmware-side entry points: the start-up step "TLS library"
 * (wolfSSL allocates from the firmware pool and logs through the trace
 * service, class TC_SSL), the request-manager family 6 (and the deletes of
 * its objects by firmware clients that took them over), and the switch of the
 * modem's own SSL service that the SSL profile store's owner lock uses.
 *
 * Callers: the start-up table, the request manager's family table, the SSL
 * profile store (security/commands), the FTP client's SSL back-end.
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
/* A firmware client that takes over an application's context or
 * configuration: the object behind an application's id (kind 0 context,
 * 1 configuration; NULL when the client holds none), and its deletes, which
 * also drop the application's record so that its own later delete is
 * refused. Objects no application holds are deleted as they are. */
void *ovra_ssl_rm_object(void *client, uintptr_t app_id, uint32_t kind);
int ovra_ssl_rm_delete_config(void *config);
int ovra_ssl_rm_delete_ctxt(void *ctxt);
/* 1 once the peer's close notification has been read on the connection
 * (perhaps by a pending-bytes query): its next read gives the end of the
 * stream without the socket being readable. */
int ovra_ssl_conn_peer_closed(void *conn);
/* Sends "at#sslappsen=<state>" to the modem: 1 accepted, 0 refused. */
int atssl_set_ssl_modem_state(int state);

#ifdef __cplusplus
}
#endif
