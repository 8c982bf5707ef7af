// The LwM2M API's handles and control calls: the list of open handles that
// every call checks (a closed handle is refused, not followed), the event
// delivery to them, and the requests that carry no URI.

#include <string.h>

#include <mutex>
#include <vector>

#include "lwm2m/agent/context/task_context.h"
#include "lwm2m/agent/spine/agent_primitives.h"
#include "lwm2m/agent/spine/app_events.h"
#include "lwm2m/agent/util/lwm2m_log.h"
#include "lwm2m/api/lwm2m_api_internal.h"
#include "ovra/ovra_lwm2m.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"

namespace {

using H = OVRA_LWM2M_HANDLE_S;

// Recursive: a callback may call the API (deinit included) from the
// delivering task; another task's deinit waits until the callback is done.
std::recursive_mutex &list_lock() {
    static auto *m = new std::recursive_mutex;
    return *m;
}
std::vector<H *> &handles() {
    static auto *v = new std::vector<H *>;
    return *v;
}

bool listed(const H *h) {
    for (H *x : handles())
        if (x == h) return true;
    return false;
}

constexpr uint32_t kMaxAgent = 4;

}  // namespace

namespace lwm2m_api {

H *open_handle(OVRA_LWM2M_HANDLE handle) {
    if (handle == nullptr) return nullptr;
    std::lock_guard g(list_lock());
    return listed(handle) ? handle : nullptr;
}

bool running(uint32_t agent) {
    return zavel_lwm2m_init_is_agent_running(int32_t(agent)) == 0;
}

void *request(H *h, size_t size, size_t extra) {
    void *r = ovra_os_calloc(size + extra);
    if (r == nullptr) {
        ZAVEL_LOG(TL_ERROR, "not enough memory in heap for data management");
        return nullptr;
    }
    void *handle = h;
    memcpy(r, &handle, sizeof handle);
    return r;
}

int post(uint32_t agent, uint32_t id, void *req) {
    if (zavel_lwm2m_primitive_send(int(agent), id, req) != 0) {
        ZAVEL_LOG(TL_ERROR, "Failed sending primitive %u to agent %u", unsigned(id), unsigned(agent));
        ovra_os_free(req);
        return 0;
    }
    return 1;
}

}  // namespace lwm2m_api

using namespace lwm2m_api;

namespace {

// The common order of a request: agent running (when asked), queue ready,
// then the record built by fill (which may refuse with 0) and posted.
template <class Req, class Fill>
int send_req(H *h, uint32_t agent, uint32_t id, bool needs_running, int not_ready, Fill fill,
             size_t extra = 0) {
    if (needs_running && !running(agent)) {
        ZAVEL_LOG(TL_ERROR, "Agent Id %d is not valid", int(agent));
        return -2;
    }
    if (!zavel_lwm2m_primitive_is_ready(int(agent))) {
        ZAVEL_LOG(TL_ERROR, "Primitive not ready for Agent Id %d", int(agent));
        return not_ready;
    }
    auto *r = static_cast<Req *>(request(h, sizeof(Req), extra));
    if (r == nullptr) return 0;
    fill(*r);
    return post(agent, id, r);
}

template <class Req>
int send_plain(H *h, uint32_t agent, uint32_t id, bool needs_running, int not_ready = 0) {
    return send_req<Req>(h, agent, id, needs_running, not_ready, [](Req &) {});
}

}  // namespace

