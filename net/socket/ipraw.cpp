// Raw IP handles: one raw socket each, bound to a context's address, and the
// polling task "IPRawTask" that reports waiting packets.
#include <string.h>

#include <mutex>

#include "ovra/ovra_ipraw.h"
#include "ovra/ovra_list.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_pdp.h"
#include "ovra/ovra_trace.h"
#include "platform/net/net.h"
#include "runtime/os/os_named.h"

struct ovra_ipraw_handle_s {
    ovra_ipraw_cb callback;
    void *user_data;
    uint8_t ip_version;
    int32_t socket;
    uint16_t timeout_ms;
    uint8_t cid;
};

namespace {

int _cmp(const void *key, const void *item) {
    return key && item && key == item ? 0 : -1;
}
void _release(void *item) {
    ovra_os_free(item);
}
OVRA_LIST_CALLBACKS _cbs = {_cmp, _release};

std::mutex _mtx;  // _list and _task handles (the list guards its own items)
OVRA_LIST_HANDLE _list = nullptr;
ovra_os_task _task = nullptr;

void _poll_task(void *) {
    for (;;) {
        ovra_os_taskSleep(ovra_os_ms2ticks(1000));
        OVRA_LIST_HANDLE l;
        {
            std::lock_guard lk(_mtx);
            l = _list;
        }
        if (!l || ovra_list_lock(l) != 0) continue;
        for (int i = 0, n = ovra_list_item_count(l); i < n; ++i) {
            auto *h = static_cast<OVRA_IPRAW_HANDLE>(ovra_GetItemFromList(l, i));
            if (!h || h->socket < 0) continue;
            net_fd_set rd;
            net_fd_zero(&rd);
            net_fd_set_add(h->socket, &rd);
            if (net_select(&rd, nullptr, nullptr, 1) <= 0 || !net_fd_isset(h->socket, &rd)) continue;
            int32_t waiting = 0;
            int len = 4;
            if (net_getsockopt(h->socket, NET_SOL_SOCKET, NET_SO_RXDATA, &waiting, &len) == 0 &&
                waiting > 0 && h->callback)
                h->callback(h, OVRA_IPRAW_EV_DATA, uint16_t(waiting), h->user_data);
        }
        ovra_list_unlock(l);
    }
}

int _ovra_ipraw_task_create() {
    ovra_os_result rc = os_task_create(&_task,
                                       {{OVRA_OS_TASK_ATTR_STACK_SIZE, 16384},
                                        {OVRA_OS_ATTR_NAME, "IPRawTask"},
                                        {OVRA_OS_TASK_ATTR_PRIORITY, 229},
                                        {OVRA_OS_TASK_ATTR_PREEMPTION, 229},
                                        {OVRA_OS_TASK_ATTR_AUTO_START, 1},
                                        {OVRA_OS_ATTR_LABEL, "myIPRawTask"}},
                                       _poll_task, nullptr);
    if (rc != OVRA_OS_SUCCESS) {
        OVRA_TRACE(TC_GENERIC, TL_ERROR, "IPRAW : Thread creation failed; error %d", int(rc));
        return 0;
    }
    return 1;
}

bool _known(OVRA_IPRAW_HANDLE h) {
    std::lock_guard lk(_mtx);
    return h && _list && ovra_FindItemInList(_list, h) >= 0;
}

}  // namespace

extern "C" {

int ovra_ipraw_init(OVRA_IPRAW_HANDLE *handle, ovra_ipraw_cb callback, void *user_data) {
    if (!handle) return 0;
    auto *h = static_cast<OVRA_IPRAW_HANDLE>(ovra_os_calloc(sizeof(ovra_ipraw_handle_s)));
    *handle = h;
    if (!h) return 0;
    h->callback = callback;
    h->user_data = user_data;
    h->socket = -1;
    std::lock_guard lk(_mtx);
    int rc = 1;
    if (!_list && ovra_CreateHandleList(&_list, OVRA_LIST_OWNS_ITEMS, &_cbs) != 1) rc = 0;
    if (rc && ovra_FindItemInList(_list, h) < 0 && ovra_AddItemIntoList(_list, h) < 0) rc = 0;
    if (!rc) {
        ovra_os_free(h);
        *handle = nullptr;
        return 0;
    }
    if (!_task) rc = _ovra_ipraw_task_create();
    return rc;
}

int ovra_ipraw_deinit(OVRA_IPRAW_HANDLE handle) {
    if (!handle) return 0;
    std::lock_guard lk(_mtx);
    if (!_list || ovra_list_lock(_list) != 0) return 0;
    int idx = ovra_FindItemInList(_list, handle);
    if (idx < 0) {
        ovra_list_unlock(_list);
        return 0;
    }
    ovra_PullItemFromList(_list, idx);
    ovra_list_unlock(_list);
    if (handle->socket >= 0) net_close(handle->socket);
    handle->socket = -1;
    ovra_os_free(handle);
    if (ovra_list_item_count(_list) == 0) ovra_list_remove_locked(&_list);
    return 1;
}

int ovra_ipraw_param_set(OVRA_IPRAW_HANDLE handle, uint8_t ip_version, uint16_t timeout_ms, uint8_t cid) {
    if (!_known(handle) || cid == 0 || ip_version > 1 || handle->socket >= 0) return -1;
    handle->ip_version = ip_version;
    handle->timeout_ms = timeout_ms;
    handle->cid = cid;
    int fam = ip_version == 1 ? NET_AF_INET6 : NET_AF_INET;
    handle->socket = net_socket(fam, NET_SOCK_RAW, 0);
    if (handle->socket < 0) return 0;
    uint8_t sa[28] = {};
    int salen;
    if (ip_version == 1) {
        net_sockaddr_in6 a{};
        a.family = NET_AF_INET6;
        if (ovra_pdp_get_my_ip(nullptr, cid, 1, a.addr) != 1) return 0;
        memcpy(sa, &a, sizeof a);
        salen = 28;
    } else {
        net_sockaddr_in a{};
        a.family = NET_AF_INET;
        if (ovra_pdp_get_my_ip(nullptr, cid, 0, a.addr) != 1) return 0;
        memcpy(sa, &a, sizeof a);
        salen = 16;
    }
    if (net_bind(handle->socket, sa, salen) != 0) return 0;
    int32_t t = timeout_ms;
    return net_setsockopt(handle->socket, NET_SOL_SOCKET, NET_SO_RCVTIMEO, &t, 4) == 0 ? 1 : 0;
}

int ovra_ipraw_param_get(OVRA_IPRAW_HANDLE handle, uint8_t *ip_version, uint16_t *timeout_ms, uint8_t *cid) {
    if (!_known(handle) || handle->socket < 0) return -1;
    if (ip_version) *ip_version = handle->ip_version;
    if (timeout_ms) *timeout_ms = handle->timeout_ms;
    if (cid) *cid = handle->cid;
    return 1;
}

int ovra_ipraw_write(OVRA_IPRAW_HANDLE handle, const void *packet, uint32_t length) {
    if (!_known(handle)) return -1;
    return net_send(handle->socket, packet, int(length), 0);
}

int ovra_ipraw_read(OVRA_IPRAW_HANDLE handle, void *buffer, uint32_t length) {
    if (!_known(handle)) return -1;
    return net_recv(handle->socket, buffer, int(length), 0);
}

}  // extern "C"
