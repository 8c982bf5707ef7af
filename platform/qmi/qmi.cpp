// Host QMI client framework: in-process clients and services, one callback thread.
#include "platform/qmi/qmi.h"

#include <string.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/qmi/qmi_service.h"

// The interface descriptions the platform knows: service id and version.
struct qmi_idl_service_object {
    // In the table below, minor is the highest minor version that is accepted for the service.
    uint32_t service_id;
    uint32_t major;
    uint32_t minor;
};

namespace {

constexpr qmi_idl_service_object _service_objects[] = {
    {QMI_SVC_WDS, 1, 0xB9},  {QMI_SVC_DMS, 1, 0x4B}, {QMI_SVC_NAS, 1, 0x13D},
    {QMI_SVC_WMS, 1, 0x19},  {QMI_SVC_UIM, 1, 0x3A}, {QMI_SVC_PDC, 1, 0x09},
    {QMI_SVC_RSIM, 1, 0x05}, {QMI_SVC_LOC, 2, 0x08}, {QMI_SVC_VENDOR_AT, 1, 0x00},
};

constexpr uint32_t _client_magic = 0x514D4943;  // "QMIC"

// State of one handle, shared by the client map, open transactions and queued deliveries, so it
// outlives the release for as long as one of them still refers to it. released tells those late
// users to skip the callback.
struct Client {
    qmi_client_struct *handle = nullptr;
    uint64_t id = 0;
    bool notifier = false;
    bool released = false;
    uint32_t service_id = 0;
    uint32_t instance = 0;
    qmi_client_ind_cb ind_cb = nullptr;
    void *ind_cb_data = nullptr;
    // Points to the caller's record, which must stay valid until the notifier fires or is
    // released; after either, the pointer is dropped.
    qmi_client_os_params *os_params = nullptr;  // notifier only, until it has fired
    const qmi_idl_service_object *watched = nullptr;
    // Indications that may run on the thread whose sync request raised them.
    std::vector<uint32_t> inline_msgs;
    int queued_inds = 0;  // indications of this client waiting on the callback thread
};

}  // namespace

// The record behind the opaque handle. It is freed on the callback thread, not in the release call
// itself.
struct qmi_client_struct {
    uint32_t magic;
    std::shared_ptr<Client> client;
};

// One request and its answer, shared by the sender and the service, so a service may answer long
// after its handler returned. mtx guards answered, abandoned and answer; the remaining fields are
// filled in before the handler sees the record.
struct qmi_svc_txn_rec {
    std::mutex mtx;
    std::condition_variable cv;
    bool answered = false;
    // Set when a synchronous sender has given up; a later answer is then refused instead of
    // stored.
    bool abandoned = false;
    std::vector<uint8_t> answer;
    // asynchronous sends
    bool async = false;
    std::shared_ptr<Client> client;
    uint32_t msg_id = 0;
    void *resp = nullptr;
    uint32_t resp_len = 0;
    qmi_client_recv_msg_async_cb cb = nullptr;
    void *cb_data = nullptr;
};

namespace {

struct Service {
    qmi_svc_handler handler;
};

struct State {
    std::mutex mtx;                     // guards everything below
    std::condition_variable signal_cv;  // os-param signals
    std::map<qmi_client_struct *, std::shared_ptr<Client>> clients;
    // Keyed by service id, then instance, so the instances of one service are neighbours, lowest
    // instance first.
    std::map<std::pair<uint32_t, uint32_t>, std::shared_ptr<Service>> services;
    // Starts at 1 because qmi_service_indicate takes client id 0 as "all clients of the service".
    uint64_t next_id = 1;

