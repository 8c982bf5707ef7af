/*
 * Internals of the NTP client API shared with its request-manager family.
 *
 * Owns: the one-entry resource table, the query context, the worker task
 * "ovra_ntp" with its queue "Myqueue1", and workers that a deinit left to
 * finish the queries they held. Callers: ovra_ntp.cpp, ntp_rm.cpp.
 */
#pragma once

#include "ovra/ovra_ntp.h"
#include "ovra/ovra_rm.h"

uint32_t ovra_ntp_dispatcher_req_priv(ovra_rm_request *request, ovra_rm_response *response);
uint32_t ovra_ntp_rm_release(void *handle, void *argument);
