#pragma once

// Records of the client requests (STS, CUST, CFG, GET_REG, REG, INJKEYS,
// ODIS, CIPHER_CFG, CIPHER_CFG_READ) as the LwM2M API posts them, their
// answer payloads.
// Pointers are full width; the API checks its records against these.
//
// Owner: lwm2m/agent/spine. Callers: the dispatcher's client part, the LwM2M
// API, the #LWM2M commands, the LwM2M start-up, tests.

#include <stddef.h>

#include "lwm2m/agent/access/carrier_select.h"
#include <stdint.h>

#include "ovra/ovra_lwm2m.h"

// ---- requests (the first field is the requesting handle) ----

struct zavel_lwm2m_injkeys_req {  // 13
    void *handle;
    uint32_t agent;
    uint8_t action;  // 0 create, 1 endpoint, 2 identity and key, 3 all deleted
    const OVRA_LWM2M_KEYS_T *keys;
};
struct zavel_lwm2m_odis_req {  // 14
    void *handle;
    char *texts[OVRA_LWM2M_ODIS_SLOTS];
    uint8_t instance;
};
struct zavel_lwm2m_value_req {  // 17 (cipher mode)
    void *handle;
    int32_t value;
};
struct zavel_lwm2m_out_count_req {  // 18
    void *handle;
    void *out;
    uint16_t count;
};
struct zavel_lwm2m_copy_req {  // 35 (OVRA_LWM2M_CUST_T), 36 (OVRA_LWM2M_CFG_T)
    void *handle;
    void *copy;
};
struct zavel_lwm2m_server_list_copy {
    uint16_t agent;
    uint16_t *server_id;  // NULL: every server
    uint32_t action;
};
struct zavel_lwm2m_copy_list_req {  // 38 (zavel_lwm2m_server_list_copy)
    void *handle;
    void *copy;
    void *list;
    uint16_t size;
};
// 28 is the data request record (app_events.h) with kind 5 or 3; 37 the
// handle alone.

// ---- answers ----

struct zavel_lwm2m_cipher_cfg_res {  // 16
    uint8_t result;
    uint8_t zero[3];
    uint32_t mode;
};
static_assert(sizeof(zavel_lwm2m_cipher_cfg_res) == 8);
struct zavel_lwm2m_cipher_entry {  // CIPHER_CFG_READ list entry
    uint16_t agent;
    uint32_t enable;
};
struct zavel_lwm2m_cipher_read_res {  // 18
    uint8_t failed;
    void *list;
    uint16_t count;
};
static_assert(sizeof(zavel_lwm2m_cipher_read_res) == 24);
struct zavel_lwm2m_get_reg_res {  // 28
    uint8_t result;
    uint8_t zero;
    uint16_t count;
};
static_assert(sizeof(zavel_lwm2m_get_reg_res) == 4);
struct zavel_lwm2m_reg_entry {  // REG action 3 list entry
    uint16_t short_server_id;
    uint32_t status;  // the stored registration status: 1 registered
    int64_t registered_s, next_update_s, last_update_s;
};
static_assert(sizeof(zavel_lwm2m_reg_entry) == 32);
struct zavel_lwm2m_reg_res {  // 29
    uint8_t result;
    uint32_t status;  // 5 not run, 4 not allowed, 3 no such server, 2 or 1 refused
    void *list;
    uint16_t size;
};
static_assert(sizeof(zavel_lwm2m_reg_res) == 24);
struct zavel_lwm2m_cfg_res {  // 92
    uint8_t result;
    uint8_t zero;
    uint16_t agent;
    uint32_t param;
    uint32_t action;
    uint32_t value;
};
static_assert(sizeof(zavel_lwm2m_cfg_res) == 16);

// The registration status that REG lists report for a registered server.
#define ZAVEL_LWM2M_REG_REGISTERED 1u

// The carrier-selection file is lwm2m/agent/access/carrier_select.h.
