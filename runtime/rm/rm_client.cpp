// Client handles, their family slots and support tasks, the id list, queued
// application events and the resource manager's release of a client.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "ovra/ovra_os.h"
#include "ovra/ovra_rm.h"
#include "runtime/os/os_named.h"
#include "runtime/rm/rm_dispatchers.h"
#include "ovra/ovra_trace.h"
#include "runtime/rm/rm_internal.h"

namespace {

constexpr uint32_t _supp_stack = 4096;
constexpr uint32_t _supp_prio = 180;
constexpr uint32_t _supp_queue_msgs = 100;
constexpr uint32_t _delete_stack = 2048;

// Per-client state beside the client handle (kept in slot 0's spare word).
struct _rm_ctx {
    ovra_rm_client *client;
    int index;
    ovra_os_task task;
    ovra_os_q queue;
    OVRA_LIST_HANDLE pending;  // queued items not run yet (owned)
};

// A queued item: the request and its place in the pending list.
struct _rm_item {
    ovra_rm_queued_request req;
};

std::recursive_mutex _lock;
OVRA_LIST_HANDLE _clients;
OVRA_LIST_HANDLE _ids;
OVRA_LIST_CALLBACKS _client_cbs{nullptr, nullptr};  // match by address, not owned
OVRA_LIST_CALLBACKS _pair_cbs{ovra_rm_cmp_pair, ovra_rm_item_free};
OVRA_LIST_CALLBACKS _pending_cbs{nullptr, ovra_rm_item_free};
std::unordered_map<void *, std::pair<ovra_rm_client *, uint32_t>> *_owners;  // firmware handle → holder
std::atomic<uintptr_t> _next_app_id{0x1000};
std::atomic<int> _next_index{1};
ovra_rm_client_release_cb _release_cb = ovra_rm_client_release;
ovra_os_task _delete_task;
ovra_os_q _delete_queue;

using _guard = std::lock_guard<std::recursive_mutex>;

std::unordered_map<void *, std::pair<ovra_rm_client *, uint32_t>> &_owner_map() {
    if (!_owners) _owners = new std::unordered_map<void *, std::pair<ovra_rm_client *, uint32_t>>();
    return *_owners;
}

_rm_ctx *_ctx(ovra_rm_client *c) {
    return reinterpret_cast<_rm_ctx *>(c->slot[0].reserved);
}

bool _valid_locked(const ovra_rm_client *c) {
    if (!c || c == OVRA_RM_NO_CLIENT) return false;
    return ovra_FindItemInList(_clients, c) >= 0 && c->header == OVRA_RM_CLIENT_MAGIC;
}

ovra_os_q _queue_create(const char *name, uint32_t words, uint32_t count) {
    ovra_os_q q = nullptr;
    os_q_create(&q, {{OVRA_OS_ATTR_NAME, name},
                     {OVRA_OS_Q_ATTR_MSG_WORDS, words},
                     {OVRA_OS_Q_ATTR_SIZE, words * 4 * count}});
    return q;
}

ovra_os_task _task_create(const char *name, uint32_t stack, uint32_t prio, ovra_os_task_entry entry,
                          void *arg) {
    ovra_os_task t = nullptr;
    os_task_create(&t,
                   {{OVRA_OS_ATTR_NAME, name},
                    {OVRA_OS_TASK_ATTR_STACK_SIZE, stack},
                    {OVRA_OS_TASK_ATTR_PRIORITY, prio},
                    {OVRA_OS_TASK_ATTR_PREEMPTION, prio},
                    {OVRA_OS_TASK_ATTR_AUTO_START, 1}},
                   entry, arg);
    return t;
}

// "Tsupp%d": runs the client's queued events until it receives NULL.
void _supp_task(void *arg) {
    auto *ctx = static_cast<_rm_ctx *>(arg);
    for (;;) {
        _rm_item *item = nullptr;
        if (ovra_os_q_rx(ctx->queue, &item, OVRA_OS_WAIT_FOREVER) != OVRA_OS_SUCCESS) break;
        if (!item) break;
        ovra_rm_queued_request r;
        {
            _guard g(_lock);
            int idx = ovra_FindItemInList(ctx->pending, item);
            if (idx < 0) continue;  // dropped by a release
            r = item->req;
            ovra_DeleteItemFromList(ctx->pending, idx);
        }
        r.step(r.handle, r.event, r.size, r.data, r.user_data);
    }
}

// Waits for the support task to end, then deletes it, its queue and the client.
void _ctx_destroy(_rm_ctx *ctx) {
    if (ctx->task) {
        int state = 0;
        for (int i = 0; i < 200; i++) {
            if (ovra_os_taskGetItem(ctx->task, 10, &state, sizeof state) != OVRA_OS_SUCCESS) break;
            if (state == 1 || state == 2) break;
            ovra_os_taskSleep(1);
        }
        if (state != 1 && state != 2) ovra_os_taskTerminate(ctx->task);
        ovra_os_taskDelete(ctx->task);
    }
    if (ctx->queue) ovra_os_q_deinit(ctx->queue);
    ovra_list_destroy(&ctx->pending);
    ovra_os_free(ctx->client);
    ovra_os_free(ctx);
}

// "rmSuppDelete": deletes support tasks that cannot delete themselves.
void _delete_task_main(void *) {
    for (;;) {
        _rm_ctx *ctx = nullptr;
        if (ovra_os_q_rx(_delete_queue, &ctx, OVRA_OS_WAIT_FOREVER) != OVRA_OS_SUCCESS) {
            ovra_os_taskSleep(ovra_os_ms2ticks(1000));
            continue;
        }
        if (ctx) _ctx_destroy(ctx);
    }
}

}  // namespace

