#pragma once

// An agent's carrier settings: one-value files in "lwm2m/<carrier>/config/"
// (DTLS time-out, polling time, IPv4-only use, PDP activity time-out, DTLS
// retransmission, last CoAP message id, APN context id, injected endpoint
// name and keys), the agent-id checks that open every agent operation, the
// root-prefix switch, the bootstrap certification marker and the working
// directory of an agent's core data. The injected PSK secret ("conp3") is
// kept sealed under the device-bound key (see secret_seal.h).
//
// Owner: lwm2m/agent/config. Callers: the LwM2M agent, system/ (start-up hooks).

#include <stddef.h>
#include <stdint.h>

#include "lwm2m/agent/config/carrier_names.h"
#include "lwm2m/agent/util/generic_data.h"

// Parameter ids of get/set.
enum {
    ZAVEL_LWM2M_PARAM_DTLS_TIMEOUT = 0,
    ZAVEL_LWM2M_PARAM_IPV4_ONLY = 1,
    ZAVEL_LWM2M_PARAM_COAP_FIRST = 2,
    ZAVEL_LWM2M_PARAM_COAP_SECOND = 3,
    ZAVEL_LWM2M_PARAM_POLLING_TIME = 4,
    ZAVEL_LWM2M_PARAM_APN_CID = 5,
    ZAVEL_LWM2M_PARAM_DTLS_RETRANS = 9,
    ZAVEL_LWM2M_PARAM_PDP_ACTIVITY = 10,
};

#define ZAVEL_LWM2M_INJECTED_MAX 64
// Working directory states of an agent directory.
#define ZAVEL_LWM2M_WD_CUR 20
#define ZAVEL_LWM2M_WD_BST 10
#define ZAVEL_LWM2M_WD_DEF 0
#define ZAVEL_LWM2M_WD_NONE 100

// The agent of the module's carrier customization (6 none), kept as the
// agents' global carrier: the strict check and the customization loader
// compare against it.
void zavel_lwm2m_carrier_config_set_current_carrier(int agent);
int zavel_lwm2m_carrier_config_get_current_carrier(void);

// true when agent < 5; strict: a nonzero agent must be the current carrier's.
bool zavel_lwm2m_carrier_config_check_agent_id(int agent, int strict);
bool zavel_lwm2m_carrier_config_check_server_id(uint32_t short_server_id);
// The root-prefix switch (1: carrier paths begin with "lwm2m/").
int zavel_lwm2m_carrier_config_get_current_server(void);
void zavel_lwm2m_carrier_config_set_current_server(int server);
// Appends "[lwm2m/]<carrier>/custom/" to the text in buffer: 0, -1, -2.
int zavel_lwm2m_carrier_config_build_dir(int agent, char *buffer, size_t size);
// Removes the agent's "custom/" tree: 0, -1, -2.
int zavel_lwm2m_utils_custom_dir(int with_root, int agent);

// The validity check of a parameter: 0, or -2.
int zavel_lwm2m_carrier_config_check_param(int id, int64_t value);
int zavel_lwm2m_carrier_config_get_param(int agent, int id, int32_t *out);
int zavel_lwm2m_carrier_config_set_param(int agent, int id, int64_t value);

int zavel_lwm2m_carrier_config_get_dtls_timeout(int agent, int32_t *out);
int zavel_lwm2m_carrier_config_get_polling_time(int agent, uint32_t *out);
int zavel_lwm2m_carrier_config_read_ipv4_only(int agent, uint8_t *out);
int zavel_lwm2m_carrier_config_read_pdp_activity_timeout(int agent, int32_t *out);
int zavel_lwm2m_carrier_config_store_dtls_timeout(int agent, int32_t value);
int zavel_lwm2m_carrier_config_store_polling_time(int agent, uint32_t value);
int zavel_lwm2m_carrier_config_store_ipv4_only(int agent, uint8_t value);
int zavel_lwm2m_carrier_config_store_pdp_activity_timeout(int agent, int32_t value);
int zavel_lwm2m_carrier_config_get_dtls_retrans(int agent, int32_t *out);
int zavel_lwm2m_carrier_config_store_dtls_retrans(int agent, int32_t value);
// The last CoAP message id: -5 when never stored.
int zavel_lwm2m_carrier_config_read_msgid(int agent, uint16_t *out);
int zavel_lwm2m_carrier_config_store_msgid(int agent, uint16_t id);
// "apnCid_config": -5 when missing.
int zavel_lwm2m_carrier_config_read_apn_cid(int agent, uint8_t *out);
int zavel_lwm2m_carrier_config_store_apn_cid(int agent, int cid);
int zavel_lwm2m_carrier_config_load_ipv4_only(int agent);
int zavel_lwm2m_carrier_config_load_pdp_activity_timeout(int agent);

// Injected endpoint name ("conp1"): read (write 0) into data, write data
// (at most 64 bytes), or delete (empty data).
int zavel_lwm2m_utils_injected_epn(int agent, zavel_lwm2m_generic_data *data, int write);
// Injected PSK identity ("conp2") and secret ("conp3", sealed): read both,
// write both, or delete both (both empty).
int zavel_lwm2m_utils_injected_sec_keys(int agent, zavel_lwm2m_generic_data *identity,
                                        zavel_lwm2m_generic_data *secret, int write);

// The injected pair as the DM server's credentials: both parts copied
// (lengths in: buffer sizes, out: bytes), 0; -1 when not both are there or
// a buffer is short.
int zavel_lwm2m_utils_injected_psk(int agent, uint8_t *identity, size_t *identity_len, uint8_t *key,
                                   size_t *key_len);

int zavel_lwm2m_carrier_config_certify_bootstrap(int agent);
// 0 certified, -3 nothing to check, -100 data invalidated, -2 bad arguments.
int zavel_lwm2m_carrier_config_check_bootstrap(int agent);
// 20 (CUR/), 10 (BST/), 0 (DEF/) or 100 for the agent directory path.
int zavel_lwm2m_carrier_config_get_working_dir(const char *agent_dir);

// The per-task copies: by default the agent contexts' and the running
// customization records'; a test installs its own (NULL: the defaults). An
// entry left NULL keeps no copy (a read then goes to the file).
struct Lwm2mCarrierContextView {
    int (*get_dtls_timeout)(int agent, int32_t *out);
    int (*set_dtls_timeout)(int agent, int32_t value);
    int (*get_polling_time)(int agent, uint32_t *out);
    int (*set_polling_time)(int agent, uint32_t value);
    int (*get_ipv4_only)(int agent, uint8_t *out);
    int (*set_ipv4_only)(int agent, uint8_t value);
    int (*get_pdp_activity_timeout)(int agent, int32_t *out);
    int (*set_pdp_activity_timeout)(int agent, int32_t value);
    int (*get_apn_cid)(int agent, uint8_t *out);
    int (*set_apn_cid)(int agent, uint8_t cid);
    // 0 when the agent's PDP type of the cid can be read.
    int (*apn_type)(int agent, int cid);
};
void zavel_lwm2m_carrier_config_set_context_view(const Lwm2mCarrierContextView *view);
