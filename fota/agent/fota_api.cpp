// The update agent API: handles, the shared context, state record calls,
// the answer print, downloads and the asynchronous check.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <vector>

#include "fota/agent/fota_agent.h"
#include "fota/agent/fota_state.h"
#include "fota/partition/fota_base.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"
#include "runtime/os/os_named.h"

namespace {

std::mutex _mtx;  // handles, shared context, answer target, check task
std::vector<OVRA_FOTA_HANDLE> _handles;
fota_shared_ctx *_shared = nullptr;

std::mutex _print_mtx;
OVRA_ATP_HANDLE _answer_atp = nullptr;
uint16_t _answer_instance = 0;
uint16_t _answer_verbose = 0;
uint16_t _boot_verbose = 0;
char _print_buffer[FOTA_PRINT_BUFFER];

std::atomic<uint32_t> _area_generation{0};

std::array<ovra_fota_download_starter, 3> _starters{};

ovra_os_task _check_task = nullptr;
std::atomic<bool> _check_running{false};

struct CheckArg {
    OVRA_FOTA_HANDLE handle;
    uint8_t action;
    void *user_data;
};

// The common checks: 0 to go on, else the error (stored and printed).
int _common(OVRA_FOTA_HANDLE h, bool test_busy = true, bool clear = true) {
    if (!fota_handle_known(h)) {
        ovra_fota_at_printf(FOTA_PRINT_ERROR, 0, "#OTAUP: error %d", 18);
        OVRA_TRACE(TC_FOTA, TL_ERROR, "Error %d", 18);
        return 18;
    }
    if (test_busy && h->shared->busy) {
        fota_fail(h, 22);
        return 22;
    }
    if (clear) h->shared->last_result = 0;
    return 0;
}

int _ok(OVRA_FOTA_HANDLE h) {
    h->shared->last_result = 1;
    return 1;
}

// A read-modify-write of the record under the state mutex.
template <typename Edit>
int _edit(OVRA_FOTA_HANDLE h, Edit edit) {
    const int rc = fota_state_edit(edit);
    return rc == 1 ? _ok(h) : fota_fail(h, rc);
}

template <typename Read>
int _read(OVRA_FOTA_HANDLE h, Read read) {
    fota_state::Record r{};
    fota_state_lock();
    const bool ok = fota_state_read(r);
    fota_state_unlock();
    if (!ok) return fota_fail(h, 3);
    read(r);
    return _ok(h);
}

void _check_task_fn(void *argument) {
    auto *arg = static_cast<CheckArg *>(argument);
    if (!arg) {
        OVRA_TRACE(TC_FOTA, TL_ERROR, "%s", "_ovra_fota_check_pckg_task_fn bad settings");
        _check_running = false;
        return;
    }
    if (!arg->handle) {
        OVRA_TRACE(TC_FOTA, TL_ERROR, "%s", "_ovra_fota_check_pckg_task_fn invalid handle");
    } else {
        uint8_t failed = fota_update_package_check(arg->handle, arg->action, true) ? 0 : 1;
        if (failed) OVRA_TRACE(TC_FOTA, TL_ERROR, "%s", "ovra_fota_update_package_check_setup_verbose Error");
        if (arg->handle->callback) arg->handle->callback(arg->handle, 2, 1, &failed, arg->user_data);
    }
    ovra_os_free(arg);
    _check_running = false;
}

// Deletes a finished check task; false while one still runs.
bool _check_task_delete_locked() {
    if (!_check_task) return true;
    if (_check_running) {
        OVRA_TRACE(TC_FOTA, TL_ERROR, "%s", "Delete task failed: integrity check ongoing");
        return false;
    }
    uint32_t state = 0;
    ovra_os_taskGetItem(_check_task, 10, &state, sizeof state);
    if (state != 1 && state != 2) ovra_os_taskTerminate(_check_task);
    if (ovra_os_taskDelete(_check_task) != 0) {
        OVRA_TRACE(TC_FOTA, TL_ERROR, "Delete checking delta task error: %d", 0);
        return false;
    }
    _check_task = nullptr;
    return true;
}

}  // namespace