// ---- list callbacks ----

int ovra_rm_cmp_pair(const void *a, const void *b) {
    if (!a || !b) return -1;
    auto *x = static_cast<const uintptr_t *>(a), *y = static_cast<const uintptr_t *>(b);
    return x[0] == y[0] && x[1] == y[1] ? 0 : -1;
}
int ovra_rm_cmp_first(const void *a, const void *b) {
    if (!a || !b) return -1;
    return static_cast<const uintptr_t *>(a)[0] == static_cast<const uintptr_t *>(b)[0] ? 0 : -1;
}
int ovra_rm_cmp_second(const void *a, const void *b) {
    if (!a || !b) return -1;
    return static_cast<const uintptr_t *>(a)[1] == static_cast<const uintptr_t *>(b)[1] ? 0 : -1;
}
int ovra_rm_cmp_id16(const void *a, const void *b) {
    if (!a || !b) return -1;
    return *static_cast<const uint16_t *>(a) == *static_cast<const uint16_t *>(b) ? 0 : -1;
}
void ovra_rm_item_free(void *item) {
    ovra_os_free(item);
}

int ovra_rm_add_item(OVRA_LIST_HANDLE *list, void *item) {
    if (!list) return 0;
    if (!*list && !ovra_CreateHandleList(list, 9, &_pending_cbs)) return 0;  // owns the items
    return ovra_AddItemIntoList(*list, item) >= 0 ? 1 : 0;
}

int ovra_rm_lock(void) {
    _lock.lock();
    return 0;
}
int ovra_rm_unlock(void) {
    _lock.unlock();
    return 0;
}

// ---- client handles ----

ovra_rm_client *ovra_rm_handle_alloc(void) {
    auto *c = static_cast<ovra_rm_client *>(ovra_os_calloc(sizeof(ovra_rm_client)));
    return c ? c : OVRA_RM_NO_CLIENT;
}

int ovra_rm_client_list_add(ovra_rm_client *client) {
    if (!client || client == OVRA_RM_NO_CLIENT) return 0;
    _guard g(_lock);
    if (!_clients && !ovra_CreateHandleList(&_clients, 8, &_client_cbs)) return 0;
    return ovra_AddItemIntoList(_clients, client) >= 0 ? 1 : 0;
}

