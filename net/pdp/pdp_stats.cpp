// PDP statistics: the current connection's figures from the data-call service,
// the life figures in "/pdp/stats%d", the statistics task.
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include "net/pdp/pdp_internal.h"
#include "ovra/ovra_fs.h"
#include "ovra/ovra_low_power.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_power.h"
#include "platform/data/data.h"
#include "platform/efs/efs.h"
#include "runtime/os/os_named.h"

namespace {

constexpr uint32_t _wait_ms = 10000;

ovra_os_mtx _mtx = nullptr;  // PDP_STATS: _last, _backed_up, _task
OVRA_PDP_STATS _last[OVRA_PDP_STATS_CID_MAX + 1];
uint8_t _backed_up[OVRA_PDP_STATS_CID_MAX + 1];
ovra_os_task _task = nullptr;
OVRA_LOW_POWER_HANDLE _lp = nullptr;
bool _lp_done = false;

struct _guard {
    bool ok;
    _guard() : ok(_mtx && ovra_os_mtx_get(_mtx, ovra_os_ms2ticks(_wait_ms)) == OVRA_OS_SUCCESS) {}
    ~_guard() { release(); }
    bool release() {
        if (!ok) return true;
        ok = false;
        return ovra_os_mtx_put(_mtx) == OVRA_OS_SUCCESS;
    }
};

bool _cid_ok(uint8_t cid) {
    return cid >= 1 && cid <= OVRA_PDP_STATS_CID_MAX;
}

dss_hndl_t _dss(uint8_t cid) {
    return _ovra_pdp_get_dss(cid);
}

void _path(uint8_t cid, char *buf, size_t size) {
    snprintf(buf, size, "/pdp/stats%d", cid);
}

int _file_write(uint8_t cid, const OVRA_PDP_STATS *st) {
    if (!_cid_ok(cid) || !st) {
        PDP_TRACE(TL_ERROR, "PDP stats file params %p, cid %d", (const void *)st, cid);
        return -1;
    }
    OVRA_FS_STAT fst;
    if (ovra_fs_stat("/pdp", &fst) != 0 && ovra_fs_mkdir("/pdp", 0777) != 0) {
        PDP_TRACE(TL_ERROR, "unable to open stats file");
        return 0;
    }
    char path[32];
    _path(cid, path, sizeof path);
    auto *line = static_cast<char *>(ovra_os_malloc(100));
    if (!line) {
        PDP_TRACE(TL_ERROR, "PDP stats file unable to alloc");
        return 0;
    }
    int n = snprintf(line, 100, "%" PRIu64 ",%" PRIu64 ",%" PRIu64 ",%" PRIu64 ",%u", st->rx_bytes,
                     st->tx_bytes, st->rx_packets, st->tx_packets, st->mtu);
    size_t len = size_t(n) + 1;  // the line and one NUL byte
    // Replaced whole, so a reset keeps the old counters or the new ones.
    bool ok = n > 0 && n < 100 && efs_replace(path, line, len, 0666) == 0;
    ovra_os_free(line);
    if (!ok) {
        PDP_TRACE(TL_ERROR, "unable to write stats file cid %d", cid);
        return 0;
    }
    return 1;
}

int _file_read(uint8_t cid, OVRA_PDP_STATS *st) {
    if (!_cid_ok(cid) || !st) {
        PDP_TRACE(TL_ERROR, "PDP stats file params %p, cid %d", (const void *)st, cid);
        return -1;
    }
    memset(st, 0, sizeof *st);
    char path[32];
    _path(cid, path, sizeof path);
    OVRA_FS_FILE *f = ovra_fs_fopen(path, "r");
    if (!f) return 1;
    char line[100] = {};
    int rc = 1;
    if (!ovra_fs_fgets(line, sizeof line, f)) {
        PDP_TRACE(TL_ERROR, "unable to read stats file");
        rc = 0;
    } else if (sscanf(line, "%" SCNu64 ",%" SCNu64 ",%" SCNu64 ",%" SCNu64 ",%u", &st->rx_bytes,
                      &st->tx_bytes, &st->rx_packets, &st->tx_packets, &st->mtu) != 5) {
        PDP_TRACE(TL_ERROR, "PDP stats file missing params");
        memset(st, 0, sizeof *st);
        rc = 0;
    }
    if (ovra_fs_fclose(f) != 0) {
        PDP_TRACE(TL_ERROR, "unable to close stats file");
        rc = 0;
    }
    return rc;
}

// Refreshes the cid's RAM figures from the data call; caller holds PDP_STATS.
void _refresh_locked(uint8_t cid) {
    dss_hndl_t d = _dss(cid);
    if (!d) {
        PDP_TRACE(TL_WARNING, "dss handle not initialized for cid %d", cid);
        return;
    }
    uint32_t mtu = 0;
    if (int rc = dss_get_link_mtu(d, &mtu); rc != DSS_SUCCESS)
        PDP_TRACE(TL_WARNING, "dss_get_link_mtu %d for cid %d", rc, cid);
    else
        _last[cid].mtu = mtu;
    dss_data_pkt_stats ps{};
    if (int rc = dss_get_pkt_stats(d, &ps); rc != DSS_SUCCESS) {
        PDP_TRACE(TL_ERROR, "dss_get_pkt_stats %d for cid %d", rc, cid);
        return;
    }
    _last[cid].tx_bytes = ps.bytes_tx;
    _last[cid].rx_bytes = ps.bytes_rx;
    _last[cid].tx_packets = ps.pkts_tx;
    _last[cid].rx_packets = ps.pkts_rx;
}

int _update(uint8_t cid, OVRA_PDP_STATS *out) {
    if (!_cid_ok(cid) || !out) {
        PDP_TRACE(TL_ERROR, "invalid param(s) cid %d, pLast %p", cid, (void *)out);
        return -1;
    }
    _guard g;
    if (!g.ok) return 0;
    _refresh_locked(cid);
    *out = _last[cid];
    return g.release() ? 1 : 0;
}

// The task is terminated when the last call goes down, at whatever kernel
// call it is in: it allocates nothing itself (its low-power handle is taken
// by the starter), so a termination strands nothing.
void _task_body(void *) {
    for (;;) {
        if (ovra_low_power_task_suspend(_lp, nullptr) != 1)
            PDP_TRACE(TL_WARNING, "ovra_low_power_task_suspend failure");
        for (uint8_t cid = 1; cid <= OVRA_PDP_STATS_CID_MAX; ++cid) {
            if (!_dss(cid)) continue;
            OVRA_PDP_STATS tmp;
            if (_update(cid, &tmp) != 1) PDP_TRACE(TL_WARNING, "stats for cid %d not updated", cid);
        }
        ovra_os_taskSleep(ovra_os_ms2ticks(1000));
    }
}

}  // namespace

