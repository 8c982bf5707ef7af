// Interrupt masking and the module manager of the host kernel.
#include "platform/kernel/kernel_internal.h"

#include <dlfcn.h>

#include <new>

// ---- interrupt masking ----

namespace {
std::recursive_mutex _int_mtx;
// How many levels of _int_mtx the calling thread holds. Being per thread, it needs no lock of its
// own.
thread_local uint32_t _int_depth;
}  // namespace

// The result is the depth before this call: 0 for the outermost, 1 for the first nested one.
uint32_t kernel_int_disable(void) {
    _int_mtx.lock();
    return _int_depth++;
}

// Unlocks level by level until the depth equals the posture: at depth 3, posture 1 unlocks twice.
// A posture at or above the current depth changes nothing.
void kernel_int_restore(uint32_t posture) {
    while (_int_depth > posture) {
        _int_depth--;
        _int_mtx.unlock();
    }
}

// ---- module manager ----

struct kernel_module {
    void *dl = nullptr;
    kernel_entry entry = nullptr;
    void (*stop)(void) = nullptr;
    kernel_thread *thread = nullptr;
    std::string path;
    bool lingering = false;  // a stopped thread may still run module code
};

namespace {
thread_local std::string _module_error;
std::mutex _module_mtx;

void _set_error(const char *text) {
    _module_error = text ? text : "module error";
}
}  // namespace

// The pointer refers to the calling thread's own string, so the next load on that thread can
// change or clear the text.
const char *kernel_module_error(void) {
    return _module_error.empty() ? nullptr : _module_error.c_str();
}

kernel_module *kernel_module_load(const char *path) {
    if (!path) return nullptr;
    _module_error.clear();
    // RTLD_NOW makes an unresolved function fail here and not later in the running module;
    // RTLD_LOCAL keeps the entry names of several modules apart.
    void *dl = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!dl) {
        _set_error(dlerror());
        return nullptr;
    }
    auto entry = reinterpret_cast<kernel_entry>(dlsym(dl, KERNEL_MODULE_ENTRY));
    if (!entry) {
        _set_error("no " KERNEL_MODULE_ENTRY " in module");
        dlclose(dl);
        return nullptr;
    }
    auto *m = new (std::nothrow) kernel_module();
    if (!m) {
        dlclose(dl);
        return nullptr;
    }
    m->dl = dl;
    m->entry = entry;
    m->stop = reinterpret_cast<void (*)(void)>(dlsym(dl, KERNEL_MODULE_STOP));
    m->path = path;
    return m;
}

void *kernel_module_symbol(kernel_module *m, const char *name) {
    return m && m->dl && name ? dlsym(m->dl, name) : nullptr;
}

uint32_t kernel_module_start(kernel_module *m, size_t stack_size, uint32_t priority, void *argument) {
    if (!m) return KERNEL_PTR_ERROR;
    std::lock_guard g(_module_mtx);
    // A finished thread leaves its record behind until a restart or stop releases it. Any other
    // state, suspended included, refuses the start.
    if (m->thread) {
        int st = kernel_thread_state(m->thread);
        if (st != KERNEL_COMPLETED && st != KERNEL_TERMINATED) return KERNEL_ACTIVATE_ERROR;
        kernel_thread_delete(m->thread);
        m->thread = nullptr;
    }
    kernel_thread_params p{};
    p.name = m->path.c_str();
    p.entry = m->entry;
    p.argument = argument;
    p.stack_size = stack_size;
    p.priority = priority;
    p.threshold = priority;
    p.auto_start = 1;
    return kernel_thread_create(&m->thread, &p);
}

uint32_t kernel_module_stop(kernel_module *m) {
    if (!m) return KERNEL_PTR_ERROR;
    std::lock_guard g(_module_mtx);
    if (!m->thread) return KERNEL_SUCCESS;
    // Runs while the module's thread still exists and with _module_mtx held, so the stop function
    // must not call kernel_module_start or kernel_module_stop itself.
    if (m->stop) m->stop();
    uint32_t rc = kernel_thread_terminate(m->thread);
    {
        // host_alive has to be read before the delete below, which gives up the reference that
        // keeps the record valid.
        std::lock_guard k(_klock);
        if (m->thread->host_alive) m->lingering = true;
    }
    if (rc == KERNEL_SUCCESS) rc = kernel_thread_delete(m->thread);
    // After a failure the thread stays recorded, so that a later stop can try again; unload then
    // returns the error and leaves m intact.
    if (rc == KERNEL_SUCCESS) m->thread = nullptr;
    return rc;
}

uint32_t kernel_module_unload(kernel_module *m) {
    if (!m) return KERNEL_PTR_ERROR;
    uint32_t rc = kernel_module_stop(m);
    if (rc != KERNEL_SUCCESS) return rc;
    // A terminated thread that is still in module code would return into
    // unmapped text: keep the object mapped then.
    if (!m->lingering) dlclose(m->dl);
    delete m;
    return KERNEL_SUCCESS;
}