    // callback thread
    std::deque<std::function<void()>> queue;
    std::condition_variable queue_cv;
    std::condition_variable idle_cv;
    bool thread_started = false;
    bool running_callback = false;
    std::thread::id thread_id;
};

State &_state() {
    static State *s = new State;  // never destroyed: the callback thread outlives main
    return *s;
}

// Body of the single callback thread: takes entries in the order they were queued and runs each
// one with the mutex released, so callbacks may use the client functions.
void _callback_loop() {
    State &s = _state();
    std::unique_lock lk(s.mtx);
    for (;;) {
        s.queue_cv.wait(lk, [&] { return !s.queue.empty(); });
        auto fn = std::move(s.queue.front());
        s.queue.pop_front();
        // Set under the same lock as the pop; otherwise a drain could see an empty queue while the
        // last entry was still about to run.
        s.running_callback = true;
        lk.unlock();
        fn();
        // Destroys the captured objects while the mutex is free and before the entry counts as
        // finished.
        fn = nullptr;
        lk.lock();
        s.running_callback = false;
        if (s.queue.empty()) s.idle_cv.notify_all();
    }
}

// Caller holds s.mtx.
void _post_locked(State &s, std::function<void()> fn) {
    // The thread starts with the first entry. It needs s.mtx, which the caller holds, so thread_id
    // is set before any callback can compare against it.
    if (!s.thread_started) {
        s.thread_started = true;
        std::thread t(_callback_loop);
        s.thread_id = t.get_id();
        pthread_setname_np(t.native_handle(), "QMI_CB");
        t.detach();
    }
    s.queue.push_back(std::move(fn));
    s.queue_cv.notify_one();
}

// A sync request on its way on this thread, and the indications its service
// raised for the same client that run here once the answer is in.
struct _inline_ind {
    std::shared_ptr<Client> client;
    uint32_t msg_id;
    std::shared_ptr<std::vector<uint8_t>> bytes;
};
thread_local qmi_client_type _sync_handle = nullptr;
// Points to the list of the innermost synchronous send on this thread while its service handler
// runs, and is null otherwise. qmi_service_indicate uses it to decide whether to put an indication
// off.
thread_local std::vector<_inline_ind> *_sync_inds = nullptr;

// Checks each client right before its callback, since an earlier callback in the list may have
// released it. The lock is dropped for the call, so the callback may send or release.
void _run_inline(std::vector<_inline_ind> &inds) {
    for (auto &i : inds) {
        {
            std::lock_guard g(_state().mtx);
            if (i.client->released) continue;
        }
        i.client->ind_cb(i.client->handle, i.msg_id, i.bytes->data(), unsigned(i.bytes->size()),
                         i.client->ind_cb_data);
    }
}

// Turns a handle into its client; the caller holds s.mtx. The map is searched by address first, so
// a handle that is not registered is never dereferenced to read its magic.
std::shared_ptr<Client> _find_locked(State &s, qmi_client_type h) {
    if (!h) return nullptr;
    auto it = s.clients.find(h);
    if (it == s.clients.end() || h->magic != _client_magic) return nullptr;
    return it->second;
}

// Caller holds s.mtx. A notifier fires once; its os-param record may live on
// the stack of an open sequence that has returned since.
void _raise_notifiers_locked(State &s, uint32_t service_id) {
    for (auto &[h, c] : s.clients) {
        if (c->notifier && c->os_params && c->watched && c->watched->service_id == service_id) {
            // A record without a signal mask gets bit 0, which the wait accepts because it then
            // looks for any bit.
            c->os_params->raised |= c->os_params->sig ? c->os_params->sig : 1u;
            c->os_params = nullptr;
        }
    }
    // All records share one condition variable, so each waiter is woken and tests its own bits.
    s.signal_cv.notify_all();
}

std::shared_ptr<Service> _service_locked(State &s, uint32_t id, uint32_t instance) {
    auto it = s.services.find({id, instance});
    return it == s.services.end() ? nullptr : it->second;
}

bool _service_exists_locked(State &s, uint32_t id) {
    // Finds the first entry at or after the id, which may belong to a later service: with only {3,
    // 1} registered, a search for 2 lands there, and the id comparison turns it down.
    auto it = s.services.lower_bound({id, 0});
    return it != s.services.end() && it->first.first == id;
}

// Time-outs are kernel milliseconds; turn them into a host deadline.
std::chrono::steady_clock::time_point _deadline(uint32_t ms) {
    // Widened before multiplying: 5000 ms is 5000000000 ns, more than 32 bits hold.
    uint64_t ns = kernel_host_ns(uint64_t(ms) * 1000000ull);
    return std::chrono::steady_clock::now() + std::chrono::nanoseconds(ns);
}

// Delivers an asynchronous answer on the callback thread.
void _deliver(const std::shared_ptr<qmi_svc_txn_rec> &t) {
    State &s = _state();
    {
        std::lock_guard lk(s.mtx);
        // The release sets this flag under the same mutex, so once qmi_client_release has
        // returned, resp is no longer written and the caller may free it.
        if (t->client->released) return;
        if (t->resp && t->resp_len)
            memcpy(t->resp, t->answer.data(), std::min<size_t>(t->answer.size(), t->resp_len));
    }
    // The callback gets the size of the buffer, not of the answer. A 4-byte answer in an 8-byte
    // buffer reports 8 and leaves the last 4 bytes as they were.
    if (t->cb) t->cb(t->client->handle, t->msg_id, t->resp, t->resp_len, t->cb_data, QMI_NO_ERR);
}

// Common path of both send functions: looks up client and service under the lock, then runs the
// service handler on the calling thread. The answer comes through txn, possibly before this
// returns.
qmi_client_error_type _send(qmi_client_type h, unsigned int msg_id, const void *req, unsigned int req_len,
                            const std::shared_ptr<qmi_svc_txn_rec> &txn) {
    State &s = _state();
    std::shared_ptr<Service> svc;
    uint64_t client_id;
    {
        std::lock_guard lk(s.mtx);
        auto c = _find_locked(s, h);
        if (!c || c->notifier) return QMI_CLIENT_INVALID_CLNT;
        // Looked up for each request, so a client whose service was unregistered gets an error,
        // and works again once the same id and instance are registered anew.
        svc = _service_locked(s, c->service_id, c->instance);
        if (!svc) return QMI_SERVICE_ERR;
        // Must be set before the handler runs, because an answer given inside it can reach
        // _deliver at once.
        txn->client = c;
        client_id = c->id;
    }
    qmi_svc_request r{client_id, msg_id,
                      std::span<const uint8_t>(static_cast<const uint8_t *>(req), req ? req_len : 0u), txn};
    // Called without the lock, since handlers answer and indicate through functions that take it.
    // svc keeps the handler alive if the service is unregistered meanwhile.
    svc->handler(r);
    return QMI_NO_ERR;
}

}  // namespace