bool fota_handle_known(OVRA_FOTA_HANDLE h) {
    if (!h) return false;
    std::lock_guard lk(_mtx);
    return std::find(_handles.begin(), _handles.end(), h) != _handles.end();
}

int fota_fail(OVRA_FOTA_HANDLE h, int code) {
    if (h && h->shared) h->shared->last_result = uint8_t(code);
    ovra_fota_at_printf(FOTA_PRINT_ERROR, 0, "#OTAUP: error %d", code);
    OVRA_TRACE(TC_FOTA, TL_ERROR, "Error %d", code);
    return 0;
}

uint32_t fota_package_area_generation(void) {
    return _area_generation;
}

void fota_package_area_written(void) {
    _area_generation++;
    std::lock_guard lk(_mtx);
    if (_shared) _shared->package_checked = 0;
}

void fota_answer_set(OVRA_ATP_HANDLE atp, uint16_t instance, uint16_t verbose) {
    std::lock_guard lk(_print_mtx);
    _answer_atp = atp;
    _answer_instance = instance;
    _answer_verbose = verbose;
}

void fota_answer_clear(void) {
    std::lock_guard lk(_print_mtx);
    _answer_atp = nullptr;
    _answer_instance = 0;
}

int ovra_fota_at_printf(uint16_t level, uint32_t, const char *format, ...) {
    std::lock_guard lk(_print_mtx);
    if (!(level < _answer_verbose || level == FOTA_PRINT_ERROR) || !_answer_atp) return 0;
    va_list ap;
    va_start(ap, format);
    vsnprintf(_print_buffer, sizeof _print_buffer, format, ap);
    va_end(ap);
    return ovra_atp_msgout(_answer_atp, _answer_instance, _print_buffer) == 1 ? 1 : 0;
}

