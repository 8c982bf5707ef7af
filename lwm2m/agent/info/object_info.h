#pragma once

// Readers and writers the connectivity objects need beyond the agent's own
// ones: the addresses of a context as text, link quality, the bearers the
// network selection allows, APNs by class or cid, eDRX settings and the
// packet statistics of the agent's contexts.
//
// Results: 0 success, -1 failure, -2 bad argument.
//
// Owner: lwm2m/agent/info. Callers: the LwM2M objects, tests.

#include <stddef.h>
#include <stdint.h>

// The context's address as text: family 2 IPv4, 10 IPv6.
int zavel_lwm2m_utils_get_ip_text(uint8_t cid, int family, char *buffer, size_t size);
// RAT 0: the GSM link quality; LTE (7, 8, 9): the SINR report's quality
// byte; -1 on other radios.
int zavel_lwm2m_utils_get_link_quality(int32_t *out);
// The bearers of the module's network selection and CIoT preference; *out
// must be NULL and is a heap array the caller frees (ovra_os_free).
int zavel_lwm2m_utils_get_available_network_bearer(int32_t **out, uint32_t *count);

// APN of a class (through its cid) and APN writers; texts of 64 characters
// or more are refused.
int zavel_lwm2m_utils_get_class_apn(uint8_t apn_class, char *buffer, size_t size);
int zavel_lwm2m_utils_set_class_apn(uint8_t apn_class, const char *apn);
int zavel_lwm2m_utils_set_cid_apn(uint8_t cid, const char *apn);

// The eDRX value of a radio technology (8, 10, 11); mode 1 switches eDRX
// on, 0 off, another value keeps its state.
int zavel_lwm2m_utils_set_edrx(uint8_t rat, uint8_t value, uint8_t mode);

// The PDP statistics as the service reports them.
struct zavel_lwm2m_pdp_stats {
    uint64_t tx_bytes;
    uint64_t rx_bytes;
    uint64_t tx_packets;
    uint64_t rx_packets;
    uint32_t max_size;
};
int zavel_lwm2m_utils_pdp_stats_cid(uint8_t cid, zavel_lwm2m_pdp_stats *out);
// The sum over the contexts 1..6 that are up (largest max_size kept).
int zavel_lwm2m_utils_pdp_stats_cids(zavel_lwm2m_pdp_stats *out);

// The PDP enable state of a cid (1..6).
int zavel_lwm2m_utils_get_pdp_enable(uint8_t cid, uint8_t *enabled);
int zavel_lwm2m_utils_set_pdp_enable(uint8_t cid, uint8_t enable);
// The authentication type byte of the cid's profile.
int zavel_lwm2m_utils_get_cid_auth_type(uint8_t cid, uint8_t *out);
int zavel_lwm2m_utils_set_cid_auth_type(uint8_t cid, uint8_t value);
int zavel_lwm2m_utils_set_cid_pdp_type(uint8_t cid, uint8_t type);
// PDP type (modem) <-> PDN Type (object), in place: 0/1, 1/100, 2/2, 3/3;
// -1 and the byte unchanged for another value.
int zavel_lwm2m_utils_pdn_type_to_object(uint8_t *type);
int zavel_lwm2m_utils_pdn_type_from_object(uint8_t *type);
