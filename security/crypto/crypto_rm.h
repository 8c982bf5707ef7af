// Request family 26 (crypto) for customer applications: the dispatcher and
// the release of what an application left open. Installed as row 26 of the
// family table (system/rm_family_table.cpp).
#pragma once

#include "ovra/ovra_rm.h"

uint32_t ovra_crypto_dispatcher_req_priv(ovra_rm_request *r, ovra_rm_response *resp);
uint32_t ovra_crypto_rm_release(void *handle, void *user);
