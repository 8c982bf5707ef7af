/*
 * Data-call service of the host platform: handles with an event callback,
 * call parameters, start and stop, addresses, link MTU, packet statistics and
 * the call's interface name. Calls are brought up on the simulated modem's
 * contexts; their traffic is the traffic of the IP stack's sockets bound to
 * the call's address (platform/net counts it per call).
 *
 * Owns: the handle table and the data-service thread, started by dss_init,
 * on which every event callback runs, in order. Events: 1 connected, 2 no
 * network (the call could not come up, or the modem ended the context), 5
 * ended (after dss_stop_data_call).
 *
 * Host behaviour worth knowing: without parameter 1 (profile) a call takes the
 * first context of the modem with the APN of parameter 2, one not in use yet
 * first; a call whose APN matches no context fails with event 2. A released
 * or unknown handle is refused (DSS_ERROR), also by the getters.
 *
 * Contexts that the modem's own AT side activates (#SGACT, +CGACT) come as
 * calls of the modem: with a listener set, the service makes a handle for
 * each, already up, hands it to the listener and then gives it event 1; its
 * later events (2 when the modem ends the context) go to the callback given
 * with the listener. Releasing such a handle leaves the context as it is.
 * The modem's answer to such a command waits until the service thread has
 * run what the change queued (the listener, the events and what their
 * callbacks do), so that OK means the context is up, or gone, for every
 * service; an event callback must therefore not wait for that AT answer.
 *
 * DNS: the ports the modem gives with a call's DNS servers are set on the IP
 * stack (net_dnsc_set_server_port) when the call comes up.
 *
 * Callers: the PDP family (net/pdp) and tests.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DSS_SUCCESS 0
#define DSS_ERROR (-1)

typedef void *dss_hndl_t;

enum {
    DSS_EVT_NET_IS_CONN = 1,
    DSS_EVT_NET_NO_NET = 2,
    DSS_EVT_NET_ENDED = 5,
    DSS_EVT_NIPD_DL_DATA = 6, /* payload: dss_nipd_dl_data, valid during the callback */
};
typedef struct {
    uint32_t size;
    uint8_t *data;
} dss_nipd_dl_data;

/* (handle, user data, event, payload (NULL but for event 6)) on the
 * data-service thread. */
typedef void (*dss_net_ev_cb)(dss_hndl_t hndl, void *user_data, int event, void *payload);

/* Call parameters. */
enum {
    DSS_CALL_INFO_PROFILE_IDX = 1,
    DSS_CALL_INFO_APN_NAME = 2,
    DSS_CALL_INFO_TECH_PREF = 7,
    DSS_CALL_INFO_USERNAME = 3, /* kept with the call; this host asks none */
    DSS_CALL_INFO_PASSWORD = 4,
    DSS_CALL_INFO_IP_VERSION = 8, /* 4, 6 or 10 (both) */
    DSS_CALL_INFO_CALL_TYPE = 9,  /* 1: a non-IP call, only on a Non-IP context */
    DSS_CALL_INFO_NIPD_EXT = 10,  /* 2: the extended non-IP option, recorded */
};
typedef struct {
    struct {
        const char *buf_val;
        int len;
    } buf_val;
    int num_val;
} dss_call_param_value;

/* Address record of dss_get_ip_addr: four entries (own address, gateway,
 * primary and secondary DNS), each {valid, address at +8}. */
typedef struct __attribute__((packed)) {
    uint8_t valid;
    uint8_t pad[7];
    uint8_t addr[16]; /* 4 bytes for IPv4 */
} dss_addr_entry;
typedef struct __attribute__((packed)) {
    dss_addr_entry iface;
    uint32_t iface_mask;
    uint8_t pad0[4];
    dss_addr_entry gtwy;
    uint32_t gtwy_mask;
    uint8_t pad1[4];
    dss_addr_entry dnsp;
    dss_addr_entry dnss;
} dss_addr_info;
static_assert(sizeof(dss_addr_info) == 112, "address record");

typedef struct {
    uint32_t pkts_tx;
    uint32_t pkts_rx;
    uint64_t bytes_tx;
    uint64_t bytes_rx;
    uint32_t pkts_dropped_tx;
    uint32_t pkts_dropped_rx;
} dss_data_pkt_stats;

/* Told of a call of the modem on the data-service thread; 0 refuses it (the
 * handle is released at once), 1 keeps it (the caller releases it later). */
typedef int (*dss_modem_call_fn)(dss_hndl_t hndl, int cid);
/* Sets the listener and the callback of such calls (after dss_init), and
 * reports the contexts that are active already. DSS_ERROR before dss_init. */
int dss_set_modem_call_listener(dss_modem_call_fn fn, dss_net_ev_cb cb);

/* Starts the service once (mode is not used); DSS_SUCCESS. */
int dss_init(int mode);
/* A new handle, NULL before dss_init or for a NULL callback. */
dss_hndl_t dss_get_data_srvc_hndl(dss_net_ev_cb cb, void *user_data);
/* Ends the handle's call without an event and frees it. */
int dss_release_data_srvc_hndl(dss_hndl_t hndl);
int dss_set_data_call_param(dss_hndl_t hndl, int identifier, const dss_call_param_value *info);
/* DSS_SUCCESS when started (the outcome is event 1 or 2); DSS_ERROR for a
 * call already started. */
int dss_start_data_call(dss_hndl_t hndl);
/* DSS_SUCCESS when the call is stopping (event 5 follows). */
int dss_stop_data_call(dss_hndl_t hndl);
/* family 4 or 6; DSS_ERROR when the call is not up or has no address of it.
 * MTU and statistics stay readable after the call ended, until the next
 * start or the release. */
int dss_get_ip_addr(dss_hndl_t hndl, dss_addr_info *info, int family);
int dss_get_link_mtu(dss_hndl_t hndl, uint32_t *mtu);
int dss_get_pkt_stats(dss_hndl_t hndl, dss_data_pkt_stats *stats);
int dss_reset_pkt_stats(dss_hndl_t hndl);
/* The call's interface name ("rmnet_dataN"); DSS_ERROR when not up. */
int dss_get_device_name(dss_hndl_t hndl, char *buf, int len);

/* Non-IP calls: one uplink packet (1..65535 bytes) on a call that is up;
 * option is the call's extended-option flag (recorded only). The release
 * assistance set before (1 or 2) goes with the next packet and is then
 * cleared. DSS_ERROR for another call, a call not up or a bad packet. */
int dss_nipd_send(dss_hndl_t hndl, const void *data, uint32_t length, uint8_t option);
int dss_nipd_set_transfer_status(dss_hndl_t hndl, uint32_t status);

#ifdef __cplusplus
}
#endif
