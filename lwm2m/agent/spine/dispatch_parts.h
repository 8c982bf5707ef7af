// The request groups that the dispatcher hands to their own modules. Each
// part returns true when it took the request: it then sent the request's one
// answer (or, where the request's rules say so, none) and freed what the
// request hands over; false leaves the request to the dispatcher, which
// answers "not allowed" (4).
#pragma once

#include <cstdint>

struct zavel_lwm2m_sm_context;

// The handle that made a request: the first word of every request payload.
void *zavel_lwm2m_dispatch_requester(const void *request);

// STS REQ, CUST, CFG, GET_REG, REG, INJKEYS_REQ, ODIS_REQ, CIPHER_CFG_REQ,
// CIPHER_CFG_READ_REQ (spine/dispatch_client.cpp).
bool zavel_lwm2m_dispatch_client_request(zavel_lwm2m_sm_context *c, uint32_t id, uint8_t result,
                                         void *request);
// NFYACK_*, GET_LIST_NUM, LIST and the data and object requests
// (access/dispatch_data.cpp).
bool zavel_lwm2m_dispatch_data_request(zavel_lwm2m_sm_context *c, uint32_t id, uint8_t result, void *request);
// FOTA_CFG_REQ, FOTA_CFG_READ_REQ, FOTA_ACK_REQ, FOTA_STATUS_REQ
// (fota/dispatch_fota.cpp).
bool zavel_lwm2m_dispatch_fota_request(zavel_lwm2m_sm_context *c, uint32_t id, uint8_t result, void *request);
