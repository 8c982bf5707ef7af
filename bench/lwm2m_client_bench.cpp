// Memory of a client's object instances: pool bytes per registered instance
// (object store values, object tree, the instance's line in the registration
// object list) of an object with four resources, against a std::map from
// packed path to value holding the same values, measured in the same run.
// Target: at most 6 times the map, flat over 1000 create/delete cycles.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "lwm2m/core/client/lwm2m_client.h"
#include "lwm2m/core/client/lwm2m_registration.h"
#include "lwm2m/core/model/lwm2m_core_context.h"
#include "lwm2m/core/request/lwm2m_core_values.h"
#include "lwm2m/core/request/lwm2m_request.h"
#include "ovra/ovra_os.h"

namespace {

size_t _map_bytes = 0;

// Counts what the baseline map allocates.
template <typename T>
struct Counting {
    using value_type = T;
    Counting() = default;
    template <typename U>
    Counting(const Counting<U> &) {}
    T *allocate(size_t n) {
        _map_bytes += n * sizeof(T);
        return static_cast<T *>(std::malloc(n * sizeof(T)));
    }
    void deallocate(T *p, size_t n) {
        _map_bytes -= n * sizeof(T);
        std::free(p);
    }
    template <typename U>
    bool operator==(const Counting<U> &) const {
        return true;
    }
};

using Value = std::vector<uint8_t, Counting<uint8_t>>;
using Map = std::map<uint64_t, Value, std::less<uint64_t>, Counting<std::pair<const uint64_t, Value>>>;

constexpr int kObject = 3303;
constexpr int kResources = 4;

uint32_t pool_used() {
    uint32_t v = 0;
    ovra_os_mem_default_pool_info(2, &v);
    return v;
}

void define(Lwm2mCoreContext *core) {
    Lwm2mCore_DefineObjectType(core, "Temperature", kObject, 65535, 0, &core->default_object_handlers);
    for (int r = 0; r < kResources; r++)
        Lwm2mCore_DefineResourceType(core, "value", kObject, 5700 + r, ResourceTypeEnum_TypeInteger, 1, 1,
                                     Operations_RW, &core->default_resource_handlers);
}

void add(Lwm2mCoreContext *core, int i) {
    Lwm2mCore_AddObjectInstance(core, kObject, i);
    for (int r = 0; r < kResources; r++) {
        int64_t v = int64_t(i) * 1000 + r;
        Lwm2mCore_WriteResourceValue(core, kObject, i, 5700 + r, 0, reinterpret_cast<uint8_t *>(&v), 8);
    }
}

void add(Map &m, int i) {
    for (int r = 0; r < kResources; r++) {
        int64_t v = int64_t(i) * 1000 + r;
        const uint8_t *b = reinterpret_cast<const uint8_t *>(&v);
        m.emplace(uint64_t(kObject) << 48 | uint64_t(i) << 32 | uint64_t(5700 + r) << 16, Value(b, b + 8));
    }
}

// The object list line of n instances: "</3303/i>," each.
size_t list_bytes(Lwm2mCoreContext *core) {
    std::vector<char> buffer(1 << 20);
    Lwm2mCore_BuildObjectList(core, "/", buffer.data(), buffer.size(), 1, nullptr);
    return strlen(buffer.data());
}

void BM_BytesPerInstance(benchmark::State &state) {
    const int n = int(state.range(0));
    double per_instance = 0, per_map = 0;
    for (auto _ : state) {
        Lwm2mClient *client = Lwm2mClient_New(0);
        define(client->core);
        size_t list_before = list_bytes(client->core);
        uint32_t before = pool_used();
        for (int i = 0; i < n; i++) add(client->core, i);
        uint32_t after = pool_used();
        size_t list = list_bytes(client->core) - list_before;
        per_instance = double(after - before + list) / n;
        Lwm2mClient_Delete(client);

        Map m;
        _map_bytes = 0;
        for (int i = 0; i < n; i++) add(m, i);
        per_map = double(_map_bytes) / n;
        benchmark::DoNotOptimize(m);
    }
    state.counters["bytes_per_instance"] = per_instance;
    state.counters["map_bytes_per_instance"] = per_map;
    state.counters["ratio"] = per_instance / per_map;
}
BENCHMARK(BM_BytesPerInstance)->Arg(100)->Arg(1000)->Iterations(3);

void BM_CreateDeleteCycles(benchmark::State &state) {
    double drift = 0;
    for (auto _ : state) {
        Lwm2mClient *client = Lwm2mClient_New(0);
        define(client->core);
        for (int i = 0; i < 10; i++) add(client->core, i);
        uint32_t start = pool_used();
        for (int c = 0; c < 1000; c++) {
            add(client->core, 10);
            Lwm2mCore_DeletePath(client->core, 0, kObject, 10, -1, -1, 1);
        }
        drift = double(pool_used()) - double(start);
        Lwm2mClient_Delete(client);
    }
    state.counters["pool_drift_bytes_after_1000"] = drift;
}
BENCHMARK(BM_CreateDeleteCycles)->Iterations(3);

}  // namespace
