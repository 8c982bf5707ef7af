// The update objects of a carrier agent in the maker's mode (3) on the booted
// firmware at --time-scale 50, driven by our LwM2M test server:
// - Firmware Update: an 8 MB package (tools/fota_pkg) from nginx, from the
//   write of /5/0/1 until /5/0/3 reads 2 (downloaded and checked), against
//   the same download and package check through the update agent's API
//   (ovra_fota_get_delta, ovra_fota_update_package_check_async) from the
//   same nginx (target: at most 1.25 times).
// - Software Update: a manifest of four 512 KB files over https from
//   openssl s_server (its certificate from a test CA the module holds), from
//   the write of /9/0/3 until DOWNLOADED, against curl fetching the same
//   manifest and files in turn from the same server (target: at most 2 times).
// Runs alternate between the object and its baseline; the medians are
// compared. Prints the ratio lines; exits 0.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <mutex>

#include "bench/bench_ratio.h"
#include "bench/lwm2m_module_bench.h"
#include "clients/commands/nginx_peer.h"
#include "lwm2m/objects/software/software_package.h"
#include "net/net_test_support.h"
#include "ovra/ovra_fota.h"
#include "ovra/ovra_fota_http.h"
#include "ovra/ovra_pdp.h"
#include "security/ssl_test_support.h"
#include "tools/fota_pkg/fota_pkg.h"

namespace {

using namespace lwm2m_bench;

constexpr double kScale = 50.0;
constexpr int kRuns = 5;
constexpr int kChanged = 0x44;

// The module at the server, its cid up.
struct World {
    Carrier carrier{kScale};
    OVRA_PDP_HANDLE pdp = nullptr;
    net_test::PdpEvents pdp_ev;
    bool ok = false;
    World() {
        ok = carrier.start() && ovra_pdp_init(&pdp, net_test::PdpEvents::cb, &pdp_ev) == 1 &&
             ovra_pdp_activate(pdp, 1, "internet", nullptr, nullptr, OVRA_PDP_IPV4) == 1 &&
             pdp_ev.wait(OVRA_PDP_EV_ACTIVE, 1);
        if (!ok) fprintf(stderr, "lwm2m_update_bench: %s\n", carrier.why().c_str());
    }
};

World *the_world = nullptr;

World *world_up(benchmark::State &state) {
    if (!the_world) the_world = new World;
    if (the_world->ok) return the_world;
    state.SkipWithError("no module at the server");
    return nullptr;
}

// An observation of a state resource at the server: the object's changes
// come as notifications, so no reads of the server load the agent's ticks.
struct Watch {
    Carrier &c;
    lwm2m_peer::Bytes token;
    std::string path;
    bool start(const std::string &resource) {
        path = resource;
        lwm2m_peer::Request r{};
        r.path = path;
        r.accept = 0;
        r.observe = 0;
        const lwm2m_peer::Response got = c.server.request(r, 10s);
        token = got.token;
        return got.ok && got.code == 0x45 && got.observe >= 0;
    }
    size_t count() const { return c.server.notifications(token).size(); }
    struct Step {
        uint8_t method;
        std::string path, text;
    };
    // Seconds from `go` until the state is one of `want`, 0 when it failed
    // (the result resource `result` printed); `back` then returns the
    // object to its idle state "0".
    double run(const Step &go, std::initializer_list<const char *> want, const Step &back,
               const char *result) const {
        size_t from = count();
        const auto t0 = Clock::now();
        if (c.ask(go.method, go.path, go.text) != kChanged) return 0;
        const bool done = until(from, want, "0");
        const double s = seconds_since(t0);
        if (!done) fprintf(stderr, "%s: result %s\n", go.path.c_str(), c.text(result).c_str());
        from = count();
        if (c.ask(back.method, back.path, back.text) != kChanged) return 0;
        if (c.text(path) != "0" && !until(from, {"0"}, "", 30s)) return 0;
        return done ? s : 0;
    }
    // Waits from notification `from` on for one of `want`; false on a
    // time-out or when the value went back to `idle` after it had left it.
    bool until(size_t from, std::initializer_list<const char *> want, const char *idle,
               std::chrono::seconds limit = 120s) const {
        bool left = false;
        const auto end = Clock::now() + limit;
        for (size_t n = from + 1;; n++) {
            const auto r = c.server.wait_notification(
                token, n, std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()));
            if (!r) return false;
            const std::string got = r->text();
            for (const char *w : want)
                if (got == w) return true;
            if (got == idle && left) return false;
            left = left || got != idle;
        }
    }
};

