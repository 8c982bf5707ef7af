// The QMI client wrapper against scripted in-process services: the shared NAS
// client, the client cache, open failures and bounded asynchronous sends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "net/modem/ovra_qmi.h"
#include "platform/kernel/kernel.h"
#include "platform/qmi/qmi.h"
#include "platform/qmi/qmi_service.h"

using namespace std::chrono_literals;

namespace {

// A service that answers {seq} at once, keeps the transactions (mode hold) or
// drops them unanswered (mode mute).
struct ScriptedService {
    enum class Mode { answer, hold, mute };
    uint32_t id;
    std::mutex mtx;
    Mode mode = Mode::answer;
    std::set<uint64_t> clients;
    std::vector<qmi_svc_txn> held;
    // Counts every request, in the hold and mute modes too, and is the answer sent in answer mode.
    uint32_t seq = 0;

    explicit ScriptedService(uint32_t service_id) : id(service_id) {
        // The handler captures this, so the object must stay where it is until the destructor has
        // unregistered the service.
        EXPECT_EQ(0, qmi_service_register(id, 0, [this](const qmi_svc_request &r) {
                      std::unique_lock lk(mtx);
                      clients.insert(r.client_id);
                      uint32_t answer = ++seq;
                      if (mode == Mode::mute) return;
                      if (mode == Mode::hold) {
                          held.push_back(r.txn);
                          return;
                      }
                      // The answer is already in a local variable, so the lock can go before
                      // responding; whatever the response sets off may then use this object again.
                      lk.unlock();
                      qmi_service_respond(r.txn, &answer, sizeof answer);
                  }));
    }
    ~ScriptedService() { qmi_service_unregister(id, 0); }
    void set(Mode m) {
        std::lock_guard lk(mtx);
        mode = m;
    }
    // Counts clients that have sent a request. One that was opened but stayed silent doesn't
    // appear.
    size_t client_count() {
        std::lock_guard lk(mtx);
        return clients.size();
    }
    bool answer_held(uint32_t value) {
        std::vector<qmi_svc_txn> t;
        {
            std::lock_guard lk(mtx);
            // Takes the held transactions out under the lock and answers them outside it. Each is
            // answered once, and a second call finds none.
            t.swap(held);
        }
        bool any = false;
        // The |= doesn't short-circuit: every transaction gets the value even after one was
        // accepted.
        for (auto &x : t) any |= qmi_service_respond(x, &value, sizeof value);
        return any;
    }
};

// What a family's response callback does: lower the pending counter, record.
struct Family {
    std::mutex mtx;
    std::condition_variable cv;
    // The send functions get the address of this counter and raise it; lowering it is the
    // callback's job.
    uint8_t pending = 0;
    std::vector<qmi_client_error_type> results;
    std::vector<uint32_t> values;

    static void on_response(qmi_client_type, unsigned int, void *resp, unsigned int, void *data,
                            qmi_client_error_type err) {
        auto *f = static_cast<Family *>(data);
        std::lock_guard lk(f->mtx);
        --f->pending;
        f->results.push_back(err);
        // Read whatever err says, so resp must point to a valid uint32_t even for a failed
        // request. After a time-out this records the value the caller had put there.
        f->values.push_back(*static_cast<uint32_t *>(resp));
        f->cv.notify_all();
    }
    bool wait_results(size_t n, std::chrono::milliseconds limit = 5s) {
        std::unique_lock lk(mtx);
        return cv.wait_for(lk, limit, [&] { return results.size() >= n; });
    }
    uint8_t pending_now() {
        std::lock_guard lk(mtx);
        return pending;
    }
};

// The scripted service ignores the message id, so a ping succeeds on any open client in answer
// mode. It also makes the client show up in client_count().
int sync_ping(qmi_client_type c) {
    uint32_t req = 0, resp = 0;
    return qmi_client_send_msg_sync(c, 1, &req, sizeof req, &resp, sizeof resp, 1000);
}

}  // namespace

