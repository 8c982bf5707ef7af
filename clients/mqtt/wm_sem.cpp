// Kit lock semaphores over ovra_os_sem; see wm_sem.h.
#include "clients/mqtt/wm_sem.h"

#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"
#include "runtime/os/os_named.h"

namespace {

uint64_t _now_ms(void) {
    uint64_t ms = 0;
    ovra_os_time_ms_get(&ms);
    return ms;
}

constexpr MqttSemOps _ops = {wm_SemInit, wm_SemFree, wm_SemLock, wm_SemLock_timer, wm_SemUnlock, _now_ms};

}  // namespace

int wm_SemInit(MqttSem *slot) {
    if (!slot) return -1;
    ovra_os_sem s = nullptr;
    ovra_os_result rc = os_sem_create(&s, {{OVRA_OS_ATTR_NAME, "SleepFotaSemParameters"},
                                           {OVRA_OS_SEM_ATTR_KIND, 1},
                                           {OVRA_OS_SEM_ATTR_INITIAL, 0}});
    if (rc != 0) return static_cast<int>(rc);
    *slot = s;
    return 0;
}

int wm_SemFree(MqttSem *slot) {
    if (!slot || !*slot) return -1;
    ovra_os_sem_deinit(*slot);
    *slot = nullptr;
    return 0;
}

int wm_SemLock(MqttSem *slot) {
    if (!slot || !*slot || ovra_os_sem_get(*slot, OVRA_OS_WAIT_FOREVER) != 0) {
        OVRA_TRACE(TC_NET, TL_ERROR, "private Mqtt wm_SemLock");
        return -1;
    }
    return 0;
}

int wm_SemLock_timer(MqttSem *slot, int32_t ms) {
    if (!slot || !*slot) {
        OVRA_TRACE(TC_NET, TL_ERROR, "wm_SemLock_timer semaphore is NULL");
        return -1;
    }
    ovra_os_result rc = ovra_os_sem_get(*slot, ms > 0 ? ovra_os_ms2ticks(static_cast<uint32_t>(ms)) : 0);
    if (rc != 0) {
        // A time-out is the common answer of a try; only real failures are logged.
        if (rc != OVRA_OS_NO_INSTANCE)
            OVRA_TRACE(TC_NET, TL_ERROR, "wm_SemLock_timer osRes is not success: %d", rc);
        return -1;
    }
    return 0;
}

int wm_SemUnlock(MqttSem *slot) {
    if (!slot || !*slot) return -1;
    ovra_os_result rc = ovra_os_sem_put(*slot);
    if (rc != 0) {
        OVRA_TRACE(TC_NET, TL_ERROR, "wm_SemUnlock osRes is not success: %d", rc);
        return -1;
    }
    return 0;
}

const MqttSemOps *mqtt_sem_ops(void) {
    return &_ops;
}
