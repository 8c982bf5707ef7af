#pragma once

// Parameter texts and port output shared by the #MQ and #MQSN command
// families: digits-only numbers, "0"/"1" flags, the unquoting rules of
// topics, texts and published messages, and a write of a whole block to an
// AT instance's port. Owns nothing; called by the two families' handlers.

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "ovra/ovra_atp.h"

// Decimal digits only, 32-bit range; false for an empty text.
bool atmq_number(const char *text, uint32_t *out);
// As atmq_number; 8-bit parameters keep the low 8 bits of the number.
bool atmq_number8(const char *text, uint8_t *out);
// "0" or "1" exactly: 0 or 1; -1 otherwise.
int atmq_flag(const char *text);
// The first double quote goes, and the text ends before the next one.
std::string atmq_unquote(const char *text);
// A published message: one pair of quotes around the whole text goes.
std::string atmq_unquote_message(const char *text);
// Writes all of it to the instance's port, waiting for room; false when the
// port does not take it.
bool atmq_tx_all(OVRA_ATP_HANDLE handle, uint16_t instance, const uint8_t *data, size_t length);