TEST(OvraQmi, SharedNasClientLivesUntilTheLastHolderLetsGo) {
    ScriptedService nas(QMI_SVC_NAS);
    int marker = 0;
    qmi_client_type a = ovra_qmi_init_client(OVRA_QMI_IDX_NAS, nullptr, &marker);
    qmi_client_type b = ovra_qmi_init_client(OVRA_QMI_IDX_NAS, nullptr, &marker);
    ASSERT_NE(nullptr, a);
    // Both calls give the same client. Each counts as a holder, so each needs its own deinit.
    EXPECT_EQ(a, b);
    EXPECT_EQ(1, ovra_qmi_deinit_client(a));
    EXPECT_EQ(QMI_NO_ERR, sync_ping(a)) << "one holder left: still open";
    EXPECT_EQ(1, ovra_qmi_deinit_client(b));
    EXPECT_NE(QMI_NO_ERR, sync_ping(a)) << "released with the last holder";
    // With no holder left, one more release changes nothing and reports 0.
    EXPECT_EQ(0, ovra_qmi_deinit_client(a));
    // A new holder opens a new shared client.
    qmi_client_type c = ovra_qmi_init_client(OVRA_QMI_IDX_NAS, nullptr, nullptr);
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(QMI_NO_ERR, sync_ping(c));
    EXPECT_EQ(1, ovra_qmi_deinit_client(c));
}

TEST(OvraQmi, OtherIndexesOpenOneClientPerCallAndTheCacheOpensOnce) {
    ScriptedService dms(QMI_SVC_DMS);
    qmi_client_type sys = ovra_qmi_init_client(OVRA_QMI_IDX_DMS_SYS, nullptr, nullptr);
    qmi_client_type psm = ovra_qmi_init_client(OVRA_QMI_IDX_DMS_PSM, nullptr, nullptr);
    ASSERT_NE(nullptr, sys);
    ASSERT_NE(nullptr, psm);
    // Both indexes lead to the DMS service, yet each call opens a client of its own.
    EXPECT_NE(sys, psm);

    qmi_client_type cached = ovra_qmi_get_client(OVRA_QMI_IDX_DMS);
    ASSERT_NE(nullptr, cached);
    EXPECT_EQ(cached, ovra_qmi_get_client(OVRA_QMI_IDX_DMS));
    // The cached client is listed twice, so four pings come from three clients, the number checked
    // below.
    for (qmi_client_type c : {sys, psm, cached, ovra_qmi_get_client(OVRA_QMI_IDX_DMS)})
        EXPECT_EQ(QMI_NO_ERR, sync_ping(c));
    EXPECT_EQ(3u, dms.client_count());
    EXPECT_EQ(1, ovra_qmi_deinit_client(sys));
    EXPECT_EQ(1, ovra_qmi_release_client(psm));
    EXPECT_EQ(0, ovra_qmi_release_client(nullptr));
}

TEST(OvraQmi, IndexesOutsideEachTableGiveNull) {
    ScriptedService wds(QMI_SVC_WDS), nas(QMI_SVC_NAS);
    // Each table has its own gaps: init refuses WDS, which only the cache opens, and the cache
    // refuses NAS, whose client is shared through init.
    EXPECT_EQ(nullptr, ovra_qmi_init_client(OVRA_QMI_IDX_WDS, nullptr, nullptr));
    EXPECT_EQ(nullptr, ovra_qmi_init_client(OVRA_QMI_IDX_COUNT, nullptr, nullptr));
    EXPECT_EQ(nullptr, ovra_qmi_get_client(OVRA_QMI_IDX_NAS));
    EXPECT_EQ(nullptr, ovra_qmi_get_client(OVRA_QMI_IDX_COUNT));
    EXPECT_EQ(0u, wds.client_count() + nas.client_count());
    // Shows that the null for WDS above came from the table and not from a missing service.
    EXPECT_NE(nullptr, ovra_qmi_get_client(OVRA_QMI_IDX_WDS));
}