extern "C" {

int ovra_fota_init(OVRA_FOTA_HANDLE *handle, ovra_fota_cb callback, void *user_data) {
    if (!callback) OVRA_TRACE(TC_FOTA, TL_WARNING, "%s", "ovra_fota_init invalid callback");
    if (!handle) return 0;
    std::lock_guard lk(_mtx);
    if (!_shared) _shared = new (std::nothrow) fota_shared_ctx;
    if (!_shared) {
        OVRA_TRACE(TC_FOTA, TL_ERROR, "Error %d", 9);
        return 0;
    }
    auto *h = new (std::nothrow) ovra_fota_handle_s;
    if (!h) {
        if (_handles.empty()) {
            delete _shared;
            _shared = nullptr;
        }
        OVRA_TRACE(TC_FOTA, TL_ERROR, "Error %d", 9);
        return 0;
    }
    h->callback = callback;
    h->user_data = user_data;
    h->shared = _shared;
    _handles.push_back(h);
    *handle = h;
    return 1;
}

int ovra_fota_deinit(OVRA_FOTA_HANDLE handle) {
    std::lock_guard lk(_mtx);
    auto it = std::find(_handles.begin(), _handles.end(), handle);
    if (it == _handles.end()) return 0;
    if (handle->shared->busy) {
        handle->shared->last_result = 22;
        OVRA_TRACE(TC_FOTA, TL_ERROR, "Error %d", 22);
        return 0;
    }
    _handles.erase(it);
    ovra_os_free(handle->download_path);
    delete handle;
    if (_handles.empty()) {
        delete _shared;
        _shared = nullptr;
    }
    return 1;
}

int ovra_fota_reset(OVRA_FOTA_HANDLE handle) {
    if (_common(handle) != 0) return 0;
    handle->shared->package_checked = 0;
    return _ok(handle);
}

int ovra_fota_start(OVRA_FOTA_HANDLE handle) {
    if (_common(handle) != 0) return 0;
    if (!handle->shared->package_checked) {
        OVRA_TRACE(TC_FOTA, TL_ERROR, "%s", "Can not start update");
        return fota_fail(handle, 4);
    }
    const int rc = fota_state_edit([](fota_state::Record &r) {
        fota_state::set_state(r, 0);
        return 0;
    });
    return rc == 1 ? _ok(handle) : fota_fail(handle, 4);
}

int ovra_fota_result_get(OVRA_FOTA_HANDLE handle, uint8_t *result) {
    if (_common(handle, true, false) != 0) return 0;
    if (result) *result = handle->shared->last_result;
    return _ok(handle);
}

int ovra_fota_config_set(OVRA_FOTA_HANDLE handle, uint16_t verbose, uint16_t speed) {
    if (_common(handle) != 0) return 0;
    if (verbose >= 0xFFFF) {
        OVRA_TRACE(TC_FOTA, TL_ERROR, "Invalid trace verbose level %d", verbose);
        return fota_fail(handle, 6);
    }
    if (speed >= 0xFFFF) {
        OVRA_TRACE(TC_FOTA, TL_ERROR, "Invalid trace speed %d", speed);
        return fota_fail(handle, 7);
    }
    return _edit(handle, [&](fota_state::Record &r) {
        if (verbose != 4) fota_state::put16(r, fota_state::kVerbose, verbose);
        if (speed != 0) fota_state::put16(r, fota_state::kSpeed, speed);
        return 0;
    });
}

int ovra_fota_trace_params_get(OVRA_FOTA_HANDLE handle, uint16_t *verbose, uint16_t *speed) {
    if (_common(handle) != 0) return 0;
    return _read(handle, [&](const fota_state::Record &r) {
        if (verbose) *verbose = fota_state::u16(r, fota_state::kVerbose);
        if (speed) *speed = fota_state::u16(r, fota_state::kSpeed);
    });
}

int ovra_fota_state_read(OVRA_FOTA_HANDLE handle, uint16_t *state) {
    if (_common(handle) != 0) return 0;
    return _read(handle, [&](const fota_state::Record &r) {
        if (state) *state = fota_state::u16(r, fota_state::kState);
    });
}

int ovra_fota_state_set_param(OVRA_FOTA_HANDLE handle, uint16_t state, uint16_t apps_marker) {
    if (_common(handle) != 0) return 0;
    return _edit(handle, [&](fota_state::Record &r) {
        fota_state::set_state(r, state);
        fota_state::put16(r, fota_state::kApps, apps_marker);
        return 0;
    });
}

int ovra_fota_state_set(OVRA_FOTA_HANDLE handle, uint16_t state) {
    if (_common(handle) != 0) return 0;
    return _edit(handle, [&](fota_state::Record &r) {
        fota_state::set_state(r, state);
        return 0;
    });
}

int ovra_fota_state_set_retry(OVRA_FOTA_HANDLE handle, uint16_t state, uint32_t attempts) {
    if (!handle) {
        OVRA_TRACE(TC_FOTA, TL_ERROR, "%s", "handle is NULL");
        return 0;
    }
    for (uint32_t i = 1; i <= attempts; i++) {
        if (ovra_fota_state_set(handle, state)) return 1;
        OVRA_TRACE(TC_FOTA, TL_WARNING, "ovra_fota_state_set retries %d", int(i));
        ovra_os_taskSleep(ovra_os_ms2ticks(50));
    }
    OVRA_TRACE(TC_FOTA, TL_ERROR, "%s", "ovra_fota_state_set failed");
    return 0;
}

int ovra_fota_state_idle_set(OVRA_FOTA_HANDLE handle) {
    if (_common(handle) != 0) return 0;
    const int rc = fota_state_edit([](fota_state::Record &r) {
        fota_state::set_state(r, OVRA_FOTA_STATE_IDLE);
        return 0;
    });
    return rc == 1 ? _ok(handle) : fota_fail(handle, 4);
}

int ovra_fota_state_erase(OVRA_FOTA_HANDLE handle) {
    if (_common(handle) != 0) return 0;
    fota_state::Record r{};
    r.fill(0xFF);
    fota_state_lock();
    const int rc = fota_state_write(r);
    fota_state_unlock();
    return rc == 0 ? _ok(handle) : fota_fail(handle, 4);
}

#define FOTA_FIELD_ACCESSORS(name, offset)                                                               \
    int ovra_fota_##name##_get(OVRA_FOTA_HANDLE handle, uint16_t *value) {                               \
        if (!value) return fota_handle_known(handle) ? fota_fail(handle, 18) : 0;                        \
        if (_common(handle) != 0) return 0;                                                              \
        return _read(handle, [&](const fota_state::Record &r) { *value = fota_state::u16(r, offset); }); \
    }                                                                                                    \
    int ovra_fota_##name##_set(OVRA_FOTA_HANDLE handle, uint16_t value) {                                \
        if (_common(handle) != 0) return 0;                                                              \
        return _edit(handle, [&](fota_state::Record &r) {                                                \
            fota_state::put16(r, offset, value);                                                         \
            return 0;                                                                                    \
        });                                                                                              \
    }
