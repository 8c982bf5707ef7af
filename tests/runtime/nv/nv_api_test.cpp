// NV item API against the simulated modem's NV store.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "ovra/ovra_nv.h"
#include "platform/modem/modem.h"
#include "platform/kernel/kernel.h"
#include "platform/power/power.h"
#include "platform/qmi/qmi.h"
#include "platform/qmi/qmi_service.h"
#include "platform/qmi/qmi_vendor_at.h"
#include "runtime/nv/nv_internal.h"

namespace {

// Records the events of one handle in arrival order. The callback appends under the mutex and
// wakes the test, which asks for events by position.
struct nv_events {
    std::mutex mtx;
    std::condition_variable cv;
    struct ev {
        uint32_t event, item, result, bytes;
        // Set inside the callback itself, since the thread can only be told apart there.
        bool on_cb_thread;
    };
    std::vector<ev> seen;

    static void cb(OVRA_NV_HANDLE, uint32_t event, uint16_t size, void *data, void *user) {
        auto *self = static_cast<nv_events *>(user);
        ev e{event, 0, 0, 0, qmi_in_callback_thread()};
        // The payload is read only when both the event code and the size fit. Otherwise item,
        // result and bytes stay 0 and the caller's checks fail. Write events carry no byte count,
        // so bytes stays 0 for them too.
        if (event == OVRA_NV_EVENT_READ && size == sizeof(OVRA_NV_READ_EVENT)) {
            auto *r = static_cast<OVRA_NV_READ_EVENT *>(data);
            e.item = r->item_id;
            e.result = r->result;
            e.bytes = r->bytes;
        } else if (event == OVRA_NV_EVENT_WRITE && size == sizeof(OVRA_NV_WRITE_EVENT)) {
            auto *w = static_cast<OVRA_NV_WRITE_EVENT *>(data);
            e.item = w->item_id;
            e.result = w->result;
        }
        std::lock_guard lk(self->mtx);
        self->seen.push_back(e);
        self->cv.notify_all();
    }
    // The index counts from the first event ever recorded, so callers note the number seen before
    // they send a request. After 5 s of real time without the event, it returns event code 99,
    // which makes the test's comparisons fail rather than hang.
    ev wait_next(size_t index) {
        std::unique_lock lk(mtx);
        cv.wait_for(lk, std::chrono::seconds(5), [&] { return seen.size() > index; });
        return seen.size() > index ? seen[index] : ev{99, 0, 0, 0, false};
    }
};

class NvApi : public ::testing::Test {
   protected:
    // The state directory has to be set before the modem starts, and the modem has to run before
    // the handle is opened, because init waits for its service. A fresh directory for each test
    // keeps stored items from leaking between tests.
    void SetUp() override {
        char tmpl[] = "/tmp/nv_api_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        root = tmpl;
        modem_set_state_dir((root + "/modem").c_str());
        ASSERT_EQ(0, modem_start(nullptr));
        ASSERT_EQ(1, ovra_nv_init(&nv, nv_events::cb, &events));
    }
    void TearDown() override {
        // The handle is closed while the modem still runs. Tests that close it themselves set nv
        // to null so that it is not closed again.
        if (nv) ovra_nv_deinit(nv);
        modem_stop();
        std::filesystem::remove_all(root);
    }

    // Writes then waits for the confirmation; the event's result.
    uint32_t write_item(OVRA_NV_HANDLE h, nv_events &ev, uint32_t item, const std::vector<uint8_t> &data) {
        // Taken before the request, because the event may arrive before the call returns.
        size_t n = ev.seen.size();
        EXPECT_EQ(1, ovra_nv_write_req(h, item, uint32_t(data.size()), data.data()));
        auto e = ev.wait_next(n);
        EXPECT_EQ(OVRA_NV_EVENT_WRITE, e.event);
        EXPECT_EQ(item, e.item);
        EXPECT_TRUE(e.on_cb_thread);
        return e.result;
    }
    std::vector<uint8_t> read_item(OVRA_NV_HANDLE h, nv_events &ev, uint32_t item, uint32_t size) {
        // The filler makes bytes that the read did not write stand out in the comparison.
        std::vector<uint8_t> buf(size, 0xEE);
        size_t n = ev.seen.size();
        EXPECT_EQ(1, ovra_nv_read(h, item, size, buf.data()));
        auto e = ev.wait_next(n);
        EXPECT_EQ(OVRA_NV_EVENT_READ, e.event);
        EXPECT_EQ(1u, e.result);
        EXPECT_EQ(size, e.bytes);
        return buf;
    }

