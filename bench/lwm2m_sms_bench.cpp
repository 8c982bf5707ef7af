// One secured command SMS on the booted firmware (Base64 decode, AES-GCM
// decipher and verify, the re-encipher check of its canonical form, the
// replay record and the F01 checks) against one mbed TLS GCM authenticated
// decrypt plus one encrypt of the same 96 bytes under a key already set, in
// the same run (target <= 3x). Also the pool and the heap flat over 1000
// SMS pushes stored and read (growth at most 256 bytes and 16 KB).
#include <benchmark/benchmark.h>
#include <mbedtls/gcm.h>
#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_ratio.h"
#include "bench/bench_timing.h"
#include "bench/firmware_bench.h"
#include "bench/spawn.h"
#include "bench/lwm2m_module_bench.h"
#include "lwm2m/agent/sms/secured_sms.h"
#include "lwm2m/agent/sms/sms_push.h"
#include "lwm2m/core/sms/lwm2m_sms_manager.h"
#include "ovra/ovra_info.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_secure_ms.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string imei_of_module() {
    OVRA_INFO_HANDLE h = nullptr;
    char *text = nullptr;
    std::string out;
    if (ovra_info_init(&h) == 1 && ovra_info_get(h, OVRA_INFO_GET_IMEI, &text) == 1 && text) out = text;
    ovra_info_deinit(h);
    return out.substr(0, out.find_first_of("\r\n"));
}

// The SMS key in the operator personalisation file, as a factory writes it:
// the file enciphered under the file key of the secure store's slot 3.
bool provision(const FirmwareBench &fw) {
    const std::string file_key = "00112233445566778899aabbccddeeff";
    uint8_t key[16];
    for (int i = 0; i < 16; i++) key[i] = uint8_t(std::stoi(file_key.substr(size_t(2 * i), 2), nullptr, 16));
    OVRA_SECURE_MS_HANDLE h = nullptr;
    if (ovra_secure_ms_open(&h, -1, 3, OVRA_SECURE_MS_O_CREATE | OVRA_SECURE_MS_O_SECRET, 0) != 1 ||
        ovra_secure_ms_write(h, key, 16) != 1 || ovra_secure_ms_close(h) != 1)
        return false;
    const std::string plain = fw.root() + "/perso.txt", enc = fw.host_path("/SDA/oe_perso_data.ini");
    std::filesystem::create_directories(std::filesystem::path(enc).parent_path());
    std::ofstream(plain, std::ios::binary) << "[oe_zvl_lwm2m_bs]\ndtls_identity=" + std::string(32, 'i') +
                                                  "\ndtls_psk=" + std::string(32, 'A') +
                                                  "\nsms_psk=fedcba9876543210fedcba9876543210\n";
    const std::string cmd = "openssl dgst -sha256 -binary " + plain + " > " + plain + ".d && cat " + plain +
                            " " + plain + ".d | openssl enc -aes-128-cbc -K " + file_key +
                            " -iv 00000000000000000000000000000000 -out " + enc;
    if (spawn_seconds({"/bin/sh", "-c", cmd}) == 0) return false;
    uint8_t *k = sms_default_key_get();
    ovra_os_free(k);
    return k != nullptr;
}

// An F01 body: the IMEI, a target version, "0" padding to 96 characters.
std::string f01_body(const std::string &imei, int n) {
    char version[16];
    snprintf(version, sizeof version, "NEXT.%05d", n);
    std::string b = imei + "," + version + ",";
    return b + std::string(96 - b.size(), '0');
}

void BM_SecuredSmsAgainstGcm(benchmark::State &state) {
    FirmwareBench fw;
    if (!fw.boot() || !fw.wait_for_main_loop()) return state.SkipWithError("firmware did not boot");
    if (!provision(fw)) return state.SkipWithError("SMS key not provisioned");
    const std::string imei = imei_of_module();
    // Each message once: a repeat is consumed without effect.
    constexpr int kRounds = 5, kPerRound = 200;
    std::vector<std::string> sealed;
    for (int i = 0; i < kRounds * kPerRound; i++) {
        char out[160];
        if (smsEncrypt(imei.c_str(), f01_body(imei, i).c_str(), "F01,", out) != 1)
            return state.SkipWithError("smsEncrypt failed");
        sealed.emplace_back(out);
    }
    mbedtls_gcm_context gcm;
    mbedtls_gcm_init(&gcm);
    const uint8_t key[16] = {0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10,
                             0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
    mbedtls_gcm_setkey(&gcm, MBEDTLS_CIPHER_ID_AES, key, 128);
    uint8_t iv[12] = {}, aad[8] = {'Z', 'V', 'L', ':', 'F', '0', '1', ','}, plain[96] = {}, cipher[96],
            tag[16];
    mbedtls_gcm_crypt_and_tag(&gcm, MBEDTLS_GCM_ENCRYPT, 96, iv, 12, aad, 8, plain, cipher, 16, tag);
    double sms = 1e9, gcm_pair = 0;
    int failed = 0;
    for (auto _ : state) {
        // The best of five rounds, as per_call does, over messages not seen before.
        for (int r = 0; r < kRounds; r++) {
            const auto t0 = Clock::now();
            for (int i = 0; i < kPerRound; i++)
                failed += smsDecrypt(imei.c_str(), "ZM1.01.000", sealed[size_t(r * kPerRound + i)].c_str(),
                                     "F01,") != 1;
            sms = std::min(sms, std::chrono::duration<double>(Clock::now() - t0).count() / kPerRound);
        }
        gcm_pair = per_call([&] {
            uint8_t out[96], again[96], t2[16];
            mbedtls_gcm_auth_decrypt(&gcm, 96, iv, 12, aad, 8, tag, 16, cipher, out);
            mbedtls_gcm_crypt_and_tag(&gcm, MBEDTLS_GCM_ENCRYPT, 96, iv, 12, aad, 8, out, again, 16, t2);
            benchmark::DoNotOptimize(again);
        });
    }
    mbedtls_gcm_free(&gcm);
    if (failed) return state.SkipWithError("a secured SMS was not accepted");
    bench_report_ratio(state, "secured SMS vs GCM decrypt + encrypt", sms, gcm_pair, 3);
}
BENCHMARK(BM_SecuredSmsAgainstGcm)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_HeapFlatOverPushes(benchmark::State &state) {
    ovra_os_mem_default_pool_create(0);
    uint8_t slot = 0;
    if (zavel_lwm2m_sms_push_init(&slot) != 0 || zavel_lwm2m_sms_push_register(slot, "+15550100") != 0)
        return state.SkipWithError("no push slot");
    uint8_t payload[140], back[160];
    for (int i = 0; i < 140; i++) payload[i] = uint8_t(i);
    auto push = [&] {
        return zavel_lwm2m_sms_push_add(slot, 2, payload, sizeof payload) == 0 &&
               zavel_lwm2m_sms_push_get(slot, back, sizeof back) == sizeof payload;
    };
    lwm2m_bench::Settled before, after;
    for (auto _ : state) {
        for (int i = -50; i < 1000; i++) {
            if (i == 0) before = {lwm2m_bench::pool_used(), lwm2m_bench::heap_used()};
            if (!push()) return state.SkipWithError("a push was not stored and read");
        }
        after = {lwm2m_bench::pool_used(), lwm2m_bench::heap_used()};
    }
    zavel_lwm2m_sms_push_release(slot);
    lwm2m_bench::report_growth(state, "over 1000 SMS pushes", before, after);
}
BENCHMARK(BM_HeapFlatOverPushes)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