extern "C" {

// The major version must be equal and the minor no higher than the table's: for QMI_SVC_WMS,
// 1.0x19 and 1.0x10 are found, 1.0x1A is not.
qmi_idl_service_object_type qmi_idl_get_service_object(uint32_t service_id, uint32_t major, uint32_t minor,
                                                       uint32_t tool_version) {
    if (tool_version != QMI_IDL_TOOL_VERSION) return nullptr;
    for (auto &o : _service_objects)
        if (o.service_id == service_id) return (o.major == major && minor <= o.minor) ? &o : nullptr;
    return nullptr;
}

uint32_t qmi_idl_service_id(qmi_idl_service_object_type service_obj) {
    return service_obj ? service_obj->service_id : 0;
}

qmi_client_error_type qmi_client_notifier_init(qmi_idl_service_object_type service_obj,
                                               qmi_client_os_params *os_params,
                                               qmi_client_type *user_handle) {
    if (!service_obj || !os_params || !user_handle) return QMI_CLIENT_PARAM_ERR;
    State &s = _state();
    auto c = std::make_shared<Client>();
    auto *h = new (std::nothrow) qmi_client_struct{_client_magic, c};
    if (!h) return QMI_CLIENT_ALLOC_FAILURE;
    std::lock_guard lk(s.mtx);
    c->handle = h;
    c->id = s.next_id++;
    c->notifier = true;
    c->service_id = service_obj->service_id;
    c->watched = service_obj;
    os_params->watched = service_obj;
    // Test and registration share one lock, so a service that registers at the same moment is
    // either seen here or raises the notifier later. When it already exists, the signal is set now
    // and the record is not kept.
    if (_service_exists_locked(s, service_obj->service_id)) {
        os_params->raised |= os_params->sig ? os_params->sig : 1u;
    } else {
        c->os_params = os_params;
    }
    s.clients[h] = c;
    *user_handle = h;
    return QMI_NO_ERR;
}

// Waits for a bit of sig, or for any bit when sig is 0. Raised bits are not consumed: a second
// wait returns at once until qmi_client_os_signal_clear is called.
void qmi_client_os_signal_wait(qmi_client_os_params *p, uint32_t timeout_ms) {
    if (!p) return;
    State &s = _state();
    std::unique_lock lk(s.mtx);
    p->timed_out = 0;
    uint32_t mask = p->sig ? p->sig : ~0u;
    auto pred = [&] { return (p->raised & mask) != 0; };
    bool ok;
    if (timeout_ms == QMI_WAIT_FOREVER) {
        s.signal_cv.wait(lk, pred);
        ok = true;
    } else {
        ok = s.signal_cv.wait_until(lk, _deadline(timeout_ms), pred);
    }
    if (!ok) {
        p->timed_out = 1;
        // On a time-out the timer bit is raised too, for callers that look at the bits and not at
        // timed_out.
        p->raised |= p->timer_sig;
    }
}

int qmi_client_os_signal_timed_out(const qmi_client_os_params *p) {
    return p ? int(p->timed_out) : 1;
}

void qmi_client_os_signal_clear(qmi_client_os_params *p) {
    if (!p) return;
    std::lock_guard lk(_state().mtx);
    p->raised = 0;
}

// Reports the lowest registered instance when any will do, otherwise only the exact one.
qmi_client_error_type qmi_client_get_any_service(qmi_idl_service_object_type service_obj, uint32_t instance,
                                                 qmi_service_info *info) {
    if (!service_obj || !info) return QMI_CLIENT_PARAM_ERR;
    State &s = _state();
    std::lock_guard lk(s.mtx);
    for (auto &[key, svc] : s.services) {
        if (key.first != service_obj->service_id) continue;
        if (instance != QMI_ANY_INSTANCE && key.second != instance) continue;
        memset(info, 0, sizeof *info);
        info->service_id = key.first;
        info->instance = key.second;
        return QMI_NO_ERR;
    }
    return QMI_SERVICE_ERR;
}

// num_entries is the room in array on entry and the number written on return, while num_services
// counts every match. With room for 1 and two instances registered, they become 1 and 2, and the
// call still succeeds.
qmi_client_error_type qmi_client_get_service_list(qmi_idl_service_object_type service_obj,
                                                  qmi_service_info *array, uint32_t *num_entries,
                                                  uint32_t *num_services) {
    if (!service_obj || !num_entries || !num_services || (*num_entries && !array))
        return QMI_CLIENT_PARAM_ERR;
    State &s = _state();
    std::lock_guard lk(s.mtx);
    uint32_t total = 0, written = 0;
    for (auto &[key, svc] : s.services) {
        if (key.first != service_obj->service_id) continue;
        if (written < *num_entries) {
            memset(&array[written], 0, sizeof array[written]);
            array[written].service_id = key.first;
            array[written].instance = key.second;
            ++written;
        }
        ++total;
    }
    *num_entries = written;
    *num_services = total;
    return total ? QMI_NO_ERR : QMI_SERVICE_ERR;
}

qmi_client_error_type qmi_client_init(qmi_service_info *info, qmi_idl_service_object_type service_obj,
                                      qmi_client_ind_cb ind_cb, void *ind_cb_data, qmi_client_os_params *,
                                      qmi_client_type *user_handle) {
    if (!info || !service_obj || !user_handle || info->service_id != service_obj->service_id)
        return QMI_CLIENT_PARAM_ERR;
    State &s = _state();
    std::lock_guard lk(s.mtx);
    // The info may be older than the registration it describes, so the instance is looked up again
    // before a client is bound to it.
    if (!_service_locked(s, info->service_id, info->instance)) return QMI_SERVICE_ERR;
    auto c = std::make_shared<Client>();
    auto *h = new (std::nothrow) qmi_client_struct{_client_magic, c};
    if (!h) return QMI_CLIENT_ALLOC_FAILURE;
    c->handle = h;
    c->id = s.next_id++;
    c->service_id = info->service_id;
    c->instance = info->instance;
    c->ind_cb = ind_cb;
    c->ind_cb_data = ind_cb_data;
    s.clients[h] = c;
    *user_handle = h;
    return QMI_NO_ERR;
}

// Ends the client at once for new calls, which no longer find the handle, but frees the record
// later through the callback queue.
qmi_client_error_type qmi_client_release(qmi_client_type h) {
    State &s = _state();
    std::lock_guard lk(s.mtx);
    auto c = _find_locked(s, h);
    if (!c) return QMI_CLIENT_INVALID_CLNT;
    c->released = true;
    c->os_params = nullptr;
    s.clients.erase(h);
    h->magic = 0;
    // Deliveries already queued check `released`; the handle record is freed
    // behind them so that none of them can meet a freed handle.
    _post_locked(s, [h, c]() mutable {
        c.reset();
        delete h;
    });
    return QMI_NO_ERR;
}

qmi_client_error_type qmi_client_send_msg_async(qmi_client_type h, unsigned int msg_id, void *req,
                                                unsigned int req_len, void *resp, unsigned int resp_len,
                                                qmi_client_recv_msg_async_cb resp_cb, void *resp_cb_data,
                                                qmi_txn_handle *txn_handle) {
    // Null buffers are accepted only with length 0. resp must stay valid until the callback has
    // run or the client is released.
    if ((!req && req_len) || (!resp && resp_len)) return QMI_CLIENT_PARAM_ERR;
    auto t = std::make_shared<qmi_svc_txn_rec>();
    t->async = true;
    t->msg_id = msg_id;
    t->resp = resp;
    t->resp_len = resp_len;
    t->cb = resp_cb;
    t->cb_data = resp_cb_data;
    // Written before the send, because the callback may already run before _send returns. The
    // value only identifies the transaction and does not keep it alive.
    if (txn_handle) *txn_handle = reinterpret_cast<qmi_txn_handle>(t.get());
    return _send(h, msg_id, req, req_len, t);
}

qmi_client_error_type qmi_client_send_msg_sync(qmi_client_type h, unsigned int msg_id, void *req,
                                               unsigned int req_len, void *resp, unsigned int resp_len,
                                               unsigned int timeout_msecs) {
    if ((!req && req_len) || (!resp && resp_len)) return QMI_CLIENT_PARAM_ERR;
    auto t = std::make_shared<qmi_svc_txn_rec>();
    t->msg_id = msg_id;
    std::vector<_inline_ind> inds;
    // Saved and restored so that a service handler, or a callback it leads to, can make a
    // synchronous send of its own on this thread without mixing up the two lists.
    qmi_client_type outer_handle = _sync_handle;
    std::vector<_inline_ind> *outer_inds = _sync_inds;
    _sync_handle = h;
    _sync_inds = &inds;
    qmi_client_error_type rc = _send(h, msg_id, req, req_len, t);
    _sync_handle = outer_handle;
    _sync_inds = outer_inds;
    // The service handler has returned and holds no lock of its own now.
    _run_inline(inds);
    if (rc != QMI_NO_ERR) return rc;
    std::unique_lock lk(t->mtx);
    // The handler may have answered already; the condition is tested first, so that case does not
    // wait.
    auto pred = [&] { return t->answered; };
    bool ok = true;
    if (timeout_msecs == QMI_WAIT_FOREVER)
        t->cv.wait(lk, pred);
    else
        ok = t->cv.wait_until(lk, _deadline(timeout_msecs), pred);
    if (!ok) {
        // Set under the lock the answer needs, so an answer either arrives in time or is refused;
        // it cannot be stored halfway through a time-out.
        t->abandoned = true;
        return QMI_TIMEOUT_ERR;
    }
    // Copies the shorter of the two sizes: a 12-byte answer is cut to an 8-byte buffer without an
    // error, and a short one leaves the rest of resp unchanged.
    if (resp && resp_len) memcpy(resp, t->answer.data(), std::min<size_t>(t->answer.size(), resp_len));
    return QMI_NO_ERR;
}

// Opts one message id of the client in to delivery without the callback thread; repeating it has
// no further effect.
qmi_client_error_type qmi_client_inline_indication(qmi_client_type h, unsigned int msg_id) {
    State &s = _state();
    std::lock_guard lk(s.mtx);
    auto c = _find_locked(s, h);
    if (!c || c->notifier) return QMI_CLIENT_INVALID_CLNT;
    if (std::find(c->inline_msgs.begin(), c->inline_msgs.end(), msg_id) == c->inline_msgs.end())
        c->inline_msgs.push_back(msg_id);
    return QMI_NO_ERR;
}

// Nothing is translated: the bytes are copied as they are and the rest of dst is zeroed, so 4
// bytes into a 10-byte structure leave 6 zero bytes. A source longer than dst is refused before
// anything is written.
qmi_client_error_type qmi_client_message_decode(qmi_client_type, qmi_idl_type_of_message_type, unsigned int,
                                                const void *src, unsigned int src_len, void *dst,
                                                unsigned int dst_len) {
    if ((!src && src_len) || !dst) return QMI_CLIENT_PARAM_ERR;
    if (src_len > dst_len) return QMI_MEMCOPY_ERROR;
    if (src_len) memcpy(dst, src, src_len);
    memset(static_cast<uint8_t *>(dst) + src_len, 0, dst_len - src_len);
    return QMI_NO_ERR;
}

}  // extern "C"

