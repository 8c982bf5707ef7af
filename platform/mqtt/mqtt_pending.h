#pragma once

// The request core of the MQTT and MQTT-SN packet kits: a client's three
// locks (send, receive, request list), the list of requests waiting for an
// answer, and the wait that reads for itself while no other task reads and
// otherwise waits for the reader's signal. The kits add the packets; the
// core does no I/O of its own and takes its semaphores from the caller.
//
// Callers: mqtt_client.cpp and mqttsn_client.cpp.

#include <algorithm>
#include <cstdint>

#include "platform/mqtt/mqtt_codec.h"

struct MqttNet;

// A lock slot: holds the semaphore handle the semaphore functions create.
using MqttSem = void *;
struct MqttSemOps {
    int (*init)(MqttSem *slot);  // binary semaphore, initial count 0
    int (*free)(MqttSem *slot);
    int (*lock)(MqttSem *slot);                    // waits without limit
    int (*lock_timer)(MqttSem *slot, int32_t ms);  // 0 taken, else not
    int (*unlock)(MqttSem *slot);
    uint64_t (*now_ms)(void);  // the clock of command time-outs
};

using MqttWriteHook = int (*)(void *argument, int write_result);

// A request waiting for its answer, matched by packet type and, with
// match_id, by packet id. The kits derive their records (with the answer)
// from it.
struct MqttWaiter {
    uint8_t type;
    uint16_t id;
    bool match_id;
    bool done;
    MqttSem signal;
    MqttWaiter *next;
};

struct MqttCore {
    const MqttSemOps *sem;
    MqttSem lock_send, lock_recv, lock_client;
    MqttWaiter *pending;  // under lock_client
    int32_t cmd_timeout_ms;
    MqttWriteHook write_hook;  // runs once per packet written, with its result
    void *write_hook_arg;
};

// 0, or system when a lock could not be made (none is left then).
int mqtt_core_init(MqttCore *core, const MqttSemOps *sem, int32_t cmd_timeout_ms);
void mqtt_core_free(MqttCore *core);
void mqtt_core_add(MqttCore *core, MqttWaiter *w);
void mqtt_core_remove(MqttCore *core, MqttWaiter *w);
bool mqtt_core_done(MqttCore *core, MqttWaiter *w);

// Holds one of the core's locks for a scope.
class MqttLock {
   public:
    MqttLock(MqttCore *core, MqttSem *slot) : core_(core), slot_(slot) { core_->sem->lock(slot_); }
    ~MqttLock() { core_->sem->unlock(slot_); }
    MqttLock(const MqttLock &) = delete;
    MqttLock &operator=(const MqttLock &) = delete;

   private:
    MqttCore *core_;
    MqttSem *slot_;
};

// Hands an answer to the first request waiting for it: fill(waiter) runs
// under lock_client, which the waiter takes before it goes away. False when
// none waits (a late answer).
template <class Fill>
bool mqtt_core_complete(MqttCore *c, uint8_t type, uint16_t id, Fill fill) {
    MqttLock l(c, &c->lock_client);
    for (MqttWaiter *w = c->pending; w; w = w->next)
        if (!w->done && w->type == type && (!w->match_id || w->id == id)) {
            fill(w);
            w->done = true;
            if (w->signal) c->sem->unlock(&w->signal);
            return true;
        }
    return false;
}

// Writes one packet under the send lock, then runs the write hook with the
// result. send() returns its result; a negative one with nothing written
// is told by `written` = false and skips the hook.
template <class Send>
int mqtt_core_send(MqttCore *c, Send send) {
    int rc;
    bool written = true;
    {
        MqttLock l(c, &c->lock_send);
        rc = send(&written);
    }
    if (written && c->write_hook) c->write_hook(c->write_hook_arg, rc);
    return rc;
}

// What a waiter's read gives back when the next packet is not an answer and
// a receive task is there to handle it: the waiter then waits for its signal.
constexpr int mqtt_left_to_receiver = 1;

