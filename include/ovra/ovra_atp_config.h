/*
 * AT parser configuration: the per-instance settings of the parser and of the
 * serial ports behind the AT instances that the basic commands (E, S2, S12,
 * &K, &C, &D, #DTR, #SKIPESC, #ATDELAY, +IPR, #CFLO, #SETHEXSTR, +CMUX), the
 * AT parser family of customer applications and the start-up change.
 *
 * Results: 1 done, 0 refused, -1 bad call, unless a line says otherwise.
 * Calls run on the caller's task; single-byte settings are written without a
 * lock, port programming is serialised by the serial layer.
 */
#pragma once

#include <stdint.h>

#include "ovra/ovra_atp.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Text-keyed configuration. The text starts with one of "E", "S2", "S12",
 * "+CMEE", "&K", "&C", "&D", "#DTR", "#SKIPESC", "#ATDELAY", "DCDSOR" (any
 * case); the rest is the action text, "?" reads. A read takes one int32_t *
 * that receives the value; a write takes `count` int values ("E" and
 * "DCDSOR" take their value from the action text, e.g. "E1"). */
int ovra_atp_at_command_conf(OVRA_ATP_HANDLE handle, uint16_t instance, const char *command, uint8_t count,
                             ...);

/* Port map of an instance: AT port 1..7 and port id (1-2 UART, 3-4 USB,
 * 5-10 application instances, 11-14 mux DLCI 1..4). Either out may be NULL,
 * not both. */
int ovra_atp_get_port_map(OVRA_ATP_HANDLE handle, uint16_t instance, uint8_t *at_port, uint8_t *port_id);

int ovra_atp_SETHEXSTR_set_flag(OVRA_ATP_HANDLE handle, uint16_t instance, uint8_t flag);
int ovra_atp_SETHEXSTR_get_flag(uint16_t instance);

/* A requested DTR mode 0..2 that the port allows is kept; any other gives the
 * port's default mode. 1, 0 control request failed, -1 out NULL, or the
 * port-map lookup's result. */
int ovra_atp_resolve_dtr_mode(OVRA_ATP_HANDLE handle, uint16_t instance, uint8_t mode, uint8_t *resolved);

/* #CFLO flag and &K value; 1, -1 without settings record. */
int ovra_atp_get_flow_cfg(OVRA_ATP_HANDLE handle, uint16_t instance, uint8_t *cflo, uint8_t *amp_k);
int ovra_atp_set_cflo(OVRA_ATP_HANDLE handle, uint16_t instance, uint8_t flag);
/* Applies the stored "hCFLOset". */
int ovra_atp_apply_stored_cflo(OVRA_ATP_HANDLE handle, uint16_t instance);

/* Legacy bit-rate file "/nv/item_files/zavel/iprcfg" as +IPR codes:
 * table[5 * profile + instance] for UART-bound instances (count must be 10).
 * 1, 0 the file does not hold 10 bytes, -1 bad call or no file. */
int ovra_atp_read_iprcfg(OVRA_ATP_HANDLE handle, uint8_t count, uint8_t *table);
/* Programs bit-rate code 2..19 into the instance's port (flow control kept). */
int ovra_atp_set_baudrate(OVRA_ATP_HANDLE handle, uint16_t instance, uint8_t code);
/* Re-attaches instances 0..count-1 to their ports and writes the saved bit
 * rate back (after a port-map change). */
int ovra_atp_restore_portcfg(uint8_t count);
/* Saves the bit rate of the instance's port before the multiplexer takes it;
 * 0 or negative as the control call. */
int ovra_atp_save_bitrate(uint16_t instance);
int ovra_atp_relink_port(uint16_t instance);
int ovra_atp_set_config_byte(uint8_t value);
uint8_t ovra_atp_get_config_byte(void);

/* The #ATDELAY value of an instance (units of 100 ms); the take form clears
 * it, for the parser before it runs the instance's next command. */
uint16_t ovra_atp_get_atdelay(uint16_t instance);
uint16_t ovra_atp_take_atdelay(uint16_t instance);
/* Escape settings not kept by the parser's own record: #SKIPESC, #E2ESC. */
int ovra_atp_get_escape_cfg(uint16_t instance, uint8_t *skipesc, uint8_t *e2esc);
int ovra_atp_set_e2esc(uint16_t instance, uint8_t value);
/* &D value as configured (mapped 0..2 or 4), &C qualifier. */
int ovra_atp_get_dtr_cfg(uint16_t instance, uint8_t *amp_d, uint8_t *amp_c);

#ifdef __cplusplus
}
#endif