FOTA_FIELD_ACCESSORS(field10, fota_state::kSkip)
FOTA_FIELD_ACCESSORS(field24, fota_state::kEntryCheck)
#undef FOTA_FIELD_ACCESSORS

int ovra_fota_suppress_urc_get(OVRA_FOTA_HANDLE handle, uint16_t *value) {
    if (!value) return fota_handle_known(handle) ? fota_fail(handle, 18) : 0;
    if (_common(handle) != 0) return 0;
    return _read(handle,
                 [&](const fota_state::Record &r) { *value = fota_state::u16(r, fota_state::kSuppress); });
}

int ovra_fota_state_get_backup_offset(uint32_t *offset) {
    if (!offset) return 0;
    fota_state::Record r{};
    fota_state_lock();
    const bool ok = fota_state_read(r);
    fota_state_unlock();
    if (ok) *offset = fota_state::u32(r, fota_state::kBackup);
    return ok ? 1 : 0;
}

int ovra_fota_backup_offset_set(const uint32_t *offset) {
    if (!offset) return 0;
    return fota_state_edit([&](fota_state::Record &r) {
               fota_state::put32(r, fota_state::kBackup, *offset);
               return 0;
           }) == 1
               ? 1
               : 0;
}

int ovra_fota_state_set_offset_partitions(OVRA_FOTA_HANDLE handle, uint32_t apps, uint32_t tz, uint32_t rpm,
                                          uint32_t tz_devcfg) {
    if (_common(handle, false) != 0) return 0;
    return _edit(handle, [&](fota_state::Record &r) {
        const uint32_t v[] = {apps, tz, rpm, tz_devcfg};
        for (int i = 0; i < 4; i++) fota_state::put32(r, fota_state::kCopies + 4 * i, v[i]);
        return 0;
    });
}

int ovra_fota_update_package_info_get(OVRA_FOTA_HANDLE handle, uint32_t *block_size, uint32_t *area_size) {
    if (_common(handle) != 0) return 0;
    if (!ovra_fota_base_partition_info_get(FOTA_INDEX_PACKAGE, block_size, area_size))
        return fota_fail(handle, 5);
    return _ok(handle);
}

int ovra_fota_update_package_write(OVRA_FOTA_HANDLE handle, uint32_t offset, const void *source) {
    if (_common(handle) != 0) return 0;
    fota_package_area_written();
    if (!ovra_fota_base_partition_block_write(FOTA_INDEX_PACKAGE, offset, source))
        return fota_fail(handle, 4);
    return _ok(handle);
}

int ovra_fota_update_package_check_setup(OVRA_FOTA_HANDLE handle, OVRA_ATP_HANDLE atp, uint16_t instance,
                                         uint8_t action, uint16_t verbose) {
    fota_answer_set(atp, instance, verbose);
    const int rc = fota_update_package_check(handle, action);
    fota_answer_clear();
    return rc;
}

int ovra_fota_update_package_check(OVRA_FOTA_HANDLE handle, uint8_t action) {
    fota_answer_clear();
    return fota_update_package_check(handle, action);
}