// ---- service side ----

int qmi_service_register(uint32_t service_id, uint32_t instance, qmi_svc_handler handler) {
    State &s = _state();
    std::lock_guard lk(s.mtx);
    if (!handler || _service_locked(s, service_id, instance)) return -1;
    auto svc = std::make_shared<Service>();
    svc->handler = std::move(handler);
    s.services[{service_id, instance}] = svc;
    // Done under the lock that added the service, so a woken waiter that then looks for the
    // service finds it unless it has been unregistered since.
    _raise_notifiers_locked(s, service_id);
    return 0;
}

// Requests already in the handler finish, as they hold their own reference to the service. Its
// clients stay registered.
int qmi_service_unregister(uint32_t service_id, uint32_t instance) {
    State &s = _state();
    std::lock_guard lk(s.mtx);
    return s.services.erase({service_id, instance}) ? 0 : -1;
}

// Takes the first answer only: true means it was stored, false that the transaction is null, was
// answered before or has timed out. A null data gives an empty answer.
bool qmi_service_respond(const qmi_svc_txn &t, const void *data, size_t length) {
    if (!t) return false;
    {
        std::lock_guard lk(t->mtx);
        if (t->answered || t->abandoned) return false;
        t->answer.assign(static_cast<const uint8_t *>(data),
                         static_cast<const uint8_t *>(data) + (data ? length : 0));
        t->answered = true;
        if (!t->async) {
            // A synchronous answer wakes its sender directly and bypasses the queue, so a callback
            // may itself send synchronously without waiting for its own thread.
            t->cv.notify_all();
            return true;
        }
    }
    // The transaction's lock is released by now; the two mutexes are never held together here,
    // which leaves no lock order to get wrong.
    State &s = _state();
    std::lock_guard lk(s.mtx);
    _post_locked(s, [t] { _deliver(t); });
    return true;
}

