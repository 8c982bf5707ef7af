/*
 * Raw IP: whole IP packets over one PDP context. Each handle owns one raw
 * socket of the IP stack bound to the context's local address; the task
 * "IPRawTask" polls every handle once a second and calls its callback with
 * event 0 and the number of bytes waiting. The callback runs on "IPRawTask"
 * with the handle list locked: it must not call ovra_ipraw_init or
 * ovra_ipraw_deinit and should only hand the event on.
 *
 * Owns: the handle list, "IPRawTask" (created with the first handle, never
 * deleted). Callers: customer applications (family 13), firmware modules.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ovra_ipraw_handle_s *OVRA_IPRAW_HANDLE;

#define OVRA_IPRAW_EV_DATA 0

/* (handle, event, bytes waiting (16 bits), user data) */
typedef void (*ovra_ipraw_cb)(OVRA_IPRAW_HANDLE handle, uint32_t event, uint16_t size, void *user_data);

int ovra_ipraw_init(OVRA_IPRAW_HANDLE *handle, ovra_ipraw_cb callback, void *user_data);
int ovra_ipraw_deinit(OVRA_IPRAW_HANDLE handle);
/* ip_version 0 IPv4, 1 IPv6; timeout_ms the receive time-out; cid not 0.
 * 1 socket opened and bound, 0 failed, -1 bad argument or socket open already. */
int ovra_ipraw_param_set(OVRA_IPRAW_HANDLE handle, uint8_t ip_version, uint16_t timeout_ms, uint8_t cid);
int ovra_ipraw_param_get(OVRA_IPRAW_HANDLE handle, uint8_t *ip_version, uint16_t *timeout_ms, uint8_t *cid);
/* The stack's send / receive result on the handle's socket. */
int ovra_ipraw_write(OVRA_IPRAW_HANDLE handle, const void *packet, uint32_t length);
int ovra_ipraw_read(OVRA_IPRAW_HANDLE handle, void *buffer, uint32_t length);

#ifdef __cplusplus
}
#endif
