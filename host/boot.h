#pragma once

// The platform start-up of the host build: what the module's boot table does
// before the firmware runs. Makes the state directories under --root, opens
// the diagnostic log, mounts the flash file system, names the clock store,
// sets the kernel time scale, registers the reboot and halt paths, creates
// the default memory pool and starts the task "m2m_app".
//
// Used by host_main (the program, whose hooks re-execute and exit), the test
// bench (which boots the firmware inside a test process with hooks of its own)
// and the boot benchmark.

#include <string>

#include "host/host_config.h"

struct BootHooks {
    void (*reboot)(void) = nullptr;  // runs on a thread of the power layer
    void (*halt)(void) = nullptr;    // does not need to return
};

// Makes a directory and its parents; false with errno set.
bool host_make_dirs(const std::string &path);
// 0 when the firmware is running; -1 with the reason on stderr and in the log
// (when it could be opened) otherwise, FIRMWARE_BOOT_BAD_SCENARIO when the
// modem scenario cannot be used.
#define FIRMWARE_BOOT_BAD_SCENARIO (-2)
int firmware_boot(const HostConfig &cfg, const BootHooks &hooks);
// Harness only: stops the start-up task and closes the log, so that a test
// can remove the root. The kernel's other tasks keep waiting on their queues.
void firmware_shutdown(void);
// The program's main thread parks here; the firmware ends the process through
// the reboot and halt hooks.
[[noreturn]] void firmware_wait_for_exit(void);
