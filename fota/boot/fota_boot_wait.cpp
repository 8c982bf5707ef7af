// Timers, reboot and halt of the boot-time update.
#include "fota/boot/fota_boot_wait.h"

#include <atomic>

#include "ovra/ovra_os.h"
#include "ovra/ovra_power.h"
#include "ovra/ovra_trace.h"

namespace {

constexpr uint32_t _round_ms = 5000;
constexpr int _rounds = 5;

std::atomic<bool> _exits_return{false};

struct Rounds {
    ovra_os_sem sem = nullptr;
    bool (*attempt)(void) = nullptr;
    int left = _rounds;
    bool succeeded = false;
};

void _round(ovra_os_tmr timer, void *argument) {
    auto *r = static_cast<Rounds *>(argument);
    if (r->attempt && r->attempt()) {
        r->succeeded = true;
        ovra_os_sem_put(r->sem);
        return;
    }
    if (--r->left <= 0 || ovra_os_tmr_start(timer) != OVRA_OS_SUCCESS) ovra_os_sem_put(r->sem);
}

[[noreturn]] void _forever() {
    for (;;) ovra_os_taskSleep(ovra_os_ms2ticks(60000));
}

}  // namespace

int fota_boot_rounds(const char *timer_name, const char *sem_name, bool (*attempt)(void)) {
    Rounds r;
    r.attempt = attempt;
    ovra_os_attr a = nullptr;
    if (ovra_os_sem_setAttrItem(&a, 3, OVRA_OS_ATTR_CREATE, OVRA_OS_ATTR_NAME, OVRA_OS_SEM_ATTR_INITIAL,
                                OVRA_V(0), OVRA_V(sem_name), OVRA_V(0)) != OVRA_OS_SUCCESS ||
        ovra_os_sem_init(&r.sem, &a) != OVRA_OS_SUCCESS) {
        if (a) ovra_os_sem_setAttrItem(&a, 1, OVRA_OS_ATTR_REMOVE, OVRA_V(0));
        OVRA_TRACE(TC_FOTA, TL_ERROR, "%s semaphore error", sem_name);
        return 0;
    }
    ovra_os_tmr timer = nullptr;
    a = nullptr;
    if (ovra_os_tmr_setAttrItem(&a, 6, OVRA_OS_ATTR_CREATE, OVRA_OS_ATTR_NAME, OVRA_OS_TMR_ATTR_CALLBACK,
                                OVRA_OS_TMR_ATTR_ARGUMENT, OVRA_OS_TMR_ATTR_TICKS,
                                OVRA_OS_TMR_ATTR_AUTO_START, OVRA_V(0), OVRA_V(timer_name), OVRA_V(_round),
                                OVRA_V(&r), OVRA_V(ovra_os_ms2ticks(_round_ms)),
                                OVRA_V(1)) != OVRA_OS_SUCCESS ||
        ovra_os_tmr_init(&timer, &a) != OVRA_OS_SUCCESS) {
        if (a) ovra_os_tmr_setAttrItem(&a, 1, OVRA_OS_ATTR_REMOVE, OVRA_V(0));
        OVRA_TRACE(TC_FOTA, TL_ERROR, "%s timer error", timer_name);
        ovra_os_sem_deinit(r.sem);
        return 0;
    }
    ovra_os_sem_get(r.sem, OVRA_OS_WAIT_FOREVER);
    ovra_os_tmr_stop(timer);
    ovra_os_tmr_deinit(timer);
    ovra_os_sem_deinit(r.sem);
    return r.succeeded ? 1 : 0;
}

void fota_power_reboot(void) {
    OVRA_POWER_HANDLE h = nullptr;
    if (ovra_power_init(&h, nullptr, nullptr) != 1) {
        OVRA_TRACE(TC_FOTA, TL_ERROR, "%s", "Error ovra_power_init");
    } else {
        ovra_os_taskSleep(ovra_os_ms2ticks(3000));
        if (ovra_power_reboot(h) != 1) {
            OVRA_TRACE(TC_FOTA, TL_ERROR, "%s", "Error ovra_power_reboot");
            if (ovra_power_deinit(h) != 1) OVRA_TRACE(TC_FOTA, TL_ERROR, "%s", "Error ovra_power_deinit");
        }
    }
    if (!_exits_return) _forever();
}

void fota_boot_halt(void) {
    OVRA_POWER_HANDLE h = nullptr;
    if (ovra_power_init(&h, nullptr, nullptr) == 1) {
        ovra_start_syshalt(h);
        ovra_power_deinit(h);
    }
    if (!_exits_return) _forever();
}

void fota_boot_set_exits_return(bool on) {
    _exits_return = on;
}

bool fota_boot_exits_return(void) {
    return _exits_return;
}