// Waits for the answer of w within the command time-out: reads one packet
// at a time for itself (read(w, slice_ms): 0, timeout, mqtt_left_to_receiver
// or a result that ends the wait) while no other task reads, else waits for
// the signal.
template <class Read>
int mqtt_core_wait(MqttCore *c, MqttWaiter *w, Read read) {
    constexpr int32_t reader_slice_ms = 200;  // a waiter reading for itself re-checks this often
    constexpr int32_t signal_slice_ms = 100;  // a waiter left to another reader re-checks this often
    const uint64_t end = c->sem->now_ms() + static_cast<uint64_t>(c->cmd_timeout_ms);
    int rc = 0;
    for (;;) {
        if (mqtt_core_done(c, w)) break;
        uint64_t now = c->sem->now_ms();
        if (now >= end) {
            rc = mqtt_rc(MqttRc::timeout);
            break;
        }
        int32_t left = static_cast<int32_t>(end - now);
        if (c->sem->lock_timer(&c->lock_recv, 0) == 0) {
            int r = mqtt_core_done(c, w) ? 0 : read(w, std::min(left, reader_slice_ms));
            c->sem->unlock(&c->lock_recv);
            if (r == mqtt_left_to_receiver) {
                c->sem->lock_timer(&w->signal, std::min(left, signal_slice_ms));
                continue;
            }
            if (r != 0 && r != mqtt_rc(MqttRc::timeout)) {
                rc = r;
                break;
            }
        } else {
            c->sem->lock_timer(&w->signal, std::min(left, signal_slice_ms));
        }
    }
    mqtt_core_remove(c, w);
    return rc;
}

// The signal a thread's requests wait on: made with its first request and
// kept until the thread ends, so that an exchange makes no semaphore of its
// own. A put can outlive its request (the answer came while the waiter found
// it done on its own); the next wait then wakes once early and looks again.
class MqttThreadSignal {
   public:
    ~MqttThreadSignal() {
        if (sem_ && ops_) ops_->free(&sem_);
    }
    // The thread's semaphore of these functions; NULL when it cannot be made
    // (or the thread already keeps one of other functions).
    MqttSem get(const MqttSemOps *ops) {
        if (!sem_ && ops->init(&sem_) == 0) ops_ = ops;
        return ops_ == ops ? sem_ : nullptr;
    }

   private:
    const MqttSemOps *ops_ = nullptr;
    MqttSem sem_ = nullptr;
};

inline MqttThreadSignal &mqtt_thread_signal() {
    static thread_local MqttThreadSignal s;
    return s;
}

// Registers the request, writes its packet (send() == 0 when written) and
// waits for the answer.
template <class Send, class Read>
int mqtt_core_exchange(MqttCore *c, MqttWaiter *w, Send send, Read read) {
    w->done = false;
    w->signal = mqtt_thread_signal().get(c->sem);
    const bool own = !w->signal;
    if (own && c->sem->init(&w->signal) != 0) return mqtt_rc(MqttRc::system);
    mqtt_core_add(c, w);
    int rc = send();
    if (rc == 0)
        rc = mqtt_core_wait(c, w, read);
    else
        mqtt_core_remove(c, w);
    if (own) c->sem->free(&w->signal);
    return rc;
}

// The set-up and end both kits' client records share (fields ctx, net,
// tx_buf/tx_size, rx_buf/rx_size, core, ready): the record cleared but for
// its owner pointer, the buffers and network taken, the core made.
template <class Client>
int mqtt_client_setup(Client *c, MqttNet *net, uint8_t *tx_buf, int32_t tx_size, uint8_t *rx_buf,
                      int32_t rx_size, int32_t cmd_timeout_ms, const MqttSemOps *sem) {
    void *owner = c->ctx;
    *c = Client{};
    c->ctx = owner;
    c->net = net;
    c->tx_buf = tx_buf;
    c->tx_size = tx_size;
    c->rx_buf = rx_buf;
    c->rx_size = rx_size;
    if (mqtt_core_init(&c->core, sem, cmd_timeout_ms) != 0) return mqtt_rc(MqttRc::system);
    c->ready = 1;
    return 0;
}

template <class Client>
void mqtt_client_end(Client *c) {
    if (!c || !c->ready) return;
    mqtt_core_free(&c->core);
    c->ready = 0;
}

template <class Client>
int mqtt_client_set_write_hook(Client *c, MqttWriteHook hook, void *argument) {
    if (!c) return mqtt_rc(MqttRc::bad_arg);
    c->core.write_hook = hook;
    c->core.write_hook_arg = argument;
    return 0;
}
