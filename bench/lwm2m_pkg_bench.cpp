// Parsing an application package's manifest (the core's jsmn reader into
// the heap record, the record freed again) against jsmn_parse of the same
// text alone, in the same run (target <= 5x). The reader takes 512 tokens:
// 45 files of five fields are the most a manifest holds (1 + 12 + 11 per
// file), so a manifest of 100 files is refused; the figure is of 45.
#include <benchmark/benchmark.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "bench/bench_ratio.h"
#include "bench/bench_timing.h"
#include "lwm2m/agent/pkg/app_manifest.h"
#include "ovra/ovra_os.h"

#define JSMN_STATIC
#define JSMN_PARENT_LINKS
#include <jsmn.h>

namespace {

std::string manifest_of(int files) {
    const std::string sum(64, 'a');
    std::string text =
        R"({"name":"demo","version":"1.2","executable_baseline":"base","baseUrl":"http://h/p",)"
        R"("package_checksum":")" +
        sum + R"(","files":[)";
    for (int i = 0; i < files; i++) {
        const std::string name = "file" + std::to_string(i) + ".bin";
        text += (i ? "," : "") + std::string(R"({"dest":")") + name + R"(","type":")" +
                (i == 0 ? "main app" : "config") + R"(","src":")" + name + R"(","size":)" +
                std::to_string(1000 + i) + R"(,"checksum":")" + sum + R"("})";
    }
    return text + "]}";
}

constexpr int kFiles = 45;

void BM_ManifestAgainstJsmn(benchmark::State &state) {
    ovra_os_mem_default_pool_create(0);
    zavel_lwm2m_app_manifest probe{};
    const std::string hundred = manifest_of(100);
    printf("manifest of 100 files: %s\n",
           zavel_lwm2m_utils_appManifest_parse(hundred.data(), uint32_t(hundred.size()), &probe) == 0
               ? "parsed"
               : "refused (more than 512 tokens)");
    appManifest_deleteInfo(&probe);
    const std::string text = manifest_of(kFiles);
    if (zavel_lwm2m_utils_appManifest_parse(text.data(), uint32_t(text.size()), &probe) != 0 ||
        probe.files_count != kFiles)
        return state.SkipWithError("the manifest did not parse");
    appManifest_deleteInfo(&probe);
    std::vector<jsmntok_t> tokens(2048);
    double parse = 0, tokenize = 0;
    for (auto _ : state) {
        parse = per_call([&] {
            zavel_lwm2m_app_manifest m{};
            benchmark::DoNotOptimize(
                zavel_lwm2m_utils_appManifest_parse(text.data(), uint32_t(text.size()), &m));
            appManifest_deleteInfo(&m);
        });
        tokenize = per_call([&] {
            jsmn_parser p;
            jsmn_init(&p);
            benchmark::DoNotOptimize(
                jsmn_parse(&p, text.data(), text.size(), tokens.data(), unsigned(tokens.size())));
        });
    }
    bench_report_ratio(state, "manifest of 45 files vs jsmn_parse", parse, tokenize, 5);
}
BENCHMARK(BM_ManifestAgainstJsmn)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
