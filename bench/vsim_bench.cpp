// APDU round trip of the virtual SIM: the simulated modem sends a command
// APDU, the test SIM OS (an application started from "/firmware/simos.bin")
// answers it through the SIM API, the modem has the response. Baseline in the
// same run: the same bytes as a bare QMI indication answered by a bare
// request on a service instance of its own, with no SIM logic. Target:
// within 2 times the baseline.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "bench/at_terminal.h"
#include "bench/firmware_bench.h"
#include "ovra/ovra_sim.h"
#include "platform/modem/modem.h"
#include "platform/qmi/qmi.h"
#include "platform/qmi/qmi_service.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int _rounds = 2000;
constexpr uint32_t _echo_instance = 7;  // a remote SIM instance nobody else serves

const std::vector<uint8_t> _apdu = {0x00, 0xEC, 0x00, 0x00, 0x08, 1, 2, 3, 4, 5, 6, 7, 8};

FirmwareBench *_fw;

FirmwareBench *_boot() {
    static FirmwareBench *fw = _fw = [] {
        std::ifstream in(TEST_SIMOS_SO, std::ios::binary);
        std::ostringstream img;
        img << in.rdbuf();
        auto *b = new FirmwareBench();
        if (img.str().empty() || !at_terminals_bind_mem()) return (FirmwareBench *)nullptr;
        b->put_file("/firmware/simos.bin", img.str());
        b->put_file("SimOs/state", "x");
        b->put_file("/firmware/vsim_perso", "00");
        if (!b->boot() || !b->wait_for_main_loop()) return (FirmwareBench *)nullptr;
        for (int i = 0; i < 500 && ovra_vsim_get_status() != OVRA_VSIM_STATUS_RUNNING; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::string reply;
        if (!modem_ctl_line("simsel virtual", reply)) return (FirmwareBench *)nullptr;
        for (int i = 0; i < 500 && !modem_ctl_rsim_connected(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::this_thread::sleep_for(std::chrono::seconds(2));  // the modem's identity read settles
        return b;
    }();
    return fw;
}

// The baseline: the indication goes out, the client's callback answers with
// a request carrying the same bytes, the service's handler takes it.
struct Echo {
    std::mutex m;
    std::condition_variable cv;
    bool answered = false;
    qmi_client_type client = nullptr;
    uint8_t resp[8];
};
Echo _echo;

void _echo_ind(qmi_client_type c, unsigned int, void *buf, unsigned int len, void *) {
    qmi_client_send_msg_async(
        c, 1, buf, len, _echo.resp, sizeof _echo.resp,
        [](qmi_client_type, unsigned, void *, unsigned, void *, qmi_client_error_type) {}, nullptr, nullptr);
}

bool _echo_up() {
    static bool up = [] {
        qmi_service_register(QMI_SVC_RSIM, _echo_instance, [](const qmi_svc_request &r) {
            uint8_t ok[8] = {};
            qmi_service_respond(r.txn, ok, sizeof ok);
            std::lock_guard lk(_echo.m);
            _echo.answered = true;
            _echo.cv.notify_all();
        });
        qmi_idl_service_object_type obj =
            qmi_idl_get_service_object(QMI_SVC_RSIM, 1, 0, QMI_IDL_TOOL_VERSION);
        qmi_service_info info{};
        qmi_client_os_params os{};
        return obj && qmi_client_get_any_service(obj, _echo_instance, &info) == QMI_NO_ERR &&
               qmi_client_init(&info, obj, _echo_ind, nullptr, &os, &_echo.client) == QMI_NO_ERR;
    }();
    return up;
}

bool _echo_round() {
    {
        std::lock_guard lk(_echo.m);
        _echo.answered = false;
    }
    uint8_t ind[12 + 16] = {};
    ind[8] = uint8_t(_apdu.size());
    std::copy(_apdu.begin(), _apdu.end(), ind + 12);
    qmi_service_indicate(QMI_SVC_RSIM, 0, 0x7F, ind, 12 + _apdu.size());
    std::unique_lock lk(_echo.m);
    return _echo.cv.wait_for(lk, std::chrono::seconds(5), [] { return _echo.answered; });
}

template <typename Round>
double _mean_us(Round round) {
    auto start = Clock::now();
    for (int i = 0; i < _rounds; i++)
        if (!round()) return -1;
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / _rounds;
}

void BM_ApduRoundTripAgainstBareQmiEcho(benchmark::State &state) {
    if (!_boot()) return state.SkipWithError("boot failed");
    if (!_echo_up()) return state.SkipWithError("echo service not up");
    std::vector<uint8_t> resp;
    auto sim = [&] { return modem_ctl_rsim_apdu(_apdu, resp) && resp.size() == 10; };
    _mean_us(sim);
    _mean_us(_echo_round);
    for (auto _ : state) {
        double base = _mean_us(_echo_round);
        double apdu = _mean_us(sim);
        if (base <= 0 || apdu <= 0) return state.SkipWithError("a round did not finish");
        state.counters["bare_qmi_us"] = base;
        state.counters["apdu_us"] = apdu;
        state.counters["ratio"] = apdu / base;
        std::printf("vsim: APDU round trip %.1f us, bare QMI echo %.1f us: ratio %.2f (target <= 2)\n", apdu,
                    base, apdu / base);
    }
    if (_echo.client) qmi_client_release(_echo.client);
    qmi_service_unregister(QMI_SVC_RSIM, _echo_instance);
    delete _fw;  // stops the firmware's threads before the process ends
    _fw = nullptr;
}
BENCHMARK(BM_ApduRoundTripAgainstBareQmiEcho)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
