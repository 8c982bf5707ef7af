// Request family 32: the NTP client for customer applications.
//
//  sub  operation                   parameters (params[0] the handle's id)
//   0   ovra_ntp_init               (callback, user context) -> out[0] id
//   1   ovra_ntp_deinit             ()
//   2   ovra_ntp_set_cid            (cid)
//   3   ovra_ntp_setopt             (option, value pointer)
//   4   ovra_ntp_queryServerTime    ()
//   5   ovra_ntp_get_version        (buffer, size)
//
// An application's context gets _relay as its callback with a token as user
// data; the answer is posted on the client's support task as an
// ovra_ntp_rm_msg. Tokens are never reused, so an answer that outlives its
// context finds nothing.
#include <mutex>
#include <unordered_map>

#include "clients/ntp/ovra_ntp.h"
#include "ovra/ovra_trace.h"

namespace {

struct _app {
    ovra_rm_client *client;
    void *callback;
    void *user_context;
    OVRA_NTP_HANDLE handle;
};

std::mutex _mtx;
std::unordered_map<uintptr_t, _app> *_apps;  // by token
uintptr_t _next_token = 1;

std::unordered_map<uintptr_t, _app> &_map() {
    if (!_apps) _apps = new std::unordered_map<uintptr_t, _app>();
    return *_apps;
}

bool _find(uintptr_t token, _app *out) {
    std::lock_guard g(_mtx);
    auto it = _map().find(token);
    if (it == _map().end()) return false;
    *out = it->second;
    return true;
}

void _forget_handle(OVRA_NTP_HANDLE h) {
    std::lock_guard g(_mtx);
    for (auto it = _map().begin(); it != _map().end(); ++it)
        if (it->second.handle == h) {
            _map().erase(it);
            return;
        }
}

template <class T>
T _arg(const ovra_rm_request *r, unsigned i) {
    uintptr_t v = i < OVRA_RM_MAX_PARAMS && i < r->param_count ? r->params[i] : 0;
    if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<T>(v);
    else
        return static_cast<T>(v);
}

// On the client's support task. The stamp travels in the data word itself
// (seconds high, microseconds low), so nothing is left to free when the
// request is dropped.
void _deliver(void *handle, uint32_t event, uint16_t, void *data, void *user_data) {
    _app a{};
    if (!_find(reinterpret_cast<uintptr_t>(user_data), &a) || a.handle != handle) return;
    ovra_ntp_rm_msg m{};
    m.size = sizeof m;
    m.result = int32_t(event);
    uint64_t stamp = reinterpret_cast<uintptr_t>(data);
    m.seconds = uint32_t(stamp >> 32);
    m.microseconds = uint32_t(stamp);
    m.app_id = ovra_rm_get_handle_id(handle, OVRA_RM_FAM_NTP);
    m.callback = a.callback;
    m.user_context = a.user_context;
    if (!m.app_id) return;
    ovra_rm_post_msg(OVRA_RM_FAM_NTP, 0, &m, sizeof m, 0, 0, a.client);
}

// On the NTP worker: only queues.
void _relay(OVRA_NTP_HANDLE handle, int32_t result, uint32_t size, void *data, void *user_data) {
    uint64_t stamp = 0;
    if (result == OVRA_NTP_OK && size == 8 && data) {
        auto *v = static_cast<const uint32_t *>(data);
        stamp = uint64_t(v[0]) << 32 | v[1];
    }
    ovra_rm_queued_request q{};
    q.handle = handle;
    q.event = uint32_t(result);
    q.data = reinterpret_cast<void *>(uintptr_t(stamp));
    q.user_data = user_data;
    q.step = _deliver;
    ovra_rm_queue_request(&q);
}

uint32_t _init(ovra_rm_request *r, ovra_rm_response *resp) {
    uintptr_t token;
    {
        std::lock_guard g(_mtx);
        token = _next_token++;
        _map()[token] = _app{r->client, _arg<void *>(r, 0), _arg<void *>(r, 1), nullptr};
    }
    OVRA_NTP_HANDLE h = nullptr;
    resp->result = ovra_ntp_init(&h, _relay, reinterpret_cast<void *>(token));
    uintptr_t id = 0;
    if (resp->result == 1 && !ovra_rm_client_add_handle(r->client, OVRA_RM_FAM_NTP, h, &id)) {
        OVRA_TRACE(TC_GENERIC, TL_ERROR, "%s: handle not recorded for the client", __func__);
        ovra_ntp_deinit(h);
        resp->result = 0;
    }
    std::lock_guard g(_mtx);
    if (resp->result != 1) {
        _map().erase(token);
        return OVRA_RM_OK;
    }
    _map()[token].handle = h;
    resp->out[0] = id;
    return OVRA_RM_OK;
}

}  // namespace

uint32_t ovra_ntp_dispatcher_req_priv(ovra_rm_request *r, ovra_rm_response *resp) {
    if (!r || !resp) return OVRA_RM_INVALID;
    if (r->sub_id >= OVRA_NTP_SUB_COUNT) return OVRA_RM_UNKNOWN;
    if (r->sub_id == OVRA_NTP_SUB_INIT) return _init(r, resp);
    auto h = static_cast<OVRA_NTP_HANDLE>(
        ovra_rm_client_find_handle(r->client, OVRA_RM_FAM_NTP, _arg<uintptr_t>(r, 0)));
    if (!h) return OVRA_RM_INVALID;
    switch (r->sub_id) {
        case OVRA_NTP_SUB_DEINIT:
            resp->result = ovra_ntp_deinit(h);
            if (resp->result == 1) {
                _forget_handle(h);
                ovra_rm_client_remove_handle(r->client, OVRA_RM_FAM_NTP, h);
            }
            break;
        case OVRA_NTP_SUB_SET_CID:
            resp->result = ovra_ntp_set_cid(h, _arg<uint8_t>(r, 1));
            break;
        case OVRA_NTP_SUB_SETOPT:
            resp->result = ovra_ntp_setopt(h, _arg<int>(r, 1), _arg<const void *>(r, 2));
            break;
        case OVRA_NTP_SUB_QUERY:
            resp->result = ovra_ntp_queryServerTime(h);
            break;
        case OVRA_NTP_SUB_VERSION:
            resp->result = ovra_ntp_get_version(h, _arg<char *>(r, 1), _arg<uint32_t>(r, 2));
            break;
        default:
            return OVRA_RM_UNKNOWN;
    }
    return OVRA_RM_OK;
}

uint32_t ovra_ntp_rm_release(void *handle, void *) {
    if (!handle) return OVRA_RM_INVALID;
    auto h = static_cast<OVRA_NTP_HANDLE>(handle);
    if (ovra_ntp_deinit(h) != 1) return OVRA_RM_FAILED;
    _forget_handle(h);
    return OVRA_RM_OK;
}
