#pragma once

// What the #MQ and #MQSN command families share beyond the AT command kit:
// the unquoting of a published message and a write of a whole block to an AT
// instance's port. Owns nothing; called by the two families' handlers.

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "ovra/ovra_atp.h"

// A published message: one pair of quotes around the whole text goes.
std::string atmq_unquote_message(const char *text);
// Writes all of it to the instance's port, waiting for room; false when the
// port does not take it.
bool atmq_tx_all(OVRA_ATP_HANDLE handle, uint16_t instance, const uint8_t *data, size_t length);