// Sends one indication to the matching clients that have a callback and returns how many were
// addressed. Clients released before their turn are still counted but not called.
int qmi_service_indicate(uint32_t service_id, uint64_t client_id, uint32_t msg_id, const void *data,
                         size_t length) {
    State &s = _state();
    // One copy shared by all receivers, so the caller may reuse data as soon as this returns.
    auto bytes = std::make_shared<std::vector<uint8_t>>(
        static_cast<const uint8_t *>(data), static_cast<const uint8_t *>(data) + (data ? length : 0));
    std::vector<_inline_ind> now;
    std::unique_lock lk(s.mtx);
    int n = 0;
    for (auto &[h, c] : s.clients) {
        if (c->notifier || c->service_id != service_id || !c->ind_cb) continue;
        if (client_id && c->id != client_id) continue;
        std::shared_ptr<Client> cl = c;
        // Opted in and nothing of the client queued before it: no hop. Raised
        // while a sync request is in its service handler on this thread, it
        // runs once that request has its answer; otherwise here, unlocked.
        if (cl->queued_inds == 0 && !(s.thread_started && std::this_thread::get_id() == s.thread_id) &&
            std::find(cl->inline_msgs.begin(), cl->inline_msgs.end(), msg_id) != cl->inline_msgs.end()) {
            (_sync_inds ? *_sync_inds : now).push_back({cl, msg_id, bytes});
            ++n;
            continue;
        }
        // While this is above 0, messages that were opted in are queued as well, so a client gets
        // its indications in the order they were raised.
        cl->queued_inds++;
        _post_locked(s, [cl, msg_id, bytes] {
            bool gone;
            {
                std::lock_guard lk2(_state().mtx);
                gone = cl->released;
            }
            if (!gone)
                cl->ind_cb(cl->handle, msg_id, bytes->data(), unsigned(bytes->size()), cl->ind_cb_data);
            std::lock_guard lk2(_state().mtx);
            cl->queued_inds--;  // counted until its callback has returned
        });
        ++n;
    }
    // Released before the direct callbacks, which take the same mutex to check the client.
    lk.unlock();
    _run_inline(now);
    return n;
}

bool qmi_in_callback_thread() {
    State &s = _state();
    std::lock_guard lk(s.mtx);
    return s.thread_started && std::this_thread::get_id() == s.thread_id;
}

// Waits until the queue is empty and no callback is running, including entries added during the
// wait. On the callback thread it returns at once, as it would otherwise wait for itself; without
// a thread nothing was ever queued.
void qmi_callbacks_drain() {
    State &s = _state();
    std::unique_lock lk(s.mtx);
    if (!s.thread_started || std::this_thread::get_id() == s.thread_id) return;
    s.idle_cv.wait(lk, [&] { return s.queue.empty() && !s.running_callback; });
}
