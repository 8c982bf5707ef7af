// "AT\r" to OK through a virtual serial device and the simulated modem, in
// memory. Target: median at most 30 microseconds.
#include <benchmark/benchmark.h>

#include <string>

#include "at/serial/vsd.h"
#include "platform/modem/modem.h"
#include "platform/serial/smd.h"

namespace {

bool _setup() {
    static bool done = [] {
        m2m_vsd_driver_init(nullptr);
        return modem_start(nullptr) == 0 && smd_dun_open(SMD_VSD_PORT(0)) == 0;
    }();
    return done;
}

// Writes the line into device 0 and takes the answer out of its queue.
std::string _round_trip(const char *line, size_t len) {
    m2m_vsd_rx_usr_data(0, reinterpret_cast<const uint8_t *>(line), len);
    std::string out;
    uint8_t buf[256];
    int n;
    while ((n = m2m_vsd_tx_usr_data(0, buf, sizeof buf)) > 0)
        out.append(reinterpret_cast<char *>(buf), size_t(n));
    return out;
}

void BM_AtToOkThroughVsd(benchmark::State &state) {
    if (!_setup()) {
        state.SkipWithError("modem or device not available");
        return;
    }
    _round_trip("ATE0\r", 5);
    for (auto _ : state) {
        std::string out = _round_trip("AT\r", 3);
        if (out != "\r\nOK\r\n") {
            state.SkipWithError("unexpected answer");
            break;
        }
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_AtToOkThroughVsd)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
