#pragma once

// Family 36 of the request manager: the FTP client for customer
// applications. A handle created for an application carries the forwarding
// callback ovra_ftpc_client_cb, whose events are queued to the application's
// support task and posted there as family-36 indications.
//
// Owner: clients/ftp. Caller: the request manager's family table.

#include <cstdint>

#include "ovra/ovra_ftpc.h"
#include "ovra/ovra_rm.h"

uint32_t ovra_ftpc_dispatcher_req_priv(ovra_rm_request *request, ovra_rm_response *response);
// Closes (without QUIT) and frees a handle an application left behind.
uint32_t ovra_ftpc_rm_release(void *handle, void *argument);
// user_data: the application's client handle.
void ovra_ftpc_client_cb(OVRA_FTPC_HANDLE handle, uint32_t event, uint16_t size, void *data, void *user_data);
