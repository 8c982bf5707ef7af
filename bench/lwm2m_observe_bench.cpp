// The maker's agent on the booted firmware at --time-scale 50, registered at
// our LwM2M test server, holding 100 observations of that server and 50
// white-listed items: the default pool and the host heap flat over 1000
// cycles of one more observation, added by the server's Observe and removed
// by its cancel (the white list has no removal), after 50 cycles to warm up
// (growth at most 256 bytes and 16 KB). The server first sets a maximum
// period of a day on every instance, so that 100 observations do not notify
// at every minute of the fast clock, and observes no resource that changes
// by itself (what the server records of notifications would count as heap).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench/lwm2m_module_bench.h"
#include "lwm2m/agent/access/whitelist.h"
#include "lwm2m/objects/dynamic/dynamic_fixture.h"

namespace {

using namespace lwm2m_bench;

constexpr int kObservations = 100;
constexpr int kWhiteListed = 50;
constexpr int kCycles = 1000;
constexpr int kWarmUp = 50;

// A plain-text read of the server, with Observe 0 (observe) or 1 (cancel).
lwm2m_peer::Response read(Module &m, const std::string &path, int64_t observe) {
    lwm2m_peer::Request r;
    r.path = path;
    r.observe = observe;
    r.accept = 0;
    return m.server.request(r, 5s);
}

bool observed(const lwm2m_peer::Response &r) {
    return r.ok && r.code == 0x45 && r.observe >= 0;
}

// "/3/0" of each "</3/0>" in the registration's object list.
std::vector<std::string> instances(const std::string &links) {
    std::vector<std::string> out;
    for (size_t at = links.find("</"); at != std::string::npos; at = links.find("</", at + 2)) {
        const size_t end = links.find('>', at);
        if (end == std::string::npos) break;
        const std::string path = links.substr(at + 1, end - at - 1);
        if (std::count(path.begin(), path.end(), '/') == 2) out.push_back(path);
    }
    return out;
}

// An XML-defined object of ten integer resources with five instances, made
// at the agent's start from the white list's lines: more to observe than
// the firmware's own objects have.
void install_meter(Module &m) {
    std::string items, lines;
    for (int r = 0; r < 10; r++) items += dynamic_test::item(r, "RW", "Single", "Integer");
    m.fw().put_file("XML/meter.xml", dynamic_test::object_xml(33150, "1.0", items));
    for (int i = 0; i < 5; i++) lines += "33150_" + std::to_string(i) + "_0_0\n";
    m.fw().put_file("lwm2m/custom/white_listed", lines);
}

// Write-Attributes pmax of a day on each registered instance.
bool quiet_instances(Module &m) {
    for (const std::string &instance : instances(m.registration)) {
        lwm2m_peer::Request r;
        r.method = 3;
        r.path = instance;
        r.query = "pmax=86400";
        if (m.server.request(r, 5s).code != 0x44) return false;
    }
    return true;
}

// Observes readable resources of the registered instances up to `count`
// observations; the paths observed, the one left out for the cycles last.
std::vector<std::string> observe_resources(Module &m, int count) {
    std::vector<std::string> paths;
    for (const std::string &instance : instances(m.registration))
        for (int r = 0; r < 40 && int(paths.size()) < count; r++) {
            const std::string path = instance + "/" + std::to_string(r);
            // Free memory and the current time change by themselves.
            if (path == "/3/0/10" || path == "/3/0/13") continue;
            if (observed(read(m, path, 0))) paths.push_back(path);
        }
    return paths;
}

// White-listed items of agent 0, on paths of an object no module defines
// (an application's own).
bool white_list(int count) {
    for (int i = 0; i < count; i++) {
        Lwm2mPath p{10998, uint16_t(i / 10), uint16_t(i % 10), 0};
        if (zavel_lwm2m_utils_whitelist_add(0, &p, nullptr, 3) != 0) return false;
    }
    return true;
}

void BM_PoolWithObservationsOverAddAndRemove(benchmark::State &state) {
    Module m(50);
    install_meter(m);
    if (!m.start()) return state.SkipWithError(m.why().c_str());
    if (!quiet_instances(m)) return state.SkipWithError("write attributes refused");
    const Settled plain = settled(m);
    if (!white_list(kWhiteListed)) return state.SkipWithError("white list refused an item");
    const std::vector<std::string> paths = observe_resources(m, kObservations + 1);
    if (paths.size() != size_t(kObservations + 1)) return state.SkipWithError("too few observable resources");
    const std::string &cycled = paths.back();
    // The kept 100 stand; the last one goes and comes back.
    if (read(m, cycled, 1).code != 0x45) return state.SkipWithError("cancel refused");
    const Settled loaded = settled(m);
    Settled before, after;
    for (auto _ : state) {
        for (int i = 0; i < kWarmUp + kCycles; i++) {
            if (i == kWarmUp) before = settled(m);
            const lwm2m_peer::Response r = read(m, cycled, 0);
            if (!observed(r)) return state.SkipWithError(("observe refused: " + cycled).c_str());
            if (read(m, cycled, 1).code != 0x45) return state.SkipWithError("cancel refused");
            m.server.forget_observation(r.token);
            if (i % 100 == 0) m.server.clear_received();
        }
        after = settled(m);
    }
    printf("%d observations and %d white-listed items hold %ld bytes of pool; cycled: %s\n", kObservations,
           kWhiteListed, loaded.pool - plain.pool, cycled.c_str());
    state.counters["loaded_pool_bytes"] = double(loaded.pool - plain.pool);
    report_growth(state, "over 1000 observe/cancel", before, after);
    m.stop();
}
BENCHMARK(BM_PoolWithObservationsOverAddAndRemove)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
