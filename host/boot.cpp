#include "host/boot.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "ovra/ovra_os.h"
#include "platform/diag/diag.h"
#include "platform/efs/efs.h"
#include "ovra/ovra_fota.h"
#include "platform/flash/flash.h"
#include "platform/kernel/kernel.h"
#include "platform/modem/modem.h"
#include "platform/power/power.h"
#include "platform/rtc/rtc.h"
#include "platform/tz/tz.h"
#include "platform/tz/tz_sealed.h"
#include "platform/serial/serial.h"
#include "runtime/startup/m2m_app.h"
#include "system/system.h"

namespace {

bool _make_dir(const std::string &path) {
    if (mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) {
        struct stat st;
        if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
        errno = ENOTDIR;
    }
    return false;
}

// A start-up that fails half-way takes back what it started (threads of the
// ports and the modem, the terminal's settings) before it says why, so that
// the program ends with its status instead of an abort.
int _fail(const std::string &what) {
    modem_ctl_unbind();
    modem_stop();
    serial_endpoints_close();
    power_set_host_hooks(nullptr, nullptr);
    std::string text = "firmware: " + what;
    fprintf(stderr, "%s\n", text.c_str());
    diag_printf("%s", text.c_str());
    return -1;
}

}  // namespace

// Parents too, so that --root a/b/c works on a new tree.
bool host_make_dirs(const std::string &path) {
    for (size_t i = 1; i < path.size(); i++) {
        if (path[i] == '/' && !_make_dir(path.substr(0, i))) return false;
    }
    return _make_dir(path);
}

int firmware_boot(const HostConfig &cfg, const BootHooks &hooks) {
    // The composition root's tables and hooks, before any layer runs.
    system_install();
    std::string root = cfg.root;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    for (const char *sub : {"", "/efs", "/partitions", "/modem"}) {
        std::string dir = root + sub;
        if (!host_make_dirs(dir)) return _fail("cannot create " + dir + ": " + strerror(errno));
    }
    std::string log = cfg.log_file.empty() ? root + "/diag.log" : cfg.log_file;
    if (diag_open(log.c_str(), cfg.log_stderr) != 0)
        return _fail("cannot open the log " + log + ": " + strerror(errno));
    diag_set_rotation(cfg.log_max_bytes);
    diag_printf("host: boot pid %d root %s", static_cast<int>(getpid()), root.c_str());

    if (efs_set_root((root + "/efs").c_str()) != 0) return _fail("cannot mount " + root + "/efs");
    // The clock's and the modem's stores are replaced whole too: a kill can
    // leave their temporary files.
    efs_host_remove_temps(root.c_str(), 0);
    efs_host_remove_temps((root + "/modem").c_str(), 1);
    if (rtc_init(root.c_str()) != 0) return _fail("cannot use the clock store in " + root);
    if (flash_set_root((root + "/partitions").c_str()) != 0)
        return _fail("cannot use " + root + "/partitions");
    // Before any task: a pending update turns the boot lines on.
    ovra_fota_state_boot_check();
    if (tz_sealed_set_root((root + "/modem").c_str()) != 0) return _fail("cannot use " + root + "/modem");
    if (tz_set_root((root + "/modem").c_str()) != 0) return _fail("cannot use " + root + "/modem");
    kernel_set_time_scale(cfg.time_scale);
    power_set_host_hooks(hooks.reboot, hooks.halt);
    power_set_boot_marker_dir(root.c_str());

    // An unusable scenario ends the boot before any port or thread exists.
    if (!cfg.modem_file.empty()) {
        modem_scenario sc;
        std::string why;
        if (!modem_scenario_load(cfg.modem_file.c_str(), sc, why)) {
            _fail("the modem scenario cannot be used: " + why);
            return FIRMWARE_BOOT_BAD_SCENARIO;
        }
    }

    // The AT ports, then the modem processor: both exist before the firmware's
    // own start-up task runs.
    serial_drivers_init();
    for (int i = 0; i < HOST_PORT_COUNT; i++) {
        std::string spec = cfg.mem_ports ? std::string("mem") : host_endpoint_text(cfg.ports[i]);
        if (serial_endpoint_bind(i + 1, spec.c_str()) != 0)
            return _fail(std::string("cannot bind ") + host_port_name(i) + " to " + spec + ": " +
                         serial_endpoint_error(i + 1));
    }
    modem_set_state_dir((root + "/modem").c_str());
    int m = modem_start(cfg.modem_file.empty() ? nullptr : cfg.modem_file.c_str());
    if (m != 0 && m != -2)
        return _fail("the modem scenario cannot be used: " + std::string(modem_start_error()));
    if (cfg.modem_ctl.kind != EndpointKind::none &&
        modem_ctl_bind(host_endpoint_text(cfg.modem_ctl).c_str()) != 0)
        return _fail("cannot bind the modem control to " + host_endpoint_text(cfg.modem_ctl) + ": " +
                     strerror(errno));

    ovra_os_result r = ovra_os_mem_default_pool_create(0);
    if (r != OVRA_OS_SUCCESS) return _fail("default memory pool: error " + std::to_string(r));
    r = m2m_app_create(system_startup_table());
    if (r != OVRA_OS_SUCCESS) return _fail("cannot start " M2M_APP_TASK_NAME ": error " + std::to_string(r));
    return 0;
}

void firmware_shutdown(void) {
    // Stopping the start-up task half-way would strand what its current step
    // holds: let it reach its main loop first.
    m2m_app_wait_main_loop(10000);
    m2m_app_stop();
    modem_ctl_unbind();
    modem_stop();
    serial_endpoints_close();
    power_set_host_hooks(nullptr, nullptr);
    efs_sync();
    diag_close();
}

void firmware_wait_for_exit(void) {
    for (;;) pause();
}
