/*
 * Automatic SIM selection API: reads and sets the modem's automatic firmware
 * selection by SIM, a single on/off setting that the modem keeps (it survives
 * a restart there; the firmware stores nothing). Every call is answered
 * synchronously through the internal AT bridge.
 *
 * Callers: the #FWAUTOSIM command, firmware modules, customer applications
 * (request family 34). Implemented in net/sim/.
 */
#pragma once

#include "ovra_api_callback.h"
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ovra_fwautosim_handle_s *OVRA_FWAUTOSIM_HANDLE;

/* 1 with a new handle; 0 when the modem's AT client cannot be set up or no
 * memory (*handle cleared); -1 for a NULL out pointer. The callback is not
 * kept: no call of this family answers through it. */
int ovra_fwautosim_init(OVRA_FWAUTOSIM_HANDLE *handle, ovra_api_callback callback, void *user_data);
/* 1 when the handle was live and is freed, 0 otherwise. */
int ovra_fwautosim_deinit(OVRA_FWAUTOSIM_HANDLE handle);
/* value 0 or 1: 1 when the modem took it; 0 for another value (nothing
 * sent), an unknown handle, a failed send or a refusal. */
int ovra_fwautosim_set(OVRA_FWAUTOSIM_HANDLE handle, int32_t value);
/* 1 with *value 0 or 1; 0 for an unknown handle, a NULL pointer, a failed send
 * or any other answer (*value untouched). */
int ovra_fwautosim_get(OVRA_FWAUTOSIM_HANDLE handle, int32_t *value);

/* Sub ids of request family 34 (params[0] the handle's id, except init). */
enum {
    OVRA_FWAUTOSIM_SUB_INIT = 0,   /* (callback, user context) -> out[0] id */
    OVRA_FWAUTOSIM_SUB_SET = 1,    /* (id, value) */
    OVRA_FWAUTOSIM_SUB_GET = 2,    /* (id, int32_t *value) */
    OVRA_FWAUTOSIM_SUB_DEINIT = 3, /* (id) */
    OVRA_FWAUTOSIM_SUB_COUNT = 4,
};

#ifdef __cplusplus
}
#endif