    std::string root;
    OVRA_NV_HANDLE nv = nullptr;
    nv_events events;
};

// Steps by 7 modulo 256, so pattern(3, 9) is 9, 16, 23. As 7 is odd, no value repeats within 256
// bytes, and a chunk stored at a nearby wrong offset shows up.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 7);
    return v;
}

}  // namespace

TEST(NvItems, ClassesAndSizes) {
    EXPECT_EQ(1, ovra_nv_item_class(0xB1B));
    EXPECT_EQ(3, ovra_nv_item_class(0xC3BB));
    EXPECT_EQ(4, ovra_nv_item_class(0x15F90));
    EXPECT_EQ(0, ovra_nv_item_class(0x1234));
    // The lookup gives the item's size in bytes, or 0 for an unknown item, and needs no open
    // handle.
    EXPECT_EQ(2u, ovra_nv_item_lookup(nullptr, 0xB1B));
    EXPECT_EQ(390u, ovra_nv_item_lookup(nullptr, 0xC418));
    EXPECT_EQ(0u, ovra_nv_item_lookup(nullptr, 0x1234));
}

TEST_F(NvApi, WrittenItemReadsBackInChunks) {
    auto data = pattern(390, 3);  // four chunks
    EXPECT_EQ(1u, write_item(nv, events, 0xC418, data));
    EXPECT_EQ(data, read_item(nv, events, 0xC418, 390));
    // A shorter read takes the start of the item; class 4 items go by path.
    EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + 10), read_item(nv, events, 0xC418, 10));
    EXPECT_EQ(1u, write_item(nv, events, 0x112B6, {1, 2, 3, 4}));
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4}), read_item(nv, events, 0x112B6, 4));
}

TEST_F(NvApi, NeverWrittenItemReadsAsZeros) {
    // The read itself succeeds, and the zeros replace the 0xEE filler that read_item put in the
    // buffer.
    EXPECT_EQ(std::vector<uint8_t>(32, 0), read_item(nv, events, 0xC3BB, 32));
}

TEST_F(NvApi, WrittenItemSurvivesModemRestart) {
    auto data = pattern(195, 9);
    EXPECT_EQ(1u, write_item(nv, events, 0xC3EB, data));
    // Only the modem is restarted; the state directory stays the same, so the data can only come
    // back from what was stored there.
    ovra_nv_deinit(nv);
    nv = nullptr;
    modem_stop();
    ASSERT_EQ(0, modem_start(nullptr));
    ASSERT_EQ(1, ovra_nv_init(&nv, nv_events::cb, &events));
    EXPECT_EQ(data, read_item(nv, events, 0xC3EB, 195));
    // Kept under the modem's own folder of the root.
    bool found = false;
    for (auto &e : std::filesystem::directory_iterator(root + "/modem/nv"))
        found = found || e.path().filename() == "item_50155";
    EXPECT_TRUE(found);
}

TEST_F(NvApi, BadRequestsAreRefused) {
    // Larger than the biggest size tried (391), so a refusal comes from the item's own limit and
    // not from a short buffer.
    uint8_t buf[400] = {};
    // Two kinds of refusal are told apart: -1 for a bad item, size or buffer on a valid handle,
    // and 0 for a bad handle or missing init argument.
    EXPECT_EQ(-1, ovra_nv_write_req(nv, 0x1234, 1, buf));  // class 0
    EXPECT_EQ(-1, ovra_nv_read(nv, 0x1234, 1, buf));
    EXPECT_EQ(-1, ovra_nv_write_req(nv, 0xB1B, 3, buf));  // larger than the item
    EXPECT_EQ(-1, ovra_nv_read(nv, 0xC418, 391, buf));
    EXPECT_EQ(-1, ovra_nv_write_req(nv, 0xB1B, 0, buf));
    EXPECT_EQ(-1, ovra_nv_read(nv, 0xB1B, 2, nullptr));
    EXPECT_EQ(0, ovra_nv_write_req(nullptr, 0xB1B, 2, buf));  // no handle
    // A real address that was never opened as a handle has to be refused as well.
    int fake = 0;
    EXPECT_EQ(0, ovra_nv_write_req(reinterpret_cast<OVRA_NV_HANDLE>(&fake), 0xB1B, 2, buf));
    EXPECT_EQ(0, ovra_nv_deinit(reinterpret_cast<OVRA_NV_HANDLE>(&fake)));
    EXPECT_EQ(0, ovra_nv_init(nullptr, nv_events::cb, nullptr));
    OVRA_NV_HANDLE h = nullptr;
    EXPECT_EQ(0, ovra_nv_init(&h, nullptr, nullptr));
    EXPECT_TRUE(events.seen.empty());
}

