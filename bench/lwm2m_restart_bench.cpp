// The real program restarted (SIGKILL, then a new start on the same root)
// while its carrier's agent is registered over DTLS at our test server: from
// the start to the registration update at the server, with the stored DTLS
// session resumed against the same with a full handshake (the stored session
// secret spoiled first), in turns in the same run (target <= 0.8x). The
// restored registration updates at the agent's start. Two more figures leave
// the program's boot out, from the agent's start (its "BOOTSTRAPPED" line in
// the log): to the end of the handshake at the server, and to the update
// (the send that begins the handshake is refused while it runs, and the
// CoAP layer sends the update again 5 s later). Before the next kill the
// agent has stored its registration after the update's acknowledgement, and
// with it this start's session.
#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_ratio.h"
#include "bench/firmware_process.h"
#include "bench/lwm2m_module_bench.h"
#include "bench/scratch.h"
#include "bench/tcp_host.h"

namespace {

using namespace lwm2m_bench;

constexpr const char *kIdentity = "dev1-id";
constexpr const char *kKey = "k3y-0f-the-dev1ce";
constexpr int kRestarts = 3;

class Restarts {
   public:
    static lwm2m_peer::Options options() {
        lwm2m_peer::Options o;
        o.dtls = true;
        o.psk_identity = kIdentity;
        o.psk_key = lwm2m_peer::to_bytes(kKey);
        return o;
    }
    bool set_up() {
        server = std::make_unique<lwm2m_peer::Server>(options());
        if (!server->start()) return false;
        top_ = scratch_dir("lwm2m-restart");
        root_ = top_ + "/root";
        const std::string agent = root_ + "/efs/lwm2m/VZW";
        std::filesystem::create_directories(agent);
        std::ofstream(agent + "/lwm2m_VZW.ini") << "[GENERAL]\nAPN_CID=1\n"
                                                   "[SECURITY_OBJECT]\nBOOT_SHORT_SERVER_ID=101\n"
                                                   "[SERVER_OBJECT]\nDM_LIFETIME=60\nDM_BINDING_MODE=U\n";
        // The first start, which takes the keys, points at no server.
        std::ofstream(agent + "/0_0_STS") << "0_0=coaps://127.0.0.1:9\n1_0=0\n";
        std::ofstream(top_ + "/modem.ini") << "[nv]\n50107 = \"VZW\"\n";
        // The agent reads its PSK at its start: injected on a first run, used from the next.
        if (!start(true)) return false;
        TcpHost host;
        if (!host.connect_to(at_port_, 60s)) return false;
        const std::string keys =
            host.ask("AT#LWM2MINJKEYS=1,1,\"dev1\",\"" + std::string(kIdentity) + "\",\"" + kKey + "\"",
                     "\r\nOK\r\n", 20s);
        if (keys.find("OK") == std::string::npos) return false;
        fw_.reset();
        std::ofstream(agent + "/0_0_STS") << "0_0=coaps://127.0.0.1:" << server->port() << "\n1_0=0\n";
        // It registers, registers again once its context is up, and updates:
        // settled at the first update.
        if (!start(false) ||
            !server->wait_for(
                [](const lwm2m_peer::Message &m) { return m.code == 2 && m.path.starts_with("/rd/"); }, 60s))
            return false;
        location_ = server->location();
        return !location_.empty();
    }
    void tear_down() {
        fw_.reset();
        std::error_code ec;
        std::filesystem::remove_all(top_, ec);
    }
    // Seconds of one restart (the program before gets SIGKILL): from the new
    // start to the update at the server, and from the agent's start to the
    // end of the handshake and to the update.
    struct Times {
        double update = 0, agent_handshake = 0, agent_update = 0;
    };
    // All 0 when the update did not come or the agent did not store its
    // registration after it.
    Times restart() {
        fw_.reset();
        const size_t from = server->received().size();
        const int handshakes = server->handshakes();
        const auto t0 = Clock::now();
        if (!start(false)) return {};
        // The log goes on over the restarts; this start is still booting.
        const int acknowledged = FirmwareProcess::count(fw_->log(), kRegOk);
        for (const auto end = Clock::now() + 60s; server->handshakes() == handshakes; usleep(500))
            if (Clock::now() > end) return {};
        const double handshake_end = wall_seconds(std::chrono::system_clock::now());
        if (!wait_post(location_, from)) return {};
        Times t;
        t.update = seconds_since(t0);
        const double arrived = wall_seconds(std::chrono::system_clock::now());
        const double agent = log_seconds(last_line_with(fw_->log(), "--VZW BOOTSTRAPPED"));
        t.agent_handshake = handshake_end - agent;
        t.agent_update = arrived - agent;
        return stored_after_update(acknowledged) ? t : Times{};
    }
    // Flips one hex digit of the sealed session secret in "srv_cfg": the
    // stored session is not used, the next start makes a full handshake.
    bool spoil_session() {
        fw_.reset();
        const std::string path = root_ + "/efs/lwm2m/VZW/config/srv_cfg";
        std::stringstream ss;
        ss << std::ifstream(path, std::ios::binary).rdbuf();
        std::string text = ss.str();
        size_t field = text.find("[DTLS_INFO]");
        for (int commas = 0; commas < 7 && field != std::string::npos; commas++)
            field = text.find(',', field + 1);
        if (field == std::string::npos || field + 41 >= text.size()) return false;
        text[field + 41] = text[field + 41] == '0' ? '1' : '0';
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        return true;
    }

