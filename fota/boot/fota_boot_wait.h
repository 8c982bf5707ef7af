/*
 * The waits and exits of the boot-time update: five rounds of a 5000 ms
 * one-shot timer released through a semaphore (the AT parser wait, the settle
 * delay, the URC delivery), the power reboot (3000 ms, then the platform's
 * reboot) and the halt of a failed install (the platform halt: the host
 * program exits with 4). Neither exit returns in the program; tests can make
 * them return (fota_boot_set_exits_return). Callers: fota/boot.
 */
#pragma once

#include <stdint.h>

// Up to five rounds of the named 5000 ms timer; attempt (nullable) runs in
// the timer's callback after each round and ends the wait when it returns
// true. 1 when an attempt succeeded, 0 after the fifth round.
int fota_boot_rounds(const char *timer_name, const char *sem_name, bool (*attempt)(void));

// Waits 3000 ms and reboots; never returns in the program.
void fota_power_reboot(void);
// Halts where the failure can be seen; never returns in the program.
void fota_boot_halt(void);

// Tests: the exits return to their caller instead of waiting for the end.
void fota_boot_set_exits_return(bool on);
bool fota_boot_exits_return(void);
