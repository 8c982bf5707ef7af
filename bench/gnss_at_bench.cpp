// GNSS AT figures on the booted firmware, each against a baseline measured in
// the same run:
// - NMEA relay: deliveries of 21 sentences relayed as $GPSNMUN URCs to three
//   ports against the same texts sent as plain URCs (target: at least 0.80
//   of that rate);
// - XTRA download: $AGNSSFDL fetching 1 MB from pyftpdlib against Python's
//   ftplib fetching the same file (target: at least 0.50 of its speed).
//
// Prints each ratio after the benchmarks; exits 0.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/at_terminal.h"
#include "bench/firmware_bench.h"
#include "e2e/peers/ftp_peers.h"
#include "ovra/ovra_atp.h"
#include "platform/modem/modem.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr size_t kXtra = 1u << 20;
constexpr int kSentences = 21;

std::map<std::string, std::vector<double>> _runs;
double _mean(const std::string &name) {
    double sum = 0;
    for (double s : _runs[name]) sum += s;
    return sum / double(_runs[name].size());
}
void _record(benchmark::State &state, const std::string &name, double secs) {
    _runs[name].push_back(secs);
    state.SetIterationTime(secs);
}

std::string _nmea(const std::string &body) {
    unsigned x = 0;
    for (char c : body) x ^= uint8_t(c);
    char cs[4];
    snprintf(cs, sizeof cs, "%02X", x);
    return "$" + body + "*" + cs;
}

// One module with three terminals and one FTP server for the whole run.
struct World {
    FirmwareBench fw;
    std::vector<std::unique_ptr<AtTerminal>> terms;
    ftp_peers::TempDir dir;
    std::unique_ptr<ftp_peers::PyFtpd> ftp;
    std::vector<std::string> sentences;  // one delivery
    bool ok = false;

    bool cmd(AtTerminal &t, const std::string &line, const std::string &answer,
             std::chrono::milliseconds to = 10s) {
        t.send(line);
        bool got = t.expect(answer, to);
        t.read_all(30ms, 300ms);
        return got;
    }
    World() : fw(FirmwareBench::Options{}) {
        const char *kinds[] = {"GPGGA,1235%02d.00,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,",
                               "GPRMC,1235%02d.00,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W",
                               "GPVTG,054.7,T,034.4,M,005.5,N,010.2,K",
                               "GPGLL,4807.038,N,01131.000,E,1235%02d.00,A,A"};
        for (int k = 0; k < kSentences; ++k) {
            char b[128];
            snprintf(b, sizeof b, kinds[k % 4], k);
            sentences.push_back(_nmea(b));
        }
        std::filesystem::create_directory(dir.file("home"));
        std::string cmdline =
            "head -c " + std::to_string(kXtra) + " /dev/urandom > '" + dir.file("home/xtra.bin") + "'";
        if (std::system(cmdline.c_str()) != 0) return;
        ftp = std::make_unique<ftp_peers::PyFtpd>("127.0.0.1", dir.file("home"));
        if (!ftp->ready() || !at_terminals_bind_mem() || !fw.boot() || !fw.wait_for_main_loop()) return;
        for (int p : {1, 3, 4}) terms.push_back(std::make_unique<AtTerminal>(p));
        if (!cmd(*terms[0], "AT+CMEE=1\r", "OK\r\n") || !cmd(*terms[0], "AT$GPSP=1\r", "OK\r\n")) return;
        for (auto &t : terms)
            if (!cmd(*t, "AT$GPSNMUN=1,1,1,1,1,1,1\r", "OK\r\n")) return;
        ok = cmd(*terms[0], "AT#SGACT=1,1\r", "OK\r\n", 20s);
        std::this_thread::sleep_for(500ms);  // let the context settle before the first transfer
    }
    bool wait_last() {
        for (auto &t : terms)
            if (!t->expect("$GPSNMUN: " + sentences.back() + "\r\n", 10s)) {
                std::fprintf(stderr, "port %d got: %s\n", t->port(), t->pending().substr(0, 300).c_str());
                return false;
            }
        return true;
    }
};

World &_world() {
    static World w;
    return w;
}

void BM_PlainUrcs(benchmark::State &state) {
    auto &w = _world();
    if (!w.ok) return state.SkipWithError("no module");
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (auto &s : w.sentences)
            if (ovra_atp_unsolicited_broadcast_text(("$GPSNMUN: " + s).c_str()) != 0)
                return state.SkipWithError("urc refused");
        if (!w.wait_last()) return state.SkipWithError("urcs lost");
        _record(state, "plain", std::chrono::duration<double>(Clock::now() - t0).count());
    }
}

