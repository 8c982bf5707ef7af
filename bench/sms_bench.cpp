// Delivery of new messages and identity reads, each against a bare modem
// round in the same run:
// - 10,000 deliveries ("sms deliver", handed over without storage) to an SMS
//   handle's callback against 10,000 bare WMS event reports to a plain client;
//   target: at least half the bare rate, and no heap growth after the first.
// - ovra_info_get of the IMEI against a bare synchronous DMS 0x25 request;
//   target: at most 1.5 times as long.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "net/modem/ovra_qmi.h"
#include "ovra/ovra_info.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_sms.h"
#include "platform/modem/modem.h"
#include "platform/qmi/qmi_dms.h"
#include "platform/qmi/qmi_service.h"
#include "platform/qmi/qmi_wms.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int _count = 10000;

bool _modem() {
    static bool up = [] {
        ovra_os_mem_default_pool_create(0);
        return modem_start(nullptr) == 0;
    }();
    return up;
}

std::atomic<int> _seen{0};

void _bare_ind(qmi_client_type, unsigned int, void *, unsigned int, void *) {
    _seen.fetch_add(1, std::memory_order_relaxed);
}
void _sms_cb(OVRA_SMS_HANDLE, uint32_t event, uint16_t, void *, void *) {
    if (event == OVRA_SMS_EV_NEW_MESSAGE) _seen.fetch_add(1, std::memory_order_relaxed);
}

// Waits (bounded) until n callbacks arrived; false when they did not.
bool _wait_seen(int n) {
    auto until = Clock::now() + std::chrono::seconds(60);
    while (_seen.load() < n) {
        if (Clock::now() > until) return false;
        std::this_thread::yield();
    }
    return true;
}

uint32_t _heap_used() {
    uint32_t v = 0;
    return ovra_os_mem_default_pool_info(2, &v) == OVRA_OS_SUCCESS ? v : 0;
}

void BM_SmsDeliverAgainstBareIndications(benchmark::State &state) {
    if (!_modem()) {
        state.SkipWithError("modem not available");
        return;
    }
    for (auto _ : state) {
        // Baseline: the same report, sent straight to a plain client.
        qmi_client_type bare = ovra_qmi_init_client(OVRA_QMI_IDX_WMS, _bare_ind, nullptr);
        if (!bare) {
            state.SkipWithError("no WMS client");
            return;
        }
        qmi_wms_event_report_ind ind{};
        ind.transfer_route_mt_message_valid = 1;
        ind.ack_indicator = 1;
        ind.data_len = 24;
        _seen = 0;
        auto t0 = Clock::now();
        for (int i = 0; i < _count; ++i)
            qmi_service_indicate(QMI_SVC_WMS, 0, QMI_WMS_IND_EVENT_REPORT, &ind, sizeof ind);
        bool ok = _wait_seen(_count);
        double bare_s = std::chrono::duration<double>(Clock::now() - t0).count();
        ovra_qmi_deinit_client(bare);

        OVRA_SMS_HANDLE h = nullptr;
        if (!ok || ovra_sms_init(&h, _sms_cb, nullptr) != 1) {
            state.SkipWithError("no SMS handle");
            return;
        }
        ovra_sms_enable_ind(h, OVRA_SMS_EV_NEW_MESSAGE, 1);
        ovra_sms_set_route(h, QMI_WMS_CLASS_NONE, OVRA_SMS_STORAGE_NONE, QMI_WMS_ACTION_TRANSFER_ONLY);
        _seen = 0;
        modem_ctl_sms_deliver("+15550100", "hello");
        ok = _wait_seen(1);
        uint32_t heap_first = _heap_used();
        t0 = Clock::now();
        for (int i = 1; i < _count; ++i) modem_ctl_sms_deliver("+15550100", "hello");
        ok = ok && _wait_seen(_count);
        double sms_s = std::chrono::duration<double>(Clock::now() - t0).count() * _count / (_count - 1);
        qmi_callbacks_drain();
        uint32_t heap_last = _heap_used();
        ovra_sms_set_route(h, QMI_WMS_CLASS_NONE, OVRA_SMS_STORAGE_SIM, QMI_WMS_ACTION_STORE_AND_NOTIFY);
        ovra_sms_deinit(h);
        if (!ok) {
            state.SkipWithError("deliveries missing");
            return;
        }
        state.counters["bare_per_s"] = _count / bare_s;
        state.counters["deliver_per_s"] = _count / sms_s;
        state.counters["ratio_to_bare"] = bare_s / sms_s;
        state.counters["ratio_to_bare_min"] = 0.5;
        state.counters["heap_growth_bytes"] = double(int64_t(heap_last) - int64_t(heap_first));  // target 0
    }
}

void BM_InfoImeiAgainstBareDmsRequest(benchmark::State &state) {
    if (!_modem()) {
        state.SkipWithError("modem not available");
        return;
    }
    qmi_client_type dms = ovra_qmi_init_client(OVRA_QMI_IDX_DMS, nullptr, nullptr);
    OVRA_INFO_HANDLE h = nullptr;
    if (!dms || ovra_info_init(&h) != 1) {
        state.SkipWithError("no DMS client");
        return;
    }
    constexpr int rounds = 2000;
    for (auto _ : state) {
        auto resp = std::make_unique<qmi_dms_serial_numbers_resp>();
        qmi_dms_empty_req req{};
        auto t0 = Clock::now();
        for (int i = 0; i < rounds; ++i)
            qmi_client_send_msg_sync(dms, QMI_DMS_MSG_GET_SERIAL_NUMBERS, &req, sizeof req, resp.get(),
                                     sizeof *resp, OVRA_QMI_SYNC_TIMEOUT_MS);
        double bare_s = std::chrono::duration<double>(Clock::now() - t0).count();
        char *imei = nullptr;
        t0 = Clock::now();
        for (int i = 0; i < rounds; ++i) ovra_info_get(h, OVRA_INFO_GET_IMEI, &imei);
        double info_s = std::chrono::duration<double>(Clock::now() - t0).count();
        state.counters["bare_us"] = bare_s * 1e6 / rounds;
        state.counters["info_get_us"] = info_s * 1e6 / rounds;
        state.counters["ratio_to_bare"] = info_s / bare_s;
        state.counters["ratio_to_bare_max"] = 1.5;
    }
    ovra_info_deinit(h);
    ovra_qmi_deinit_client(dms);
}

BENCHMARK(BM_SmsDeliverAgainstBareIndications)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InfoImeiAgainstBareDmsRequest)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
