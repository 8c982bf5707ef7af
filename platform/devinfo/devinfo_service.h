/*
 * Device-information service of the host platform beyond the fixed items of
 * devinfo.h: the numbered settings that the GNSS family sets and reads (57
 * sets the GNSS device setting, 58 reads it back in a 144-byte record with the
 * value at offset 8) and the module's hardware identification (variant in
 * the low four bits, and a second hardware byte).
 *
 * Plain behaviour chosen here: a client is a small number; settings live in
 * memory and start at 0; the hardware identification starts at 0 (no
 * variant). Callers: net/gnss; tests drive the board side below.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DEVINFO_SVC_GNSS_SET 57u
#define DEVINFO_SVC_GNSS_GET 58u
#define DEVINFO_SVC_GNSS_GET_LEN 144u

typedef uint32_t devinfo_svc_client;

/* 0 with a client in *out. */
int devinfo_svc_open(devinfo_svc_client *out);
/* 0 when the setting took the value; DEVINFO_ERR_ARGS for an unknown id. */
int devinfo_svc_set(devinfo_svc_client client, uint32_t id, uint32_t value);
/* 0 with the record of the id in out (at least its length); DEVINFO_ERR_ARGS otherwise. */
int devinfo_svc_get(devinfo_svc_client client, uint32_t id, void *out, size_t size);
/* The hardware identification byte and the second hardware byte. */
int devinfo_svc_hw_id(uint8_t *hw_id, uint8_t *second);

#ifdef __cplusplus
}

namespace devinfo {
// Board side: the identification the module reports.
void set_hw_id(uint8_t hw_id, uint8_t second);
}  // namespace devinfo
#endif
