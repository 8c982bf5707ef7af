/*
 * Request family 34 (automatic SIM selection) for customer applications: the
 * dispatcher and the release of an application's handles. The family's
 * operations are in ovra/ovra_fwautosim.h. Installed by the composition
 * root's family table.
 */
#pragma once

#include "ovra/ovra_fwautosim.h"
#include "ovra/ovra_rm.h"

uint32_t ovra_fwautosim_dispatcher_req_priv(ovra_rm_request *request, ovra_rm_response *response);
uint32_t ovra_fwautosim_rm_release(void *handle, void *argument);
