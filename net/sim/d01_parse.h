/*
 * The D01 message's layout check, pure (no logging, no state): seven
 * comma-separated fields of exactly 96 characters in all, the last one '0'
 * padding, copied into the record's 96-byte slots; then the field values
 * (digits only). Used by the remote profile switch; fuzzed on its own.
 */
#pragma once

#include <stdint.h>

#include "net/sim/sim_remote.h"

enum class d01_result {
    ok,
    commas,           // not exactly six commas
    too_long,         // the fields without padding exceed 96
    no_padding,       // the padding field is missing
    padding_len,      // fields and padding are not 96 characters
    padding_type,     // a padding character is not '0'
    bad_cid,          // cid not 1..6
    bad_timeout,      // timeout above 3600
    bad_profile,      // profile not 0 or 1
    bad_shadow,       // shadow not 0 or 1
    shadow_on_local,  // profile 0 with shadow 1
};

struct d01_values {
    uint8_t cid;
    uint32_t timeout;
    uint8_t profile;
    uint8_t shadow;
};

// Splits text (at most 96 characters are looked at beyond which it is too
// long) into rec; commas is the count the deliverer gives.
d01_result d01_split(uint8_t commas, const char *text, sim_remote_record *rec);
// The values of a split record.
d01_result d01_values_of(const sim_remote_record *rec, d01_values *out);