// ---- Firmware Update ----

constexpr size_t kPackageBytes = 8u << 20;

std::string firmware_package() {
    fota_pkg_tool::Entry e;
    e.partition = 12;
    e.check_source = true;
    e.payload.resize(kPackageBytes - 4096);
    for (size_t i = 0; i < e.payload.size(); i++) e.payload[i] = uint8_t(i * 2654435761u >> 24);
    const std::vector<uint8_t> p = fota_pkg_tool::build({e});
    return std::string(p.begin(), p.end());
}

// The update agent's own handle and its two results.
struct Agent {
    OVRA_FOTA_HANDLE fota = nullptr;
    std::mutex m;
    std::condition_variable cv;
    int results[3] = {-1, -1, -1};  // by event

    static void cb(OVRA_FOTA_HANDLE, uint32_t event, uint32_t size, void *payload, void *user) {
        auto *a = static_cast<Agent *>(user);
        if (event > 2 || size < 1 || !payload) return;
        std::lock_guard lk(a->m);
        a->results[event] = static_cast<uint8_t *>(payload)[0];
        a->cv.notify_all();
    }
    double failed(const char *what) {
        std::lock_guard lk(m);
        fprintf(stderr, "update agent: %s failed (results %d %d %d)\n", what, results[0], results[1],
                results[2]);
        return 0;
    }
    bool wait(int event) {
        std::unique_lock lk(m);
        return cv.wait_for(lk, 120s, [&] { return results[event] >= 0; }) && results[event] == 0;
    }
    void clear() {
        std::lock_guard lk(m);
        for (int &r : results) r = -1;
    }
};

struct FirmwareRun {
    NginxPeer nginx;
    uint16_t port = 0;
    Agent agent;
    bool ok = false;
    FirmwareRun() {
        port = net_test::free_port();
        ok = nginx.start(port, net_test::free_port()) && net_test::wait_tcp(port);
        if (!ok) return;
        nginx.write("/www/fw.bin", firmware_package());
        ok = ovra_fota_init(&agent.fota, Agent::cb, &agent) == 1;
    }
    ~FirmwareRun() {
        if (agent.fota) ovra_fota_deinit(agent.fota);
    }
    // Seconds of the API's download and check; 0 when one failed.
    double through_the_api() {
        fota_http_request r{};
        r.cid = 1;
        snprintf(r.host, sizeof r.host, "127.0.0.1");
        r.port = port;
        snprintf(r.path, sizeof r.path, "/fw.bin");
        r.timeout = 1800;
        agent.clear();
        const auto t0 = Clock::now();
        if (ovra_fota_get_delta(agent.fota, 0, &r) != 1 || !agent.wait(0)) return agent.failed("download");
        if (ovra_fota_update_package_check_async(agent.fota, 0, &agent) != 1 || !agent.wait(2))
            return agent.failed("check");
        return seconds_since(t0);
    }
    // Seconds from the URI write to State 2; 0 when it failed. An empty URI
    // takes the object back to idle.
    double through_the_object(const Watch &state) {
        return state.run({3, "/5/0/1", "http://127.0.0.1:" + std::to_string(port) + "/fw.bin"}, {"2"},
                         {3, "/5/0/1", ""}, "/5/0/5");
    }
};

