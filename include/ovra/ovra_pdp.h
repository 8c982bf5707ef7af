/*
 * PDP contexts: packet-data connections over the platform's data-call service,
 * the modem's PDP profiles (through the wireless data service), the per-cid
 * activation enabling table ("/nv/item_files/zavel/pdp/pdpEnablingStatus"),
 * addresses, DNS servers, MTU and traffic statistics ("/pdp/stats%d").
 *
 * Several handles may use one cid (1..20): the first activation starts the
 * data call, later ones join it, the call stops when the last handle lets go.
 * Callbacks run on the data-service thread (or on the caller's thread for a
 * handle joining a context that is up already).
 *
 * Owns: the per-cid handle lists, the call bindings, the enabling table with
 * "EnablingStatusMtx", the statistics with "PDP_STATS" and the statistics
 * task. Callers: AT handlers, the socket layer, IP clients, the LwM2M agent,
 * customer applications (family 4 of the request manager).
 *
 * Results: 1 success, 0 failure, -1 invalid argument unless a line says
 * otherwise.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ovra_pdp_handle_s *OVRA_PDP_HANDLE;

#define OVRA_PDP_CID_MAX 20
#define OVRA_PDP_STATS_CID_MAX 8
#define OVRA_PDP_APN_MAX 150
#define OVRA_PDP_CRED_MAX 127

enum {
    OVRA_PDP_EV_ACTIVE = 0,
    OVRA_PDP_EV_DEACTIVATED = 1,
};

/* IP types at the API. */
enum {
    OVRA_PDP_IPV4 = 0,
    OVRA_PDP_IPV6 = 1,
    OVRA_PDP_IPV4V6 = 2,
};

/* (handle, event, cid, user data) */
typedef void (*ovra_pdp_cb)(OVRA_PDP_HANDLE handle, uint32_t event, uint8_t cid, void *user_data);

/* Statistics actions. */
enum {
    OVRA_PDP_STATS_RESET = 0,
    OVRA_PDP_STATS_LAST = 1, /* the current connection */
    OVRA_PDP_STATS_LIFE = 2, /* all connections, the current one included */
};
typedef struct {
    uint64_t tx_bytes;
    uint64_t rx_bytes;
    uint64_t tx_packets;
    uint64_t rx_packets;
    uint32_t mtu;
} OVRA_PDP_STATS;

/* An entry of the modem's profile list. */
typedef struct {
    uint32_t pdp_type; /* 0 IPv4, 2 IPv6, 3 IPv4v6 */
    char apn[151];
} OVRA_PDP_APN_IP;

int ovra_pdp_init(OVRA_PDP_HANDLE *handle, ovra_pdp_cb callback, void *user_data);
/* Takes the handle off every cid's list, then frees it; deactivates nothing. */
int ovra_pdp_deinit(OVRA_PDP_HANDLE handle);
/* APN, user and password may be NULL or empty; texts over OVRA_PDP_APN_MAX or
 * OVRA_PDP_CRED_MAX characters are refused (-1). */
int ovra_pdp_activate(OVRA_PDP_HANDLE handle, uint8_t cid, const char *apn, const char *user,
                      const char *password, uint8_t ip_type);
int ovra_pdp_deactivate(OVRA_PDP_HANDLE handle, uint8_t cid);
int ovra_pdp_status_get(OVRA_PDP_HANDLE handle, uint8_t cid, uint8_t *status);
int ovra_pdp_get_status(OVRA_PDP_HANDLE handle, uint8_t cid, uint8_t *status);
/* ip_version 0: 4 bytes, 1: 16 bytes. */
int ovra_pdp_get_my_ip(OVRA_PDP_HANDLE handle, uint8_t cid, uint8_t ip_version, void *address);
int ovra_pdp_get_dns(OVRA_PDP_HANDLE handle, uint8_t cid, uint8_t ip_version, void *primary, void *secondary);
int ovra_pdp_APN_set(OVRA_PDP_HANDLE handle, uint8_t cid, const char *apn);
/* The APN with its NUL must fit in length bytes. */
int ovra_pdp_APN_get(OVRA_PDP_HANDLE handle, uint8_t cid, char *buffer, uint32_t length);
int ovra_pdp_class_to_cid(OVRA_PDP_HANDLE handle, uint8_t apn_class, uint8_t *cid);
int ovra_pdp_createProfile(OVRA_PDP_HANDLE handle, uint8_t cid, uint8_t *profile);
int ovra_pdp_activate_profile(OVRA_PDP_HANDLE handle, uint8_t cid, const char *apn, const char *user,
                              const char *password, uint8_t ip_type, uint8_t profile);
int ovra_pdp_cid2Profile(OVRA_PDP_HANDLE handle, uint8_t cid, uint8_t *profile);
int ovra_pdp_type_get(OVRA_PDP_HANDLE handle, uint8_t cid, uint8_t *type);
int ovra_pdp_type_set(OVRA_PDP_HANDLE handle, uint8_t cid, uint8_t type);
int ovra_pdp_auth_type_get(OVRA_PDP_HANDLE handle, uint8_t cid, uint8_t *auth);
int ovra_pdp_auth_type_set(OVRA_PDP_HANDLE handle, uint8_t cid, uint32_t auth);
int ovra_pdp_datavol_get(OVRA_PDP_HANDLE handle, uint8_t cid, uint8_t action, uint32_t *tx, uint32_t *rx);
int ovra_pdp_stats(OVRA_PDP_HANDLE handle, uint8_t cid, uint8_t action, OVRA_PDP_STATS *stats);
int ovra_pdp_default_cid_get(OVRA_PDP_HANDLE handle, uint8_t *cid);
/* ip_type 0 or 1; -1 NULL handle or out pointer, -3 another type. */
int ovra_pdp_get_link_mtu(OVRA_PDP_HANDLE handle, uint8_t cid, uint8_t ip_type, uint32_t *mtu);

/* ---- for firmware modules ---- */
int ovra_pdp_getEnabling(OVRA_PDP_HANDLE handle, uint8_t cid, uint8_t *enabled);
/* at_instance: an application AT instance handle (ovra_ati.h). */
int ovra_pdp_setEnabling(OVRA_PDP_HANDLE handle, void *at_instance, uint8_t cid, uint8_t enable);
int ovra_pdp_sgact_lock_modem(uint8_t cid, uint8_t lock);
/* The handle follows cid's context without activating it: event 0 each time
 * the context comes up (at once when it is up), 1 each time it goes down,
 * until ovra_pdp_deinit. Contexts that the modem's AT side activates are
 * taken over as they come up; the last handle leaving one of them leaves it
 * up. -1 for a NULL handle or a cid outside 1..20. */
int ovra_pdp_bind_cid(OVRA_PDP_HANDLE handle, uint8_t cid);
/* The data-call handle bound to cid (0..20), NULL when none. */
void *_ovra_pdp_get_dss(uint32_t index);
int ovra_pdp_get_attach_APN(OVRA_PDP_HANDLE handle, char *buffer, uint32_t length);
int ovra_cid2APNIP(uint8_t cid, OVRA_PDP_APN_IP *out);
/* Folds the figures of every cid with a data call into its life file (the
 * reboot path calls it). 1, or the code of the last failure. */
int ovra_pdp_stats_backup(void);

#ifdef __cplusplus
}
#endif