TEST_F(NvApi, OneRequestAtATimePerHandle) {
    // The modem takes the request and never answers: the handle stays busy.
    modem_ctl_mute_service(QMI_SVC_VENDOR_AT, true);
    uint8_t buf[2] = {1, 2};
    EXPECT_EQ(1, ovra_nv_write_req(nv, 0xB1B, 2, buf));
    // Read and write share the one request slot, so both are refused while the first write is
    // pending.
    EXPECT_EQ(0, ovra_nv_write_req(nv, 0xB1B, 2, buf));
    EXPECT_EQ(0, ovra_nv_read(nv, 0xB1B, 2, buf));
    modem_ctl_mute_service(QMI_SVC_VENDOR_AT, false);
    // Closing a busy handle drops its request without an event.
    EXPECT_EQ(1, ovra_nv_deinit(nv));
    nv = nullptr;
    // Letting queued callbacks finish first makes the empty check below mean that no event was on
    // its way.
    qmi_callbacks_drain();
    EXPECT_TRUE(events.seen.empty());
}

TEST_F(NvApi, TwoHandlesTransferAtTheSameTimeWithoutMixingOffsets) {
    // A separate recorder keeps the positions of the two handles' events independent.
    nv_events ev2;
    OVRA_NV_HANDLE nv2 = nullptr;
    ASSERT_EQ(1, ovra_nv_init(&nv2, nv_events::cb, &ev2));
    // The seeds make the patterns differ by 99 at every shared offset, so a chunk delivered to the
    // wrong buffer is noticed.
    auto a = pattern(390, 1), b = pattern(195, 100);
    EXPECT_EQ(1u, write_item(nv, events, 0xC418, a));
    EXPECT_EQ(1u, write_item(nv2, ev2, 0xC3EB, b));
    for (int round = 0; round < 20; ++round) {
        std::vector<uint8_t> ra(390), rb(195);
        // Both positions are noted before either read starts, as the events may come in any order.
        size_t n1 = events.seen.size(), n2 = ev2.seen.size();
        // The second read starts without waiting for the first, so that their chunks can overlap.
        // Twenty rounds give the overlap more chances to occur.
        ASSERT_EQ(1, ovra_nv_read(nv, 0xC418, 390, ra.data()));
        ASSERT_EQ(1, ovra_nv_read(nv2, 0xC3EB, 195, rb.data()));
        EXPECT_EQ(1u, events.wait_next(n1).result);
        EXPECT_EQ(1u, ev2.wait_next(n2).result);
        ASSERT_EQ(a, ra);
        ASSERT_EQ(b, rb);
    }
    // Has to happen before ev2 goes out of scope, since the callback holds a pointer to it.
    EXPECT_EQ(1, ovra_nv_deinit(nv2));
}

