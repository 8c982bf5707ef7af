// The boot-time update procedure: dispatch on the state, the install walk,
// the finishing states.
#include "fota/boot/fota_main.h"

#include <string.h>

#include <array>

#include "fota/agent/fota_agent.h"
#include "fota/agent/fota_area.h"
#include "fota/agent/fota_pkg_layout.h"
#include "fota/agent/fota_state.h"
#include "fota/boot/fota_boot_print.h"
#include "fota/boot/fota_boot_wait.h"
#include "fota/installer/upi_engine.h"
#include "fota/partition/fota_base.h"
#include "ovra/ovra_atp.h"
#include "ovra/ovra_fs.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"

namespace {

constexpr uint16_t _suppress_urc = 0x500C;
constexpr uint16_t _type_skip = 1000;
constexpr char _upgraded[] = "#OTAEV: Module Upgraded To New Fw";

std::array<fota_agent_row, 13> _agents = {{
    {0, fota_agent_raw, "Agent RAW Error %d"},
    {1, fota_agent_compressor, "Agent Compressor Error %ld"},
    {2, fota_agent_di, "Agent RB Error %ld"},
    {3, fota_agent_xqcn, "Agent XQCN Error %ld"},
    {4, fota_agent_filesystem, "Agent filesystem Error %ld"},
    {5, fota_agent_special_cases, "Agent special case Error %ld"},
    {8, nullptr, "Agent CP2 var1 configure Error %ld"},
    {9, nullptr, "Agent CP2 var1 update Error %ld"},
    {10, nullptr, "Agent CP2 var2 configure Error %ld"},
    {11, nullptr, "Agent CP2 var2 update Error %ld"},
    {12, nullptr, "Agent CP2 var3 update Error %ld"},
    {13, nullptr, "Agent CP2 var4 configure Error %ld"},
    {14, nullptr, "Agent CP2 var4 update Error %ld"},
}};

// The exits of a walk: what fota_main_update returns when they come back.
int _reboot() {
    fota_power_reboot();
    return FOTA_BOOT_REBOOTED;
}

int _halt() {
    fota_boot_halt();
    return FOTA_BOOT_HALTED;
}

void _version_line() {
    char version[64] = {};
    upi_version_string(version);
    fota_boot_urc_printf(0, 0, "Ver.%s, UPI ver.%s", version, "3.1");
}

bool _parser_up() {
    OVRA_ATP_HANDLE atp = nullptr;
    return ovra_atp_get_atp_handle(&atp) == 1 && atp;
}

bool _upgraded_sent() {
    return ovra_atp_unsolicited_broadcast_text(_upgraded) == 0;
}

// Runs one entry's agent: 0 done (or nothing to run), else the halt.
int _run_agent(uint8_t *entry, uint16_t type, uint16_t partition) {
    if (type == _type_skip) return 0;
    const fota_agent_row *row = fota_agent_find(type);
    if (!row) {
        fota_boot_urc_printf(0, 0, "Unsupported agent 0x%02X", unsigned(type));
        return -1;
    }
    if (type == 3) fota_boot_urc_printf(FOTA_BOOT_LOG, 0, "ZQP: write CNV_IDX%ld", long(partition));
    if (type == 4) fota_boot_urc_printf(FOTA_BOOT_LOG, 0, "%s", "ZQP: rebuild EFS");
    long rc = -1;
    if (row->run) {
        uint8_t *pointer = entry;
        rc = row->run(&pointer);
    }
    if (rc < 0) {
        fota_boot_urc_printf(0, 0, row->error_text, rc);
        if (type == 3 || type == 4) fota_boot_urc_printf(FOTA_BOOT_LOG, 0, "ERROR %ld", rc);
        return -1;
    }
    if (type == 3 || type == 4) fota_boot_urc_printf(FOTA_BOOT_LOG, 0, "%s", "DONE");
    return 0;
}

// Entry s's check-items rule: false when the install flag is to be cleared;
// *halt on a failure.
bool _still_to_install(OVRA_FOTA_HANDLE h, uint16_t s, bool &halt) {
    uint16_t status = 0;
    if (!ovra_fota_field24_get(h, &status)) {
        fota_boot_urc_printf(0, 0, "Error %d, get status - already checked", 0);
        halt = true;
        return false;
    }
    if (status == 0xFFFD) return false;
    if (status != 0xFFFF) return true;
    uint8_t match = 0;
    if (!ovra_fota_entry_source_match(h, s, &match)) {
        fota_boot_urc_printf(0, 0, "Error %d, check_items %d", 0, int(s));
        halt = true;
        return false;
    }
    if (!ovra_fota_field24_set(h, match ? 0xFFFE : 0xFFFD)) {
        fota_boot_urc_printf(0, 0, "Error %d, set status - already checked", 0);
        halt = true;
        return false;
    }
    return match == 1;
}

int _install(OVRA_FOTA_HANDLE h, uint16_t s, uint16_t verbose, uint16_t speed) {
    fota_boot_rounds("mytmrFotaDelayParser", "SleepFotaParser", _parser_up);
    if (!ovra_fota_printfInit(speed, verbose))
        OVRA_TRACE(TC_FOTA, TL_ERROR, "%s", "ovra_fota_printfInit Error");
    fota_boot_urc_printf(0, 0, "%s", "FW Update...");
    _version_line();
    uint8_t header[fota_pkg::kHeaderSize];
    if (!ovra_fota_base_partition_data_read(FOTA_INDEX_PACKAGE, 0, header, sizeof header)) {
        fota_boot_urc_printf(0, 0, "Error, read data %d", 0);
        return _halt();
    }
    const uint16_t n = fota_pkg::decode_header(header).entries;
    uint8_t entry[fota_pkg::kEntrySize];
    while (s < n) {
        fota_boot_urc_printf(1, 0, "Phase %d", int(s));
        fota_boot_urc_printf(2, 0, "%s", "Read partition header");
        if (!ovra_fota_base_partition_data_read(FOTA_INDEX_PACKAGE,
                                                fota_pkg::kHeaderSize + fota_pkg::kEntrySize * uint32_t(s),
                                                entry, sizeof entry)) {
            fota_boot_urc_printf(0, 0, "Error, read data %d", 0);
            return _halt();
        }
        const fota_pkg::Entry e = fota_pkg::decode_entry(entry);
        bool install = e.install == 1;
        if (install && e.verify_source == 1) {
            bool halt = false;
            install = _still_to_install(h, s, halt);
            if (halt) return _halt();
        }
        if (!install) {
            fota_boot_urc_printf(0, 0, "Skipping partition 0x%02X, type 0x%02X", unsigned(e.partition),
                                 unsigned(e.agent_type));
        } else {
            fota_boot_urc_printf(0, 0, "Updating partition 0x%02X, type 0x%02X", unsigned(e.partition),
                                 unsigned(e.agent_type));
            if (_run_agent(entry, e.agent_type, e.partition) != 0) return _halt();
        }
        s++;
        OVRA_TRACE(TC_FOTA, TL_LOG, "Fota state: 0x%04X", unsigned(s));
        if (e.skip_marker == 0xCCDD && !ovra_fota_field10_set(h, 0xCCDD)) {
            fota_boot_urc_printf(0, 0, "Error, set skip backup restore parameters %d", 0);
            return _halt();
        }
        if (e.apps_marker == 0xAABB) {
            if (!ovra_fota_state_set_param(h, s, 0xAABB)) {
                fota_boot_urc_printf(0, 0, "Error, load updated apps %d", 0);
                return _halt();
            }
        } else if (!ovra_fota_state_set(h, s)) {
            fota_boot_urc_printf(0, 0, "Error, state set %d", 0);
            return _halt();
        }
        if (e.reboot_after == 1) {
            fota_boot_urc_printf(0, 0, "%s", "Rebooting...");
            return _reboot();
        }
    }
    if (!ovra_fota_update_package_check(h, 1)) {
        fota_boot_urc_printf(0, 0, "Error, update_package_check_setup destination %d", 0);
        return _halt();
    }
    uint16_t skip = 0;
    if (!ovra_fota_field10_get(h, &skip)) {
        fota_boot_urc_printf(0, 0, "Error, get skip backup restore param %d", 0);
        return _halt();
    }
    if (skip == 0xCCDD)
        ovra_fota_state_set(h, 0xFF15);
    else
        ovra_fota_state_set_retry(h, 0xFF10, 20);
    ovra_fota_area_erase(h, 2);
    fota_boot_urc_printf(0, 0, "%s", "Update OK");
    fota_boot_urc_printf(FOTA_BOOT_LOG, 0, "%s", "UPDATE OK");
    fota_boot_urc_printf(FOTA_BOOT_LOG, 0, "%s", "SYS_REBOOT");
    return _reboot();
}

void _sleep_ms(uint32_t ms) {
    ovra_os_taskSleep(ovra_os_ms2ticks(ms));
}

int _mark(OVRA_FOTA_HANDLE h) {
    const int fd = ovra_fs_open("FOTA_SUCCESS", OVRA_FS_O_WRONLY | OVRA_FS_O_CREAT, 0660);
    if (fd >= 0) ovra_fs_close(fd);
    ovra_fota_state_erase(h);
    return 0;
}

int _dispatch(OVRA_FOTA_HANDLE h, uint16_t state, uint16_t verbose, uint16_t speed, uint16_t suppress,
              bool after_parser) {
    if (state <= 0xF000) return _install(h, state, verbose, speed);
    switch (state) {
        case 0xF800:
            if (!ovra_fota_update_package_check(h, 0)) {
                OVRA_TRACE(TC_FOTA, TL_ERROR, "Error %d", 0);
                ovra_fota_state_erase(h);
            } else {
                ovra_fota_state_set(h, 0);
            }
            return _reboot();
        case 0xFF00:
            _version_line();
            ovra_fota_state_erase(h);
            return _reboot();
        case 0xFF10:
            ovra_fota_state_set(h, 0xFF13);
            [[fallthrough]];
        case 0xFF13:
            ovra_fota_state_set(h, 0xFF20);
            _sleep_ms(6000);
            return _reboot();
        case 0xFF15:
        case 0xFF20:
        case 0xFF30:
            fota_boot_rounds("mytmrFotaParameters", "SleepFotaSemParameters", nullptr);
            ovra_fota_state_set(h, 0xFF17);
            return _reboot();
        case 0xFF33:
            ovra_fota_state_set(h, 0xFF37);
            _sleep_ms(10000);
            return _reboot();
        case 0xFF37:
            if (fota_items_backup_match())
                ovra_fota_state_set(h, 0xFF40);
            else if (!fota_items_restore())
                ovra_fota_state_set(h, 0xFF40);
            return _reboot();
        case 0xFF17:
        case 0xFF40:
        case 0xFF50:
            // The report needs the AT parser: only the call after it acts here.
            if (!after_parser) return 0;
            if (state != 0xFF50) {
                fota_package_area_cleanup();
                if (suppress != _suppress_urc &&
                    !fota_boot_rounds("mytmrFota", "SleepFotaSem", _upgraded_sent))
                    OVRA_TRACE(TC_FOTA, TL_ERROR, "%s", "Failed sending URC");
                ovra_fota_state_set(h, 0xFF50);
            }
            return _mark(h);
        case 0xFF60:
        case 0xFFFF:
            return 0;
        default:
            return -7;
    }
}

}  // namespace

