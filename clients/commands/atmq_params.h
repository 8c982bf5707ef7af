#pragma once

// Parameter texts and port output shared by the #MQ and #MQSN command
// families: the one final result of a command, digits-only numbers, "0"/"1"
// flags, the unquoting rules of topics, texts and published messages, and a
// write of a whole block to an AT instance's port. Owns nothing; called by the
// two families' handlers.

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "ovra/ovra_atp.h"
#include "ovra/ovra_trace.h"

// A command being answered: exactly one of ok, error, cme ends it.
struct AtmqCmd {
    OVRA_ATP_HANDLE h;
    uint16_t at;
    AtpInputParams *p = nullptr;
    const char *family = "#MQ";  // names the command in the log before its parameters are read
    void ok() { ovra_atp_release(h, at, OVRA_ATP_OK, OVRA_ATP_NO_ERROR_CODE, nullptr); }
    void error() { ovra_atp_release(h, at, OVRA_ATP_ERROR, OVRA_ATP_NO_ERROR_CODE, nullptr); }
    void cme(uint16_t code, const char *why) {
        OVRA_TRACE(TC_M2M_USER, TL_ERROR, "%s: %s", p && p->command_name ? p->command_name : family, why);
        ovra_atp_release(h, at, OVRA_ATP_CME_ERROR, code, nullptr);
    }
    const char *name() const { return p->command_name; }
    int count() const { return p->item_count; }
    const char *item(int i) const { return i < p->item_count && p->items[i] ? p->items[i] : ""; }
    void line(const char *text) { ovra_atp_msgout(h, at, text); }
};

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
// False when the parameter text holds an odd number of double quotes: the
// last text was never closed and took the commas after it.
bool atmq_quotes_closed(const AtpInputParams *p);
// Writes all of it to the instance's port, waiting for room; false when the
// port does not take it.
bool atmq_tx_all(OVRA_ATP_HANDLE handle, uint16_t instance, const uint8_t *data, size_t length);
