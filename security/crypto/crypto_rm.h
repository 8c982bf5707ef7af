// Request families 26 (crypto) and 28 (secure-storage crypto) for customer
// applications: the dispatchers and the release of what an application left
// open. Installed as rows 26 and 28 of the family table
// (system/rm_family_table.cpp).
#pragma once

#include "ovra/ovra_rm.h"

uint32_t ovra_crypto_dispatcher_req_priv(ovra_rm_request *r, ovra_rm_response *resp);
uint32_t ovra_crypto_rm_release(void *handle, void *user);
uint32_t ovra_secure_ms_crypto_dispatcher_req_priv(ovra_rm_request *r, ovra_rm_response *resp);
uint32_t ovra_secure_ms_crypto_rm_release(void *handle, void *user);