int ovra_rm_client_valid(const ovra_rm_client *client) {
    _guard g(_lock);
    return _valid_locked(client) ? 1 : 0;
}

int ovra_rm_client_count(void) {
    _guard g(_lock);
    return _clients ? ovra_list_item_count(_clients) : 0;
}

ovra_rm_client *ovra_rm_register_client(ovra_rm_client *current, uintptr_t reply_word) {
    if ((current && current != OVRA_RM_NO_CLIENT) || reply_word != 3) return OVRA_RM_NO_CLIENT;
    ovra_rm_supp_init();
    ovra_rm_client *c = ovra_rm_handle_alloc();
    if (c == OVRA_RM_NO_CLIENT) return c;
    auto *ctx = static_cast<_rm_ctx *>(ovra_os_calloc(sizeof(_rm_ctx)));
    if (!ctx) {
        ovra_os_free(c);
        return OVRA_RM_NO_CLIENT;
    }
    ctx->client = c;
    ctx->index = _next_index++;
    char name[16];
    snprintf(name, sizeof name, "Qsupp%d", ctx->index);
    ctx->queue = _queue_create(name, sizeof(void *) / 4, _supp_queue_msgs);
    snprintf(name, sizeof name, "Tsupp%d", ctx->index);
    if (ctx->queue) ctx->task = _task_create(name, _supp_stack, _supp_prio, _supp_task, ctx);
    if (!ctx->task) {
        OVRA_TRACE(TC_M2M_USER, TL_ERROR, "%s: support task %d not created", __func__, ctx->index);
        if (ctx->queue) ovra_os_q_deinit(ctx->queue);
        ovra_os_free(ctx);
        ovra_os_free(c);
        return OVRA_RM_NO_CLIENT;
    }
    c->slot[0].reserved = reinterpret_cast<uintptr_t>(ctx);
    c->header = OVRA_RM_CLIENT_MAGIC;
    if (!ovra_rm_client_list_add(c))
        OVRA_TRACE(TC_M2M_USER, TL_ERROR, "%s: client list add failed", __func__);
    return c;
}

ovra_os_task rm_client_support_task(ovra_rm_client *client) {
    _guard g(_lock);
    return _valid_locked(client) ? _ctx(client)->task : nullptr;
}

void *ovra_rm_get_reply_ctx(ovra_rm_client *client, uint32_t family) {
    if (family >= OVRA_RM_FAMILY_COUNT) return nullptr;
    _guard g(_lock);
    return _valid_locked(client) ? client->slot[family].reply_ctx : nullptr;
}

void *ovra_rm_send_to_client(ovra_rm_client *client, uint32_t family, uint32_t kind, void *, uint32_t) {
    if (family >= OVRA_RM_FAMILY_COUNT) return nullptr;
    for (int attempt = 0; attempt < 2; attempt++) {
        {
            _guard g(_lock);
            if (!_valid_locked(client)) return nullptr;
            if (client->slot[family].reply_ctx) return client->slot[family].reply_ctx;
            if (kind != OVRA_RM_REPLY_RESPONSE) return client->slot[0].reply_ctx;
        }
        if (attempt == 0) ovra_os_taskSleep(ovra_os_ms2ticks(500));
    }
    _guard g(_lock);
    return _valid_locked(client) ? client->slot[0].reply_ctx : nullptr;
}

int ovra_rm_client_add_handle(ovra_rm_client *client, uint32_t family, void *handle, uintptr_t *app_id) {
    if (family >= OVRA_RM_FAMILY_COUNT || !handle) return 0;
    _guard g(_lock);
    if (!_valid_locked(client)) return 0;
    auto *pair = static_cast<ovra_rm_handle_pair *>(ovra_os_malloc(sizeof(ovra_rm_handle_pair)));
    if (!pair) return 0;
    pair->app_id = _next_app_id++;
    pair->handle = handle;
    if (!ovra_AddHandleIntoList(&client->slot[family].handles, &_pair_cbs, pair)) {
        ovra_os_free(pair);
        return 0;
    }
    _owner_map()[handle] = {client, family};
    if (app_id) *app_id = pair->app_id;
    return 1;
}

