/*
 * AT socket tuning: the persistent TCP window setting of #TCPMAXWIN (file
 * "/nv/item_files/zavel/socket_conf/TcpMaxWin", two little-endian 32-bit
 * words {window size, scale factor}) and atsocket_connect_helper, which
 * applies it, selective acknowledgement and an MSS from the context's MTU to
 * a TCP socket before its connect.
 *
 * Callers: the AT module start-up list (app_init_atsocket), the HTTP client,
 * the SSL socket service, the XTRA download (socket options callback).
 */
#pragma once

#include <stdint.h>

#include "ovra/ovra_atp.h"
#include "ovra/ovra_pdp.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ATSOCKET_CONFIG_TCPMAXWIN 0
#define ATSOCKET_CONF_DIR "/nv/item_files/zavel/socket_conf/"
#define ATSOCKET_TCPMAXWIN_FILE ATSOCKET_CONF_DIR "TcpMaxWin"

/* options bit 0: the window-scale parameter of #TCPMAXWIN is offered. */
int app_init_atsocket(OVRA_ATP_HANDLE handle, uint32_t options);
int atsocket_utils_var_init(void);
int atsocket_utils_get_config(uint32_t id, uint32_t *window, uint32_t *scale);
int atsocket_utils_set_config(uint32_t id, uint32_t window, uint32_t scale);
int atsocket_utils_save_config(uint32_t id, uint32_t window, uint32_t scale, uint8_t create);
int atsocket_utils_load_config(uint32_t id, uint32_t *window, uint32_t *scale);
int atsocket_utils_load_def_config(uint32_t id, uint32_t *window, uint32_t *scale);
void atsocket_remove_config(void);
/* ip_version 0 IPv4, 1 IPv6. Always 1. */
int atsocket_connect_helper(int32_t socket, OVRA_PDP_HANDLE pdp, uint8_t cid, uint8_t ip_version);
/* The segment size from the link MTU; FirstNet SIMs cap the MTU at 1342. */
int atsocket_utils_config_tcp_mss(int32_t socket, OVRA_PDP_HANDLE pdp, uint8_t cid, uint8_t ip_version);

#ifdef __cplusplus
}
#endif
