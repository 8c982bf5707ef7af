/*
 * Host lookup per PDP context: a lookup names the cid whose DNS servers
 * answer it, either the servers the network gave that context or the custom
 * pair of "/nv/item_files/zavel/socket_conf/custom_dns" (six records of 259
 * bytes, one per cid 1..6). Servers are put on the cid's interface just before
 * a lookup and removed after it; lookups on one cid run one at a time.
 *
 * Callers: the MQTT glue, the SSL socket service, the HTTP and FTP clients,
 * the address helpers, the update agent (global servers).
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Result of a lookup; every pointer points into the caller's buffer. The
 * buffer holds the address list (two pointers), the address, the alias list
 * (one NULL pointer) and the name: name length + OVRA_DNS_BUF_EXTRA_V4 bytes
 * for family 2, + OVRA_DNS_BUF_EXTRA_V6 for family 10. */
struct ovra_hostent {
    char *h_name;
    char **h_aliases;
    int32_t h_addrtype;
    int32_t h_length;
    char **h_addr_list;
};
#define OVRA_DNS_BUF_EXTRA_V4 33
#define OVRA_DNS_BUF_EXTRA_V6 41

/* Lookup error codes. */
enum {
    OVRA_DNS_OK = 0,
    OVRA_DNS_NO_IFACE = 4,
    OVRA_DNS_INVALID = 17,
    OVRA_DNS_NOT_RESOLVED = 210,
    OVRA_DNS_BUFFER_SMALL = 214,
};

#define OVRA_DNS_CUSTOM_FILE "/nv/item_files/zavel/socket_conf/custom_dns"
#define OVRA_DNS_CUSTOM_FILE_SIZE 1554
#define OVRA_DNS_CUSTOM_RECORD 259

typedef struct {
    uint8_t type; /* 0 IPv4, 1 IPv6 */
    char primary[129];
    char secondary[129];
} ovra_socket_custom_dns;

/* 0 with *result set, -1 with *error set. */
int ovra_socket_bsd_get_host_by_name_2_r_cid(const char *name, int32_t family, struct ovra_hostent *entry,
                                             char *buffer, size_t buffer_length, struct ovra_hostent **result,
                                             int32_t *error, uint8_t cid);
int ovra_socket_get_custom_DNS(uint8_t cid, ovra_socket_custom_dns *entry);
int ovra_socket_cid_dns_add(uint8_t cid);
int ovra_socket_cid_dns_clean(uint8_t cid);
void _ovra_qc_dns_set(uint8_t cid, const char *iface, const ovra_socket_custom_dns *custom);
int _ovra_qc_dns_remove(const char *iface);
int ovra_socket_cid_dns_setup(uint8_t cid);
int ovra_socket_dns_clear(void);
int ovra_socket_cust_DNS_delete_file(void);
int ovra_socket_get_cid_iface(uint8_t cid, char *buffer, size_t size);
int ovra_socket_fs_read_file(const char *path, uint32_t expected, void *buffer);

#ifdef __cplusplus
}
#endif
