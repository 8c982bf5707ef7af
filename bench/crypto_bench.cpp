// The crypto API on 16 KB blocks, AES-128-CBC and SHA-256 through
// ovra_crypto_ (one trusted-side request per call), against `openssl speed
// -evp` of the same algorithm and block size measured in the same run
// (targets: at least 0.3 of it for AES, 0.2 for SHA-256). The cost of one
// 16-byte call is reported too.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench/scratch.h"
#include "ovra/ovra_crypto.h"
#include "ovra/ovra_os.h"
#include "platform/efs/efs.h"
#include "platform/modem/modem.h"
#include "platform/tz/tz.h"

namespace {

constexpr uint32_t _block = 16384;

struct _module {
    std::string root;
    OVRA_CRYPTO_HANDLE aes = nullptr;
    _module() {
        std::string dir_path = scratch_dir("crypto-bench");
        char *dir = dir_path.empty() ? nullptr : dir_path.data();
        root = dir ? dir : "/tmp/crypto-bench";
        std::filesystem::create_directories(root + "/efs");
        efs_set_root((root + "/efs").c_str());
        modem_set_state_dir((root + "/modem").c_str());
        tz_set_root((root + "/modem").c_str());
        ovra_os_mem_default_pool_create(0);
        uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        ovra_crypto_aes_init(&aes);
        ovra_crypto_aes_externalkey_import(aes, key, 16);
    }
    ~_module() {
        ovra_crypto_aes_free(aes);
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

_module &_m() {
    static _module m;
    return m;
}

// Bytes per second of `openssl speed -evp ALGO` on 16 KB blocks; 0 when
// openssl cannot be run.
double _openssl(const char *algo) {
    std::string cmd = std::string("openssl speed -evp ") + algo + " -bytes 16384 -seconds 2 -mr 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return 0;
    char line[256];
    double v = 0;
    while (fgets(line, sizeof line, p))
        if (line[0] == '+' && line[1] == 'F') {
            const char *last = strrchr(line, ':');
            if (last) v = atof(last + 1);
        }
    pclose(p);
    return v;
}

void _report(benchmark::State &state, const char *algo, uint64_t bytes) {
    static double aes_base = 0, sha_base = 0;
    double &base = std::string(algo) == "aes-128-cbc" ? aes_base : sha_base;
    if (base == 0) base = _openssl(algo);
    state.SetBytesProcessed(int64_t(bytes));
    state.counters["openssl_Bps"] = base;
    state.counters["ratio"] =
        benchmark::Counter(double(bytes) / (base > 0 ? base : 1), benchmark::Counter::kIsRate);
}

void BM_AesCbc16k(benchmark::State &state) {
    std::vector<uint8_t> in(_block, 0x5A), out(_block);
    uint8_t iv[16] = {};
    for (auto _ : state)
        if (ovra_crypto_aes_cbc_encdec(_m().aes, OVRA_CRYPTO_ENCRYPT, in.data(), out.data(), _block, iv) != 1)
            state.SkipWithError("encryption failed");
    _report(state, "aes-128-cbc", uint64_t(state.iterations()) * _block);
}
BENCHMARK(BM_AesCbc16k)->UseRealTime();

void BM_Sha256_16k(benchmark::State &state) {
    std::vector<uint8_t> in(_block, 0x33);
    uint8_t out[32];
    for (auto _ : state)
        if (!ovra_crypto_md(OVRA_CRYPTO_MD_SHA256, in.data(), _block, out))
            state.SkipWithError("digest failed");
    _report(state, "sha256", uint64_t(state.iterations()) * _block);
}
BENCHMARK(BM_Sha256_16k)->UseRealTime();

// The fixed cost of one request: a single AES block.
void BM_AesCbc16Bytes(benchmark::State &state) {
    uint8_t in[16] = {1}, out[16], iv[16] = {};
    for (auto _ : state) ovra_crypto_aes_cbc_encdec(_m().aes, OVRA_CRYPTO_ENCRYPT, in, out, 16, iv);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AesCbc16Bytes)->UseRealTime();

}  // namespace
