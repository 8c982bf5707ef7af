/*
 * Inside the update agent: the shared context of its handles, the answer
 * print and the hooks between the API, the package check and the package
 * area writer. Owner: fota/agent. Callers: the agent's own files, the tests.
 */
#pragma once

#include <stdint.h>

#include <atomic>

#include "ovra/ovra_atp.h"
#include "ovra/ovra_fota.h"

struct fota_shared_ctx {
    std::atomic<uint16_t> package_checked{0};
    std::atomic<uint8_t> last_result{1};
    std::atomic<bool> busy{false};
};

struct ovra_fota_handle_s {
    uint16_t word0 = 0;
    uint8_t byte1 = 1;
    uint32_t word2 = 0;
    ovra_fota_cb callback = nullptr;
    void *user_data = nullptr;
    fota_shared_ctx *shared = nullptr;
    uint8_t byte3 = 0;
    char *download_path = nullptr;
};

#define FOTA_PRINT_ERROR 0xFFF0u
#define FOTA_PRINT_BUFFER 110

// The answer print: printed when level is below the answer verbose level or
// is FOTA_PRINT_ERROR, to the answer AT instance; 1 printed, 0 dropped.
int ovra_fota_at_printf(uint16_t level, uint32_t unused, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
// The boot print's verbose level, as ovra_fota_printfInit set it.
uint16_t fota_boot_verbose(void);
void fota_answer_set(OVRA_ATP_HANDLE atp, uint16_t instance, uint16_t verbose);
void fota_answer_clear(void);

// 1 when the handle is open.
bool fota_handle_known(OVRA_FOTA_HANDLE h);
// Stores and prints an error of the handle's operation; returns 0.
int fota_fail(OVRA_FOTA_HANDLE h, int code);

// Every write into the package area moves this count, so that a check that
// ran across a write does not mark the package checked.
uint32_t fota_package_area_generation(void);
void fota_package_area_written(void);

// The package check behind the three check calls; busy_held: the caller set
// busy already (the asynchronous check, from its acceptance on).
int fota_update_package_check(OVRA_FOTA_HANDLE h, uint8_t action, bool busy_held = false);
// Tests and benchmarks: the 15 ms pause before every 32 KB hashed (on by default).
void fota_check_set_yield(bool on);
int fota_partition_sha256(uint16_t index, uint32_t length, uint32_t start, uint8_t digest[32],
                          uint8_t *buffer);

// Does entry index's partition still hold the entry's source (hash over the
// source size from offset 0)? 1 with *match, 0 failed (13 index, 3 read, 9
// memory, 20 hash; 18 and 22 as every call).
int ovra_fota_entry_source_match(OVRA_FOTA_HANDLE h, uint16_t index, uint8_t *match);

// Family 23's release: closes a handle that an application left open.
extern "C" uint32_t ovra_fota_rm_release(void *handle, void *argument);
