// The firmware program: command line, platform start-up, and the module's
// reset paths mapped onto the process (a reboot re-executes the program with
// the same arguments, a halt ends it).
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
#include "ovra/ovra_power.h"
#include "platform/diag/diag.h"
#include "platform/efs/efs.h"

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

// SIGHUP is the host's stand-in for the module's reset line: it restarts the
// module the way the firmware's own reboot does.
void _reset_line(sigset_t set) {
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) continue;
        if (sig == SIGHUP) {
            diag_printf("host: reset line (SIGHUP)");
            ovra_reboot_module();
        }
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

    // Blocked before any thread exists, so that only the reset-line thread
    // takes it. The mask survives the re-exec, which blocks it again anyway.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    int booted = firmware_boot(cfg, BootHooks{_reboot, _halt});
    // A scenario that cannot be used is a usage error, like a bad option.
    if (booted == FIRMWARE_BOOT_BAD_SCENARIO) return HOST_EXIT_USAGE;
    if (booted != 0) return HOST_EXIT_FAILURE;
    std::thread(_reset_line, set).detach();
    firmware_wait_for_exit();
}
