/*
 * The AT engine's side of its ports: the pipes of the application AT instances
 * and the multiplexer, accessors of the five AT instance and settings records,
 * the application AT instance lookup and a few generic helpers. The port-id
 * classes and VSD_Write / VSD_Ioctl live below, with the pipes (at_pipe.h).
 *
 * The application AT instances and the multiplexer plug their pipes in with
 * atp_routing_set_ati_ops / atp_routing_set_cmux_ops; until then their ports
 * take nothing (write 0, control -4; CMux_Ioctl -1). The parser registers its instance and
 * settings arrays with atp_instance_tables_set. Tables are read without a lock.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "at/serial/at_pipe.h"
#include "ovra/ovra_list.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The application AT instances (index 0..5) and the multiplexer channels
 * (DLCI 1..4) are byte pipes (at/serial/at_pipe.h) installed here. */
typedef AtPipeOps AtpPortOps;
void atp_routing_set_ati_ops(const AtpPortOps *ops);
void atp_routing_set_cmux_ops(const AtpPortOps *ops);
const AtpPortOps *atp_routing_ati_ops(void);
const AtpPortOps *atp_routing_cmux_ops(void);

/* Instance records: the parser owns the arrays and registers them here. */
#define ATP_INSTANCE_COUNT 5
void atp_instance_tables_set(void *ctx_array, size_t ctx_size, void *settings_array, size_t settings_size);
void *atp_instance_ctx_get(uint8_t instance);
void *atp_instance_settings_get(uint8_t instance);

/* Application AT instance list: handle list of records starting with a 16-bit id. */
void atp_routing_set_ati_list(OVRA_LIST_HANDLE *list);
int ati_get_instance(uint16_t id, void **record);

/* Grows *array by one pointer (ovra_os_ memory); the new index or -1. */
int atptask_array_append(void ***array, int *count, void *value);
/* Identity compare (0 when both given and equal, else -1) and empty releases. */
int atp_list_cmp_identity(const void *key, const void *item);
void atp_list_release_none(void *item);
void atp_list_release_none2(void *item);

#ifdef __cplusplus
}
#endif