void BM_FirmwarePackage8MB(benchmark::State &state) {
    World *w = world_up(state);
    if (!w) return;
    FirmwareRun run;
    if (!run.ok) return state.SkipWithError("no nginx or no update agent handle");
    Watch watch{w->carrier, {}, {}};
    if (!watch.start("/5/0/3")) return state.SkipWithError("/5/0/3 not observed");
    std::vector<double> api, object;
    for (auto _ : state) {
        for (int i = 0; i < kRuns; i++) {
            api.push_back(run.through_the_api());
            object.push_back(run.through_the_object(watch));
            if (api.back() == 0) return state.SkipWithError("the API's download or check failed");
            if (object.back() == 0) return state.SkipWithError("the object did not reach State 2");
        }
    }
    bench_report_ratio(state, "8 MB firmware package, /5 URI write to State 2 vs API download + check",
                       median(object), median(api), 1.25);
}
BENCHMARK(BM_FirmwarePackage8MB)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- Software Update ----

struct SoftwareRun {
    std::unique_ptr<ssl_test::Pki> pki;
    std::unique_ptr<ssl_test::SServer> https;
    software_test::Package package;
    std::string www, base;
    bool ok = false;
    explicit SoftwareRun(FirmwareBench &fw) {
        pki = std::make_unique<ssl_test::Pki>(fw.root());
        if (!pki->leaf("lh", "localhost", "DNS:localhost")) return;
        const std::string ca = fw.host_path(software_test::kCaFile);
        std::filesystem::create_directories(std::filesystem::path(ca).parent_path());
        std::filesystem::copy_file(pki->path("ca.der"), ca,
                                   std::filesystem::copy_options::overwrite_existing);
        www = fw.root() + "/www";
        std::filesystem::create_directories(www);
        package.files.clear();
        package.objects.clear();
        for (int k = 0; k < 4; k++) {
            std::string body(512u << 10, '\0');
            for (size_t i = 0; i < body.size(); i++) body[i] = char((i + size_t(k)) * 2654435761u >> 24);
            package.files.push_back({"part" + std::to_string(k) + ".bin", body, "main app"});
        }
        https = std::make_unique<ssl_test::SServer>(
            fw.root(),
            std::vector<std::string>{"-WWW", "-cert", pki->path("lh.pem"), "-key", pki->path("lh.key")},
            false, www);
        if (!https->ready()) return;
        base = "https://localhost:" + std::to_string(https->port()) + "/";
        package.write(www, base);
        ok = true;
    }
    // Seconds of curl fetching the manifest and the files in turn; 0 when
    // one failed.
    double with_curl(const std::string &out) {
        std::vector<std::string> names{"manifest.json"};
        for (const software_test::Package::File &f : package.files) names.push_back(f.name);
        const auto t0 = Clock::now();
        for (const std::string &n : names) {
            const std::string cmd =
                "curl -s -S --cacert '" + pki->path("ca.pem") + "' -o '" + out + "' '" + base + n + "'";
            if (std::system(cmd.c_str()) != 0) return 0;
        }
        return seconds_since(t0);
    }
    // Seconds from the URI write to DOWNLOADED (or DELIVERED, the same
    // step's next state); 0 when it failed. Uninstall 9 takes the object
    // back to INITIAL.
    double through_the_object(const Watch &state) {
        return state.run({3, "/9/0/3", base + "manifest.json"}, {"2", "3"}, {2, "/9/0/6", "9"}, "/9/0/9");
    }
};

void BM_SoftwarePackage4x512KB(benchmark::State &state) {
    World *w = world_up(state);
    if (!w) return;
    SoftwareRun run(w->carrier.fw());
    if (!run.ok) return state.SkipWithError("no https server");
    Watch watch{w->carrier, {}, {}};
    if (!watch.start("/9/0/7")) return state.SkipWithError("/9/0/7 not observed");
    std::vector<double> curl, object;
    for (auto _ : state) {
        for (int i = 0; i < kRuns; i++) {
            curl.push_back(run.with_curl(w->carrier.fw().root() + "/curl.bin"));
            object.push_back(run.through_the_object(watch));
            if (curl.back() == 0) return state.SkipWithError("curl failed");
            if (object.back() == 0) return state.SkipWithError("the object did not reach DOWNLOADED");
        }
    }
    bench_report_ratio(state, "4 x 512 KB software package, /9 URI write to DOWNLOADED vs curl",
                       median(object), median(curl), 2.0);
}
BENCHMARK(BM_SoftwarePackage4x512KB)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (the_world) the_world->carrier.stop();
    delete the_world;
    fflush(stdout);
    return 0;
}