int ovra_fota_update_package_check_async(OVRA_FOTA_HANDLE handle, uint8_t action, void *user_data) {
    if (!fota_handle_known(handle) || !user_data) {
        OVRA_TRACE(TC_FOTA, TL_ERROR, "%s", "Invalid arguments");
        return -1;
    }
    std::lock_guard lk(_mtx);
    if (!_check_task_delete_locked()) {
        OVRA_TRACE(TC_FOTA, TL_ERROR, "%s", "Check_Package Clean task Error");
        return 0;
    }
    // Busy from the acceptance on: nothing slips in before the task runs.
    if (handle->shared->busy.exchange(true)) {
        fota_fail(handle, 22);
        return 0;
    }
    auto *arg = static_cast<CheckArg *>(ovra_os_malloc(sizeof(CheckArg)));
    if (!arg) {
        handle->shared->busy = false;
        OVRA_TRACE(TC_FOTA, TL_ERROR, "%s", "Mem Error");
        return 0;
    }
    *arg = CheckArg{handle, action, user_data};
    _check_running = true;
    _check_task = os_task_create_named("ovraFotaCheckPckgTask", 12288, 230, true, _check_task_fn, arg);
    if (!_check_task) {
        _check_running = false;
        handle->shared->busy = false;
        OVRA_TRACE(TC_FOTA, TL_ERROR, "%s", "Fota delta check async Error");
        ovra_os_free(arg);
        return 0;
    }
    return 1;
}

int ovra_fota_download_register(uint32_t type, ovra_fota_download_starter starter) {
    if (type >= _starters.size() || type == 1) return 0;
    std::lock_guard lk(_mtx);
    _starters[type] = starter;
    return 1;
}

int ovra_fota_get_delta(OVRA_FOTA_HANDLE handle, uint32_t type, void *request) {
    if (_common(handle, false, false) != 0) return 0;
    if (handle->shared->busy.exchange(true)) return fota_fail(handle, 22);
    handle->shared->last_result = 0;
    ovra_fota_download_starter starter = nullptr;
    {
        std::lock_guard lk(_mtx);
        if (type < _starters.size()) starter = _starters[type];
    }
    if (!starter || starter(handle, request) != 1) {
        handle->shared->busy = false;
        return fota_fail(handle, 0);
    }
    return _ok(handle);
}

void ovra_fota_download_done(OVRA_FOTA_HANDLE handle, uint32_t event, uint8_t result) {
    if (!fota_handle_known(handle)) return;
    handle->shared->busy = false;
    uint8_t payload[8] = {result, 0, 0, 0, 0, 0, 0, 0};
    if (handle->callback) handle->callback(handle, event, sizeof payload, payload, handle->user_data);
}

int ovra_fota_download_path_set(OVRA_FOTA_HANDLE handle, const char *path) {
    if (!fota_handle_known(handle) || !path) {
        OVRA_TRACE(TC_FOTA, TL_ERROR, "%s", "Invalid arguments");
        return -1;
    }
    if (handle->shared->busy) return fota_fail(handle, 22);
    char *copy = ovra_strdup(path);
    if (!copy) return 0;
    ovra_os_free(handle->download_path);
    handle->download_path = copy;
    return 1;
}

uint32_t ovra_fota_rm_release(void *handle, void *) {
    if (!handle) return 11;
    return ovra_fota_deinit(static_cast<OVRA_FOTA_HANDLE>(handle)) == 1 ? 0 : 16;
}

int ovra_fota_printfInit(uint16_t speed, uint16_t verbose) {
    std::lock_guard lk(_print_mtx);
    _boot_verbose = verbose;
    memset(_print_buffer, 0, sizeof _print_buffer);
    snprintf(_print_buffer, sizeof _print_buffer, "%s", "[OTA] ");
    return 1;
}

}  // extern "C"

uint16_t fota_boot_verbose(void) {
    std::lock_guard lk(_print_mtx);
    return _boot_verbose;
}
