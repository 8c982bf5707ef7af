#pragma once

// The message store of the #MQ and #MQSN commands: a fixed number of slots of
// one message type behind one named OS semaphore, shared by a family's
// instances. A message type has `state` (0 holding a message, 1 free),
// `instance` (-1 free), `id` (slot number, 0xFF free) and the `topic` and
// `payload` copies the store frees with the slot.

#include "ovra/ovra_os.h"
#include "runtime/os/os_named.h"

template <class Msg, int Slots>
class AtmqStore {
   public:
    // Holds the store while it lives; ok is false when the store has no
    // semaphore (never initialised).
    class Hold {
       public:
        explicit Hold(AtmqStore &s)
            : s_(s), ok(s.sem_ && ovra_os_sem_get(s.sem_, OVRA_OS_WAIT_FOREVER) == 0) {}
        ~Hold() {
            if (ok) ovra_os_sem_put(s_.sem_);
        }
        Hold(const Hold &) = delete;
        Hold &operator=(const Hold &) = delete;

       private:
        AtmqStore &s_;

       public:
        const bool ok;
    };

    // Creates the semaphore once and empties every slot: 1 done, 0 failed.
    int init(const char *sem_name) {
        if (!sem_) sem_ = os_sem_create_named(sem_name, 1);
        if (!sem_) return 0;
        Hold h(*this);
        if (!h.ok) return 0;
        for (Msg &m : slots_) release(m);
        return 1;
    }

    // The slot of message id (1..Slots) while it holds one, else NULL.
    Msg *get(int id) {
        if (id < 1 || id > Slots) return nullptr;
        Hold h(*this);
        if (!h.ok || slots_[id - 1].state != 0) return nullptr;
        return &slots_[id - 1];
    }

    // Empties a slot: 1 done, 0 for NULL or no store.
    int free(Msg *slot) {
        if (!slot) return 0;
        Hold h(*this);
        if (!h.ok) return 0;
        release(*slot);
        return 1;
    }

    // Messages held for an instance; -1 with no store.
    int count(int instance) {
        Hold h(*this);
        if (!h.ok) return -1;
        int n = 0;
        for (const Msg &m : slots_) n += m.state == 0 && m.instance == instance;
        return n;
    }

    void clear_instance(int instance) {
        Hold h(*this);
        if (!h.ok) return;
        for (Msg &m : slots_)
            if (m.state == 0 && m.instance == instance) release(m);
    }

    // The slots themselves, for a family's own fill; only under a Hold.
    Msg *slots() { return slots_; }

    static void release(Msg &m) {
        if (m.topic) ovra_os_free(m.topic);
        if (m.payload) ovra_os_free(m.payload);
        m = Msg{};
        m.state = 1;
        m.instance = -1;
        m.id = 0xFF;
    }

   private:
    Msg slots_[Slots] = {};
    ovra_os_sem sem_ = nullptr;
};
