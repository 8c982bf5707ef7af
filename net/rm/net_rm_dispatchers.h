#pragma once

// Dispatchers and release functions of the network families: 4 PDP, 5 socket,
// 13 raw IP (and 9 network, declared in net/modem/ovra_net_internal.h).
// Named by the composition root's family table.

#include "ovra/ovra_rm.h"

extern "C" {

uint32_t ovra_pdp_dispatcher_req_priv(ovra_rm_request *request, ovra_rm_response *response);
uint32_t ovra_socket_dispatcher_req_priv(ovra_rm_request *request, ovra_rm_response *response);
uint32_t ovra_ipraw_dispatcher_req_priv(ovra_rm_request *request, ovra_rm_response *response);
uint32_t ovra_pdp_rm_release(void *handle, void *argument);
// handle: the socket number; 0 counts as NULL.
uint32_t ovra_socket_rm_release(void *handle, void *argument);
uint32_t ovra_ipraw_rm_release(void *handle, void *argument);
// The raw-IP handle callback of application handles: queues the event for
// the application's support task.
struct ovra_ipraw_handle_s;
void ovra_ipraw_rm_event_cb(struct ovra_ipraw_handle_s *handle, uint32_t event, uint16_t size,
                            void *user_data);
}
