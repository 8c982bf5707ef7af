// The file-write AT service: data-mode transfers into a file.
#include "at/commands/at_file_write.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "at/commands/atm2m.h"
#include "at/engine/at_kit.h"
#include "ovra/ovra_fs.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"

namespace {

struct _transfer {
    bool active = false;
    OVRA_ATP_HANDLE handle = nullptr;
    int fd = -1;
    uint32_t size = 0;
    uint32_t got = 0;
    std::string path;
    ovra_os_tmr timer = nullptr;
};

std::mutex _lock;
_transfer _xfer[OVRA_ATP_INSTANCES];

// Ends the transfer of the instance (under _lock) with its final result. The
// time-out timer is handed back: the caller deletes it after leaving the lock
// (the deletion waits for a running time-out, which takes the lock).
ovra_os_tmr _finish(uint16_t instance, bool ok) {
    _transfer &t = _xfer[instance];
    if (!t.active) return nullptr;
    t.active = false;
    ovra_os_tmr timer = t.timer;
    t.timer = nullptr;
    if (timer) ovra_os_tmr_stop(timer);
    std::string tmp = t.path + ".part";
    ok = ovra_fs_close(t.fd) == 0 && ok;
    t.fd = -1;
    if (ok) {
        ovra_fs_unlink(t.path.c_str());
        ok = ovra_fs_rename(tmp.c_str(), t.path.c_str()) == 0;
    }
    if (!ok) {
        ovra_fs_unlink(tmp.c_str());
        OVRA_TRACE(TC_M2M_USER, TL_ERROR, "AT_m2mWrite: %s not written (%u of %u bytes)", t.path.c_str(),
                   unsigned(t.got), unsigned(t.size));
    }
    at_cmd written(t.handle, instance, nullptr);  // the #M2MWRITE that started the transfer
    ok ? written.ok() : written.error();
    return timer;
}

void _delete(ovra_os_tmr timer) {
    if (timer) ovra_os_utils_tmr_delete(timer);
}

void _timeout(void *, void *argument) {
    auto instance = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(argument));
    ovra_os_tmr timer;
    {
        std::lock_guard g(_lock);
        timer = _finish(instance, false);
    }
    _delete(timer);
}

}  // namespace

int AT_m2mWrite_setCallbk(OVRA_ATP_HANDLE handle, const AT_M2MWRITE_PARAMS *params, uint16_t instance,
                          uint16_t *error) {
    uint16_t dummy = 0;
    if (!error) error = &dummy;
    if (instance >= OVRA_ATP_INSTANCES || !params || !params->path || params->size == 0 ||
        params->size > M2MWRITE_MAX_SIZE) {
        *error = cme_value(cme_code::not_supported);
        return 0;
    }
    char *norm = ovra_fs_normalize_path(params->path);
    if (!norm) {
        *error = cme_value(cme_code::memory_failure);
        return 0;
    }
    std::string path(norm);
    bool allowed = ovra_fs_path_access_allowed(norm) && path != "/";
    ovra_os_free(norm);
    if (!allowed) {
        *error = cme_value(cme_code::not_allowed);
        return 0;
    }
    std::lock_guard g(_lock);
    _transfer &t = _xfer[instance];
    if (t.active) {
        *error = cme_value(cme_code::not_allowed);
        return 0;
    }
    std::string tmp = path + ".part";
    int fd = ovra_fs_open(tmp.c_str(), OVRA_FS_O_WRONLY | OVRA_FS_O_CREAT | OVRA_FS_O_TRUNC, 0600);
    if (fd < 0) {
        *error = cme_value(cme_code::not_allowed);
        return 0;
    }
    ovra_os_tmr timer = nullptr;
    if (ovra_os_utils_tmr_create(&timer, M2MWRITE_TIMEOUT_MS, _timeout,
                                 reinterpret_cast<void *>(uintptr_t(instance))) != 0) {
        ovra_fs_close(fd);
        ovra_fs_unlink(tmp.c_str());
        *error = cme_value(cme_code::memory_failure);
        return 0;
    }
    t = _transfer{true, handle, fd, params->size, 0, path, timer};
    ovra_atp_change_input_mode(handle, instance, OVRA_ATP_MODE_ONLINE);
    ovra_atp_tx(handle, instance, ">>>", 3);
    ovra_os_tmr_start(timer);
    return 1;
}

namespace {

// Moves what waits on the port into the file; a timer to delete when the
// transfer ended.
ovra_os_tmr _receive(uint16_t instance, uint8_t kind) {
    _transfer &t = _xfer[instance];
    if (!t.active) return nullptr;
    if (kind == OVRA_ATP_DATA_ESCAPE || kind == OVRA_ATP_DATA_CLOSED) return _finish(instance, false);
    if (kind != OVRA_ATP_DATA_RX) return nullptr;
    char buf[1024];
    bool moved = false;
    while (t.got < t.size) {
        uint32_t want = t.size - t.got < sizeof buf ? t.size - t.got : uint32_t(sizeof buf);
        int n = ovra_atp_rx(t.handle, instance, buf, int(want));
        if (n <= 0) break;
        if (ovra_fs_write(t.fd, buf, size_t(n)) != n) return _finish(instance, false);
        t.got += uint32_t(n);
        moved = true;
    }
    if (t.got >= t.size) return _finish(instance, true);
    // Every arrival starts the full time-out again.
    if (moved) {
        ovra_os_tmr_stop(t.timer);
        ovra_os_tmr_start(t.timer);
    }
    return nullptr;
}

}  // namespace

void AT_m2mWrite_dataCallbk(OVRA_ATP_HANDLE, uint16_t instance, uint8_t kind, void *value) {
    if (kind == OVRA_ATP_DATA_RX && value) ovra_os_free(value);
    if (instance >= OVRA_ATP_INSTANCES) return;
    ovra_os_tmr timer;
    {
        std::lock_guard g(_lock);
        timer = _receive(instance, kind);
    }
    _delete(timer);
}
