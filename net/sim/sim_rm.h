/*
 * Request family 8 (SIM) for customer applications: the dispatcher and the
 * release of an application's SIM handle, rows of the composition root's
 * family table. The operations are in ovra/ovra_sim.h.
 */
#pragma once

#include "ovra/ovra_rm.h"
#include "ovra/ovra_sim.h"

uint32_t ovra_sim_dispatcher_req_priv(ovra_rm_request *request, ovra_rm_response *response);
uint32_t ovra_sim_rm_release(void *handle, void *argument);
