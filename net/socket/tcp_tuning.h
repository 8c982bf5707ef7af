/*
 * TCP tuning of the sockets that the AT services open: the persistent TCP
 * window setting of #TCPMAXWIN (file "/nv/item_files/zavel/socket_conf/TcpMaxWin",
 * two little-endian 32-bit words {window size, scale factor}) and
 * atsocket_connect_helper, which applies it, selective acknowledgement and an
 * MSS from the context's MTU to a TCP socket before its connect.
 *
 * Callers: the #TCPMAXWIN command (net/commands/atsocket.cpp), the HTTP
 * client, the SSL socket service, the FTP and MQTT commands, the XTRA download.
 */
#pragma once

#include <stdint.h>

#include "ovra/ovra_pdp.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ATSOCKET_CONFIG_TCPMAXWIN 0
#define ATSOCKET_CONF_DIR "/nv/item_files/zavel/socket_conf/"
#define ATSOCKET_TCPMAXWIN_FILE ATSOCKET_CONF_DIR "TcpMaxWin"
/* A window is 0 (the stack's own) or ATSOCKET_WINDOW_MIN..ATSOCKET_WINDOW_MAX. */
#define ATSOCKET_WINDOW_MIN 536
#define ATSOCKET_WINDOW_MAX 65535
#define ATSOCKET_SCALE_MAX 8

/* 1 when the window is 0 or within ATSOCKET_WINDOW_MIN..ATSOCKET_WINDOW_MAX. */
int atsocket_utils_window_ok(uint32_t window);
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