void _ovra_pdp_stats_module_init(void) {
    if (os_mtx_create(&_mtx, {{OVRA_OS_ATTR_NAME, "PDP_STATS"}}) != OVRA_OS_SUCCESS)
        PDP_TRACE(TL_ERROR, "Could not initialize PDP_STATS");
    ovra_power_set_pdp_stats_backup(ovra_pdp_stats_backup);
}

int _ovra_pdp_stats_reset(uint8_t cid) {
    if (!_cid_ok(cid)) {
        PDP_TRACE(TL_ERROR, "Reset stats invalid cid %d", cid);
        return -1;
    }
    _guard g;
    if (!g.ok) return 0;
    int rc = 1;
    if (dss_hndl_t d = _dss(cid)) {
        if (int r = dss_reset_pkt_stats(d); r != DSS_SUCCESS) {
            PDP_TRACE(TL_WARNING, "dss_reset_pkt_stats returned %d for cid %d", r, cid);
            rc = 0;
        }
    }
    _last[cid] = OVRA_PDP_STATS{};
    return g.release() ? rc : 0;
}

int _ovra_pdp_stats_backup_cid(uint8_t cid) {
    if (!_cid_ok(cid)) {
        PDP_TRACE(TL_ERROR, "stats backup cid %d", cid);
        return -1;
    }
    _guard g;
    if (!g.ok) return 0;
    if (_backed_up[cid]) return 1;
    _backed_up[cid] = 1;
    _refresh_locked(cid);
    OVRA_PDP_STATS cur = _last[cid], life;
    if (_file_read(cid, &life) != 1) {
        PDP_TRACE(TL_ERROR, "last stats not retrieved from file, cid %d", cid);
        _backed_up[cid] = 0;
        return 0;
    }
    life.tx_bytes += cur.tx_bytes;
    life.rx_bytes += cur.rx_bytes;
    life.tx_packets += cur.tx_packets;
    life.rx_packets += cur.rx_packets;
    if (cur.mtu > life.mtu) life.mtu = cur.mtu;
    if (_file_write(cid, &life) != 1) {
        PDP_TRACE(TL_ERROR, "life stats backup not performed for cid %d", cid);
        _backed_up[cid] = 0;
        return 0;
    }
    return 1;
}

void _ovra_pdp_stats_call_up(uint8_t cid) {
    _guard g;
    if (!g.ok) return;
    if (_cid_ok(cid)) _backed_up[cid] = 0;
    if (_task) return;
    if (!_lp_done) {
        _lp_done = true;
        if (ovra_low_power_init(&_lp) != 1) PDP_TRACE(TL_ERROR, "cfunLowPowerTaskHandle");
    }
    if (os_task_create(&_task,
                       {{OVRA_OS_ATTR_NAME, "PDP_STATS_TASK"},
                        {OVRA_OS_TASK_ATTR_STACK_SIZE, 2048},
                        {OVRA_OS_TASK_ATTR_PRIORITY, 222},
                        {OVRA_OS_TASK_ATTR_PREEMPTION, 222},
                        {OVRA_OS_TASK_ATTR_AUTO_START, 1}},
                       _task_body, nullptr) != OVRA_OS_SUCCESS)
        PDP_TRACE(TL_ERROR, "ovra_pdp_stats TASK not started");
}

