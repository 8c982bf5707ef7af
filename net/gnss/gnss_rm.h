#pragma once

// Request family 3: the GNSS family for customer applications. Named by the
// composition root's family table.

#include "ovra/ovra_rm.h"

extern "C" {
uint32_t ovra_gnss_dispatcher_req_priv(ovra_rm_request *request, ovra_rm_response *response);
uint32_t ovra_gnss_rm_release(void *handle, void *argument);
}
