// Exchange records of the #LWM2M commands (see the header).

#include "lwm2m/commands/atlwm2m_utils.h"

#include <string.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "lwm2m/agent/util/lwm2m_log.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"

struct atlwm2m_exchange {
    uint32_t seq;
    std::vector<int> answers;
    uint8_t *slot;
    size_t slot_size;
    std::vector<void *> lent;
    bool answered = false;
    bool failed = false;
    bool abandoned = false;
};

namespace {

struct Exchanges {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<atlwm2m_exchange *> open;  // oldest first
    uint32_t next_seq = 1;
};

Exchanges &ex() {
    static auto *e = new Exchanges;
    return *e;
}

void destroy(atlwm2m_exchange *x) {
    for (void *p : x->lent) ovra_os_free(p);
    ovra_os_free(x->slot);
    delete x;
}

// Under the lock: takes x off the open list.
void unlist(Exchanges &e, atlwm2m_exchange *x) {
    for (auto it = e.open.begin(); it != e.open.end(); ++it)
        if (*it == x) {
            e.open.erase(it);
            return;
        }
}

bool takes(const atlwm2m_exchange *x, int event) {
    for (int a : x->answers)
        if (a == event) return true;
    return false;
}

}  // namespace

atlwm2m_exchange *atlwm2m_exchange_begin(size_t slot_size, std::initializer_list<int> answers) {
    auto *slot = static_cast<uint8_t *>(ovra_os_calloc(slot_size ? slot_size : 1));
    if (slot == nullptr) return nullptr;
    auto *x = new atlwm2m_exchange{0, answers, slot, slot_size, {}};
    auto &e = ex();
    std::lock_guard g(e.lock);
    x->seq = e.next_seq++;
    e.open.push_back(x);
    return x;
}

void *atlwm2m_exchange_lend(atlwm2m_exchange *x, size_t size) {
    void *p = ovra_os_calloc(size ? size : 1);
    if (p == nullptr) return nullptr;
    std::lock_guard g(ex().lock);
    x->lent.push_back(p);
    return p;
}

uint32_t atlwm2m_exchange_seq(const atlwm2m_exchange *x) {
    return x->seq;
}

uint8_t *atlwm2m_exchange_slot(atlwm2m_exchange *x) {
    return x->slot;
}

int atlwm2m_exchange_wait(atlwm2m_exchange *x, uint32_t timeout_ms) {
    auto &e = ex();
    std::unique_lock lk(e.lock);
    bool done = e.changed.wait_for(lk, std::chrono::milliseconds(timeout_ms),
                                   [&] { return x->answered || x->failed; });
    if (!done) {
        // The agent may still answer into the slot and the lent buffers.
        x->abandoned = true;
        ZAVEL_LOG(TL_ERROR, "Exchange %u abandoned: no answer in time", unsigned(x->seq));
        return 0;
    }
    unlist(e, x);
    return x->failed ? -1 : 1;
}

void atlwm2m_exchange_end(atlwm2m_exchange *x) {
    if (x == nullptr) return;
    {
        std::lock_guard g(ex().lock);
        unlist(ex(), x);
    }
    destroy(x);
}

int atlwm2m_exchange_answer(int event, const void *payload, size_t size) {
    auto &e = ex();
    atlwm2m_exchange *late = nullptr;
    {
        std::lock_guard g(e.lock);
        atlwm2m_exchange *x = nullptr;
        for (auto *o : e.open)
            if (!o->answered && !o->failed && takes(o, event)) {
                x = o;
                break;
            }
        if (x == nullptr) return 0;
        size_t n = size < x->slot_size ? size : x->slot_size;
        if (payload != nullptr && n) memcpy(x->slot, payload, n);
        if (payload == nullptr || size < x->slot_size) x->failed = true;
        x->answered = true;
        if (x->abandoned) {
            unlist(e, x);
            late = x;
        }
    }
    if (late != nullptr) {
        ZAVEL_LOG(TL_LOG, "Late answer %d for exchange %u dropped", event, unsigned(late->seq));
        destroy(late);
    } else {
        e.changed.notify_all();
    }
    return 1;
}

void atlwm2m_exchange_fail(void) {
    auto &e = ex();
    atlwm2m_exchange *late = nullptr;
    {
        std::lock_guard g(e.lock);
        for (auto *o : e.open)
            if (!o->answered && !o->failed) {
                o->failed = true;
                if (o->abandoned) {
                    unlist(e, o);
                    late = o;
                }
                break;
            }
    }
    if (late != nullptr) destroy(late);
    e.changed.notify_all();
}

size_t atlwm2m_exchange_open_count(void) {
    std::lock_guard g(ex().lock);
    return ex().open.size();
}
