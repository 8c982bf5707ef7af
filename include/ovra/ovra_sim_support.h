/*
 * FirstNet SIM support: whether the inserted SIM is a FirstNet SIM (type 1;
 * 0 after every start, set by the SIM-type detection through
 * ovra_firstnet_sim_type_set) and the modem's FirstNet mode ("at#firstnet").
 *
 * Owns: the SIM type and the handle list. Callers: the AT socket tuning (the
 * segment size of FirstNet SIMs) and #FIRSTNET. This host has no SIM-type
 * detection: the type stays 0 unless a caller sets it.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ovra_sim_support_s *OVRA_SIM_SUPPORT_HANDLE;

/* 1 with *out; -1 NULL out; 0 no memory, no modem AT client or list failure. */
int ovra_sim_support_init(OVRA_SIM_SUPPORT_HANDLE *out, uint32_t value);
/* 1 removed and freed; 0 for NULL or a handle this service did not give. */
int ovra_sim_support_deinit(OVRA_SIM_SUPPORT_HANDLE handle);

/* 1 with *type; -1 for a NULL pointer. */
int ovra_firstnet_sim_type_get(OVRA_SIM_SUPPORT_HANDLE handle, uint32_t *type);
/* 1 stored; -1 for a NULL handle. */
int ovra_firstnet_sim_type_set(OVRA_SIM_SUPPORT_HANDLE handle, uint32_t type);

/* The modem's FirstNet mode: 1 with *mode 0 or 1; 0 when the modem does not
 * answer one of them (*mode unchanged). */
int ovra_firstnet_mode_get(OVRA_SIM_SUPPORT_HANDLE handle, uint32_t *mode);
/* 1 when the modem took mode 0 or 1; 0 otherwise (2 or more is not sent). */
int ovra_firstnet_mode_set(OVRA_SIM_SUPPORT_HANDLE handle, uint32_t mode);

#ifdef __cplusplus
}
#endif