extern "C" {

int ovra_lwm2m_init(OVRA_LWM2M_HANDLE *handle, OVRA_LWM2M_IND_CB callback, void *user_data) {
    if (handle == nullptr || callback == nullptr) return -1;
    auto *h = static_cast<H *>(ovra_os_calloc(sizeof(H)));
    if (h == nullptr) {
        ZAVEL_LOG(TL_ERROR, "%s@%d: not enough memory in heap for data management", __func__, __LINE__);
        return 0;
    }
    h->callback = callback;
    h->user_data = user_data;
    h->self = h;
    std::lock_guard g(list_lock());
    handles().push_back(h);
    *handle = h;
    return 1;
}

int ovra_lwm2m_deinit(OVRA_LWM2M_HANDLE handle) {
    if (handle == nullptr) return -1;
    {
        std::lock_guard g(list_lock());
        auto &v = handles();
        size_t i = 0;
        while (i < v.size() && v[i] != handle) i++;
        if (i == v.size()) return 0;
        v.erase(v.begin() + long(i));
    }
    for (char *t : handle->odis) ovra_os_free(t);
    ovra_os_free(handle);
    return 1;
}

int ovra_lwm2m_agent_config(OVRA_LWM2M_HANDLE handle, uint32_t agent) {
    H *h = open_handle(handle);
    if (h == nullptr || agent > kMaxAgent) {
        ZAVEL_LOG(TL_ERROR, "Agent config failed. RES %d", -1);
        return -1;
    }
    h->agent = agent;
    return 1;
}

void ovra_lwm2m_notify_event(void *handle, int event, const void *payload, size_t size) {
    std::lock_guard g(list_lock());
    auto deliver = [&](H *h) {
        if (h->callback != nullptr)
            h->callback(h, uint32_t(event), uint16_t(size), const_cast<void *>(payload), h->user_data);
    };
    if (handle != nullptr) {
        if (listed(static_cast<H *>(handle))) deliver(static_cast<H *>(handle));
        return;
    }
    // A callback may close handles: walk a copy and skip the closed ones.
    std::vector<H *> all = handles();
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (listed(*it)) deliver(*it);
}

int ovra_lwm2m_enable(OVRA_LWM2M_HANDLE handle, const OVRA_LWM2M_ENABLE_T *e) {
    H *h = open_handle(handle);
    if (h == nullptr || e == nullptr || e->query > 1) return -1;
    return send_req<zavel_lwm2m_enable_req>(h, h->control_agent, e->query ? kEnableRead : kEnable, false, 0,
                                            [&](zavel_lwm2m_enable_req &r) {
                                                r.ack_mode = e->ack_mode;
                                                r.cid = e->cid;
                                                r.timeout_a = e->timeout_a;
                                                r.timeout_b = e->timeout_b;
                                            });
}

int ovra_lwm2m_disable(OVRA_LWM2M_HANDLE handle) {
    H *h = open_handle(handle);
    if (h == nullptr) return -1;
    return send_req<zavel_lwm2m_disable_req>(h, h->control_agent, kDisable, false, 0,
                                             [&](zavel_lwm2m_disable_req &r) { r.agent = h->control_agent; });
}

int ovra_lwm2m_ack(OVRA_LWM2M_HANDLE handle, const uint8_t *value) {
    H *h = open_handle(handle);
    if (h == nullptr || value == nullptr) return -1;
    if (*value != 1) {
        ZAVEL_LOG(TL_ERROR, "%s@%d: received ack with invalid value (%d)", __func__, __LINE__, *value);
        return -1;
    }
    return send_req<zavel_lwm2m_ack_req>(h, h->control_agent, kAck, false, 0,
                                         [&](zavel_lwm2m_ack_req &r) { r.value = *value; });
}

int ovra_lwm2m_get_stat(OVRA_LWM2M_HANDLE handle) {
    H *h = open_handle(handle);
    if (h == nullptr) return -1;
    int r = send_plain<zavel_lwm2m_get_stat_req>(h, h->control_agent, kGetStat, false);
    if (r != 1) ZAVEL_LOG(TL_ERROR, "Get Stat failed. ERR %d", r);
    return r;
}

int ovra_lwm2m_nfyack_status(OVRA_LWM2M_HANDLE handle, uint8_t action, uint8_t enable) {
    H *h = open_handle(handle);
    if (h == nullptr) return -1;
    return send_req<nfyack_status_req>(h, h->agent, kNfyackStatus, true, -2, [&](nfyack_status_req &r) {
        r.agent = h->agent;
        r.action = action;
        r.enable = enable;
    });
}

int ovra_lwm2m_nfyack_uri(OVRA_LWM2M_HANDLE handle, uint8_t action, const OVRA_LWM2M_URI *uri) {
    H *h = open_handle(handle);
    if (h == nullptr || uri == nullptr || uri->kind != 3) return -1;
    return send_req<nfyack_uri_req>(h, h->agent, kNfyackUri, true, -2, [&](nfyack_uri_req &r) {
        r.agent = h->agent;
        r.action = action;
        r.object = uri->object;
        r.instance = uri->instance;
        r.resource = uri->resource;
    });
}

int ovra_lwm2m_nfyack_list(OVRA_LWM2M_HANDLE handle, OVRA_LWM2M_URI *list, uint8_t capacity) {
    H *h = open_handle(handle);
    if (h == nullptr || list == nullptr || capacity == 0) return -1;
    int res = send_req<nfyack_list_req>(h, h->agent, kNfyackList, true, -2, [&](nfyack_list_req &r) {
        r.agent = h->agent;
        r.list = list;
        r.capacity = capacity;
    });
    if (res != 1) ZAVEL_LOG(TL_ERROR, "NFY ack list failed. RES %d", res);
    return res;
}

int ovra_lwm2m_fota_cfg(OVRA_LWM2M_HANDLE handle, const OVRA_LWM2M_FOTA_CFG_T *cfg) {
    H *h = open_handle(handle);
    if (h == nullptr || cfg == nullptr || cfg->mode >= 5 || cfg->timeout_action >= 2) return -1;
    return send_req<fota_cfg_req>(h, h->agent, kFotaCfg, true, 0, [&](fota_cfg_req &r) {
        r.mode = cfg->mode;
        r.timeout_action = cfg->timeout_action;
    });
}

namespace {
int out_count(OVRA_LWM2M_HANDLE handle, uint32_t id, void *out, uint16_t count) {
    H *h = open_handle(handle);
    if (h == nullptr || out == nullptr || count == 0 || count > 3) return -1;
    return send_req<out_count_req>(h, 0, id, true, 0, [&](out_count_req &r) {
        r.out = out;
        r.count = count;
    });
}
}  // namespace

int ovra_lwm2m_fota_cfg_read(OVRA_LWM2M_HANDLE handle, void *out, uint16_t count) {
    return out_count(handle, kFotaCfgRead, out, count);
}

int ovra_lwm2m_cipher_cfg_read(OVRA_LWM2M_HANDLE handle, void *out, uint16_t count) {
    return out_count(handle, kCipherCfgRead, out, count);
}

int ovra_lwm2m_fota_ack(OVRA_LWM2M_HANDLE handle, const uint8_t *value) {
    H *h = open_handle(handle);
    if (h == nullptr || value == nullptr || *value != 1) return -1;
    return send_req<value_req>(h, h->agent, kFotaAck, true, 0, [&](value_req &r) { r.value = *value; });
}

int ovra_lwm2m_fota_status(OVRA_LWM2M_HANDLE handle, void *status) {
    H *h = open_handle(handle);
    if (h == nullptr || status == nullptr) return -1;
    int res =
        send_req<pointer_req>(h, h->agent, kFotaStatus, true, 0, [&](pointer_req &r) { r.pointer = status; });
    if (res != 1) ZAVEL_LOG(TL_ERROR, "Failed. RES %d", res);
    return res;
}

int ovra_lwm2m_injkeys(OVRA_LWM2M_HANDLE handle, uint8_t action, const OVRA_LWM2M_KEYS_T *keys) {
    H *h = open_handle(handle);
    if (h == nullptr || keys == nullptr || action > OVRA_LWM2M_KEY_DELETE_ALL) return -1;
    if (action == OVRA_LWM2M_KEY_CREATE &&
        (strnlen(keys->endpoint, OVRA_LWM2M_KEY_FIELD) >= OVRA_LWM2M_KEY_FIELD ||
         strnlen(keys->identity, OVRA_LWM2M_KEY_FIELD) >= OVRA_LWM2M_KEY_FIELD ||
         strnlen(keys->key, OVRA_LWM2M_KEY_FIELD) >= OVRA_LWM2M_KEY_FIELD))
        return -1;
    return send_req<injkeys_req>(h, h->agent, kInjkeys, true, -2, [&](injkeys_req &r) {
        r.agent = h->agent;
        r.action = action;
        r.keys = keys;
    });
}

int ovra_lwm2m_odis_set(OVRA_LWM2M_HANDLE handle, uint8_t instance) {
    H *h = open_handle(handle);
    if (h == nullptr || instance > 1) return -1;
    h->odis_instance = instance;
    // The texts travel in the request's block: a reset of the handle while
    // the agent still works on them frees nothing the agent reads.
    return send_req<odis_req>(
        h, 2, kOdis, true, 0,
        [&](odis_req &r) {
            char *copies = reinterpret_cast<char *>(&r + 1);
            for (int i = 0; i < OVRA_LWM2M_ODIS_SLOTS; ++i) {
                if (h->odis[i] == nullptr) continue;
                r.texts[i] = copies + i * OVRA_LWM2M_ODIS_TEXT;
                memcpy(r.texts[i], h->odis[i], OVRA_LWM2M_ODIS_TEXT);
            }
            r.instance = instance;
        },
        size_t(OVRA_LWM2M_ODIS_SLOTS) * OVRA_LWM2M_ODIS_TEXT);
}

int ovra_lwm2m_odis_config(OVRA_LWM2M_HANDLE handle, uint32_t index, const char *text) {
    H *h = open_handle(handle);
    if (h == nullptr || text == nullptr || index >= 5 || strnlen(text, 65) >= 65) return -1;
    if (index >= OVRA_LWM2M_ODIS_SLOTS) {
        ZAVEL_LOG(TL_ERROR, "invalid odis index: %d", int(index));
        return 0;
    }
    if (h->odis[index] != nullptr) {
        ZAVEL_LOG(TL_ERROR, "Odis config unsuccessful");
        return 0;
    }
    auto *slot = static_cast<char *>(ovra_os_calloc(OVRA_LWM2M_ODIS_TEXT));
    if (slot == nullptr) {
        ZAVEL_LOG(TL_ERROR, "HEAP ERR");
        return 0;
    }
    memcpy(slot, text, strlen(text));
    h->odis[index] = slot;
    return 1;
}

int ovra_lwm2m_odis_reset(OVRA_LWM2M_HANDLE handle) {
    H *h = open_handle(handle);
    if (h == nullptr) {
        ZAVEL_LOG(TL_ERROR, "Invalid parameters");
        return -1;
    }
    for (char *&t : h->odis) {
        ovra_os_free(t);
        t = nullptr;
    }
    h->odis_instance = 0;
    return 1;
}

int ovra_lwm2m_odis_manage(OVRA_LWM2M_HANDLE handle) {
    int r = ovra_lwm2m_odis_set(handle, 0);
    if (r == 1) return 1;
    ZAVEL_LOG(TL_ERROR, "Failed managing Odis params. RES %d", r);
    return -1;
}

int ovra_lwm2m_get_list_entries(OVRA_LWM2M_HANDLE handle) {
    H *h = open_handle(handle);
    if (h == nullptr) return -1;
    return send_plain<handle_req>(h, h->agent, kGetListNum, true);
}

int ovra_lwm2m_list(OVRA_LWM2M_HANDLE handle, void *list, uint16_t size) {
    H *h = open_handle(handle);
    if (h == nullptr || list == nullptr || size == 0) return -1;
    return send_req<list_req>(h, h->agent, kList, true, 0, [&](list_req &r) {
        r.list = list;
        r.size = size;
    });
}

int ovra_lwm2m_cipher_cfg(OVRA_LWM2M_HANDLE handle, const int32_t *value) {
    H *h = open_handle(handle);
    if (h == nullptr || value == nullptr || *value >= 2) return -1;
    return send_req<value_req>(h, h->agent, kCipherCfg, true, 0, [&](value_req &r) { r.value = *value; });
}

int ovra_lwm2m_get_reg_entries(OVRA_LWM2M_HANDLE handle) {
    H *h = open_handle(handle);
    if (h == nullptr) return -1;
    int r = send_plain<handle_req>(h, h->agent, kGetReg, true, -2);
    if (r != 1) ZAVEL_LOG(TL_ERROR, "Get reg entries failed. ERR %d", r);
    return r;
}

}  // extern "C"
