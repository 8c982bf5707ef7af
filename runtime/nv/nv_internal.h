/*
 * Inside of the NV item API, for its tests: the modem response handler and the
 * item table's file paths.
 */
#pragma once

#include <stdint.h>

#include "ovra/ovra_nv.h"
#include "platform/qmi/qmi.h"

/* Response handler of the chunk requests (QMI callback thread): copies a read
 * chunk or accounts a written one, asks for the next chunk, and reports event
 * 0 or 1 at the end. Frees the response when it is the live handle's (the chunk
 * in flight or a late answer to a timed-out one); other buffers stay untouched. */
void ovra_nv_resp_handler(qmi_client_type client, unsigned int msg_id, void *response,
                          unsigned int response_len, void *nv_handle, qmi_client_error_type transport_error);

/* The file path of a class-4 item, NULL for other items. */
const char *ovra_nv_item_path(uint32_t item_id);

/* Time the NV API waits for the modem's service at init, in ms. */
constexpr uint32_t OVRA_NV_SERVICE_WAIT_MS = 3000;

/* Bound of one chunk request in kernel ms (the QMI client wrapper's asynchronous
 * time-out): without an answer the request ends as a failed chunk does. */
constexpr uint32_t OVRA_NV_CHUNK_TIMEOUT_MS = 10000;
