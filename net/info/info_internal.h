/*
 * Inside the information service (net/info): its synchronous request to the
 * DMS service and the SIM-ready check of the subscriber numbers, kept apart
 * so that the SIM API can take the check over.
 */
#pragma once

#include <stdint.h>

#include "platform/qmi/qmi.h"

/* DMS requests 0x21..0x25 and 0x51 with a one-byte zero request: the
 * framework's result; -100 for another id, a NULL client or response. */
int ovra_info_qmi_send_sync(qmi_client_type client, uint32_t msg_id, void *response, uint32_t response_size);

/* Whether the SIM is ready and no PIN or PUK is pending, from the UIM card
 * state on the given client: 1 with both flags written, 0 when the state
 * cannot be read. */
int ovra_info_sim_ready(qmi_client_type uim, uint8_t *ready, uint8_t *pin_pending);