TEST(OvraQmi, AServiceThatNeverAppearsFailsTheOpen) {
    // 3000 ms at 100 times the speed is about 30 ms. The scale is set before the first open, which
    // waits for a service that isn't registered.
    kernel_set_time_scale(100);  // the 3000 ms wait passes quickly
    EXPECT_EQ(nullptr, ovra_qmi_init_client(OVRA_QMI_IDX_WMS, nullptr, nullptr));
    qmi_client_type dms = nullptr;
    EXPECT_EQ(0, ovra_qmi_open_dms_client(&dms, nullptr));
    EXPECT_EQ(nullptr, dms);
    // A failed cache open is tried again once the service is there.
    EXPECT_EQ(nullptr, ovra_qmi_get_client(OVRA_QMI_IDX_UIM));
    // Registered only now, so the same index that just failed can succeed. A cache that remembered
    // the failure would still give null.
    ScriptedService uim(QMI_SVC_UIM);
    EXPECT_NE(nullptr, ovra_qmi_get_client(OVRA_QMI_IDX_UIM));
    qmi_client_type u = nullptr;
    EXPECT_EQ(1, ovra_qmi_open_uim_client(&u, nullptr));
    EXPECT_NE(nullptr, u);
    EXPECT_EQ(1, ovra_qmi_release_client(u));
}

TEST(OvraQmi, AsyncSendCountsPendingUntilTheCallbackRuns) {
    ScriptedService pdc(QMI_SVC_PDC);
    // Holding the answers gives the test a moment at which both requests are surely pending.
    pdc.set(ScriptedService::Mode::hold);
    Family f;
    qmi_client_type c = ovra_qmi_init_client(OVRA_QMI_IDX_PDC, nullptr, &f);
    ASSERT_NE(nullptr, c);
    uint32_t req = 0, resp[2] = {0, 0};
    qmi_txn_handle txn = 0;
    ASSERT_EQ(QMI_NO_ERR, ovra_qmi_send_msg_async(c, 7, &req, sizeof req, &resp[0], sizeof resp[0],
                                                  Family::on_response, &f, &txn, &f.pending));
    // The second send goes through the other entry point with the same counter, so the 2 below
    // shows that both of them count.
    ASSERT_EQ(QMI_NO_ERR, ovra_net_send_msg_async(c, 7, &req, sizeof req, &resp[1], sizeof resp[1],
                                                  Family::on_response, &f, &txn, &f.pending));
    EXPECT_EQ(2, f.pending_now());
    EXPECT_EQ(0u, resp[0]) << "nothing written before the answer";
    // One call answers both held requests, hence 42 in both buffers.
    ASSERT_TRUE(pdc.answer_held(42));
    ASSERT_TRUE(f.wait_results(2));
    EXPECT_EQ(0, f.pending_now());
    EXPECT_EQ((std::vector<qmi_client_error_type>{QMI_NO_ERR, QMI_NO_ERR}), f.results);
    EXPECT_EQ(42u, resp[0]);
    EXPECT_EQ(42u, resp[1]);
    EXPECT_EQ(1, ovra_qmi_deinit_client(c));
}

TEST(OvraQmi, RefusedAsyncSendLeavesPendingAsItWas) {
    ScriptedService pdc(QMI_SVC_PDC);
    Family f;
    qmi_client_type c = ovra_qmi_init_client(OVRA_QMI_IDX_PDC, nullptr, nullptr);
    ASSERT_NE(nullptr, c);
    // Releasing the client first is what makes the send below fail at once.
    ASSERT_EQ(1, ovra_qmi_deinit_client(c));
    uint32_t req = 0, resp = 0;
    // Starting at 3 exposes both mistakes: a count left raised would read 4, one lowered without
    // having been raised would read 2.
    f.pending = 3;
    EXPECT_NE(QMI_NO_ERR, ovra_qmi_send_msg_async(c, 7, &req, sizeof req, &resp, sizeof resp,
                                                  Family::on_response, &f, nullptr, &f.pending));
    EXPECT_EQ(3, f.pending_now());
    // Runs out whatever callbacks are queued, so that the empty result list means none was made.
    qmi_callbacks_drain();
    EXPECT_TRUE(f.results.empty());
}

