// The virtual-SIM engine: availability, start, start wait, failure counting,
// dormancy, SIM selection, personalisation and the shadow APN.
#include "net/sim/vsim.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "net/sim/sim_internal.h"
#include "ovra/ovra_appmng.h"
#include "ovra/ovra_fs.h"
#include "ovra/ovra_pdp.h"
#include "ovra/ovra_power.h"
#include "ovra/ovra_sys.h"
#include "platform/qmi/qmi_rsim.h"
#include "runtime/os/os_named.h"

namespace {

constexpr uint32_t _task_stack = 5120;
constexpr uint32_t _task_prio = 232;
constexpr const char *_disable_marker = "set_availability_vsim";
constexpr uint32_t _chunk = 1024;
constexpr uint32_t _perso_timeout_us = 60000000;
constexpr uint32_t _start_wait_ms = 8000;
constexpr size_t _shadow_line_max = 162;

std::atomic<vsim_aes_cbc_fn> _aes_cbc{nullptr};
ovra_os_task _task = nullptr;

bool _sem_create(ovra_os_sem *out, const char *name) {
    return os_sem_create(
               out, {{OVRA_OS_ATTR_NAME, name}, {OVRA_OS_SEM_ATTR_KIND, 0}, {OVRA_OS_SEM_ATTR_INITIAL, 0}}) ==
           OVRA_OS_SUCCESS;
}

void _sleep_ms(uint32_t ms) {
    ovra_os_taskSleep(ovra_os_ms2ticks(ms));
}

void _restart(const char *why) {
    SIM_LOG(TL_WARNING, "module restart: %s", why);
    ovra_reboot_module();
}

void _task_body(void *) {
    if (vsim_start() == 1) vsim_task_state();
    // The task cannot delete itself: the utility task does it.
    ovra_utility_delete(OVRA_UTIL_DEL_TASK, &_task);
}

void _perso_timer_cb(void *) {
    sim_context &c = sim_ctx();
    std::lock_guard lk(c.sem_mtx);
    if (c.perso_sem && !c.perso_posted) {
        c.perso_timed_out = 1;
        c.perso_posted = true;
        ovra_os_sem_put(c.perso_sem);
    }
}

bool _remove_tree(const std::string &path) {
    OVRA_FS_DIR *d = ovra_fs_opendir(path.c_str());
    if (!d) return ovra_fs_unlink(path.c_str()) == 0;
    std::vector<std::string> names;
    while (OVRA_FS_DIRENT *e = ovra_fs_readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    ovra_fs_closedir(d);
    bool ok = true;
    for (auto &n : names) {
        std::string p = path + "/" + n;
        if (sim_dir_exists(p.c_str()))
            ok &= _remove_tree(p);
        else
            ok &= ovra_fs_unlink(p.c_str()) == 0;
    }
    return ovra_fs_rmdir(path.c_str()) == 0 && ok;
}

void _remove_simos_data() {
    sim_context &c = sim_ctx();
    if (vsim_remove_dir(VSIM_SIMOS_DIR) == 1) c.simos_ready = 0;
    if (sim_file_remove(VSIM_PERSO_FILE)) c.perso_stored = 0;
}

// Decimal digits only, at most max_digits of them.
bool _digits(std::string_view s, size_t max_digits, long &v) {
    if (s.empty() || s.size() > max_digits) return false;
    v = 0;
    for (char ch : s) {
        if (ch < '0' || ch > '9') return false;
        v = v * 10 + (ch - '0');
    }
    return true;
}

}  // namespace

extern "C" {

void vsim_install_aes_cbc(vsim_aes_cbc_fn fn) {
    _aes_cbc.store(fn);
}

int ovra_vsim_write_file(const char *path, uint8_t value) {
    if (!path) return -2;
    return sim_file_write(path, &value, 1) ? 1 : -2;
}

int vsim_remove_dir(const char *name) {
    if (!name || !sim_dir_exists(name)) return 0;
    return _remove_tree(name) ? 1 : 0;
}

int vsim_read_selection(void) {
    sim_context &c = sim_ctx();
    uint8_t b = 0;
    int n = sim_file_read(VSIM_FILE, &b, 1);
    if (n < 0 || (n == 0 && !sim_file_exists(VSIM_FILE))) {
        ovra_vsim_write_file(VSIM_FILE, 0);
        c.selection = 6;
        return 0;
    }
    if (n == 1 && (b == 0 || b == 1)) {
        c.selection = b ? 5 : 6;
        return b;
    }
    SIM_LOG(TL_ERROR, "corrupted %s (%d)", VSIM_FILE, n == 1 ? b : -1);
    sim_file_remove(VSIM_FILE);
    _restart("corrupted selection file");
    return -1;
}

int set_availability_vsim(void) {
    uint8_t ww = 0;
    if (is_WW_config(&ww) != 1) return 0;
    if (!ww) {
        if (sim_file_exists(VSIM_DISABLE_FILE)) return 1;
        if (!sim_file_write(VSIM_DISABLE_FILE, _disable_marker, strlen(_disable_marker))) {
            SIM_LOG(TL_ERROR, "%s error create %s", __func__, VSIM_DISABLE_FILE);
            return 0;
        }
        return 1;
    }
    if (!sim_file_exists(VSIM_DISABLE_FILE)) return 1;
    char text[32] = {};
    int n = sim_file_read(VSIM_DISABLE_FILE, text, sizeof text - 1);
    if (n != int(strlen(_disable_marker)) || memcmp(text, _disable_marker, size_t(n)) != 0) return 1;
    if (!sim_file_remove(VSIM_DISABLE_FILE)) {
        SIM_LOG(TL_ERROR, "%s error deleting VSIM_DISABLE_FILE", __func__);
        return 0;
    }
    OVRA_TRACE(TC_SIM, TL_LOG, "%s REBOOT deleted %s", __func__, VSIM_DISABLE_FILE);
    _restart("automatic disable file removed");
    return 2;
}

void vsim_fail_count(uint8_t outcome) {
    if (outcome == 1) {
        if (sim_file_exists(VSIM_CORRUPTED_FILE)) return;
        uint8_t count = 0;
        int n = sim_file_read(VSIM_FAIL_CNT_FILE, &count, 1);
        if (n == 1 && count >= 3) {
            ovra_vsim_write_file(VSIM_CORRUPTED_FILE, 1);
        } else {
            count = n == 1 ? uint8_t(count + 1) : 1;
            ovra_vsim_write_file(VSIM_FAIL_CNT_FILE, count);
        }
        _restart("failed SIM OS start");
        return;
    }
    if (!sim_file_exists(VSIM_FAIL_CNT_FILE)) return;
    sim_file_remove(VSIM_FAIL_CNT_FILE);
    bool corrupted = sim_file_exists(VSIM_CORRUPTED_FILE);
    if (corrupted && sim_file_remove(VSIM_CORRUPTED_FILE)) _restart("corrupted mark cleared");
}

int vsim_start(void) {
    sim_context &c = sim_ctx();
    if (set_availability_vsim() == 2) return 0;
    if (sim_file_exists(VSIM_DISABLE_FILE)) {
        c.status = OVRA_VSIM_STATUS_DISABLED;
        return 0;
    }
    if (sim_file_exists(VSIM_DORMANT_FILE)) {
        if (!sim_file_remove(VSIM_FILE)) SIM_LOG(TL_ERROR, "DORMANT case: Can't delete vsim file");
        c.status = OVRA_VSIM_STATUS_DORMANT;
        return 0;
    }
    c.simos_ready = sim_dir_exists(VSIM_SIMOS_DIR) ? 1 : 0;
    c.perso_stored = sim_file_exists(VSIM_PERSO_FILE) ? 1 : 0;
    if (c.simos_ready != c.perso_stored) {
        sim_file_remove(VSIM_PERSO_FILE);
        vsim_remove_dir(VSIM_SIMOS_DIR);
        c.simos_ready = 0;
        c.perso_stored = 0;
    }
    int sel = vsim_read_selection();
    if (sel < 0) return 0;
    if (sel == 1 && !c.simos_ready) {
        ovra_vsim_write_file(VSIM_FILE, 0);
        _restart("virtual SIM selected without SIM OS data");
        return 0;
    }
    {
        std::lock_guard lk(c.sem_mtx);
        c.start_released = true;
        sim_start_sem_drop_locked();
        if (c.start_sem) return 0;  // an old wait is still running
        if (!_sem_create(&c.start_sem, "simKick")) return 0;
        c.start_released = false;
        c.apdu_id_base = c.apdu_id.load();
    }
    int rc = ovra_appMng_start_image(OVRA_APPMNG_SIMOS_IMAGE, OVRA_APPMNG_TYPE_SIMOS);
    if (rc == OVRA_APPMNG_OK) {
        vsim_fail_count(0);
        return 1;
    }
    SIM_LOG(TL_ERROR, "SIM OS not started (%d)", rc);
    bool refused = rc == OVRA_APPMNG_ERR_NO_FILE || rc == OVRA_APPMNG_ERR_REFUSED;
    sim_release_start(refused ? OVRA_VSIM_STATUS_REFUSED : OVRA_VSIM_STATUS_START_FAILED);
    if (!refused) vsim_fail_count(1);
    return 0;
}

int vsim_task_state(void) {
    sim_context &c = sim_ctx();
    bool first = true;
    for (;;) {
        uint8_t st = c.status;
        if (st == OVRA_VSIM_STATUS_RUNNING) return 1;
        if (st != OVRA_VSIM_STATUS_STARTING) return 0;
        if (first) {
            first = false;
            int step = 0;
            for (; step < 10; ++step) {
                {
                    std::lock_guard lk(c.sem_mtx);
                    if (c.start_sem || c.status != OVRA_VSIM_STATUS_STARTING) break;
                }
                _sleep_ms(1000);
            }
            if (step == 10) {
                c.status = OVRA_VSIM_STATUS_TIMEOUT;
                return 0;
            }
            continue;
        }
        ovra_os_sem sem;
        {
            std::lock_guard lk(c.sem_mtx);
            sem = c.start_released ? nullptr : c.start_sem;
            if (sem) c.start_waiters++;
        }
        if (!sem) {
            _sleep_ms(200);
            continue;
        }
        ovra_os_result r = ovra_os_sem_get(sem, ovra_os_ms2ticks(_start_wait_ms));
        sim_delete_start_timer();
        std::lock_guard lk(c.sem_mtx);
        c.start_waiters--;
        if (r != OVRA_OS_SUCCESS && !c.start_released) {
            if (c.status != OVRA_VSIM_STATUS_DORMANT) c.status = OVRA_VSIM_STATUS_TIMEOUT;
            c.start_released = true;
            sim_start_sem_drop_locked();
            return 0;
        }
        sim_start_sem_drop_locked();
    }
}

int ovra_vsim_task(void) {
    if (_task) return 0;
    return os_task_create(&_task,
                          {{OVRA_OS_ATTR_NAME, "vsimTask"},
                           {OVRA_OS_TASK_ATTR_STACK_SIZE, _task_stack},
                           {OVRA_OS_TASK_ATTR_PRIORITY, _task_prio},
                           {OVRA_OS_TASK_ATTR_PREEMPTION, _task_prio},
                           {OVRA_OS_TASK_ATTR_AUTO_START, 1}},
                          _task_body, nullptr) == OVRA_OS_SUCCESS
               ? 1
               : 0;
}

int _ovra_sim_vsimGainRam(void) {
    uint32_t needed = 0, free_b = 0, total = 0;
    if (ovra_appMng_ram_size(OVRA_APPMNG_SIMOS_IMAGE, OVRA_APPMNG_TYPE_SIMOS, &needed) != OVRA_APPMNG_OK)
        return -6;
    if (ovra_os_RAMAvail(&free_b, &total) != OVRA_OS_SUCCESS) return -1;
    if (free_b >= needed) return 0;
    if (needed > total) return -7;
    ovra_os_task self = ovra_os_taskCurrent();
    uint32_t prio = 0;
    if (!self || ovra_os_taskGetItem(self, 6, &prio, sizeof prio) != 0 ||
        ovra_os_taskSetItem(self, 6, 79) != 0)
        return -2;
    int result = 0;
    int count = ovra_appMng_count();
    if (count > 8) {
        result = -3;
    } else {
        std::vector<std::pair<OVRA_APP_HANDLE, uint32_t>> apps;
        for (int i = 0; i < count; ++i) {
            OVRA_APP_HANDLE app = ovra_appMng_getHandleByIndex(i);
            uint32_t state = 0;
            char name[OVRA_APPMNG_NAME_MAX + 1] = {};
            ovra_appMng_getItem(app, OVRA_APP_ITEM_STATE, &state, sizeof state);
            ovra_appMng_getItem(app, OVRA_APP_ITEM_NAME, name, sizeof name);
            uint32_t ram = 0;
            if (state == OVRA_APP_WAITING || state == OVRA_APP_RUNNING) {
                OVRA_FS_STAT st;
                std::string p = std::string(OVRA_APPMNG_DIR) + name;
                ram = ovra_fs_stat(p.c_str(), &st) == 0 ? uint32_t(st.st_size) + 32768 : 32768;
            }
            apps.emplace_back(app, ram);
        }
        bool stopped = false;
        while (free_b < needed) {
            auto it = std::max_element(apps.begin(), apps.end(),
                                       [](auto &x, auto &y) { return x.second < y.second; });
            if (it == apps.end() || it->second == 0) {
                result = 1;
                break;
            }
            ovra_appMng_stop(it->first);
            it->second = 0;
            stopped = true;
            uint32_t before = free_b;
            _sleep_ms(200);
            ovra_os_RAMAvail(&free_b, &total);
            if (free_b <= before) {
                _sleep_ms(200);
                ovra_os_RAMAvail(&free_b, &total);
            }
            if (free_b >= needed) {
                void *p = ovra_os_malloc_SVmem(needed);
                if (p)
                    ovra_os_free_SVmem(p);
                else
                    free_b = needed - 1;
            }
        }
        if (result == 1 && stopped && ovra_apps_run_all(3, 0) != 1) {
            SIM_LOG(TL_ERROR, "%s: ERROR stopOrRun", __func__);
            result = -4;
        }
    }
    if (ovra_os_taskSetItem(self, 6, prio) != 0) {
        SIM_LOG(TL_ERROR, "%s: ERROR restorePriority", __func__);
        if (result >= 0) result = -5;
    }
    return result;
}

int ovra_vsim_delete_dormant(void) {
    return sim_file_remove(VSIM_DORMANT_FILE) ? 1 : 0;
}

int ovra_vsim_check_dormant(void) {
    sim_context &c = sim_ctx();
    bool had = sim_file_exists(VSIM_DORMANT_FILE);
    if (had && !sim_file_remove(VSIM_DORMANT_FILE)) return -1;
    if (c.status != OVRA_VSIM_STATUS_DORMANT) return had ? -3 : 0;
    c.status = OVRA_VSIM_STATUS_STARTING;
    if (_ovra_sim_vsimGainRam() < 0) return -2;
    if (ovra_vsim_task() != 1) {
        SIM_LOG(TL_ERROR, "%s: ERROR vsimStart", __func__);
        c.status = OVRA_VSIM_STATUS_START_FAILED;
        return -1;
    }
    return 1;
}

int vsim_load_files(uint8_t is_virtual, uint8_t persist) {
    sim_context &c = sim_ctx();
    bool has_handle;
    {
        std::lock_guard lk(c.handle_mtx);
        has_handle = c.current != nullptr;
    }
    if (is_virtual) {
        if (!c.simos_ready || !c.perso_stored) {
            _remove_simos_data();
            return 0;
        }
        if (!has_handle) return 0;
        if (c.selection == 5) return 1;
        c.selection = 5;
        if (persist == 1) ovra_vsim_write_file(VSIM_FILE, 1);
    } else {
        if (c.selection == 6) return 1;
        c.selection = 6;
        if (persist == 1) ovra_vsim_write_file(VSIM_FILE, 0);
    }
    if (sim_raise_event(is_virtual ? OVRA_SIM_EV_VSIM_SELECTED : OVRA_SIM_EV_LOCAL_SELECTED, 0, nullptr))
        return 1;
    std::lock_guard lk(c.sem_mtx);
    if (c.init_sem) ovra_os_sem_put(c.init_sem);
    return 0;
}

int vsim_selection_request(uint8_t selection, uint8_t persist) {
    if (selection == 1) {
        // A dormant virtual SIM is woken first; otherwise only its file goes.
        if (ovra_vsim_get_status() == OVRA_VSIM_STATUS_DORMANT)
            ovra_vsim_check_dormant();
        else
            ovra_vsim_delete_dormant();
        if (vsim_task_state() != 1) return 0;
    }
    uint8_t current = 0xFF;
    ovra_sim_get_selection(&current);
    int rc = vsim_load_files(selection ? 1 : 0, persist);
    if (rc == 1 && current == 1 && selection == 0) vsim_shadow_restore(0);
    return rc;
}

int ovra_vsim_perso(const char *path, uint32_t size, uint8_t decipher, uint8_t *iv, void *key_context,
                    uint8_t **response, uint8_t *length) {
    sim_context &c = sim_ctx();
    {
        std::lock_guard lk(c.handle_mtx);
        if (!c.current || c.simos_ready) return 0;
    }
    if (!path || size == 0) return 0;
    long file_size = sim_file_size(path);
    if (file_size < 0 || uint32_t(file_size) > size) {
        SIM_LOG(TL_ERROR, "perso file refused (%ld bytes, %u allowed)", file_size, size);
        return 0;
    }
    vsim_aes_cbc_fn aes = _aes_cbc.load();
    if (decipher && (!aes || !iv)) {
        SIM_LOG(TL_ERROR, "perso: no deciphering available");
        return 0;
    }
    uint32_t cap = (uint32_t(file_size) + 15u) & ~15u;
    auto *buf = static_cast<uint8_t *>(ovra_os_calloc(cap ? cap : 16));
    if (!buf) return 0;
    int fd = ovra_fs_open(path, OVRA_FS_O_RDONLY, 0);
    if (fd < 0) {
        ovra_os_free(buf);
        return 0;
    }
    uint8_t chain[16] = {};
    if (iv) memcpy(chain, iv, sizeof chain);
    uint32_t total = 0;
    bool ok = true;
    while (total < uint32_t(file_size)) {
        uint32_t want = std::min(_chunk, uint32_t(file_size) - total);
        int n = ovra_fs_read(fd, buf + total, want);
        if (n <= 0) {
            ok = false;
            break;
        }
        uint32_t len = uint32_t(n);
        if (decipher) {
            uint32_t padded = (len + 15u) & ~15u;  // the tail is zero already
            uint8_t next[16];
            memcpy(next, buf + total + padded - 16, 16);
            if (aes(key_context, 1, buf + total, buf + total, padded, chain) != 1) {
                ok = false;
                break;
            }
            memcpy(chain, next, 16);
            len = padded;
        }
        total += len;
        if (uint32_t(n) < want) break;
    }
    ovra_fs_close(fd);
    if (!ok) {
        ovra_os_free(buf);
        return 0;
    }
    ovra_hwTmr timer = nullptr;
    {
        std::lock_guard lk(c.sem_mtx);
        if (c.perso_sem) {
            ovra_os_free(buf);
            return 0;
        }
        if (!_sem_create(&c.perso_sem, "simPerso")) {
            ovra_os_free(buf);
            return 0;
        }
        c.perso_posted = false;
        c.perso_timed_out = 0;
        c.crypto_resp = nullptr;
        c.crypto_len = 0;
        c.crypto_result = 0;
    }
    if (os_hwtmr_create(&timer, {{OVRA_HWTMR_ATTR_CALLBACK, _perso_timer_cb},
                                 {OVRA_HWTMR_ATTR_ARGUMENT, 0},
                                 {OVRA_HWTMR_ATTR_MICROSECONDS, _perso_timeout_us},
                                 {OVRA_HWTMR_ATTR_PERIODIC, 0},
                                 {OVRA_HWTMR_ATTR_AUTO_START, 1}}) != OVRA_OS_SUCCESS) {
        std::lock_guard lk(c.sem_mtx);
        ovra_os_sem_deinit(c.perso_sem);
        c.perso_sem = nullptr;
        ovra_os_free(buf);
        return 0;
    }
    c.perso = ovra_sim_perso_data{total, buf};
    sim_raise_event(OVRA_SIM_EV_PERSO, sizeof c.perso, &c.perso);
    ovra_os_sem_get(c.perso_sem, OVRA_OS_WAIT_FOREVER);
    ovra_hwTmr_deinit(timer);
    c.perso = ovra_sim_perso_data{};
    ovra_os_free(buf);
    {
        std::lock_guard lk(c.sem_mtx);
        ovra_os_sem_deinit(c.perso_sem);
        c.perso_sem = nullptr;
    }
    if (c.perso_timed_out) {
        OVRA_TRACE(TC_SIM, TL_ERROR, "VSIM Perso Timeout ");
        _remove_simos_data();
        sim_file_write(VSIM_PERSO_ERR_FILE, "PERSO_TIMEOUT", 13);
        return 0;
    }
    uint8_t *answer = c.crypto_resp;
    uint16_t n = c.crypto_len;
    int8_t result = c.crypto_result;
    if (response) *response = answer;
    if (length) *length = uint8_t(std::min<uint16_t>(n, 255));
    // The answer may be key material: only its size and the result are logged.
    OVRA_TRACE(TC_SIM, TL_LOG, "perso answer of %u bytes, result %d", n, result);
    if (answer && n) {
        std::vector<char> hex(2u * n + 1);
        sim_hex(answer, n, hex.data());
        if (result) {
            sim_file_remove(VSIM_PERSO_ERR_FILE);
            if (sim_file_write(VSIM_PERSO_FILE, hex.data(), 2u * n) && result == 1) c.perso_stored = 1;
        } else {
            sim_file_write(VSIM_PERSO_ERR_FILE, hex.data(), 2u * n);
        }
    }
    if (result) {
        c.simos_ready = 1;
        return static_cast<uint8_t>(result);
    }
    _remove_simos_data();
    return 0;
}

int ovra_vsim_perso_load(const char *path, uint32_t size, uint8_t key_present, uint8_t *key,
                         void *aes_context, uint8_t **out, uint8_t *out_length) {
    return ovra_vsim_perso(path, size, key_present ? 1 : 0, key, aes_context, out, out_length) != 0 ? 1 : 0;
}

int ovra_vsim_simos_present(uint8_t *state) {
    if (!state) return -1;
    bool image = sim_file_exists(OVRA_APPMNG_SIMOS_IMAGE);
    bool corrupted = sim_file_exists(VSIM_CORRUPTED_FILE);
    switch (ovra_vsim_get_status()) {
        case OVRA_VSIM_STATUS_STARTING:
        case OVRA_VSIM_STATUS_DORMANT:
            *state = image ? 1 : 0;
            break;
        case OVRA_VSIM_STATUS_RUNNING:
            *state = 2;
            break;
        case OVRA_VSIM_STATUS_START_FAILED:
            *state = corrupted ? 4 : image ? 1 : 0;
            break;
        case OVRA_VSIM_STATUS_REFUSED:
            *state = corrupted ? 4 : 0;
            break;
        case OVRA_VSIM_STATUS_DISABLED:
            *state = image ? 3 : 0;
            break;
        case OVRA_VSIM_STATUS_TIMEOUT:
            *state = 6;
            break;
        default:
            *state = 7;
    }
    return 1;
}

int vsim_shadow_file(uint8_t write, vsim_shadow_record *rec) {
    if (!rec) return -1;
    if (write) {
        if (rec->enabled > 1 || (rec->enabled && rec->cid == 0) ||
            strnlen(rec->apn, sizeof rec->apn) > VSIM_APN_MAX)
            return -1;
        char line[_shadow_line_max + 8];
        int n =
            snprintf(line, sizeof line, "%hu,%hu,%s", uint16_t(rec->enabled), uint16_t(rec->cid), rec->apn);
        if (n < 0 || size_t(n) >= sizeof line) return -1;
        if (!sim_file_write(VSIM_SHADOW_FILE, line, size_t(n) + 1)) {
            OVRA_TRACE(TC_SIM, TL_ERROR, "SIM unable to write file");
            return 0;
        }
        return 1;
    }
    if (!sim_file_exists(VSIM_SHADOW_FILE)) return -3;
    char line[_shadow_line_max + 2] = {};
    int n = sim_file_read(VSIM_SHADOW_FILE, line, sizeof line - 1);
    if (n < 0) {
        OVRA_TRACE(TC_SIM, TL_ERROR, "SIM unable to open file");
        return 0;
    }
    std::string_view text(line, strnlen(line, size_t(n)));
    if (size_t(n) > _shadow_line_max || text.size() > _shadow_line_max) {
        OVRA_TRACE(TC_SIM, TL_ERROR, "SIM corrupted file");
        return 0;
    }
    size_t c1 = text.find(','), c2 = c1 == text.npos ? c1 : text.find(',', c1 + 1);
    long en = 0, cid = 0;
    if (c2 == text.npos || !_digits(text.substr(0, c1), 3, en) ||
        !_digits(text.substr(c1 + 1, c2 - c1 - 1), 3, cid)) {
        OVRA_TRACE(TC_SIM, TL_ERROR, "SIM corrupted file");
        return 0;
    }
    std::string_view apn = text.substr(c2 + 1);
    if (apn.size() > VSIM_APN_MAX || apn.find_first_of(" \t\r\n") != apn.npos) {
        OVRA_TRACE(TC_SIM, TL_ERROR, "SIM corrupted file");
        return 0;
    }
    if (!((en == 0) || (en == 1 && cid != 0)) || cid > 255) {
        OVRA_TRACE(TC_SIM, TL_ERROR, "SIM enable %d cid %d apn %.*s", int(en), int(cid), int(apn.size()),
                   apn.data());
        return 0;
    }
    rec->enabled = uint8_t(en);
    rec->cid = uint8_t(cid);
    memcpy(rec->apn, apn.data(), apn.size());
    rec->apn[apn.size()] = '\0';
    return 1;
}

int vsim_shadow_restore(uint8_t flag) {
    if (flag) return 0;
    vsim_shadow_record rec{};
    int rc = vsim_shadow_file(0, &rec);
    if (rc == -3) return -3;
    int result = 0;
    if (rc == 1 && rec.enabled) {
        OVRA_PDP_HANDLE pdp = nullptr;
        if (ovra_pdp_init(&pdp, nullptr, nullptr) == 1) {
            result = ovra_pdp_APN_set(pdp, rec.cid, rec.apn) == 1 ? 1 : 0;
            ovra_pdp_deinit(pdp);
        }
    }
    if (!sim_file_remove(VSIM_SHADOW_FILE)) OVRA_TRACE(TC_SIM, TL_ERROR, "shadow file not removed");
    return result;
}

static int _qmesa(uint8_t selection, uint8_t persist) {
    return vsim_selection_request(selection, persist);
}

int vsim_startup(void) {
    qmesa_register_sim_select(_qmesa);
    return ovra_vsim_task();
}

}  // extern "C"