void *ovra_rm_client_find_handle(ovra_rm_client *client, uint32_t family, uintptr_t app_id) {
    if (family >= OVRA_RM_FAMILY_COUNT || !app_id) return nullptr;
    _guard g(_lock);
    if (!_valid_locked(client)) return nullptr;
    OVRA_LIST_HANDLE l = client->slot[family].handles;
    int n = ovra_list_item_count(l);
    for (int i = 0; i < n; i++) {
        auto *p = static_cast<ovra_rm_handle_pair *>(ovra_GetItemFromList(l, i));
        if (p && p->app_id == app_id) return p->handle;
    }
    return nullptr;
}

int ovra_rm_client_remove_handle(ovra_rm_client *client, uint32_t family, void *handle) {
    if (family >= OVRA_RM_FAMILY_COUNT || !handle) return 0;
    _guard g(_lock);
    if (!_valid_locked(client)) return 0;
    OVRA_LIST_HANDLE l = client->slot[family].handles;
    int n = ovra_list_item_count(l);
    for (int i = 0; i < n; i++) {
        auto *p = static_cast<ovra_rm_handle_pair *>(ovra_GetItemFromList(l, i));
        if (p && p->handle == handle) {
            ovra_DeleteItemFromList(l, i);
            _owner_map().erase(handle);
            return 1;
        }
    }
    return 0;
}

uintptr_t ovra_rm_get_handle_id(void *handle, uint32_t family) {
    _guard g(_lock);
    auto it = _owner_map().find(handle);
    if (it == _owner_map().end() || it->second.second != family) return 0;
    OVRA_LIST_HANDLE l = it->second.first->slot[family].handles;
    int n = ovra_list_item_count(l);
    for (int i = 0; i < n; i++) {
        auto *p = static_cast<ovra_rm_handle_pair *>(ovra_GetItemFromList(l, i));
        if (p && p->handle == handle) return p->app_id;
    }
    return 0;
}

int ovra_rm_client_handle_count(ovra_rm_client *client, uint32_t family) {
    if (family >= OVRA_RM_FAMILY_COUNT) return 0;
    _guard g(_lock);
    return _valid_locked(client) ? ovra_list_item_count(client->slot[family].handles) : 0;
}

// ---- ids ----

namespace {
struct _id_item {
    uint16_t id;
    ovra_rm_client *client;
};
int _id_cmp(const void *a, const void *b) {
    auto *x = static_cast<const _id_item *>(a), *y = static_cast<const _id_item *>(b);
    return x && y && x->id == y->id && x->client == y->client ? 0 : -1;
}
OVRA_LIST_CALLBACKS _id_cbs{_id_cmp, ovra_rm_item_free};
}  // namespace

int ovra_rm_id_add(uint16_t id, ovra_rm_client *client) {
    _guard g(_lock);
    if (!_ids && !ovra_CreateHandleList(&_ids, 9, &_id_cbs)) return 0;
    auto *item = static_cast<_id_item *>(ovra_os_malloc(sizeof(_id_item)));
    if (!item) return 0;
    item->id = id;
    item->client = client;
    if (ovra_AddItemIntoList(_ids, item) < 0) {
        ovra_os_free(item);
        return 0;
    }
    return 1;
}

void ovra_rm_set_release_cb(ovra_rm_client_release_cb callback) {
    _guard g(_lock);
    _release_cb = callback;
}

int ovra_rm_id_release_list(uint16_t id) {
    int drained = 0;
    for (;;) {
        ovra_rm_client *c = nullptr;
        ovra_rm_client_release_cb cb;
        {
            _guard g(_lock);
            int n = ovra_list_item_count(_ids);
            for (int i = 0; i < n; i++) {
                auto *item = static_cast<_id_item *>(ovra_GetItemFromList(_ids, i));
                if (item && item->id == id) {
                    c = item->client;
                    ovra_DeleteItemFromList(_ids, i);
                    break;
                }
            }
            cb = _release_cb;
        }
        if (!c) break;
        drained++;
        if (cb) cb(c);
    }
    return drained;
}