void BM_NmeaRelay(benchmark::State &state) {
    auto &w = _world();
    if (!w.ok) return state.SkipWithError("no module");
    std::string line = "gnss nmea";
    for (auto &s : w.sentences) line += " " + s;
    for (auto _ : state) {
        auto t0 = Clock::now();
        std::string reply;
        modem_ctl_line(line, reply);
        if (reply != "ok") return state.SkipWithError(("control: " + reply).c_str());
        if (!w.wait_last()) return state.SkipWithError("sentences lost");
        _record(state, "relay", std::chrono::duration<double>(Clock::now() - t0).count());
    }
}

void BM_FtplibGet(benchmark::State &state) {
    auto &w = _world();
    if (!w.ok) return state.SkipWithError("no module");
    std::string out = w.dir.file("ftplib.out"), secs_file = w.dir.file("ftplib.secs");
    // Timed inside Python, so the interpreter's start-up is not counted.
    std::string script =
        "import ftplib,time,sys\n"
        "t=time.monotonic()\n"
        "f=ftplib.FTP()\n"
        "f.connect('127.0.0.1'," +
        std::to_string(w.ftp->port()) +
        ")\n"
        "f.login('user','secret')\n"
        "f.sendcmd('TYPE I')\n"
        "f.size('xtra.bin')\n"
        "o=open('" +
        out +
        "','wb')\n"
        "f.retrbinary('RETR xtra.bin',o.write)\n"
        "o.close()\n"
        "f.quit()\n"
        "open('" +
        secs_file + "','w').write(repr(time.monotonic()-t))\n";
    w.dir.put("get.py", script);
    for (auto _ : state) {
        std::string cmd = "/usr/bin/python3 '" + w.dir.file("get.py") + "'";
        if (std::system(cmd.c_str()) != 0) return state.SkipWithError("ftplib failed");
        _record(state, "ftplib", std::stod(w.dir.get("ftplib.secs")));
    }
}

void BM_AgnssDownload(benchmark::State &state) {
    auto &w = _world();
    if (!w.ok) return state.SkipWithError("no module");
    AtTerminal &t = *w.terms[0];
    std::string cmd =
        "AT$AGNSSFDL=0,\"ftp://user:secret@127.0.0.1:" + std::to_string(w.ftp->port()) + "/xtra.bin\"\r";
    // One download from its OK to its URC; the previous download's teardown
    // may still run, so a busy answer is retried.
    auto once = [&](double *secs) {
        for (int k = 0; k < 200; ++k) {
            auto t0 = Clock::now();
            t.send(cmd);
            // Polled without a quiet wait, so the end is taken when the URC lands.
            auto end = t0 + 60s;
            std::string got;
            while (Clock::now() < end) {
                got = t.pending();
                if (got.find("ERROR") != std::string::npos ||
                    got.find("FTP download successful") != std::string::npos ||
                    got.find("FTP download failed") != std::string::npos)
                    break;
                std::this_thread::sleep_for(200us);
            }
            auto t1 = Clock::now();
            t.read_all(5ms, 1s);
            if (got.find("FTP download successful") != std::string::npos) {
                *secs = std::chrono::duration<double>(t1 - t0).count();
                return true;
            }
            if (got.find("+CME ERROR: 100") == std::string::npos || got.find("OK\r\n") != std::string::npos) {
                std::fprintf(stderr, "download: %s\n", got.c_str());
                return false;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    };
    for (auto _ : state) {
        double secs = 0;
        if (!once(&secs)) return state.SkipWithError("download failed");
        _record(state, "fdl", secs);
    }
}

BENCHMARK(BM_PlainUrcs)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_NmeaRelay)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_FtplibGet)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_AgnssDownload)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void _ratio(const char *what, const std::string &mine, const std::string &base, const char *target) {
    if (_runs[mine].empty() || _runs[base].empty()) {
        std::printf("%s: not measured\n", what);
        return;
    }
    std::printf("%s: %.2f of the baseline's rate (%s)\n", what, _mean(base) / _mean(mine), target);
}

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    _ratio("NMEA relay, 21 sentences to three ports, against plain URCs", "relay", "plain", "target 0.80");
    _ratio("XTRA download of 1 MB, $AGNSSFDL against ftplib", "fdl", "ftplib", "target 0.50");
    benchmark::Shutdown();
    return 0;
}
