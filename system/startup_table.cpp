// The start-up sequence of "m2m_app" in its order. An entry without a function
// is a service that this build does not have yet; the module that brings the
// service fills its entry in.
#include "runtime/startup/startup_steps.h"

#include <array>

#include "at/commands/at_modules.h"
#include "system/system.h"
#include "at/serial/hw_asc.h"
#include "at/serial/rdm.h"
#include "at/serial/vsd.h"
#include "clients/commands/athttp.h"
#include "net/gnss/gnss_settings.h"
#include "net/sim/atvsim.h"
#include "net/sim/vsim.h"
#include "ovra/ovra_appmng.h"
#include "ovra/ovra_atp.h"
#include "ovra/ovra_fs.h"
#include "ovra/ovra_info.h"
#include "ovra/ovra_nv.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_rm.h"
#include "ovra/ovra_sys.h"
#include "ovra/ovra_trace.h"
#include "runtime/startup/nvfiles_reset.h"
#include "security/commands/atssl_utils.h"
#include "security/secure_store/secure_ms.h"
#include "security/ssl/ssl_library.h"

namespace {

int _nv_service(void);
int _virtual_serial_devices(void);
int _trace_service(void);
int _clac_file_remove(void);
int _settings_reset(void);
int _at_module_registration(void);
void _heap_report(uint64_t pass);
void _vsimsetprof_window(uint64_t pass);

constexpr std::array _steps = {
    startup_step{"NV item service", _nv_service},
    startup_step{"TLS library", ovra_ssl_library_startup},
    startup_step{"update agent HTTP download", nullptr},
    startup_step{"ZQP listener", nullptr},
    startup_step{"virtual serial devices", _virtual_serial_devices},
    startup_step{"update agent", nullptr},
    startup_step{"OS utility services", ovra_utility_task_init},
    startup_step{"trace service", _trace_service},
    startup_step{"update agent boot check", nullptr},
    startup_step{"application settings reset", _settings_reset},
    startup_step{"GNSS settings files", ovra_gnss_files_init},
    startup_step{"service task", ovra_srv_task_create},
    startup_step{"SIM service task", nullptr},
    startup_step{"request manager support task", ovra_rm_supp_start},
    startup_step{"secure store", secure_ms_startup},
    startup_step{"power-saving and real-time-clock state", nullptr},
    startup_step{"AT parser handle", ovra_atp_startup_create_handle},
    startup_step{"low power", nullptr},
    startup_step{"AT parser instances", ovra_atp_startup_configure_instances},
    startup_step{"AT module registration", _at_module_registration},
    startup_step{"command list file removal", _clac_file_remove},
    startup_step{"AT parser", ovra_atp_startup_start},
    startup_step{"update procedure after the AT parser", nullptr},
    startup_step{"virtual SIM task", vsim_startup},
    startup_step{"customer-application manager", ovra_appMng_start_at_boot},
    startup_step{"LwM2M file areas", nullptr},
    startup_step{"information service and software package version", ovra_info_startup},
};

constexpr std::array _loop_before_sleep = {
    startup_loop_step{"low-power handling suspend", nullptr},
};

constexpr std::array _loop_after_sleep = {
    startup_loop_step{"heap use report", _heap_report},
    startup_loop_step{"LwM2M update marker check", nullptr},
    startup_loop_step{"#VSIMSETPROF interception", _vsimsetprof_window},
};

// Each module's settings files, removed when the reset marker is found.
constexpr std::array _settings_files = {
    nvfiles_reset_row{"NTP", apps_nvfiles_remove_ntp},
    nvfiles_reset_row{"HTTP", [](const char *) { return athttp_remove_config(); }},
    nvfiles_reset_row{"SSL", atssl_nvfiles_remove},
    nvfiles_reset_row{"socket", apps_nvfiles_remove_socket},
    nvfiles_reset_row{"custom DNS", apps_nvfiles_remove_custom_dns},
};

constexpr startup_table _table{_steps, _loop_before_sleep, _loop_after_sleep};

// ---- handlers ----

int _settings_reset(void) {
    return apps_nvfiles_reset(_settings_files);
}

int _at_module_registration(void) {
    OVRA_ATP_HANDLE handle = nullptr;
    if (ovra_atp_get_atp_handle(&handle) != 1) return 0;
    return system_register_at_modules(handle);
}

int _nv_service(void) {
    ovra_nv_service_init();
    return 1;
}

// The devices to the modem, the port map that hands them to their services
// (the modem's dial-up service opens them), then the serial-port task.
int _virtual_serial_devices(void) {
    if (m2m_vsd_driver_init(sio_register_driver) != 1) return 0;
    rdm_init();
    rdm_load_config();
    rdm_issue_opens(0);
    return HW_ASC_Init();
}

int _trace_service(void) {
    ovra_trace_init();
    return ovra_trace_is_initialised();
}

// The command list is written again by the first +CLAC after the parser starts.
int _clac_file_remove(void) {
    OVRA_FS_STAT st;
    if (ovra_fs_stat("./clac.txt", &st) != 0) return 1;
    return ovra_fs_unlink("./clac.txt") == 0 ? 1 : 0;
}

void _heap_report(uint64_t pass) {
    uint32_t total = 0, used = 0, peak = 0;
    if (ovra_os_mem_default_pool_info(0, &total) != OVRA_OS_SUCCESS ||
        ovra_os_mem_default_pool_info(2, &used) != OVRA_OS_SUCCESS ||
        ovra_os_mem_default_pool_info(3, &peak) != OVRA_OS_SUCCESS) {
        OVRA_TRACE(TC_GENERIC, TL_ERROR, "m2m_app: heap information not available");
        return;
    }
    OVRA_TRACE(TC_GENERIC, TL_LOG, "m2m_app: heap used %u of %u bytes, peak %u", used, total, peak);
}

// #VSIMSETPROF is intercepted from pass 15 and left to the modem after pass 140.
void _vsimsetprof_window(uint64_t pass) {
    static bool _started = false, _ended = false;
    OVRA_ATP_HANDLE handle = nullptr;
    if (_ended || pass <= 14 || ovra_atp_get_atp_handle(&handle) != 1) return;
    if (!_started) {
        _started = true;
        reattach_cmd_vsimsetprof(handle, 0);
    }
    if (pass > 140) {
        _ended = true;
        reattach_cmd_vsimsetprof(handle, 1);
    }
}

}  // namespace

const startup_table *system_startup_table(void) {
    return &_table;
}