// ---- the resource manager ----

void ovra_rm_client_release(ovra_rm_client *client) {
    _rm_ctx *ctx;
    {
        _guard g(_lock);
        if (!_valid_locked(client)) return;
        ctx = _ctx(client);
        ovra_DeleteItemFromList(_clients, ovra_FindItemInList(_clients, client));
        client->header = 0;
        for (auto it = _owner_map().begin(); it != _owner_map().end();)
            it = it->second.first == client ? _owner_map().erase(it) : std::next(it);
        // Events not delivered yet are dropped with the client.
        ovra_list_destroy(&ctx->pending);
        // Ids that still name the client.
        int n = ovra_list_item_count(_ids);
        for (int i = n - 1; i >= 0; i--) {
            auto *item = static_cast<_id_item *>(ovra_GetItemFromList(_ids, i));
            if (item && item->client == client) ovra_DeleteItemFromList(_ids, i);
        }
    }
    // Family by family; the lists are no longer reachable by anyone else.
    auto table = rm_family_table();
    for (uint32_t f = 1; f < OVRA_RM_FAMILY_COUNT; f++) {
        OVRA_LIST_HANDLE &l = client->slot[f].handles;
        int n = ovra_list_item_count(l);
        // OS family: the application's tasks end before the objects they wait on.
        for (int pass = f == OVRA_RM_FAM_OS ? 0 : 1; pass < 2; pass++)
            for (int i = 0; i < n; i++) {
                auto *p = static_cast<ovra_rm_handle_pair *>(ovra_GetItemFromList(l, i));
                if (!p || (f == OVRA_RM_FAM_OS && (pass == 0) != (rm_os_is_task(p->handle) != 0))) continue;
                uint32_t rc = f == OVRA_RM_FAM_OS
                                  ? ovra_os_rm_release(p->handle, client)
                                  : ovra_rm_dispatcher_deinitHandle_priv(f, p->handle, client);
                if (rc != 0 && rc != 1)
                    OVRA_TRACE(TC_M2M_USER, TL_ERROR, "%s: family %s handle %p release %u", __func__,
                               table[f].name, p->handle, rc);
            }
        if (l) ovra_list_destroy(&l);
    }
    // The support task may be the caller: "rmSuppDelete" ends it.
    ovra_os_task self = ovra_os_taskCurrent();
    _rm_item *stop = nullptr;
    ovra_os_q_tx(ctx->queue, &stop, OVRA_OS_NO_WAIT, 1);
    if (self != ctx->task) {
        _ctx_destroy(ctx);
    } else if (!_delete_queue ||
               ovra_os_q_tx(_delete_queue, &ctx, OVRA_OS_WAIT_FOREVER, 0) != OVRA_OS_SUCCESS) {
        OVRA_TRACE(TC_M2M_USER, TL_ERROR, "%s: support task %d left to end by itself", __func__, ctx->index);
    }
}

// ---- queued events ----

void ovra_rm_queue_request(const ovra_rm_queued_request *request) {
    if (!request || !request->step) return;
    _guard g(_lock);
    auto it = _owner_map().find(request->handle);
    if (it == _owner_map().end()) return;
    _rm_ctx *ctx = _ctx(it->second.first);
    auto *item = static_cast<_rm_item *>(ovra_os_malloc(sizeof(_rm_item)));
    if (!item) return;
    item->req = *request;
    if (!ovra_rm_add_item(&ctx->pending, item)) {
        ovra_os_free(item);
        return;
    }
    // Never blocks: the caller may be the timer service or a driver thread, and
    // the support task needs this lock to take the item.
    if (ovra_os_q_tx(ctx->queue, &item, OVRA_OS_NO_WAIT, 0) != OVRA_OS_SUCCESS) {
        OVRA_TRACE(TC_M2M_USER, TL_ERROR, "%s: support queue %d full, event %u dropped", __func__, ctx->index,
                   request->event);
        ovra_DeleteItemFromList(ctx->pending, ovra_FindItemInList(ctx->pending, item));
    }
}

