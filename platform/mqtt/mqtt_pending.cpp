// The kits' request core: locks and the list of waiting requests; see
// mqtt_pending.h.
#include "platform/mqtt/mqtt_pending.h"

int mqtt_core_init(MqttCore *core, const MqttSemOps *sem, int32_t cmd_timeout_ms) {
    *core = MqttCore{};
    core->sem = sem;
    // A zero or negative time-out becomes 1 ms, so the deadline that mqtt_core_wait adds to the
    // clock never lies in the past.
    core->cmd_timeout_ms = cmd_timeout_ms > 0 ? cmd_timeout_ms : 1;
    MqttSem *locks[] = {&core->lock_send, &core->lock_recv, &core->lock_client};
    for (int i = 0; i < 3; i++) {
        // If the second init fails, i is 1 and the loop below frees slot 0 alone.
        if (sem->init(locks[i]) != 0) {
            while (i-- > 0) sem->free(locks[i]);
            return mqtt_rc(MqttRc::system);
        }
        sem->unlock(locks[i]);  // created taken: start free
    }
    return 0;
}

void mqtt_core_free(MqttCore *core) {
    core->sem->free(&core->lock_send);
    core->sem->free(&core->lock_recv);
    core->sem->free(&core->lock_client);
}

void mqtt_core_add(MqttCore *core, MqttWaiter *w) {
    MqttLock l(core, &core->lock_client);
    // Goes in at the head, so of two requests matching one answer the newer gets it.
    w->next = core->pending;
    core->pending = w;
}

void mqtt_core_remove(MqttCore *core, MqttWaiter *w) {
    MqttLock l(core, &core->lock_client);
    // Walks the links themselves, so the head needs no special case; an absent waiter changes
    // nothing.
    for (MqttWaiter **pp = &core->pending; *pp; pp = &(*pp)->next)
        if (*pp == w) {
            *pp = w->next;
            break;
        }
}

bool mqtt_core_done(MqttCore *core, MqttWaiter *w) {
    MqttLock l(core, &core->lock_client);
    return w->done;
}
