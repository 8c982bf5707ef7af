#pragma once

// Request family 25: the LwM2M API for customer applications. Named by the
// composition root's family table.

#include "ovra/ovra_rm.h"

extern "C" {
uint32_t ovra_lwm2m_dispatcher_req_priv(ovra_rm_request *request, ovra_rm_response *response);
uint32_t ovra_lwm2m_rm_release(void *handle, void *argument);
}
