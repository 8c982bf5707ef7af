// The LwM2M API's requests on resources and objects: the data-request record
// (requests 25 to 43), the server setting, and the requests that hand the
// agent a copy of the caller's record.

#include <stdio.h>
#include <string.h>

#include "lwm2m/agent/spine/agent_primitives.h"
#include "lwm2m/agent/spine/app_events.h"
#include "lwm2m/agent/util/lwm2m_log.h"
#include "lwm2m/api/lwm2m_api_internal.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"

// The built-in servers: build settings; the defaults name no real host.
#ifndef OVRA_LWM2M_SERVER_URL_MAKER_BS
#define OVRA_LWM2M_SERVER_URL_MAKER_BS "coaps://bootstrap.maker.invalid:5684"
#endif
#ifndef OVRA_LWM2M_SERVER_URL_OPERATOR_BS
#define OVRA_LWM2M_SERVER_URL_OPERATOR_BS "coaps://bootstrap.operator.invalid:5684"
#endif
#ifndef OVRA_LWM2M_SERVER_URL_OPERATOR_DM
#define OVRA_LWM2M_SERVER_URL_OPERATOR_DM "coaps://dm.operator.invalid:5684"
#endif
#ifndef OVRA_LWM2M_SERVER_URL_OPERATOR_TEST_BS
#define OVRA_LWM2M_SERVER_URL_OPERATOR_TEST_BS "coaps://bootstrap-test.operator.invalid:5684"
#endif

using namespace lwm2m_api;
using H = OVRA_LWM2M_HANDLE_S;

namespace {

struct builtin_server {
    uint32_t id;
    const char *url;
    uint8_t bootstrap;
};
constexpr builtin_server kServers[] = {
    {0, OVRA_LWM2M_SERVER_URL_MAKER_BS, 1},
    {10, OVRA_LWM2M_SERVER_URL_OPERATOR_BS, 1},
    {11, OVRA_LWM2M_SERVER_URL_OPERATOR_DM, 0},
    {20, OVRA_LWM2M_SERVER_URL_OPERATOR_TEST_BS, 1},
};
constexpr size_t kBuiltinUrlMax = 128;

const char *request_name(uint32_t id) {
    static const char names[][7] = {"READ",  "WRITE", "EXEC",   "STS",   "SET", "GET",   "MON",
                                    "NWIST", "GETRT", "EXIST",  "CUST",  "CFG", "GETRG", "REG",
                                    "OBJS",  "OBJG",  "DELIST", "GETNL", "NFYL"};
    return id >= kRead && id <= kNfylist ? names[id - kRead] : "?";
}

bool not_running(H *h) {
    if (running(h->agent)) return false;
    ZAVEL_LOG(TL_ERROR, "Agent Id %d is not valid", int(h->agent));
    return true;
}

// A data request whose data is nothing or the caller's own buffer.
int data_req(OVRA_LWM2M_HANDLE handle, uint32_t id, uint32_t agent_of, const OVRA_LWM2M_URI *uri, void *data,
             uint32_t length) {
    H *h = open_handle(handle);
    if (h == nullptr || uri == nullptr) return -1;
    if (agent_of == 1 && not_running(h)) return -2;
    int posted = 0;
    post_data(h, id, agent_of == 0 ? h->control_agent : h->agent, uri, data, length, 0, &posted);
    return posted;
}

// A data request carrying a heap copy of size bytes (zero-filled, at least 1),
// which the agent frees after its answer; freed here when nothing was posted.
int copy_data_req(H *h, uint32_t id, uint32_t agent, const OVRA_LWM2M_URI *uri, const void *data,
                  uint32_t length, uint32_t size) {
    auto *copy = static_cast<uint8_t *>(ovra_os_calloc(size ? size : 1));
    if (copy == nullptr) {
        ZAVEL_LOG(TL_ERROR, "Error: not enough memory in heap for data management");
        return 0;
    }
    if (data != nullptr && length != 0) memcpy(copy, data, length);
    int posted = 0;
    post_data(h, id, agent, uri, copy, length, 0, &posted);
    if (!posted) ovra_os_free(copy);
    return posted;
}

// A request with the handle, a copy of size bytes of the caller's record in
// the same block, and optionally a list and its size.
template <class Req>
int copy_req_post(H *h, uint32_t id, uint32_t agent, const void *record, size_t size, size_t extra,
                  void (*fill)(Req &, void *copy, const void *record)) {
    auto *r = static_cast<Req *>(request(h, sizeof(Req), size + extra));
    if (r == nullptr) return 0;
    void *copy = reinterpret_cast<uint8_t *>(r) + sizeof(Req);
    memcpy(copy, record, size);
    r->copy = copy;
    fill(*r, copy, record);
    ZAVEL_LOG(TL_LOG, "OVRA %s for agent #%d", request_name(id), int(agent));
    return post(agent, id, r);
}

}  // namespace

