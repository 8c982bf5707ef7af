#pragma once

// What the two halves of the LwM2M API share: the open-handle check, the
// checks and the post of every call, and the request records posted for the
// requests the agent's own headers do not describe. A record that carries a
// copy of the caller's record keeps it in the same allocation, so the agent
// frees the whole request with the one block it receives.
//
// Owner: lwm2m/api. Callers: lwm2m/api, tests.

#include <stddef.h>
#include <stdint.h>

#include "ovra/ovra_lwm2m.h"

namespace lwm2m_api {

// Request ids of the calls.
enum : uint32_t {
    kEnable = 1,
    kDisable = 2,
    kEnableRead = 3,
    kAck = 4,
    kGetStat = 5,
    kNfyackStatus = 6,
    kNfyackUri = 7,
    kNfyackList = 8,
    kFotaCfg = 9,
    kFotaCfgRead = 10,
    kFotaAck = 11,
    kFotaStatus = 12,
    kInjkeys = 13,
    kOdis = 14,
    kGetListNum = 15,
    kList = 16,
    kCipherCfg = 17,
    kCipherCfgRead = 18,
    kRead = 25,
    kWrite = 26,
    kExec = 27,
    kSts = 28,
    kSet = 29,
    kGet = 30,
    kMon = 31,
    kNewInst = 32,
    kGetType = 33,
    kExist = 34,
    kCust = 35,
    kCfg = 36,
    kGetReg = 37,
    kReg = 38,
    kObjset = 39,
    kObjget = 40,
    kDelInst = 41,
    kGetNfylistNum = 42,
    kNfylist = 43,
};

struct nfyack_status_req {
    void *handle;
    uint32_t agent;
    uint8_t action;
    uint8_t enable;
};
struct nfyack_uri_req {
    void *handle;
    uint32_t agent;
    uint8_t action;
    uint16_t object;
    uint16_t instance;
    uint16_t resource;
};
struct nfyack_list_req {
    void *handle;
    uint32_t agent;
    OVRA_LWM2M_URI *list;
    uint8_t capacity;
};
struct fota_cfg_req {
    void *handle;
    int32_t mode;
    int32_t timeout_action;
};
struct out_count_req {  // FOTA and cipher reads
    void *handle;
    void *out;
    uint16_t count;
};
struct value_req {  // FOTA ack (8-bit), cipher (32-bit)
    void *handle;
    int32_t value;
};
struct pointer_req {  // FOTA status
    void *handle;
    void *pointer;
};
struct injkeys_req {
    void *handle;
    uint32_t agent;
    uint8_t action;
    const OVRA_LWM2M_KEYS_T *keys;
};
struct odis_req {
    void *handle;
    char *texts[OVRA_LWM2M_ODIS_SLOTS];
    uint8_t instance;
};
struct handle_req {  // list and registration counts
    void *handle;
};
struct list_req {
    void *handle;
    void *list;
    uint16_t size;
};
// CUST, CFG, OBJSET, GET_NFYLIST_NUM: the handle and the copy behind it.
struct copy_req {
    void *handle;
    void *copy;
};
struct server_list_copy {  // the copied registration / observation-list record
    uint16_t agent;
    uint16_t *server_id;
    uint32_t action;
};
// REG, OBJGET, NFYLIST: the handle, the copy, the caller's list and size.
struct copy_list_req {
    void *handle;
    void *copy;
    void *list;
    uint16_t size;
};

// The handle when it is open, else NULL.
OVRA_LWM2M_HANDLE_S *open_handle(OVRA_LWM2M_HANDLE handle);
// 1 when the agent runs.
bool running(uint32_t agent);
// Allocates a zero-filled request of size bytes plus extra behind it with the
// handle as first field: NULL (logged) on heap failure.
void *request(OVRA_LWM2M_HANDLE_S *h, size_t size, size_t extra = 0);
// Posts request (freed when the post fails): 1 or 0.
int post(uint32_t agent, uint32_t id, void *request);
// The data-request post; *posted 1 only when the record was posted.
void post_data(OVRA_LWM2M_HANDLE_S *h, uint32_t id, uint32_t agent, const OVRA_LWM2M_URI *uri, void *data,
               uint32_t length, uint8_t type, int *posted);
// Agent 2 may not read /16/x/0/0: 1 refused (with *refused set), 0 allowed, -1 bad arguments.
int read_refused(uint32_t agent, const OVRA_LWM2M_URI *uri, int *refused);

}  // namespace lwm2m_api
