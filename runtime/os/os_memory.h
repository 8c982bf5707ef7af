// Settings of the firmware's memory pools on the host. The default pool is an
// accounted wrapper over the host heap with a size limit (the device's 0xFB400
// bytes would not hold the host firmware); tests lower the limit to force
// allocation failures. The customer-application pool (SVmem) has its own.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define OVRA_OS_MEM_DEFAULT_LIMIT ((size_t)64 << 20)
#define OVRA_OS_SVMEM_DEFAULT_LIMIT ((size_t)8 << 20)

/* Bytes the default pool may hand out (block headers included). A limit below
 * what is in use only makes further allocations fail. */
void ovra_os_mem_set_limit(size_t bytes);
size_t ovra_os_mem_get_limit(void);
/* Test seam: from now on, allocations of more than `bytes` made by the calling
 * thread fail as a full pool does (SIZE_MAX: none). Other threads are not
 * touched, so a test can fail one step of its own exactly. */
void ovra_os_mem_fail_over(size_t bytes);
/* Bytes in use in the default pool, headers included. */
size_t ovra_os_mem_in_use(void);
void ovra_os_svmem_set_limit(size_t bytes);

#ifdef __cplusplus
}
#endif
