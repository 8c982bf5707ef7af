/*
 * Swaps one atomic pointer to the caller's own table, which is not copied and must therefore stay
 * alive.
 */
#include "lwm2m/core/model/lwm2m_access_hooks.h"

#include <atomic>

namespace {
const Lwm2mAccessHooks g_empty{};
std::atomic<const Lwm2mAccessHooks *> g_hooks{&g_empty};
}  // namespace

void lwm2m_access_hooks_install(const Lwm2mAccessHooks *hooks) {
    g_hooks = hooks ? hooks : &g_empty;
}

const Lwm2mAccessHooks *lwm2m_access_hooks(void) {
    return g_hooks.load();
}
