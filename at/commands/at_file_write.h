#pragma once

// The file-write AT service: a command hands the instance over to receive a
// given number of raw bytes into a file, as #M2MWRITE does (prompt ">>>",
// online mode without CONNECT, ended by the last byte or by 10 seconds of
// silence). The bytes go to "<path>.part" first; the file is replaced only
// when all of them arrived. The command's data handler must be
// AT_m2mWrite_dataCallbk; it gives the final result (OK, or ERROR after a
// time-out, an escape, a closed port or a write failure).
//
// Owns: one transfer record and time-out timer per AT instance. Callers: AT
// modules whose commands receive files (#SECT).

#include <stdint.h>

#include "ovra/ovra_atp.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    const char *path; /* file system path */
    uint32_t size;    /* bytes to receive, 1..M2MWRITE_MAX_SIZE */
} AT_M2MWRITE_PARAMS;

/* Non-zero when the instance now receives the bytes; 0 with a +CME error
 * number in *error when refused (4 bad size, 3 the file cannot be written,
 * 23 no memory, 3 a transfer already runs on the instance). */
int AT_m2mWrite_setCallbk(OVRA_ATP_HANDLE handle, const AT_M2MWRITE_PARAMS *params, uint16_t instance,
                          uint16_t *error);
void AT_m2mWrite_dataCallbk(OVRA_ATP_HANDLE handle, uint16_t instance, uint8_t kind, void *value);

#ifdef __cplusplus
}
#endif