    std::unique_ptr<lwm2m_peer::Server> server;

   private:
    static constexpr const char *kRegOk = "Status of server 101: REG OK";
    static double wall_seconds(std::chrono::system_clock::time_point t) {
        return std::chrono::duration<double>(t.time_since_epoch()).count();
    }
    static std::string last_line_with(const std::string &log, const std::string &text) {
        const size_t at = log.rfind(text);
        if (at == std::string::npos) return "";
        const size_t begin = log.rfind('\n', at);
        return log.substr(begin == std::string::npos ? 0 : begin + 1, 23);
    }
    // "2026-12-29 14:05:02.377" (UTC) in seconds since the epoch; 0 when unreadable.
    static double log_seconds(const std::string &stamp) {
        tm parts{};
        int ms = 0;
        if (sscanf(stamp.c_str(), "%d-%d-%d %d:%d:%d.%d", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
                   &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &ms) != 7)
            return 0;
        parts.tm_year -= 1900;
        parts.tm_mon -= 1;
        return double(timegm(&parts)) + ms / 1000.0;
    }
    // The update's 2.04 turned the server's state back to REG OK, and the
    // stored registration says registered again (the update's send stored
    // it as updating).
    bool stored_after_update(int acknowledged) {
        if (!fw_->wait_log_count(kRegOk, acknowledged + 1, 60s)) return false;
        const std::string path = root_ + "/efs/lwm2m/VZW/config/srv_cfg";
        for (const auto end = Clock::now() + 30s; Clock::now() < end; usleep(10000)) {
            const std::string text = FirmwareProcess::read_file(path);
            const size_t at = text.find("[REGISTRATION_STATUS]");
            const size_t line = at == std::string::npos ? at : text.find('\n', at);
            if (line != std::string::npos && text.compare(line + 1, 6, "101=1,") == 0) return true;
        }
        return false;
    }
    // A new program on the root; wait: until its agent has started (the
    // log goes on over the restarts, one line more a start).
    bool start(bool wait) {
        at_port_ = tcp_free_port();
        if (at_port_ <= 0) return false;
        fw_.emplace(std::vector<std::string>{"--root", root_, "--modem", top_ + "/modem.ini", "--time-scale",
                                             "10", "--uart1", "tcp:127.0.0.1:" + std::to_string(at_port_)});
        ++boots_;
        return !wait || fw_->wait_log_count("--VZW BOOTSTRAPPED", boots_, 60s);
    }
    bool wait_post(const std::string &path, size_t from) {
        return server
            ->wait_for([&](const lwm2m_peer::Message &m) { return m.code == 2 && m.path == path; }, 150s,
                       from)
            .has_value();
    }
    std::string top_, root_, location_;
    std::optional<FirmwareProcess> fw_;
    int at_port_ = 0, boots_ = 0;
};

void BM_RestartResumedAgainstFullHandshake(benchmark::State &state) {
    Restarts r;
    if (!r.set_up()) {
        r.tear_down();
        return state.SkipWithError("the agent did not register over DTLS");
    }
    // Per figure: the resumed restarts, then the full ones.
    std::vector<double> update[2], handshake[2], agent[2];
    int resumed_ok = 0, full_ok = 0;
    auto note = [&](int kind, const Restarts::Times &t) {
        update[kind].push_back(t.update);
        handshake[kind].push_back(t.agent_handshake);
        agent[kind].push_back(t.agent_update);
        return t.update != 0;
    };
    for (auto _ : state) {
        for (int i = 0; i < kRestarts; i++) {
            const int r0 = r.server->resumed_handshakes();
            const bool resumed = note(0, r.restart());
            resumed_ok += r.server->resumed_handshakes() > r0;
            if (!resumed || !r.spoil_session()) break;
            const int h1 = r.server->handshakes(), r1 = r.server->resumed_handshakes();
            const bool full = note(1, r.restart());
            full_ok += r.server->handshakes() > h1 && r.server->resumed_handshakes() == r1;
            if (!full) break;
        }
    }
    r.tear_down();
    if (update[1].size() != size_t(kRestarts) || update[1].back() == 0)
        return state.SkipWithError("a restart did not update its registration");
    printf("restarts: %d of %d resumed their session, %d of %d made a full handshake\n", resumed_ok,
           kRestarts, full_ok, kRestarts);
    bench_report_ratio(state, "restart to update, resumed vs full", median(update[0]), median(update[1]),
                       0.8);
    bench_report_ratio(state, "agent start to handshake end, res/full", median(handshake[0]),
                       median(handshake[1]), 0.8, "handshake");
    bench_report_ratio(state, "agent start to update, resumed vs full", median(agent[0]), median(agent[1]),
                       0.8, "agent");
}
BENCHMARK(BM_RestartResumedAgainstFullHandshake)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
