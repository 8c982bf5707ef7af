// LwM2M agent figures against baselines of the same run: a tagged log line
// against ovra_trace_emit of the same text (target <= 2x), a per-task context
// accessor against one bare ovra_os_mtx_get/put pair (target <= 4x), and
// enciphering a 64-byte stored value against one mbed TLS GCM encrypt-and-tag
// of its 80 padded bytes under a key already set (target <= 3x).
#include <benchmark/benchmark.h>
#include <mbedtls/gcm.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "bench/bench_ratio.h"
#include "bench/bench_timing.h"
#include "bench/store_bench_root.h"
#include "lwm2m/agent/context/task_context.h"
#include "lwm2m/agent/crypto/value_cipher.h"
#include "lwm2m/agent/util/lwm2m_log.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_secure_ms.h"
#include "ovra/ovra_trace.h"

namespace {

// Times three agent calls against a cheaper operation doing comparable work and reports how many
// times dearer each one is. Each benchmark takes both figures with per_call in the same pass and
// hands them to bench_report_ratio with the highest ratio accepted. The accessor and cipher
// benchmarks first open a StoreBenchRoot and skip with an error if their set-up fails.
void BM_TaggedLogAgainstTrace(benchmark::State &state) {
    double tagged = 0, plain = 0;
    for (auto _ : state) {
        tagged = per_call([] {
            zavel_lwm2m_utils_log(__FILE__, __LINE__, TC_LWM2M, TL_ERROR, "update sent to server %d", 101);
        });
        plain = per_call(
            [] { ovra_trace_emit(__FILE__, __LINE__, TC_LWM2M, TL_ERROR, "update sent to server %d", 101); });
    }
    bench_report_ratio(state, "tagged log line", tagged, plain, 2);
}
BENCHMARK(BM_TaggedLogAgainstTrace)->Iterations(1)->UseRealTime();

void BM_TaskAccessorAgainstMutexPair(benchmark::State &state) {
    StoreBenchRoot root("agent-bench");
    // Has to succeed before agent mutex 0 is fetched below, since the baseline locks that mutex.
    if (zavel_lwm2m_init_mutexes() != 0) return state.SkipWithError("agent mutexes not created");
    // Stores an id under the same null task that the timed getter passes, so the getter has a set
    // value to read.
    zavel_lwm2m_init_set_task_agent_id(nullptr, 1);
    ovra_os_mtx bare = zavel_lwm2m_init_agent_mutex(0);
    double accessor = 0, pair = 0;
    for (auto _ : state) {
        accessor = per_call([] { benchmark::DoNotOptimize(zavel_lwm2m_init_get_task_agent_id(nullptr)); });
        pair = per_call([bare] {
            ovra_os_mtx_get(bare, OVRA_OS_WAIT_FOREVER);
            ovra_os_mtx_put(bare);
        });
    }
    bench_report_ratio(state, "per-task accessor (agent id)", accessor, pair, 4);
}
BENCHMARK(BM_TaskAccessorAgainstMutexPair)->Iterations(1)->UseRealTime();

void BM_Encipher64AgainstGcm(benchmark::State &state) {
    StoreBenchRoot root("agent-bench");
    if (ovra_secure_ms_module_init() != 1) return state.SkipWithError("store did not start");
    uint8_t value[64];
    for (int i = 0; i < 64; i++) value[i] = uint8_t(i);
    uint8_t *out = nullptr;
    uint32_t out_len = 0;
    // Checked once here because the timed calls ignore the result. The 106 bytes equal the 80
    // padded bytes plus 10 and 16, the iv and tag sizes of the baseline.
    if (zavel_lwm2m_utils_encrypt_value(value, sizeof value, &out, &out_len, 0) != 0 || out_len != 106)
        return state.SkipWithError("cipher failed");

    mbedtls_gcm_context ctx;
    mbedtls_gcm_init(&ctx);
    const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // GCM hashes an iv that is not 12 bytes long to get its first counter block, so the 10-byte
    // length is part of the baseline's cost.
    const uint8_t iv[10] = {}, aad[3] = {1, 2, 3};
    uint8_t padded[80], sealed[80], tag[16];
    memcpy(padded, value, 64);
    // 64 is already a multiple of the 16-byte block, so the padding is one whole extra block of
    // bytes valued 16.
    memset(padded + 64, 16, 16);
    // Set outside the timed lambda, so the baseline does not pay for key expansion.
    mbedtls_gcm_setkey(&ctx, MBEDTLS_CIPHER_ID_AES, key, 128);
    double ours = 0, gcm = 0;
    for (auto _ : state) {
        ours = per_call([&] {
            zavel_lwm2m_utils_encrypt_value(value, sizeof value, &out, &out_len, 0);
            benchmark::DoNotOptimize(out);
        });
        gcm = per_call([&] {
            mbedtls_gcm_crypt_and_tag(&ctx, MBEDTLS_GCM_ENCRYPT, sizeof padded, iv, sizeof iv, aad,
                                      sizeof aad, padded, sealed, sizeof tag, tag);
            benchmark::DoNotOptimize(sealed);
        });
    }
    mbedtls_gcm_free(&ctx);
    ovra_os_free(out);
    bench_report_ratio(state, "encipher 64-byte value", ours, gcm, 3);
}
BENCHMARK(BM_Encipher64AgainstGcm)->Iterations(1)->UseRealTime();

}  // namespace