TEST_F(NvApi, FactoryRestoreClearsItemsAndArmsReboot) {
    EXPECT_EQ(1u, write_item(nv, events, 0xB1B, {0x10, 0x00}));
    // The counter runs across tests, so only its increase is checked.
    int before = power_reboot_requests();
    EXPECT_EQ(1, ovra_nv_factory_restore());
    EXPECT_EQ((std::vector<uint8_t>{0, 0}), read_item(nv, events, 0xB1B, 2));
    // The reboot request comes some time after the restore call returns, so this polls for up to 3
    // s (300 times 10 ms).
    for (int i = 0; i < 300 && power_reboot_requests() == before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(before + 1, power_reboot_requests());
}

TEST(NvApiNoModem, InitFailsWhenTheServiceNeverAppears) {
    OVRA_NV_HANDLE h = nullptr;
    nv_events ev;
    // At 50 times speed, 3 s of kernel time take about 60 ms. No fixture is used here, so no modem
    // was started.
    kernel_set_time_scale(50);  // the 3 s wait passes quickly
    EXPECT_EQ(0, ovra_nv_init(&h, nv_events::cb, &ev));
    kernel_set_time_scale(1);
    EXPECT_EQ(nullptr, h);
}

namespace {

// Kernel time runs n times faster for the scope, so the chunk bound passes quickly.
struct fast_kernel_time {
    explicit fast_kernel_time(double n) { kernel_set_time_scale(n); }
    // Running in the destructor restores normal speed even when a failed ASSERT leaves the test
    // early, so later tests are not affected.
    ~fast_kernel_time() { kernel_set_time_scale(1); }
};

// A vendor AT service of the test's own: keeps the NV requests it is sent and
// answers them when the test says so, however late.
struct held_service {
    std::mutex mtx;
    std::vector<std::pair<qmi_svc_txn, qmi_vat_nv_req>> held;

    void take(const qmi_svc_request &q) {
        qmi_vat_nv_req req{};
        // Copies no more than the struct holds; a shorter request leaves the remaining fields
        // zero.
        memcpy(&req, q.data.data(), std::min(q.data.size(), sizeof req));
        std::lock_guard lk(mtx);
        // Entries are not removed once answered, so index i keeps meaning the i-th request
        // received.
        held.emplace_back(q.txn, req);
    }
    size_t count() {
        std::lock_guard lk(mtx);
        return held.size();
    }
    // Answers held request i as a read of its whole chunk filled with fill.
    bool answer(size_t i, uint8_t fill) {
        qmi_svc_txn txn;
        qmi_vat_nv_req req{};
        {
            // The lock covers only the copying. The response is sent after it is released, so a
            // follow-up request that arrives meanwhile can enter take without waiting on this
            // call.
            std::lock_guard lk(mtx);
            if (i >= held.size()) return false;
            txn = held[i].first;
            req = held[i].second;
        }
        qmi_vat_nv_resp resp{};
        // Echoes the requested length, so the answer counts as a full chunk whatever size was
        // asked for.
        resp.length = req.length;
        memset(resp.data, fill, sizeof resp.data);
        return qmi_service_respond(txn, &resp, sizeof resp);
    }
};

}  // namespace

TEST_F(NvApi, SilentModemFailsTheRequestWithinTheBoundAndTheHandleRecovers) {
    fast_kernel_time fast(50);  // the 10 s bound passes in about 0.2 s
    modem_ctl_mute_service(QMI_SVC_VENDOR_AT, true);
    std::vector<uint8_t> buf(390, 0xEE);
    // Two clocks are compared: kernel time shows that the bound was really waited out, give or
    // take 50 ms, and real time shows that the speed-up worked.
    uint64_t kernel_start = kernel_time_ms();
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(1, ovra_nv_read(nv, 0xC418, 390, buf.data()));
    auto e = events.wait_next(0);
    EXPECT_EQ(OVRA_NV_EVENT_READ, e.event);
    EXPECT_EQ(0xC418u, e.item);
    EXPECT_EQ(0u, e.result);
    // The first chunk already fails, which ends the whole four-chunk read with nothing
    // transferred.
    EXPECT_EQ(0u, e.bytes);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_GE(kernel_time_ms() - kernel_start, uint64_t(OVRA_NV_CHUNK_TIMEOUT_MS) - 50);

    // The handle is free again at once; a write to the silent modem fails the same way.
    const uint8_t tz[2] = {4, 0};
    // Sent straight after the failure event, so the handle must already be free when that event is
    // delivered.
    ASSERT_EQ(1, ovra_nv_write_req(nv, 0xB1B, 2, tz));
    e = events.wait_next(1);
    EXPECT_EQ(OVRA_NV_EVENT_WRITE, e.event);
    EXPECT_EQ(0xB1Bu, e.item);
    EXPECT_EQ(0u, e.result);

    modem_ctl_mute_service(QMI_SVC_VENDOR_AT, false);
    EXPECT_EQ(1u, write_item(nv, events, 0xB1B, {4, 0}));
    EXPECT_EQ((std::vector<uint8_t>{4, 0}), read_item(nv, events, 0xB1B, 2));
    qmi_callbacks_drain();
    // The four are the failed read, the failed write, and the write and read that succeeded after
    // unmuting.
    EXPECT_EQ(4u, events.seen.size());  // one event per request
}

TEST(NvApiLateAnswer, LateAnswerIsDroppedAndNotTakenForTheNextRequest) {
    held_service svc;
    // Registered before init, which waits for the service. The handler refers to svc, so it has to
    // be unregistered before svc goes out of scope.
    ASSERT_EQ(0,
              qmi_service_register(QMI_SVC_VENDOR_AT, 1, [&svc](const qmi_svc_request &q) { svc.take(q); }));
    nv_events ev;
    OVRA_NV_HANDLE h = nullptr;
    ASSERT_EQ(1, ovra_nv_init(&h, nv_events::cb, &ev));
    fast_kernel_time fast(50);

    std::vector<uint8_t> first(32, 0xEE), second(32, 0xEE);
    // Nobody answers, so this read ends by timeout while its transaction stays in svc for later
    // use.
    ASSERT_EQ(1, ovra_nv_read(h, 0xC3BB, 32, first.data()));
    auto e = ev.wait_next(0);
    EXPECT_EQ(OVRA_NV_EVENT_READ, e.event);
    EXPECT_EQ(0u, e.result);

    // The next request is in flight when the first one's answer comes at last.
    ASSERT_EQ(1, ovra_nv_read(h, 0xC3BB, 32, second.data()));
    ASSERT_EQ(2u, svc.count());
    // The service can still send the answer, but the handle must ignore it: no second event, and
    // no 0xA1 in either buffer.
    EXPECT_TRUE(svc.answer(0, 0xA1));
    qmi_callbacks_drain();
    EXPECT_EQ(1u, ev.seen.size());
    EXPECT_EQ(std::vector<uint8_t>(32, 0xEE), first);
    // Has to come within the second read's own bound, about 0.2 s of real time at this speed, so
    // no slow steps belong between the two.
    EXPECT_TRUE(svc.answer(1, 0xB2));
    e = ev.wait_next(1);
    EXPECT_EQ(OVRA_NV_EVENT_READ, e.event);
    EXPECT_EQ(1u, e.result);
    EXPECT_EQ(32u, e.bytes);
    EXPECT_EQ(std::vector<uint8_t>(32, 0xB2), second);

    EXPECT_EQ(1, ovra_nv_deinit(h));
    EXPECT_EQ(0, qmi_service_unregister(QMI_SVC_VENDOR_AT, 1));
}

TEST(NvApiLateAnswer, DeinitWithARequestOutstandingIsClean) {
    held_service svc;
    ASSERT_EQ(0,
              qmi_service_register(QMI_SVC_VENDOR_AT, 1, [&svc](const qmi_svc_request &q) { svc.take(q); }));
    nv_events ev;
    OVRA_NV_HANDLE h = nullptr;
    ASSERT_EQ(1, ovra_nv_init(&h, nv_events::cb, &ev));
    fast_kernel_time fast(50);

    // One timed-out chunk whose buffer still waits for its answer, one in flight.
    std::vector<uint8_t> buf(32, 0xEE);
    ASSERT_EQ(1, ovra_nv_read(h, 0xC3BB, 32, buf.data()));
    EXPECT_EQ(0u, ev.wait_next(0).result);
    const uint8_t data[4] = {1, 2, 3, 4};
    // Accepted because the timeout freed the handle. It remains in flight, since svc only stores
    // requests.
    ASSERT_EQ(1, ovra_nv_write_req(h, 0x112B6, 4, data));
    ASSERT_EQ(2u, svc.count());
    EXPECT_EQ(1, ovra_nv_deinit(h));

    // Past the bound and after both answers: no event, nothing written, nothing
    // touched (the buffers went with the handle).
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    // The results are ignored, as the handle that sent these requests is already closed.
    svc.answer(0, 0xA1);
    svc.answer(1, 0xA2);
    qmi_callbacks_drain();
    // The single event is the first read's timeout; the write was dropped by the close without
    // one.
    EXPECT_EQ(1u, ev.seen.size());
    EXPECT_EQ(std::vector<uint8_t>(32, 0xEE), buf);
    EXPECT_EQ(0, qmi_service_unregister(QMI_SVC_VENDOR_AT, 1));
}
