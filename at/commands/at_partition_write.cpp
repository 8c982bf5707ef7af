// #M2MBACKUP and the online transfer it shares with the update commands.
#include "at/commands/at_partition_write.h"

#include <string.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "at/commands/atm2m.h"
#include "at/engine/at_kit.h"
#include "ovra/ovra_backup.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"
#include "platform/flash/flash.h"
#include "runtime/os/os_named.h"

namespace {

constexpr uint32_t _ev_timeout = 0x8;

// The transfer record: a partition being written block by block.
struct PartitionWrite {
    flash_partition *part = nullptr;
    uint8_t *block = nullptr;
    uint32_t block_size = 0, pages_per_block = 0, fill = 0, next_block = 0;
};

std::mutex _record_mtx;
PartitionWrite *_record = nullptr;

bool _flush(PartitionWrite &w) {
    if (w.fill == 0) return true;
    memset(w.block + w.fill, 0xFF, w.block_size - w.fill);
    const bool ok =
        flash_erase_blocks(w.part, w.next_block, 1) == 0 &&
        flash_write_pages(w.part, w.next_block * w.pages_per_block, w.pages_per_block, w.block) == 0;
    w.fill = 0;
    w.next_block++;
    return ok;
}

bool _to_partition(void *context, const uint8_t *data, uint32_t n) {
    auto &w = *static_cast<PartitionWrite *>(context);
    return at_fill_blocks(w.block, w.block_size, w.fill, data, n, [&w] { return _flush(w); });
}

}  // namespace

bool at_online_transfer(OVRA_ATP_HANDLE h, uint16_t instance, uint32_t size, at_transfer_sink sink,
                        void *context) {
    ovra_os_ev ev = ovra_os_utils_ev_create("m2mWrite");
    ovra_os_tmr tmr = nullptr;
    if (ev)
        os_tmr_create(&tmr, {{OVRA_OS_ATTR_NAME, "m2mWriteTmr"},
                             {OVRA_OS_TMR_ATTR_CALLBACK, atp_write_tmr_cb},
                             {OVRA_OS_TMR_ATTR_ARGUMENT, ev},
                             {OVRA_OS_TMR_ATTR_TICKS, ovra_os_ms2ticks(M2MWRITE_TIMEOUT_MS)},
                             {OVRA_OS_TMR_ATTR_AUTO_START, 0}});
    bool ok = ev && tmr;
    if (ok) {
        ovra_atp_change_input_mode(h, instance, OVRA_ATP_MODE_ONLINE);
        ovra_atp_tx(h, instance, ">>>", 3);
        ovra_os_tmr_start(tmr);
        static thread_local uint8_t buf[4096];
        uint32_t got = 0;
        while (got < size) {
            const int want = int(std::min<uint32_t>(size - got, sizeof buf));
            const int n = ovra_atp_rx(h, instance, buf, want);
            if (n > 0) {
                if (!sink(context, buf, uint32_t(n))) {
                    ok = false;
                    break;
                }
                got += uint32_t(n);
                ovra_os_tmr_start(tmr);  // the silence counts from the last byte
                continue;
            }
            // The parser refills the ring right after a read that emptied it:
            // a few yields catch that before a wait of a whole tick.
            bool refilled = false;
            for (int i = 0; i < 64 && !refilled; i++) {
                std::this_thread::yield();
                refilled = ovra_atp_rx(h, instance, nullptr, -1) > 0;
            }
            if (refilled) continue;
            uint32_t bits = 0;
            if (ovra_os_ev_get(ev, _ev_timeout, OVRA_OS_EV_OR_CLEAR, &bits, 1) == 0 && (bits & _ev_timeout)) {
                OVRA_TRACE(TC_M2M_USER, TL_ERROR, "%s: time-out after %u of %u bytes", __func__, got, size);
                ok = false;
                break;
            }
        }
        ovra_atp_change_input_mode(h, instance, OVRA_ATP_MODE_COMMAND);
    }
    if (tmr) ovra_os_tmr_deinit(tmr);
    if (ev) ovra_os_ev_deinit(ev);
    return ok;
}

void atp_partitionw_buffer_free(void) {
    std::lock_guard lk(_record_mtx);
    if (!_record) return;
    if (_record->part) flash_close(_record->part);
    ovra_os_free(_record->block);
    delete _record;
    _record = nullptr;
}

void atm2m_backup_cmd(at_cmd &cmd) {
    OVRA_ATP_HANDLE h = cmd.handle();
    const uint16_t instance = cmd.instance();
    if (cmd.is_test()) return cmd.ok();
    uint8_t index = 0;
    uint32_t size = 0;
    if (!cmd.is_set() || !cmd.count_in(2, 2) || !cmd.number(0, &index, 0, 255) ||
        !cmd.number(1, &size, 1, M2MWRITE_MAX_SIZE))
        return cmd.error();
    const char *name = nullptr;
    if (!ovra_backup_partition_name(index, &name)) return cmd.error("no partition of that index");
    {
        std::lock_guard lk(_record_mtx);
        if (_record) return cmd.error("a partition write runs");
        _record = new PartitionWrite;
    }
    PartitionWrite &w = *_record;
    flash_geometry g{};
    bool ok = flash_open(name, &w.part) == 0 && flash_get_info(w.part, &g) == 0 && g.page_kb != 0 &&
              g.block_kb != 0 && g.block_kb % g.page_kb == 0 &&
              uint64_t(size) <= uint64_t(g.block_kb) * 1024 * g.block_count;
    if (ok) {
        w.block_size = g.block_kb * 1024;
        w.pages_per_block = g.block_kb / g.page_kb;
        w.block = static_cast<uint8_t *>(ovra_os_malloc(w.block_size));
        ok = w.block != nullptr;
    }
    if (!ok) {
        if (!w.part) w.part = nullptr;
        atp_partitionw_buffer_free();
        return cmd.error("partition not usable for that size");
    }
    ok = at_online_transfer(h, instance, size, _to_partition, &w) && _flush(w);
    atp_partitionw_buffer_free();
    if (!ok) return cmd.error("transfer cut or flash write failed");
    cmd.ok();
}
