// #OTAUP and #OTAUPW.
#include "fota/commands/atotaup.h"

#include <string.h>

#include <algorithm>
#include <array>
#include <mutex>

#include "at/commands/at_partition_write.h"
#include "at/engine/at_kit.h"
#include "fota/agent/fota_agent.h"
#include "ovra/ovra_fota.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_power.h"
#include "ovra/ovra_trace.h"

namespace {

void _otaup(at_cmd &cmd);
void _otaupw(at_cmd &cmd);

constexpr std::array<at_kit_row, 2> _commands = {{
    {"#OTAUP", 7, _otaup},
    {"#OTAUPW", 7, _otaupw},
}};

constexpr uint16_t _trace_speed = 3;
constexpr uint32_t _reboot_delay_ms = 2000;

std::mutex _mtx;
OVRA_FOTA_HANDLE _handle = nullptr;

OVRA_FOTA_HANDLE _agent() {
    std::lock_guard lk(_mtx);
    if (!_handle && ovra_fota_init(&_handle, nullptr, nullptr) != 1) _handle = nullptr;
    return _handle;
}

void _ok_then_reboot(at_cmd &cmd) {
    cmd.ok();
    ovra_os_taskSleep(ovra_os_ms2ticks(_reboot_delay_ms));
    ovra_reboot_module();
}

void _otaup(at_cmd &cmd) {
    if (cmd.is_test()) return cmd.ok();
    uint8_t mode = 0;
    uint16_t verbose = 0;
    if (!cmd.is_set() || !cmd.count_in(1, 2) || !cmd.number(0, &mode, 0, 2) ||
        !cmd.number_or(1, &verbose, 0, 3, uint16_t(0)))
        return cmd.error();
    OVRA_FOTA_HANDLE h = _agent();
    if (!h) return cmd.error("no update agent handle");
    bool ok = true;
    if (mode != 2)
        ok = ovra_fota_update_package_check_setup(h, cmd.handle(), cmd.instance(), 0, verbose) == 1;
    if (mode == 1) return ok ? cmd.ok() : cmd.error();
    // The steps after the check answer their errors here too.
    fota_answer_set(cmd.handle(), cmd.instance(), verbose);
    ok = ok && ovra_fota_config_set(h, verbose, _trace_speed) == 1;
    if (mode == 0) ok = ok && ovra_fota_start(h) == 1;
    if (mode == 2) ok = ok && ovra_fota_state_set(h, OVRA_FOTA_STATE_VERSIONS) == 1;
    fota_answer_clear();
    if (!ok) return cmd.error();
    _ok_then_reboot(cmd);
}

// Blocks of the package area, each erased and programmed whole.
struct PackageWrite {
    OVRA_FOTA_HANDLE h;
    uint8_t *block;
    uint32_t block_size, fill, offset;
    bool flush() {
        if (fill == 0) return true;
        memset(block + fill, 0xFF, block_size - fill);
        const bool ok = ovra_fota_update_package_write(h, offset, block) == 1;
        offset += block_size;
        fill = 0;
        return ok;
    }
};

bool _to_package(void *context, const uint8_t *data, uint32_t n) {
    auto &w = *static_cast<PackageWrite *>(context);
    while (n > 0) {
        const uint32_t take = std::min(n, w.block_size - w.fill);
        memcpy(w.block + w.fill, data, take);
        w.fill += take;
        data += take;
        n -= take;
        if (w.fill == w.block_size && !w.flush()) return false;
    }
    return true;
}

void _otaupw(at_cmd &cmd) {
    if (cmd.is_test()) return cmd.ok();
    OVRA_FOTA_HANDLE h = _agent();
    uint32_t block = 0, area = 0;
    if (!h || ovra_fota_update_package_info_get(h, &block, &area) != 1 || block == 0)
        return cmd.error("no package area");
    uint32_t size = 0;
    if (!cmd.is_set() || !cmd.count_in(1, 1) || !cmd.number(0, &size, 1, area)) return cmd.error();
    PackageWrite w{h, static_cast<uint8_t *>(ovra_os_malloc(block)), block, 0, 0};
    if (!w.block) return cmd.error("no memory");
    // The area no longer holds a checked package from the first byte on.
    ovra_fota_reset(h);
    fota_answer_set(cmd.handle(), cmd.instance(), 0);
    const bool ok = at_online_transfer(cmd.handle(), cmd.instance(), size, _to_package, &w) && w.flush();
    fota_answer_clear();
    ovra_os_free(w.block);
    if (!ok) return cmd.error("transfer cut or package area write failed");
    cmd.ok();
}

}  // namespace

int app_init_OTAUP(OVRA_ATP_HANDLE handle) {
    return at_kit_register(handle, _commands);
}