namespace lwm2m_api {

void post_data(H *h, uint32_t id, uint32_t agent, const OVRA_LWM2M_URI *uri, void *data, uint32_t length,
               uint8_t type, int *posted) {
    if (id < kRead || id > kNfylist || posted == nullptr || uri == nullptr || h == nullptr) return;
    if (!zavel_lwm2m_primitive_is_ready(int(agent))) return;
    auto *r = static_cast<zavel_lwm2m_data_req *>(request(h, sizeof(zavel_lwm2m_data_req)));
    if (r == nullptr) return;
    r->kind = uri->kind;
    r->object = uri->object;
    r->instance = uri->instance;
    r->resource = uri->resource;
    r->resource_instance = uri->resource_instance;
    r->data = data;
    r->length = length;
    r->type = type;
    r->agent = uint16_t(h->agent);
    ZAVEL_LOG(TL_LOG, "OVRA %s for agent #%d: %d bytes to /%d/%d/%d/%d (%d)", request_name(id), int(agent),
              int(length), uri->object, uri->instance, uri->resource, uri->resource_instance, uri->kind);
    if (post(agent, id, r) == 1) *posted = 1;
}

int read_refused(uint32_t agent, const OVRA_LWM2M_URI *uri, int *refused) {
    if (uri == nullptr || refused == nullptr) return -1;
    *refused = agent == 2 && uri->object == 16 && uri->resource == 0 && uri->resource_instance == 0;
    if (*refused)
        ZAVEL_LOG(TL_ERROR, "Agent Id %d is not allowed to read the resource /%d/%d/%d", int(agent),
                  uri->object, uri->instance, uri->resource);
    return *refused;
}

}  // namespace lwm2m_api

