// The firmware program: command line, the lock on --root, platform start-up,
// and the module's reset paths mapped onto the process (a reboot re-executes
// the program with the same arguments, a halt ends it, SIGTERM, SIGINT and the
// terminal's quit key stop it in order).
#include "host/host_main.h"

#include "platform/serial/serial.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "host/boot.h"
#include "host/host_cmdline.h"
#include "host/root_lock.h"
#include "lwm2m/agent/startup/agent_start.h"
#include "ovra/ovra_power.h"
#include "platform/diag/diag.h"
#include "platform/efs/efs.h"
#include "platform/power/power.h"

namespace {

char **_argv = nullptr;
bool _no_restart = false;

void _reboot(void) {
    diag_printf("host: reboot");
    efs_sync();
    // Gives the terminal back (stdio endpoint) and frees the ports' devices
    // and sockets before the new image binds them again.
    serial_endpoints_close();
    if (_no_restart) _exit(HOST_EXIT_REBOOT);
    execv("/proc/self/exe", _argv);
    diag_printf("host: re-exec failed: %s", strerror(errno));
    _exit(HOST_EXIT_REBOOT);
}

void _halt(void) {
    diag_printf("host: halt");
    efs_sync();
    serial_endpoints_close();
    _exit(HOST_EXIT_HALT);
}

// The terminal's quit key runs on the endpoint's own thread, which the stop
// joins: the stop runs on the signal thread instead.
void _quit_key(void) {
    kill(getpid(), SIGTERM);
}

// SIGHUP is the host's stand-in for the module's reset line: it restarts the
// module the way the firmware's own reboot does. SIGTERM and SIGINT stop the
// module in order: the LwM2M agents deregister, the start-up task and the
// modem stop, the ports close (the
// terminal gets its settings back), the files reach the disk.
void _signals(sigset_t set) {
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) continue;
        if (sig == SIGHUP) {
            diag_printf("host: reset line (SIGHUP)");
            ovra_reboot_module();
            continue;
        }
        diag_printf("host: stop (%s)", sig == SIGTERM ? "SIGTERM" : "SIGINT");
        power_set_host_hooks(nullptr, nullptr);
        // Running LwM2M agents deregister from their servers first.
        zavel_lwm2m_main_stop_agents(5000);
        firmware_shutdown();
        fflush(stderr);
        // Other kernel tasks still wait on their queues: no exit handlers.
        _exit(HOST_EXIT_OK);
    }
}

}  // namespace

int host_main(int argc, char **argv) {
    HostConfig cfg;
    std::string error;
    if (!host_parse_args(argc, argv, isatty(STDIN_FILENO) == 1, &cfg, &error)) {
        fprintf(stderr, "firmware: %s\n%s", error.c_str(), host_usage());
        return HOST_EXIT_USAGE;
    }
    if (cfg.help) {
        fputs(host_usage(), stdout);
        return HOST_EXIT_OK;
    }
    _argv = argv;
    _no_restart = cfg.no_restart;
    if (!root_lock_take(cfg.root, &error)) {
        fprintf(stderr, "firmware: %s\n", error.c_str());
        return HOST_EXIT_FAILURE;
    }

    // Blocked before any thread exists, so that only the signal thread takes
    // them. The mask survives the re-exec, which blocks them again anyway.
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGHUP, SIGTERM, SIGINT}) sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    serial_set_quit_hook(_quit_key);
    int booted = firmware_boot(cfg, BootHooks{_reboot, _halt});
    // A scenario that cannot be used is a usage error, like a bad option.
    if (booted == FIRMWARE_BOOT_BAD_SCENARIO) return HOST_EXIT_USAGE;
    if (booted != 0) return HOST_EXIT_FAILURE;
    std::thread(_signals, set).detach();
    firmware_wait_for_exit();
}
