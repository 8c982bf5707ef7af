// Runs the AT module start-up list that it is given, once.
#include "at/commands/at_modules.h"

#include <atomic>

#include "ovra/ovra_trace.h"

namespace {

std::atomic<bool> _done{false};

#define LOCAL_LOG(level, ...) ovra_trace_emit("at_modules", __LINE__, TC_GENERIC, (level), __VA_ARGS__)

}  // namespace

int at_modules_run(std::span<const at_module_row> modules, OVRA_ATP_HANDLE handle) {
    if (!handle) return -1;
    if (_done.exchange(true)) return 1;
    for (const at_module_row &m : modules) {
        if (!m.init) {
            LOCAL_LOG(TL_WARNING, "at_basic_modules_init: %s absent", m.name);
            continue;
        }
        // Every module runs, whatever the ones before it did.
        if (m.init(handle) == 1)
            LOCAL_LOG(TL_LOG, "at_basic_modules_init: %s up", m.name);
        else
            LOCAL_LOG(TL_ERROR, "at_basic_modules_init: %s failed", m.name);
    }
    return 1;
}
