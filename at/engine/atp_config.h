/*
 * AT parser configuration (ovra/ovra_atp_config.h): the text-keyed settings
 * call, the port map queries, flow-control, DTR and bit-rate programming of
 * the ports behind the AT instances and the port restore after a port-map
 * change.
 *
 * Owns the settings the parser's own record does not hold (&K, #CFLO, &C
 * qualifier, &D, #SKIPESC, #E2ESC, #ATDELAY, #SETHEXSTR, the configuration
 * byte and the bit rate saved before the multiplexer starts). Called by the
 * basic-command modules, the multiplexer, the profile event and applications.
 */
#pragma once

#include "ovra/ovra_atp_config.h"

/* Index of a configuration name (0 "E" .. 10 "DCDSOR"), -1 when the text
 * starts with none. */
int atp_config_name_index(const char *command, const char **action);

/* +IPR codes 2..19 and their bit rates (bits per second); 0 when unknown. */
uint32_t atp_ipr_rate_of_code(uint8_t code);
uint8_t atp_ipr_code_of_rate(uint32_t rate);
/* Value of the legacy "iprcfg" file as a +IPR code, 0 when it has none. */
uint8_t atp_ipr_code_from_legacy(uint16_t legacy);