TEST(OvraQmi, MutedServiceTimesOutWithTheFailureResultAndALateAnswerIsDropped) {
    kernel_set_time_scale(50);  // the 10 s bound passes in about 200 ms
    ScriptedService pdc(QMI_SVC_PDC);
    // Hold instead of mute: the transaction has to be kept for the late answer sent further down.
    pdc.set(ScriptedService::Mode::hold);
    Family f;
    qmi_client_type c = ovra_qmi_init_client(OVRA_QMI_IDX_PDC, nullptr, nullptr);
    ASSERT_NE(nullptr, c);
    // A value other than zero, so that a buffer cleared on time-out would be noticed as well.
    uint32_t req = 0, resp = 7;
    ASSERT_EQ(QMI_NO_ERR, ovra_qmi_send_msg_async(c, 9, &req, sizeof req, &resp, sizeof resp,
                                                  Family::on_response, &f, nullptr, &f.pending));
    ASSERT_TRUE(f.wait_results(1));
    EXPECT_EQ(QMI_TIMEOUT_ERR, f.results[0]);
    EXPECT_EQ(0, f.pending_now()) << "the callback lowered it, so the family can be closed";
    EXPECT_EQ(7u, resp) << "buffer untouched on time-out";
    // The service can still respond after the client has given up; the answer has to be dropped on
    // the client's side.
    EXPECT_TRUE(pdc.answer_held(99));
    qmi_callbacks_drain();
    EXPECT_EQ(1u, f.results.size()) << "no second callback";
    EXPECT_EQ(7u, resp);
    EXPECT_EQ(1, ovra_qmi_deinit_client(c));
}

TEST(OvraQmi, AnswersOutstandingAtReleaseNeverReachTheCaller) {
    ScriptedService pdc(QMI_SVC_PDC);
    pdc.set(ScriptedService::Mode::hold);
    Family f;
    qmi_client_type c = ovra_qmi_init_client(OVRA_QMI_IDX_PDC, nullptr, nullptr);
    ASSERT_NE(nullptr, c);
    uint32_t req = 0, resp = 5;
    ASSERT_EQ(QMI_NO_ERR, ovra_qmi_send_msg_async(c, 9, &req, sizeof req, &resp, sizeof resp,
                                                  Family::on_response, &f, nullptr, &f.pending));
    // Released while a request is outstanding. This succeeds at once, where ovra_net_deinit()
    // refuses a handle with one pending.
    EXPECT_EQ(1, ovra_qmi_deinit_client(c));
    // The result is ignored: whether the service can still respond to a client that is gone isn't
    // the point here.
    pdc.answer_held(1);
    kernel_set_time_scale(50);
    // 10 s at 50 times the speed is about 200 ms, so in 400 ms the time-out would have fired too
    // if the request were still alive.
    std::this_thread::sleep_for(400ms);  // past the async bound too
    qmi_callbacks_drain();
    EXPECT_TRUE(f.results.empty());
    EXPECT_EQ(5u, resp);
}

TEST(OvraQmi, AClientNeverReleasedWithUnansweredRequestsExitsCleanly) {
    kernel_set_time_scale(50);
    ScriptedService pdc(QMI_SVC_PDC);
    // Mute drops the transactions, so nothing can answer either request later.
    pdc.set(ScriptedService::Mode::mute);
    // Outlives the process's static objects, as a family's state would.
    static Family &f = *new Family;
    qmi_client_type c = ovra_qmi_init_client(OVRA_QMI_IDX_PDC, nullptr, nullptr);
    ASSERT_NE(nullptr, c);
    uint32_t req = 0;
    // Static because the second request is still outstanding when the test returns, and its buffer
    // has to exist as long as it does.
    static uint32_t resp[2];
    ASSERT_EQ(QMI_NO_ERR, ovra_qmi_send_msg_async(c, 9, &req, sizeof req, &resp[0], sizeof resp[0],
                                                  Family::on_response, &f, nullptr, &f.pending));
    // Waits until the first request has timed out, so that just the second is left open at the
    // end.
    ASSERT_TRUE(f.wait_results(1));
    EXPECT_EQ(QMI_TIMEOUT_ERR, f.results[0]);
    // A second one is still waiting when the process ends; c is never released.
    ASSERT_EQ(QMI_NO_ERR, ovra_qmi_send_msg_async(c, 9, &req, sizeof req, &resp[1], sizeof resp[1],
                                                  Family::on_response, &f, nullptr, &f.pending));
}
