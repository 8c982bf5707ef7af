/*
 * Host stand-in for the platform's power management: NPA client votes, sleep
 * votes, busy waits, and the reboot and halt paths.
 *
 * Votes are only counted here (the host never sleeps), so tests can see who
 * holds the CPU awake. Reboot and halt end in the hooks that the host program
 * registers; without hooks (unit tests) the requests are only recorded.
 * A reboot request returns at once and the hook runs shortly after on a
 * thread of its own, so the caller can finish its reply first.
 *
 * The boot chain's session marker for the serial programming protocol is the
 * file "zqp_marker" in the module's root folder (--root): taken once, it is
 * removed before the caller sees its bytes.
 *
 * Callers: the runtime's power API (ovra_power_*), protocol clients (NPA
 * votes), the serial programming protocol (busy wait, boot marker), the host
 * program, the LwM2M agent (power-on reason).
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- NPA client votes ---- */
#define NPA_CLIENT_REQUIRED 0x40u

typedef struct npa_client *npa_client_handle;

/* NULL for a NULL or empty resource or client name. */
npa_client_handle npa_create_sync_client(const char *resource, const char *client_name, uint32_t type);
void npa_issue_scalar_request(npa_client_handle client, uint32_t state);
void npa_complete_request(npa_client_handle client);
void npa_destroy_client(npa_client_handle client);

/* Clients that currently exist on the resource / of them, those with an active request. */
int power_npa_client_count(const char *resource);
int power_npa_active_requests(const char *resource);
/* Highest active request on the resource (0 without one). */
uint32_t power_npa_resource_state(const char *resource);

/* ---- sleep votes: a named client that keeps the system out of sleep ---- */
/* 1 when the vote was taken, 0 for a NULL/empty name; a second vote of the same name is counted once. */
int power_sleep_vote_acquire(const char *client_name);
/* 1 when the vote was held and is now released, 0 otherwise. */
int power_sleep_vote_release(const char *client_name);
int power_sleep_votes_active(void);

/* ---- busy wait ---- */
void power_busywait_us(uint32_t microseconds);

/* ---- boot marker ---- */
/* The folder that holds the marker (the host program: --root); NULL: none. */
void power_set_boot_marker_dir(const char *dir);
/* Reads at most cap bytes of the marker and removes it: the byte count, or -1
 * when there is none (or no folder). */
int power_take_boot_marker(uint8_t *out, uint32_t cap);

/* ---- power-on reason ---- */
/* The bits of what powered the module on this time, as the power controller
 * reports them: bit 0 the power key, bit 2 the RTC alarm (a wake-up from PSM),
 * bit 6 a software restart; bits 1, 3, 4 and 5 other hardware causes. The host
 * starts with none; tests (and a host that simulates a wake-up) set them. */
#define POWER_PON_KEY 0x01u
#define POWER_PON_RTC_ALARM 0x04u
#define POWER_PON_SOFT_RESTART 0x40u
void power_set_pon_reason(uint32_t bits);
uint32_t power_pon_reason(void);

/* ---- reboot and halt ---- */
/* Registered by the host program: reboot syncs and re-executes, halt exits with 4. */
void power_set_host_hooks(void (*reboot)(void), void (*halt)(void));

/* Request a restart: 1 when accepted (a second request while one is pending is
 * accepted too and folds into it). The reboot hook runs about
 * POWER_REBOOT_DELAY_MS later on its own thread. */
#define POWER_REBOOT_DELAY_MS 100
int power_request_reboot(void);
/* Halt now: calls the halt hook (which does not return in the program). */
void power_halt(void);

/* Observation for tests: requests made and hook calls done since the last reset. */
int power_reboot_requests(void);
int power_reboot_hook_calls(void);
int power_halt_requests(void);
/* Waits up to timeout_ms until the pending reboot (if any) has run its hook; 1 when none is pending. */
int power_wait_reboot_done(uint32_t timeout_ms);
/* Forget all votes, counters and hooks (tests only). */
void power_reset_for_test(void);

#ifdef __cplusplus
}
#endif
