#pragma once

// What the request families of every layer share: reading a request's
// parameters, finding the handle the caller's own client holds under an id,
// and the relay that carries a handle's events to the application that
// opened it. Used by the families' dispatchers in runtime/, at/, net/,
// security/ and clients/.
//
// The relay: a family's firmware callback (on a driver or worker thread)
// hands the event to the family's rm_relay, which copies what must travel
// and queues it to the support task of the client holding the handle. There
// the relay checks that the handle still belongs to the application that
// opened it (an event that outlives its handle, or a handle whose address
// was reused meanwhile, finds nothing) and calls the family's post function,
// which builds the family's message. A copy still queued when its handle is
// forgotten is freed with it.

#include <cstdint>
#include <type_traits>

#include "ovra/ovra_rm.h"
#include "ovra/ovra_trace.h"

// Parameter i of the request as T (0 when the caller gave fewer).
template <class T>
inline T rm_arg(const ovra_rm_request *r, unsigned i) {
    uintptr_t v = i < OVRA_RM_MAX_PARAMS && i < r->param_count ? r->params[i] : 0;
    if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<T>(v);
    else
        return static_cast<T>(v);
}

// The firmware handle that the caller's client holds under the id in
// params[i]; NULL when the client holds none (another client's id included).
inline void *rm_handle(const ovra_rm_request *r, uint32_t family, unsigned i = 0) {
    return ovra_rm_client_find_handle(r->client, family, rm_arg<uintptr_t>(r, i));
}

// What an application gave at init: its client, callback and user context.
struct rm_app {
    ovra_rm_client *client;
    void *callback;
    void *user_context;
};

// An event on the support task, as the family's post function gets it.
struct rm_relay_event {
    void *handle;
    uint32_t event;
    uint16_t size;       // the firmware's size word
    void *data;          // the travelling copy (freed after the post), or the word queued
    uint32_t copy_size;  // bytes of the copy; 0 when data is a word
    uintptr_t app_id;    // the application's id of the handle (never 0 here)
    rm_app app;
};
using rm_relay_post_fn = void (*)(const rm_relay_event &e);

class rm_relay {
   public:
    constexpr rm_relay(uint32_t family, rm_relay_post_fn post) : _family(family), _post(post) {}
    rm_relay(const rm_relay &) = delete;
    rm_relay &operator=(const rm_relay &) = delete;

    uint32_t family() const { return _family; }

    // After the family's init made the handle, before it is recorded for the client.
    void remember(void *handle, const rm_app &app);
    // false when the handle is not (or no longer) an application's.
    bool find(void *handle, rm_app *out = nullptr);
    // Before or after the handle's deinit: events still queued find nothing.
    void forget(void *handle);

    // From the firmware callback. copy_size bytes of data travel as a copy;
    // with copy_size 0 data itself travels as the word.
    void queue(void *handle, uint32_t event, uint16_t size, const void *data, uint32_t copy_size);
    // As queue, with a copy the family made itself (ovra_os_malloc, or NULL):
    // the relay frees it.
    void queue_owned(void *handle, uint32_t event, uint16_t size, void *copy);

    // The support task's step of every queued event (data: the relay's
    // record, user_data: the client); data that is no queued record of the
    // handle finds nothing.
    static void step(void *handle, uint32_t event, uint16_t size, void *data, void *user_data);

   private:
    struct record;
    void _queue(void *handle, record *rec);
    void _deliver(void *handle, record *rec) const;

    const uint32_t _family;
    const rm_relay_post_fn _post;
};

// Fills the application's fields of a family's message m (its id of the
// handle, callback and user context) and posts m to the application's
// client as msg_id.
template <class Msg>
void rm_post_to_app(uint32_t family, uint32_t msg_id, Msg &m, const rm_relay_event &e) {
    m.app_id = e.app_id;
    m.callback = e.app.callback;
    m.user_context = e.app.user_context;
    ovra_rm_post_msg(family, msg_id, &m, sizeof m, 0, 0, e.app.client);
}

// The post function of families whose message is the event, the
// application's fields and the copied record (network, GNSS), as msg 0.
template <class Msg, uint32_t Family>
void rm_post_record(const rm_relay_event &e) {
    Msg m{};
    m.event = e.event;
    m.data_size = uint16_t(e.copy_size);
    m.data = e.copy_size ? static_cast<uint8_t *>(e.data) : nullptr;
    rm_post_to_app(Family, 0, m, e);
}

// The end of a family's init that made handle h: records it for the caller's
// client and answers its id in out[0]. When the client's list refuses it,
// undo() gives the handle back (and the relay forgets it) and the result
// turns to 0.
template <class Undo>
uint32_t rm_answer_handle(ovra_rm_request *r, ovra_rm_response *resp, uint32_t family, void *h,
                          int trace_class, Undo undo, rm_relay *relay = nullptr) {
    uintptr_t id = 0;
    if (!ovra_rm_client_add_handle(r->client, family, h, &id)) {
        ovra_trace_emit(__FILE__, __LINE__, trace_class, TL_ERROR,
                        "family %u: handle not recorded for the client", unsigned(family));
        if (relay != nullptr) relay->forget(h);
        undo();
        resp->result = 0;
        return OVRA_RM_OK;
    }
    resp->out[0] = id;
    return OVRA_RM_OK;
}
// As above for a handle whose events go through the relay: the application
// is remembered before the handle is recorded.
template <class Undo>
uint32_t rm_answer_handle(ovra_rm_request *r, ovra_rm_response *resp, rm_relay &relay, void *h,
                          int trace_class, Undo undo) {
    relay.remember(h, rm_app{r->client, rm_arg<void *>(r, 0), rm_arg<void *>(r, 1)});
    return rm_answer_handle(r, resp, relay.family(), h, trace_class, undo, &relay);
}

// A handle family's dispatcher: a request without its records is invalid, a
// sub id from sub_count on unknown; the init sub-request runs init, every
// other runs body(h) with the caller's handle of params[0] (none: invalid).
template <class H, class Body>
uint32_t rm_dispatch_handle(ovra_rm_request *r, ovra_rm_response *resp, uint32_t family, uint32_t sub_count,
                            uint32_t init_sub, uint32_t (*init)(ovra_rm_request *, ovra_rm_response *),
                            Body body) {
    if (!r || !resp) return OVRA_RM_INVALID;
    if (r->sub_id >= sub_count) return OVRA_RM_UNKNOWN;
    if (r->sub_id == init_sub) return init(r, resp);
    auto h = static_cast<H>(rm_handle(r, family));
    if (!h) return OVRA_RM_INVALID;
    return body(h);
}

// The answer of a deinit sub-request: a handle that is gone (result 1) leaves
// the relay and the caller's client.
inline int32_t rm_deinit_answer(const ovra_rm_request *r, uint32_t family, void *h, int32_t result,
                                rm_relay *relay = nullptr) {
    if (result != 1) return result;
    if (relay != nullptr) relay->forget(h);
    ovra_rm_client_remove_handle(r->client, family, h);
    return result;
}

// A family's release of a handle its client still held at the end:
// OVRA_RM_FAILED when deinit(handle) does not answer 1.
template <class Deinit>
uint32_t rm_release_handle(void *handle, Deinit deinit, rm_relay *relay = nullptr) {
    if (handle == nullptr) return OVRA_RM_INVALID;
    if (deinit(handle) != 1) return OVRA_RM_FAILED;
    if (relay != nullptr) relay->forget(handle);
    return OVRA_RM_OK;
}
