#pragma once

// The MQTT kits' semaphore functions on the standard library, for tests that
// run a kit without the firmware's OS layer.

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/mqtt/mqtt_client.h"

namespace mqttsn_test {

// Binary semaphores on a mutex and a condition variable.
struct Sem {
    std::mutex m;
    std::condition_variable cv;
    bool up = false;
};
inline int _s_init(MqttSem *s) {
    *s = new Sem;
    return 0;
}
inline int _s_free(MqttSem *s) {
    delete static_cast<Sem *>(*s);
    *s = nullptr;
    return 0;
}
inline int _s_lock_timer(MqttSem *s, int32_t ms) {
    auto *x = static_cast<Sem *>(*s);
    std::unique_lock l(x->m);
    if (!x->cv.wait_for(l, std::chrono::milliseconds(ms), [&] { return x->up; })) return -1;
    x->up = false;
    return 0;
}
inline int _s_lock(MqttSem *s) {
    return _s_lock_timer(s, 1000000);
}
inline int _s_unlock(MqttSem *s) {
    auto *x = static_cast<Sem *>(*s);
    std::lock_guard l(x->m);
    x->up = true;
    x->cv.notify_one();
    return 0;
}
inline uint64_t _now() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
constexpr MqttSemOps sems = {_s_init, _s_free, _s_lock, _s_lock_timer, _s_unlock, _now};

}  // namespace mqttsn_test
