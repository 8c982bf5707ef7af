// The power-on reason of this start of the simulated module.
#include <atomic>

#include "platform/power/power.h"

namespace {

std::atomic<uint32_t> g_pon_reason{0};

}  // namespace

void power_set_pon_reason(uint32_t bits) {
    g_pon_reason = bits;
}

uint32_t power_pon_reason(void) {
    return g_pon_reason;
}
