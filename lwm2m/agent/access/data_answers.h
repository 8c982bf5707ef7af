#pragma once

// The answer events of the data and object requests, field by field in the
// order of the event table; pointers are full width, so the records that
// carry one are longer than on a 32-bit module (the sizes of app_events).
// Also the request records the agent reads for them.
//
// Owner: lwm2m/agent/access. Callers: the dispatcher's data part, the LwM2M
// API's users (the #LWM2M commands), tests.

#include <stddef.h>
#include <stdint.h>

#include "lwm2m/agent/spine/client_requests.h"

// The URI fields that most answers begin with.
struct zavel_lwm2m_uri_fields {
    uint8_t result;
    uint8_t zero;
    uint8_t kind;
    uint8_t zero2;
    uint16_t object, instance, resource, resource_instance;
};
static_assert(sizeof(zavel_lwm2m_uri_fields) == 12);

struct zavel_lwm2m_read_res {  // 3
    zavel_lwm2m_uri_fields uri;
    void *data;
    uint32_t length;
    uint8_t type;
};
static_assert(sizeof(zavel_lwm2m_read_res) == 32 && offsetof(zavel_lwm2m_read_res, data) == 16);
struct zavel_lwm2m_write_res {  // 4
    zavel_lwm2m_uri_fields uri;
    void *data;
    uint16_t length;
    uint8_t type;
    uint8_t zero;
};
static_assert(sizeof(zavel_lwm2m_write_res) == 32 && offsetof(zavel_lwm2m_write_res, length) == 24);
struct zavel_lwm2m_set_res {  // 6
    uint8_t result;
    uint8_t zero[3];
    void *data;
    uint16_t length;
    uint8_t kind;
    uint8_t zero2;
    uint16_t object, instance, resource, resource_instance;
};
static_assert(sizeof(zavel_lwm2m_set_res) == 32 && offsetof(zavel_lwm2m_set_res, object) == 20);
struct zavel_lwm2m_get_res {  // 7
    zavel_lwm2m_uri_fields uri;
    void *buffer;
    uint16_t length;
};
static_assert(sizeof(zavel_lwm2m_get_res) == 32);
struct zavel_lwm2m_mon_res {  // 10; the list (mode 1) is the receiver's to free
    uint8_t result;
    uint8_t mode;
    uint8_t zero[2];
    void *list;
    uint16_t zero2;
};
static_assert(sizeof(zavel_lwm2m_mon_res) == 24);
struct zavel_lwm2m_nfyack_status_res {  // 12
    uint8_t result;
    uint8_t zero;
    uint16_t value;
    uint8_t enabled;
};
static_assert(sizeof(zavel_lwm2m_nfyack_status_res) == 6);
struct zavel_lwm2m_nfyack_uri_res {  // 13
    uint8_t result;
    uint8_t zero;
    uint16_t value;
};
struct zavel_lwm2m_nfyack_list_res {  // 14
    uint8_t result;
    uint8_t zero;
    uint16_t value;
    void *list;
    uint8_t entries;
};
static_assert(sizeof(zavel_lwm2m_nfyack_list_res) == 24);
struct zavel_lwm2m_get_type_res {  // 15
    zavel_lwm2m_uri_fields uri;
    uint16_t type;
};
static_assert(sizeof(zavel_lwm2m_get_type_res) == 14);
struct zavel_lwm2m_exist_res {  // 24
    zavel_lwm2m_uri_fields uri;
    uint16_t agent;
    uint8_t present;
    uint8_t zero;
};
static_assert(sizeof(zavel_lwm2m_exist_res) == 16);
struct zavel_lwm2m_count_res {  // 25
    uint8_t result;
    uint8_t zero;
    uint16_t count;
};
// LIST fills the caller's list with StaticClientInstanceEntry records
// {object, instance (0xFFFF: an object without instances)}, 4 bytes each
// (lwm2m/core/client/lwm2m_static_queries.h); more 1: some were left out.
struct zavel_lwm2m_list_res {  // 26
    uint8_t result;
    uint8_t zero[3];
    void *list;
    uint16_t size;
    uint16_t written;
    uint8_t more;
};
static_assert(sizeof(zavel_lwm2m_list_res) == 24);
struct zavel_lwm2m_objget_res {  // 91
    uint8_t result;
    void *value;
    uint32_t length;  // with the terminator
};
static_assert(sizeof(zavel_lwm2m_objget_res) == 24);
struct zavel_lwm2m_nfylist_num_res {  // 94
    uint8_t result;
    uint8_t zero;
    uint16_t observations;
    uint16_t idle_servers;
    uint16_t entries;
};
static_assert(sizeof(zavel_lwm2m_nfylist_num_res) == 8);
struct zavel_lwm2m_nfylist_res {  // 95
    uint8_t result;
    uint8_t zero[3];
    uint32_t status;
    void *list;
    uint16_t size;
};
static_assert(sizeof(zavel_lwm2m_nfylist_res) == 24);

// Entries the requests write into the caller's lists.
struct zavel_lwm2m_uri_entry {  // NFYACK_LIST, MON mode 1: 10 bytes
    uint8_t kind;
    uint8_t zero;
    uint16_t object, instance, resource, resource_instance;
};
static_assert(sizeof(zavel_lwm2m_uri_entry) == 10);
struct zavel_lwm2m_nfylist_entry {  // NFYLIST: 8 bytes
    uint16_t short_server_id, object, instance, resource;
};
static_assert(sizeof(zavel_lwm2m_nfylist_entry) == 8);

// Request records of the LwM2M API for these requests (after the handle).
struct zavel_lwm2m_nfyack_status_req {  // 6
    void *handle;
    uint32_t agent;
    uint8_t action;
    uint8_t enable;
};
struct zavel_lwm2m_nfyack_uri_req {  // 7
    void *handle;
    uint32_t agent;
    uint8_t action;
    uint16_t object, instance, resource;
};
struct zavel_lwm2m_nfyack_list_req {  // 8
    void *handle;
    uint32_t agent;
    zavel_lwm2m_uri_entry *list;
    uint8_t capacity;
};
struct zavel_lwm2m_list_req {  // 16
    void *handle;
    void *list;
    uint16_t size;
};
// OBJSET and GET_NFYLIST_NUM carry a zavel_lwm2m_copy_req, OBJGET and
// NFYLIST a zavel_lwm2m_copy_list_req (NFYLIST's copy a
// zavel_lwm2m_server_list_copy): the client requests' records.
