/*
 * Final results and parameter checks shared by the firmware's basic-command
 * modules (atbase, atamp, atplus, athash, attrace, atclac). Handlers call
 * these from their module task; each ends the running command once.
 */
#pragma once

#include <stdint.h>

#include "ovra/ovra_atp.h"

/* The running command's parameters, NULL when the parser has none. */
AtpInputParams *at_reply_params(OVRA_ATP_HANDLE handle, uint16_t instance);
void at_reply_ok(OVRA_ATP_HANDLE handle, uint16_t instance);
void at_reply_error(OVRA_ATP_HANDLE handle, uint16_t instance);
void at_reply_cme(OVRA_ATP_HANDLE handle, uint16_t instance, uint16_t code);
/* Writes one information line (printf format); false when it did not fit or
 * the port did not take it. */
bool at_reply_info(OVRA_ATP_HANDLE handle, uint16_t instance, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

/* Value of a basic command's number (E1, &K3, S2=42): the execute form gives
 * 0, the set form needs exactly one item; -1 otherwise. digits_max limits the
 * number of digits (1 for a single digit). */
int at_reply_basic_value(const AtpInputParams *p, unsigned digits_max);
/* "numeric": non-empty, only digits, '+' and '-', at most max_len
 * characters, converted as a decimal number; false otherwise. */
bool at_reply_numeric(const char *text, unsigned max_len, long *value);