uint32_t ovra_rm_post_msg(uint32_t family, uint32_t msg_id, void *body, uint32_t size, uint32_t, uint32_t,
                          void *user_data) {
    auto *client = static_cast<ovra_rm_client *>(user_data);
    if (!body || size < 2 || family >= OVRA_RM_FAMILY_COUNT || !ovra_rm_client_valid(client))
        return OVRA_RM_INVALID;
    uint16_t sz = static_cast<uint16_t>(size);
    memcpy(body, &sz, sizeof sz);
    void *ctx = ovra_rm_send_to_client(client, family, OVRA_RM_REPLY_INDICATION, nullptr, 0);
    if (!ctx) return OVRA_RM_NO_REPLY;
    ovra_rm_reply_record rec{};
    rec.kind = OVRA_RM_REPLY_INDICATION;
    rec.family = static_cast<uint16_t>(family);
    rec.msg_id = msg_id;
    rec.size = size;
    rec.body = body;
    rec.user_data = client;
    return ovra_rm_reply_dispatch(ctx, &rec);
}

// ---- replies ----

void ovra_rm_record_set_reply(ovra_rm_request *record, intptr_t word, ovra_rm_client *client) {
    if (!record) return;
    record->result = word;
    record->client = client;
}

uint32_t ovra_record_kind_dispatch(void *reply_ctx, const ovra_rm_reply_record *record) {
    auto *ctx = static_cast<ovra_rm_reply_ctx *>(reply_ctx);
    if (!ctx || !record || ctx->magic != OVRA_RM_REPLY_MAGIC || !ctx->deliver) return 0xFF;
    if (record->kind != OVRA_RM_REPLY_RESPONSE && record->kind != OVRA_RM_REPLY_INDICATION) return 0xFF;
    return static_cast<uint32_t>(ctx->deliver(ctx->user, record));
}

uint32_t ovra_rm_reply_dispatch(void *reply_ctx, const ovra_rm_reply_record *record) {
    uint32_t rc = ovra_record_kind_dispatch(reply_ctx, record);
    return rc >= 0xFE ? 0xFF : rc;
}

uint32_t ovra_rm_reply_send(ovra_rm_request *record) {
    if (!record || record->family >= OVRA_RM_FAMILY_COUNT) return OVRA_RM_INVALID;
    void *ctx = ovra_rm_get_reply_ctx(record->client, record->family);
    if (!ctx) return OVRA_RM_NO_REPLY;
    ovra_rm_reply_record rec{};
    rec.kind = OVRA_RM_REPLY_RESPONSE;
    rec.family = record->family;
    rec.msg_id = record->sub_id;
    rec.size = sizeof *record;
    rec.body = record;
    rec.user_data = record->client;
    return ovra_rm_reply_dispatch(ctx, &rec);
}

// ---- support task ----

uint32_t ovra_rm_supp_task_prio(void) {
    return 79;
}

int ovra_rm_supp_init(void) {
    _guard g(_lock);
    if (_delete_task) return 1;
    ovra_rm_set_release_cb(ovra_rm_client_release);
    if (!_delete_queue) _delete_queue = _queue_create("rmSuppDelete", sizeof(void *) / 4, 32);
    if (!_delete_queue) return 0;
    _delete_task =
        _task_create("rmSuppDelete", _delete_stack, ovra_rm_supp_task_prio(), _delete_task_main, nullptr);
    return _delete_task ? 1 : 0;
}

int ovra_rm_supp_start(void) {
    if (!ovra_rm_supp_init()) OVRA_TRACE(TC_M2M_USER, TL_ERROR, "%s: support task not started", __func__);
    return 1;
}