const fota_agent_row *fota_agent_find(uint16_t type) {
    for (const fota_agent_row &row : _agents)
        if (row.type == type) return &row;
    return nullptr;
}

void fota_agent_register(uint16_t type, fota_agent_fn run) {
    for (fota_agent_row &row : _agents)
        if (row.type == type) row.run = run;
}

int fota_main_update(bool after_parser) {
    OVRA_FOTA_HANDLE h = nullptr;
    if (!ovra_fota_init(&h, nullptr, nullptr)) {
        OVRA_TRACE(TC_FOTA, TL_ERROR, "ovra_fota_init failed: %d", 0);
        return -1;
    }
    int rc = 0;
    uint16_t state = 0, verbose = 0, speed = 3, suppress = 0;
    if (!ovra_fota_reset(h)) {
        OVRA_TRACE(TC_FOTA, TL_ERROR, "ovra_fota_reset failed: %d", 0);
        rc = -2;
    } else if (!ovra_fota_state_read(h, &state)) {
        OVRA_TRACE(TC_FOTA, TL_ERROR, "FotaState Error %d", 0);
        rc = -3;
    } else if (!ovra_fota_trace_params_get(h, &verbose, &speed)) {
        OVRA_TRACE(TC_FOTA, TL_ERROR, "FotaState Error %d, TraceSpeed, VerboseLevel", 0);
        rc = -4;
    } else if (!ovra_fota_suppress_urc_get(h, &suppress)) {
        OVRA_TRACE(TC_FOTA, TL_ERROR, "FotaState Error %d, SuppressURC", 0);
        rc = -5;
    } else {
        OVRA_TRACE(TC_FOTA, TL_LOG, "Fota state: 0x%04X", unsigned(state));
        rc = _dispatch(h, state, verbose, speed, suppress, after_parser);
    }
    ovra_fota_deinit(h);
    return rc;
}

int fota_boot_agent_step(void) {
    if (ovra_fota_is_updating()) fota_base_mutex_reset();
    return 1;
}

int fota_boot_check_step(void) {
    fota_main_update(false);
    return 1;
}

int fota_boot_after_parser_step(void) {
    fota_main_update(true);
    return 1;
}
