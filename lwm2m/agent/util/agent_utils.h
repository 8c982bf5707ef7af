#pragma once

// Small helpers of the agent that several of its modules and the core call:
// a bounded copy, the closing numbers of a parenthesised list, block sizes,
// one-shot timers, SHA-256 contexts, the concurrency semaphore, the RTC in
// milliseconds and the bootstrap restart test.
//
// Owner: lwm2m/agent/util. Callers: the LwM2M agent.

#include <stddef.h>
#include <stdint.h>

#include "ovra/ovra_os.h"

// Copies at most n characters and writes a NUL at dst[n] (dst holds n + 1).
int zavel_lwm2m_utils_copy_string(char *dst, const char *src, size_t n);
// The number that closes each ")"-ended group, at most max values; 0 for no
// text, no array, or a text over 255 characters.
int zavel_lwm2m_utils_split_list(const char *text, int max, uint64_t *out);
int zavel_lwm2m_utils_memset(void *dst, size_t len, uint8_t value);
// ((total * 4 / 100) | (block - 1)) + 1, at least 3 * block (block a power of two).
uint32_t zavel_lwm2m_utils_block_size(uint32_t total, uint32_t block);

// One-shot timers: 0, or -1.
int zavel_lwm2m_utils_tmr_start(ovra_os_tmr *timer, uint32_t ms, ovra_os_tmr_cb callback, void *argument);
int zavel_lwm2m_utils_tmr_restart(ovra_os_tmr timer);
int zavel_lwm2m_utils_tmr_delete(ovra_os_tmr timer);

struct zavel_lwm2m_sha256;
zavel_lwm2m_sha256 *zavel_lwm2m_utils_sha256_create(void);
int zavel_lwm2m_utils_sha256_update(zavel_lwm2m_sha256 *ctx, const void *data, size_t len);
// 64 lower-case hex digits and a NUL into a buffer of exactly 65: 65, else -1.
// The context is freed in every case.
int zavel_lwm2m_utils_sha256_finish(zavel_lwm2m_sha256 *ctx, char *digest, size_t size);

// Creates the semaphore (count 1) once: 0, -2 for bad arguments, -1 when
// creating failed.
int zavel_lwm2m_utils_concurrency_sem_init(const char *file, int line, ovra_os_sem *sem, uint32_t word,
                                           const char *name);
// The RTC of the descriptor as milliseconds; 0 for none or a failed read.
uint64_t zavel_lwm2m_utils_rtc_time_ms(const int *rtc_descriptor);
// 1 for the core's bootstrap states 0 (start), 6 (failed), 7 (send request).
int zavel_lwm2m_utils_bootstrap_can_restart(int state);