void _ovra_pdp_stats_task_stop(void) {
    _guard g;
    if (!g.ok || !_task) return;
    if (ovra_os_result rc = ovra_os_utils_task_delete(_task); rc != OVRA_OS_SUCCESS)
        PDP_TRACE(TL_ERROR, "ovra_pdp_stats TASK not released: %d", int(rc));
    _task = nullptr;
}

extern "C" {

int ovra_pdp_stats(OVRA_PDP_HANDLE handle, uint8_t cid, uint8_t action, OVRA_PDP_STATS *stats) {
    int rc;
    if (!handle || !_cid_ok(cid) || action > OVRA_PDP_STATS_LIFE) {
        rc = -1;
    } else if (action == OVRA_PDP_STATS_RESET) {
        rc = 1;
        if (_ovra_pdp_stats_reset(cid) != 1) {
            PDP_TRACE(TL_ERROR, "last stats reset not performed");
            rc = 0;
        }
        OVRA_PDP_STATS zero{};
        if (_file_write(cid, &zero) != 1) {
            PDP_TRACE(TL_ERROR, "life stats reset not performed");
            rc = 0;
        }
    } else if (!stats) {
        rc = 0;
    } else if (action == OVRA_PDP_STATS_LAST) {
        rc = _update(cid, stats);
    } else if (!_dss(cid)) {
        rc = _file_read(cid, stats);
    } else {
        OVRA_PDP_STATS last, life;
        rc = 1;
        if (_update(cid, &last) != 1) {
            PDP_TRACE(TL_ERROR, "last stats not retrieved from RAM, cid %d", cid);
            rc = 0;
        } else if (_file_read(cid, &life) != 1) {
            PDP_TRACE(TL_ERROR, "last stats not retrieved from file, cid %d", cid);
            rc = 0;
        } else {
            // A connection already folded in counts once.
            bool folded;
            {
                _guard g;
                folded = g.ok && _backed_up[cid];
            }
            if (!folded) {
                life.tx_bytes += last.tx_bytes;
                life.rx_bytes += last.rx_bytes;
                life.tx_packets += last.tx_packets;
                life.rx_packets += last.rx_packets;
            }
            if (last.mtu > life.mtu) life.mtu = last.mtu;
            *stats = life;
        }
    }
    if (rc != 1)
        PDP_TRACE(TL_ERROR, "ovra_pdp_stats result %d, h %p, cid %hu, stats_action %u, stats %p", rc,
                  (void *)handle, (unsigned short)cid, unsigned(action), (void *)stats);
    return rc;
}

int ovra_pdp_datavol_get(OVRA_PDP_HANDLE handle, uint8_t cid, uint8_t action, uint32_t *tx, uint32_t *rx) {
    if (!handle || !tx || !rx) {
        PDP_TRACE(TL_ERROR, "[%s] NULL pointer, h: %lu, tx: %lu, rx: %lu\r\n", __func__,
                  (unsigned long)(uintptr_t)handle, (unsigned long)(uintptr_t)tx,
                  (unsigned long)(uintptr_t)rx);
        return -1;
    }
    _ovra_pdp_at_client_ready();
    if (cid > OVRA_PDP_STATS_CID_MAX) {
        PDP_TRACE(TL_ERROR, "[%s] CID parameter out of range, value: %d\r\n", __func__, cid);
        return -1;
    }
    if (action == OVRA_PDP_STATS_RESET) {
        int rc = ovra_pdp_stats(handle, cid, OVRA_PDP_STATS_RESET, nullptr);
        if (rc != 1) {
            PDP_TRACE(TL_ERROR, "[%s] ovra_pdp_stats OVRA_PDP_STATS_RESET failure, ret %d", __func__, rc);
            return rc;
        }
        *tx = 0;
        *rx = 0;
        return 1;
    }
    if (action == OVRA_PDP_STATS_LAST || action == OVRA_PDP_STATS_LIFE) {
        if (cid == 0) {
            PDP_TRACE(TL_ERROR, "[%s] CID out of range, value: %d\r\n", __func__, cid);
            return -1;
        }
        OVRA_PDP_STATS st;
        int rc = ovra_pdp_stats(handle, cid, action, &st);
        if (rc != 1) {
            PDP_TRACE(TL_ERROR, "[%s] ovra_pdp_stats action %d failure, ret %d", __func__, action, rc);
            return rc;
        }
        *tx = uint32_t(st.tx_bytes);
        *rx = uint32_t(st.rx_bytes);
        return 1;
    }
    PDP_TRACE(TL_ERROR, "[%s] ACTION out of range, value: %d\r\n", __func__, action);
    return -1;
}

int ovra_pdp_stats_backup(void) {
    int result = 1;
    for (uint8_t cid = 1; cid <= OVRA_PDP_STATS_CID_MAX; ++cid) {
        if (!_dss(cid)) continue;
        int rc = _ovra_pdp_stats_backup_cid(cid);
        if (rc != 1) {
            PDP_TRACE(TL_WARNING, "stats backup not performed on cid %d, err %d", cid, rc);
            result = rc;
        }
    }
    return result;
}

}  // extern "C"