extern "C" {

int ovra_lwm2m_read(OVRA_LWM2M_HANDLE handle, const OVRA_LWM2M_URI *uri, void *buffer, uint32_t length) {
    H *h = open_handle(handle);
    if (h == nullptr || uri == nullptr || buffer == nullptr || length == 0) return -1;
    if (not_running(h)) return -2;
    int refused = 1;
    if (read_refused(h->agent, uri, &refused) != 0) return -2;
    return data_req(h, kRead, 1, uri, buffer, length);
}

int ovra_lwm2m_write(OVRA_LWM2M_HANDLE handle, const OVRA_LWM2M_URI *uri, const void *data, uint32_t length) {
    H *h = open_handle(handle);
    if (h == nullptr || uri == nullptr || data == nullptr) return -1;
    if (not_running(h)) return -2;
    return copy_data_req(h, kWrite, h->agent, uri, data, length, length);
}

int ovra_lwm2m_exec(OVRA_LWM2M_HANDLE handle, const OVRA_LWM2M_URI *uri) {
    return data_req(handle, kExec, 1, uri, nullptr, 0);
}

int ovra_lwm2m_exist(OVRA_LWM2M_HANDLE handle, const OVRA_LWM2M_URI *uri) {
    return data_req(handle, kExist, 1, uri, nullptr, 0);
}

int ovra_lwm2m_get_res_type(OVRA_LWM2M_HANDLE handle, const OVRA_LWM2M_URI *uri, void *out) {
    if (out == nullptr) return -1;
    int r = data_req(handle, kGetType, 1, uri, out, 2);
    if (r != 1) ZAVEL_LOG(TL_ERROR, "Get res type failed. RES %d", r);
    return r;
}

int ovra_lwm2m_get(OVRA_LWM2M_HANDLE handle, const OVRA_LWM2M_URI *uri, void *buffer, uint32_t length) {
    if (buffer == nullptr || length == 0) return -1;
    return data_req(handle, kGet, 0, uri, buffer, length);
}

int ovra_lwm2m_set(OVRA_LWM2M_HANDLE handle, const OVRA_LWM2M_URI *uri, const void *data, uint32_t length) {
    H *h = open_handle(handle);
    if (h == nullptr || uri == nullptr || data == nullptr || length == 0) return -1;
    return copy_data_req(h, kSet, h->control_agent, uri, data, length, length);
}

int ovra_lwm2m_mon(OVRA_LWM2M_HANDLE handle, const OVRA_LWM2M_URI *uri, const uint8_t *mode_enable) {
    H *h = open_handle(handle);
    if (h == nullptr || uri == nullptr || mode_enable == nullptr) return -1;
    // The queue checked is the one posted to.
    if (!zavel_lwm2m_primitive_is_ready(int(h->control_agent))) return 0;
    return copy_data_req(h, kMon, h->control_agent, uri, mode_enable, 2, 2);
}

int ovra_lwm2m_newinst(OVRA_LWM2M_HANDLE handle, const OVRA_LWM2M_URI *uri, const uint16_t *agent) {
    H *h = open_handle(handle);
    if (h == nullptr || uri == nullptr || agent == nullptr) return -1;
    return copy_data_req(h, kNewInst, h->agent, uri, agent, 2, 2);
}

int ovra_lwm2m_delinst(OVRA_LWM2M_HANDLE handle, const OVRA_LWM2M_URI *uri, const uint16_t *agent) {
    H *h = open_handle(handle);
    if (h == nullptr || uri == nullptr || agent == nullptr) return -1;
    return copy_data_req(h, kDelInst, h->agent, uri, agent, 2, 2);
}

int ovra_lwm2m_sts(OVRA_LWM2M_HANDLE handle, const OVRA_LWM2M_STS_T *s) {
    H *h = open_handle(handle);
    if (h == nullptr || s == nullptr) return -1;
    if (!running(h->agent)) {
        ZAVEL_LOG(TL_ERROR, "Agent Id is not valid");
        return -2;
    }
    if (!zavel_lwm2m_primitive_is_ready(int(h->agent))) {
        ZAVEL_LOG(TL_ERROR, "agent (%d) not ready for processing requests", int(h->agent));
        return 0;
    }
    bool with_url = s->kind == 1 || s->kind == 2;
    if ((s->kind != 0 && s->kind != 5 && !with_url) ||
        (with_url && (s->url == nullptr || s->url_length == 0 || s->bootstrap > 1))) {
        ZAVEL_LOG(TL_ERROR, "%s@%d: invalid params", __func__, __LINE__);
        return -1;
    }
    const char *url = "";
    size_t url_len = 0;
    uint8_t flag = s->bootstrap;
    if (with_url) {
        url = s->url;
        url_len = strnlen(s->url, s->url_length);  // a URL with a length is not a string
        if (!(url_len >= 7 && strncmp(url, "coap://", 7) == 0) &&
            !(url_len >= 8 && strncmp(url, "coaps://", 8) == 0)) {
            ZAVEL_LOG(TL_ERROR, "%s@%d: malformed URL", __func__, __LINE__);
            return 0;
        }
    } else if (s->kind == 0) {
        const builtin_server *row = nullptr;
        for (const auto &r : kServers)
            if (r.id == s->short_server_id) row = &r;
        if (row == nullptr) {
            ZAVEL_LOG(TL_ERROR, "%s@%d: server specified not existent", __func__, __LINE__);
            return 0;
        }
        url = row->url;
        url_len = strlen(url);
        flag = row->bootstrap;
        if (url_len > kBuiltinUrlMax) return 0;
    }
    size_t room = url_len + 3;  // comma, flag digit, terminator
    auto *text = static_cast<char *>(ovra_os_calloc(room));
    if (text == nullptr) {
        ZAVEL_LOG(TL_ERROR, "%s@%d: not enough heap", __func__, __LINE__);
        return 0;
    }
    if (s->kind != 5) snprintf(text, room, "%.*s,%d", int(url_len), url, flag % 10);
    OVRA_LWM2M_URI uri{uint8_t(s->kind == 5 ? 5 : 3), 0, 0, 0, 0};
    int posted = 0;
    post_data(h, kSts, h->agent, &uri, text, uint32_t(strlen(text)), s->bootstrap, &posted);
    if (!posted) ovra_os_free(text);
    return posted;
}

int ovra_lwm2m_cust(OVRA_LWM2M_HANDLE handle, const OVRA_LWM2M_CUST_T *c) {
    H *h = open_handle(handle);
    if (h == nullptr || c == nullptr) return -1;
    if (!running(0)) {
        ZAVEL_LOG(TL_ERROR, "Agent Id %d is not active", 0);
        return -2;
    }
    if (!zavel_lwm2m_primitive_is_ready(0)) return 0;
    bool name = c->action == 0 && c->length != 0 && c->name != nullptr;
    size_t extra = name ? c->length + 1 : 0;
    return copy_req_post<copy_req>(h, kCust, 0, c, sizeof *c, extra,
                                   [](copy_req &, void *copy, const void *) {
                                       auto *cc = static_cast<OVRA_LWM2M_CUST_T *>(copy);
                                       if (cc->action == 0 && cc->length != 0 && cc->name != nullptr) {
                                           char *bytes = reinterpret_cast<char *>(cc + 1);
                                           memcpy(bytes, cc->name, cc->length);
                                           cc->name = bytes;
                                       } else {
                                           cc->name = nullptr;
                                       }
                                   });
}

int ovra_lwm2m_cfg(OVRA_LWM2M_HANDLE handle, const OVRA_LWM2M_CFG_T *c) {
    H *h = open_handle(handle);
    if (h == nullptr || c == nullptr) return -1;
    if (not_running(h)) return -2;
    if (!zavel_lwm2m_primitive_is_ready(int(h->agent))) return 0;
    return copy_req_post<copy_req>(h, kCfg, h->agent, c, sizeof *c, 0,
                                   [](copy_req &, void *, const void *) {});
}

int ovra_lwm2m_objset(OVRA_LWM2M_HANDLE handle, const OVRA_LWM2M_OBJSET_T *o) {
    H *h = open_handle(handle);
    if (h == nullptr || o == nullptr || (o->value == nullptr && o->length != 0)) return -1;
    if (!zavel_lwm2m_primitive_is_ready(int(h->agent))) return 0;
    return copy_req_post<copy_req>(h, kObjset, h->agent, o, sizeof *o, size_t(o->length) + 1,
                                   [](copy_req &, void *copy, const void *) {
                                       auto *oc = static_cast<OVRA_LWM2M_OBJSET_T *>(copy);
                                       char *value = reinterpret_cast<char *>(oc + 1);
                                       if (oc->length) memcpy(value, oc->value, oc->length);
                                       oc->value = value;
                                   });
}

int ovra_lwm2m_objget(OVRA_LWM2M_HANDLE handle, const OVRA_LWM2M_OBJGET_T *sel, void *out, uint16_t size) {
    H *h = open_handle(handle);
    if (h == nullptr || sel == nullptr || out == nullptr || size == 0) return -1;
    int refused = 1;
    if (read_refused(h->agent, &sel->uri, &refused) != 0) return -2;
    if (!zavel_lwm2m_primitive_is_ready(int(h->agent))) return 0;
    auto *r = static_cast<copy_list_req *>(request(h, sizeof(copy_list_req), sizeof *sel));
    if (r == nullptr) return 0;
    r->copy = r + 1;
    memcpy(r->copy, sel, sizeof *sel);
    r->list = out;
    r->size = size;
    return post(h->agent, kObjget, r);
}

namespace {
// REG and NFYLIST: a zero-filled {agent, server-id pointer, action} copy.
int server_list_req(OVRA_LWM2M_HANDLE handle, uint32_t id, uint16_t *server_id, uint32_t action, void *list,
                    uint16_t size) {
    H *h = open_handle(handle);
    if (h == nullptr) return -1;
    if (!zavel_lwm2m_primitive_is_ready(int(h->agent))) return -2;
    auto *r = static_cast<copy_list_req *>(request(h, sizeof(copy_list_req), sizeof(server_list_copy)));
    if (r == nullptr) return 0;
    auto *c = reinterpret_cast<server_list_copy *>(r + 1);
    c->agent = uint16_t(h->agent);
    c->server_id = server_id;
    c->action = action;
    r->copy = c;
    r->list = list;
    r->size = size;
    ZAVEL_LOG(TL_LOG, "OVRA %s for agent #%d", request_name(id), int(h->agent));
    return post(h->agent, id, r);
}
}  // namespace

int ovra_lwm2m_reg(OVRA_LWM2M_HANDLE handle, const OVRA_LWM2M_REG_T *reg, void *list, uint16_t size) {
    if (reg == nullptr) return -1;
    int r = server_list_req(handle, kReg, reg->server_id, reg->action, list, size);
    if (r != 1) ZAVEL_LOG(TL_ERROR, "Reg entries failed. ERR %d", r);
    return r;
}

int ovra_lwm2m_nfylist(OVRA_LWM2M_HANDLE handle, const OVRA_LWM2M_NFYLIST_T *rec, void *list, uint16_t size) {
    if (rec == nullptr) return -1;
    int r = server_list_req(handle, kNfylist, rec->server_id, 0, list, size);
    if (r != 1) ZAVEL_LOG(TL_ERROR, "Nfylist entries failed. ERR %d", r);
    return r;
}

int ovra_lwm2m_get_nfylist_entries(OVRA_LWM2M_HANDLE handle, const OVRA_LWM2M_NFYCOUNT_T *count) {
    H *h = open_handle(handle);
    if (h == nullptr || count == nullptr) return -1;
    if (not_running(h)) return -2;
    if (!zavel_lwm2m_primitive_is_ready(int(h->agent))) return -2;
    int r = copy_req_post<copy_req>(h, kGetNfylistNum, h->agent, count, sizeof *count, 0,
                                    [](copy_req &, void *, const void *) {});
    if (r != 1) ZAVEL_LOG(TL_ERROR, "Get nfylist entries failed. ERR %d", r);
    return r;
}

}  // extern "C"
