/*
 * Command tokenizer of the AT parser: reads one command of an assembled line
 * at the cursor (its name, form and parameter text), splits a parameter text
 * into items, and recognises the forwarded commands that change the result
 * format the parser itself must follow. Pure: the parser task, the table test
 * and the fuzz target drive it.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "at/util/atp_line_scan.h"

struct AtpParsedCommand {
    uint16_t seg_start, seg_end; /* the command as typed */
    char name[48];               /* upper case */
    uint8_t type;                /* OVRA_ATP_EXEC, _read, _test, _set */
    uint16_t param_start, param_len;
};

/* Reads one command at the cursor and moves it past; false when nothing
 * parsable stands there (the rest of the command then goes to the modem as
 * typed). */
bool atp_command_scan(AtpLineCursor &c, AtpParsedCommand &p);

/* Splits text (len bytes, NUL after them) at the commas outside quotes into
 * items with the blanks around them dropped; the items point into work (len +
 * 1 bytes). The count, or -1 when there are more than max_items. */
int atp_command_split_items(const char *text, size_t len, char *work, char **items, size_t max_items);

/* Result settings that a forwarded command changes in the modem. */
enum class AtpSnoopKind : uint8_t { None, V, Cmee, S3, S4, S5, E, Reload, Factory };
struct AtpSnoop {
    AtpSnoopKind kind;
    uint8_t value;
};
/* What the command (as typed, without "AT") changes, kind None for nothing. */
AtpSnoop atp_command_snoop(const char *cmd, size_t n);
