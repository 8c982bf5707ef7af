// Loading an object-definition file of 100 items against a plain read of the
// same file plus a count of its '<' (the least any reader does), both in the
// same run. Target: at most 50 times the plain read; the pool's use is the
// same before and after 1000 loads and frees.
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/scratch.h"
#include "bench/bench_timing.h"
#include "lwm2m/core/xml/lwm2m_xml.h"
#include "ovra/ovra_os.h"
#include "platform/efs/efs.h"
#include "runtime/os/os_memory.h"

namespace {

std::string definition(int items) {
    std::string x =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<LWM2M>\n<Object ObjectType=\"MODefinition\">\n"
        "<Name>Bench</Name>\n<Description1>A bench object &amp; its items</Description1>\n"
        "<ObjectID>33000</ObjectID>\n<ObjectURN>urn:oma:lwm2m:x:33000</ObjectURN>\n"
        "<LWM2MVersion>1.1</LWM2MVersion>\n<ObjectVersion>1.0</ObjectVersion>\n"
        "<MultipleInstances>Multiple</MultipleInstances>\n<Mandatory>Optional</Mandatory>\n<Resources>\n";
    for (int k = 0; k < items; k++)
        x += "<Item ID=\"" + std::to_string(k) + "\"><Name>Resource " + std::to_string(k) +
             "</Name><Operations>RW</Operations><MultipleInstances>Single</MultipleInstances>"
             "<Mandatory>Optional</Mandatory><Type>Integer</Type><RangeEnumeration>0..255</RangeEnumeration>"
             "<Units>s</Units><Description><![CDATA[The value of item " +
             std::to_string(k) + ", in seconds.]]></Description></Item>\n";
    return x + "</Resources>\n<Description2></Description2>\n</Object>\n</LWM2M>\n";
}

long plain_read(const char *path) {
    int fd = efs_open(path, EFS_O_RDONLY, 0);
    struct efs_stat st {};
    efs_fstat(fd, &st);
    std::string buf(size_t(st.st_size), '\0');
    long got = efs_read(fd, buf.data(), buf.size());
    efs_close(fd);
    return got + long(std::count(buf.begin(), buf.end(), '<'));
}

void BM_Lwm2mXmlLoad(benchmark::State &state) {
    std::string dir = scratch_dir("xml-bench");
    std::filesystem::create_directories(dir + "/efs/defs");
    efs_set_root((dir + "/efs").c_str());
    ovra_os_mem_default_pool_create(0);
    std::ofstream(dir + "/efs/defs/bench.xml") << definition(100);
    OVRA_LWM2M_XML_HANDLE h = nullptr;
    ovra_lwm2m_xml_init(&h, &state, nullptr);
    bool ok = true;
    auto load = [&] {
        OVRA_LWM2M_XML_OBJECT_T obj{};
        ok = ok && ovra_lwm2m_xml_load(h, &obj, "defs/bench.xml", 1, 1) == 1 && obj.resource_count == 100;
        ovra_lwm2m_xml_free_object(h, &obj);
    };
    double loader = 0, baseline = 0;
    long heap_before = 0, heap_after = 0;
    for (auto _ : state) {
        load();
        heap_before = long(ovra_os_mem_in_use());
        for (int k = 0; k < 1000; k++) load();
        heap_after = long(ovra_os_mem_in_use());
        loader = per_call(load);
        baseline = per_call([] { benchmark::DoNotOptimize(plain_read("defs/bench.xml")); });
    }
    ovra_lwm2m_xml_deinit(h);
    std::filesystem::remove_all(dir);
    double ratio = loader / baseline;
    printf("%-34s %9.2f us  baseline %8.2f us  ratio %6.2f  (target <= 50)%s\n", "XML load, 100 items",
           loader * 1e6, baseline * 1e6, ratio, ratio <= 50 && ok ? "" : "  MISSED");
    printf("%-34s %+ld bytes over 1000 loads and frees (target 0)%s\n", "XML load heap",
           heap_after - heap_before, heap_after == heap_before ? "" : "  MISSED");
    state.counters["ratio_xml_load"] = ratio;
    state.counters["ratio_xml_load_max"] = 50;
    state.counters["xml_heap_growth"] = double(heap_after - heap_before);
    state.counters["xml_heap_growth_max"] = 0;
}
BENCHMARK(BM_Lwm2mXmlLoad)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
