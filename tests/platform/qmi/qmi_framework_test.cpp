// QMI client framework: open sequence, synchronous and asynchronous sends,
// indications and the callback thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/qmi/qmi.h"
#include "platform/qmi/qmi_service.h"

namespace {

// A service of our own on the PDC id: echoes requests, or keeps them unanswered.
struct fake_service {
    std::mutex mtx;
    bool mute = false;
    // The last request left unanswered in mute mode, kept so that a test can answer it late.
    qmi_svc_txn held;
    // Atomic because the handler counts before it takes the mutex and the test thread reads the
    // value without it.
    std::atomic<int> requests{0};

    // The registered handler captures `this`, so the object has to stay where it is until the
    // destructor unregisters it. ASSERT_EQ returns from this function alone; the calling test
    // carries on after a failure.
    void start() {
        ASSERT_EQ(0, qmi_service_register(QMI_SVC_PDC, 0, [this](const qmi_svc_request &r) {
                      ++requests;
                      std::lock_guard lk(mtx);
                      if (mute) {
                          held = r.txn;  // keep it, never answer
                          return;
                      }
                      // The answer is the request itself, so a test can compare the two buffers: 7
                      // sent must come back as 7.
                      qmi_service_respond(r.txn, r.data.data(), r.data.size());
                  }));
    }
    ~fake_service() { qmi_service_unregister(QMI_SVC_PDC, 0); }
};

qmi_idl_service_object_type pdc() {
    return qmi_idl_get_service_object(QMI_SVC_PDC, 1, 9, QMI_IDL_TOOL_VERSION);
}

// Looks the service up and then opens a client on it. Either step failing gives null, so the
// service must be registered before the call and callers assert on the handle.
qmi_client_type open_client(qmi_client_ind_cb ind = nullptr, void *data = nullptr) {
    qmi_service_info info{};
    if (qmi_client_get_any_service(pdc(), QMI_ANY_INSTANCE, &info) != QMI_NO_ERR) return nullptr;
    qmi_client_os_params os{};
    qmi_client_type c = nullptr;
    return qmi_client_init(&info, pdc(), ind, data, &os, &c) == QMI_NO_ERR ? c : nullptr;
}

// Record of one asynchronous send. Its address is the callback's `data`, so it has to outlive the
// callback. `err` starts at -99 so that an untouched record does not pass for success.
struct async_result {
    std::mutex mtx;
    std::condition_variable cv;
    int calls = 0;
    bool on_cb_thread = false;
    std::thread::id thread;
    unsigned msg = 0;
    qmi_client_error_type err = -99;

    static void cb(qmi_client_type, unsigned int msg_id, void *, unsigned int, void *data,
                   qmi_client_error_type e) {
        auto *r = static_cast<async_result *>(data);
        std::lock_guard lk(r->mtx);
        ++r->calls;
        // Asked inside the callback, since the answer depends on the calling thread.
        r->on_cb_thread = qmi_in_callback_thread();
        r->thread = std::this_thread::get_id();
        r->msg = msg_id;
        r->err = e;
        // Notifying with the mutex held keeps wait() from returning, and its caller from
        // destroying the record, while notify_all is still using the condition variable.
        r->cv.notify_all();
    }
    // The predicate also covers callbacks that ran before the wait began. False means that fewer
    // than `n` arrived within five seconds.
    bool wait(int n = 1) {
        std::unique_lock lk(mtx);
        return cv.wait_for(lk, std::chrono::seconds(5), [&] { return calls >= n; });
    }
};

}  // namespace

// The first two calls are accepted combinations, and each later one changes a single argument of
// such a call. NAS is accepted at minor version 0x13D and refused at 0x13E.
TEST(QmiFramework, ServiceObjectNeedsMatchingVersion) {
    EXPECT_NE(nullptr, qmi_idl_get_service_object(QMI_SVC_NAS, 1, 0x13D, 6));
    EXPECT_NE(nullptr, qmi_idl_get_service_object(QMI_SVC_VENDOR_AT, 1, 0, 6));
    EXPECT_EQ(nullptr, qmi_idl_get_service_object(QMI_SVC_NAS, 2, 0x13D, 6));  // major differs
    EXPECT_EQ(nullptr, qmi_idl_get_service_object(QMI_SVC_NAS, 1, 0x13E, 6));  // newer than known
    EXPECT_EQ(nullptr, qmi_idl_get_service_object(QMI_SVC_NAS, 1, 0x13D, 5));  // other tool
    EXPECT_EQ(nullptr, qmi_idl_get_service_object(0x77, 1, 0, 6));             // unknown service
}

TEST(QmiFramework, NotifierWaitTimesOutWithoutServiceAndSignalsWhenItAppears) {
    qmi_client_os_params os{};
    // Different values keep the service signal and the timer signal apart.
    os.sig = 1;
    os.timer_sig = 2;
    qmi_client_type notifier = nullptr;
    ASSERT_EQ(QMI_NO_ERR, qmi_client_notifier_init(pdc(), &os, &notifier));
    // Nothing is registered on the PDC id yet, so this wait can end just by its 30 ms timer.
    qmi_client_os_signal_wait(&os, 30);
    EXPECT_TRUE(qmi_client_os_signal_timed_out(&os));
    qmi_service_info info{};
    EXPECT_EQ(QMI_SERVICE_ERR, qmi_client_get_any_service(pdc(), QMI_ANY_INSTANCE, &info));
    // Clears the expired timer of the first wait, so that the timed-out check further down speaks
    // for the second wait.
    qmi_client_os_signal_clear(&os);

    fake_service svc;
    // Registers from another thread after 20 ms, so that the main thread is normally already
    // blocked in its wait. The thread uses `svc` by reference and is joined while `svc` still
    // exists.
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        svc.start();
    });
    qmi_client_os_signal_wait(&os, 5000);
    later.join();
    EXPECT_FALSE(qmi_client_os_signal_timed_out(&os));
    EXPECT_EQ(QMI_NO_ERR, qmi_client_get_any_service(pdc(), QMI_ANY_INSTANCE, &info));
    EXPECT_EQ(QMI_NO_ERR, qmi_client_release(notifier));
    EXPECT_NE(QMI_NO_ERR, qmi_client_release(notifier));  // released twice
}

TEST(QmiFramework, SyncSendTimesOutAgainstMutedService) {
    fake_service svc;
    svc.start();
    svc.mute = true;
    qmi_client_type c = open_client();
    ASSERT_NE(nullptr, c);
    uint32_t req = 7, resp = 0;
    kernel_set_time_scale(10);  // 500 ms of kernel time pass in 50 ms
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(QMI_TIMEOUT_ERR, qmi_client_send_msg_sync(c, 1, &req, sizeof req, &resp, sizeof resp, 500));
    auto waited = std::chrono::steady_clock::now() - t0;
    // Real time returns before the second send, whose 500 ms limit would otherwise shrink to 50
    // ms.
    kernel_set_time_scale(1);
    // 500 ms at scale 10 is 50 ms of real time. The lower bound leaves 5 ms of tolerance, and the
    // upper one stays below 500 ms, so an unscaled wait would fail.
    EXPECT_GE(waited, std::chrono::milliseconds(45));
    EXPECT_LT(waited, std::chrono::milliseconds(400));
    EXPECT_EQ(1, svc.requests.load());
    // The late answer finds nobody waiting and is refused.
    EXPECT_FALSE(qmi_service_respond(svc.held, &req, sizeof req));
    // The refused answer must not reach the buffer of a call that has already returned, since a
    // caller may have reused that memory.
    EXPECT_EQ(0u, resp);

    svc.mute = false;
    // The same handle works again after a timeout, so one lost answer does not spoil the client.
    EXPECT_EQ(QMI_NO_ERR, qmi_client_send_msg_sync(c, 1, &req, sizeof req, &resp, sizeof resp, 500));
    EXPECT_EQ(7u, resp);
    qmi_client_release(c);
}

TEST(QmiFramework, AsyncResponseRunsOnTheCallbackThread) {
    fake_service svc;
    svc.start();
    qmi_client_type c = open_client();
    ASSERT_NE(nullptr, c);
    // The request, response and record are locals, so the test has to wait for the callback before
    // it returns.
    uint32_t req = 0x1234, resp = 0;
    async_result r;
    qmi_txn_handle txn = 0;
    ASSERT_EQ(QMI_NO_ERR, qmi_client_send_msg_async(c, 42, &req, sizeof req, &resp, sizeof resp,
                                                    async_result::cb, &r, &txn));
    ASSERT_TRUE(r.wait());
    EXPECT_TRUE(r.on_cb_thread);
    EXPECT_NE(std::this_thread::get_id(), r.thread);
    EXPECT_EQ(42u, r.msg);
    EXPECT_EQ(QMI_NO_ERR, r.err);
    // wait() has passed through the mutex that the callback held, so a response stored before the
    // callback ran is visible here.
    EXPECT_EQ(0x1234u, resp);
    EXPECT_FALSE(qmi_in_callback_thread());
    qmi_client_release(c);
}

TEST(QmiFramework, ReleasedClientGetsNoLateAnswer) {
    fake_service svc;
    svc.start();
    svc.mute = true;
    qmi_client_type c = open_client();
    ASSERT_NE(nullptr, c);
    uint32_t req = 1, resp = 0;
    async_result r;
    ASSERT_EQ(QMI_NO_ERR, qmi_client_send_msg_async(c, 3, &req, sizeof req, &resp, sizeof resp,
                                                    async_result::cb, &r, nullptr));
    // The release comes while the request is still pending, and that is the case under test.
    EXPECT_EQ(QMI_NO_ERR, qmi_client_release(c));
    // Unlike the answer after a synchronous timeout, this one is accepted by the service side.
    // What matters is that it goes no further: no callback runs and `resp` stays 0.
    EXPECT_TRUE(qmi_service_respond(svc.held, &req, sizeof req));
    // Without the drain, zero calls could just mean that a queued callback had not run yet.
    qmi_callbacks_drain();
    EXPECT_EQ(0, r.calls);
    EXPECT_EQ(0u, resp);
    // A released handle is refused, not followed.
    EXPECT_EQ(QMI_CLIENT_INVALID_CLNT,
              qmi_client_send_msg_sync(c, 3, &req, sizeof req, &resp, sizeof resp, 10));
}

TEST(QmiFramework, IndicationsReachClientsWithCallbackInOrder) {
    fake_service svc;
    svc.start();
    struct seen {
        std::mutex mtx;
        std::vector<uint32_t> values;
        bool all_on_cb_thread = true;
    } s;
    // The lambda captures nothing, so it converts to a plain callback pointer; its state comes in
    // through `data`.
    auto ind = [](qmi_client_type c, unsigned int msg_id, void *buf, unsigned int len, void *data) {
        auto *st = static_cast<seen *>(data);
        uint32_t v = 0;
        EXPECT_EQ(QMI_NO_ERR,
                  qmi_client_message_decode(c, QMI_IDL_INDICATION, msg_id, buf, len, &v, sizeof v));
        std::lock_guard lk(st->mtx);
        st->values.push_back(v);
        st->all_on_cb_thread = st->all_on_cb_thread && qmi_in_callback_thread();
    };
    qmi_client_type with_cb = open_client(ind, &s);
    qmi_client_type without_cb = open_client();
    ASSERT_TRUE(with_cb && without_cb);
    // The return value counts the clients reached. It is 1 with two clients open, since one has no
    // callback, and 0 once the client with the callback is released.
    for (uint32_t v = 1; v <= 3; ++v) EXPECT_EQ(1, qmi_service_indicate(QMI_SVC_PDC, 0, 9, &v, sizeof v));
    // After the drain the three callbacks are done, so `s` can be read without its mutex.
    qmi_callbacks_drain();
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 3}), s.values);
    EXPECT_TRUE(s.all_on_cb_thread);
    qmi_client_release(with_cb);
    uint32_t v = 4;
    EXPECT_EQ(0, qmi_service_indicate(QMI_SVC_PDC, 0, 9, &v, sizeof v));
    qmi_client_release(without_cb);
}

TEST(QmiFramework, DecodeRefusesMessageLongerThanItsStructure) {
    uint8_t src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t dst[12];
    // The 0xAA fill shows that the zeros in the tail were written by the decoder: 8 bytes go into
    // 12, and bytes 8 to 11 follow the message.
    memset(dst, 0xAA, sizeof dst);
    EXPECT_EQ(QMI_NO_ERR, qmi_client_message_decode(nullptr, QMI_IDL_RESPONSE, 1, src, 8, dst, 12));
    EXPECT_EQ(0, memcmp(src, dst, 8));
    EXPECT_EQ(0, dst[8] | dst[11]);  // tail zero-filled
    // Eight bytes into a structure of four is an error, not a shortened copy. The null client
    // handle is no obstacle to decoding.
    EXPECT_EQ(QMI_MEMCOPY_ERROR, qmi_client_message_decode(nullptr, QMI_IDL_RESPONSE, 1, src, 8, dst, 4));
}

TEST(QmiFramework, SendsToUnknownOrVanishedServiceFail) {
    qmi_client_type c = nullptr;
    {
        fake_service svc;
        svc.start();
        c = open_client();
        ASSERT_NE(nullptr, c);
    }
    uint32_t v = 0;
    EXPECT_EQ(QMI_SERVICE_ERR, qmi_client_send_msg_sync(c, 1, &v, sizeof v, &v, sizeof v, 100));
    EXPECT_EQ(QMI_SERVICE_ERR,
              qmi_client_send_msg_async(c, 1, &v, sizeof v, &v, sizeof v, nullptr, nullptr, nullptr));
    // A null handle is reported as an invalid client, which is a different error from a missing
    // service.
    EXPECT_EQ(QMI_CLIENT_INVALID_CLNT, qmi_client_send_msg_sync(nullptr, 1, &v, sizeof v, &v, sizeof v, 100));
    qmi_client_release(c);
}

// A service that answers each request and then indicates its value (msg 9) to
// the requester. A client that opted in for msg 9 reads it on the requesting
// thread before the send returns, and an unsolicited one on the raising
// thread, unless an earlier indication of it still waits on the callback
// thread; other indications go there.
TEST(QmiFramework, OptedInIndicationsRunWhereTheyAreRaisedUnlessEarlierOnesWait) {
    // Answering first and indicating second means the response is already stored when the
    // indication is raised. Passing the requester's client id addresses the indication to that
    // client.
    ASSERT_EQ(0, qmi_service_register(QMI_SVC_PDC, 0, [](const qmi_svc_request &r) {
                  qmi_service_respond(r.txn, r.data.data(), r.data.size());
                  qmi_service_indicate(QMI_SVC_PDC, r.client_id, 9, r.data.data(), r.data.size());
              }));
    struct seen {
        std::mutex mtx;
        std::condition_variable cv;
        std::vector<std::pair<uint32_t, std::thread::id>> got;
        bool hold_first = false, released = false;
    } s;
    auto ind = [](qmi_client_type c, unsigned int msg_id, void *buf, unsigned int len, void *data) {
        auto *st = static_cast<seen *>(data);
        uint32_t v = 0;
        qmi_client_message_decode(c, QMI_IDL_INDICATION, msg_id, buf, len, &v, sizeof v);
        std::unique_lock lk(st->mtx);
        st->got.emplace_back(v, std::this_thread::get_id());
        st->cv.notify_all();
        // Only the first entry can block, and only when `hold_first` is set. The wait gives up the
        // mutex, so the test can look at `got` while the callback thread is held here.
        if (st->hold_first && st->got.size() == 1) st->cv.wait(lk, [&] { return st->released; });
    };
    qmi_client_type c = open_client(ind, &s);
    ASSERT_NE(nullptr, c);
    uint32_t v = 1, out = 0;

    // Not opted in: the callback thread.
    ASSERT_EQ(QMI_NO_ERR, qmi_client_send_msg_sync(c, 1, &v, sizeof v, &out, sizeof out, 1000));
    qmi_callbacks_drain();
    ASSERT_EQ(1u, s.got.size());
    EXPECT_NE(std::this_thread::get_id(), s.got[0].second);

    // Opted in: done on this thread when the send returns.
    s.got.clear();
    ASSERT_EQ(QMI_NO_ERR, qmi_client_inline_indication(c, 9));
    v = 2;
    ASSERT_EQ(QMI_NO_ERR, qmi_client_send_msg_sync(c, 1, &v, sizeof v, &out, sizeof out, 1000));
    // No drain is needed: the entry has to be there as soon as the send returns, and its thread id
    // must be this thread's.
    ASSERT_EQ(1u, s.got.size());
    EXPECT_EQ(2u, s.got[0].first);
    EXPECT_EQ(std::this_thread::get_id(), s.got[0].second);
    v = 5;
    ASSERT_EQ(1, qmi_service_indicate(QMI_SVC_PDC, 0, 9, &v, sizeof v));
    ASSERT_EQ(2u, s.got.size());
    EXPECT_EQ(std::this_thread::get_id(), s.got[1].second);

    // An earlier indication (msg 8, not opted in) still in its callback: the
    // new one queues behind it.
    s.got.clear();
    // Set before the indication is raised, because the callback reads it as soon as it runs. `got`
    // was cleared so that message 8 becomes the first entry.
    s.hold_first = true;
    v = 3;
    ASSERT_EQ(1, qmi_service_indicate(QMI_SVC_PDC, 0, 8, &v, sizeof v));
    {
        std::unique_lock lk(s.mtx);
        // Waits until the callback for value 3 has really started; sending earlier would not prove
        // that value 4 queues behind a running callback.
        ASSERT_TRUE(s.cv.wait_for(lk, std::chrono::seconds(5), [&] { return s.got.size() == 1; }));
    }
    v = 4;
    // The send has to complete although the callback thread is blocked, so the response cannot
    // depend on that thread.
    ASSERT_EQ(QMI_NO_ERR, qmi_client_send_msg_sync(c, 1, &v, sizeof v, &out, sizeof out, 1000));
    {
        std::lock_guard lk(s.mtx);
        // Value 4 must not be there yet, because running it on this thread would let it overtake
        // value 3.
        EXPECT_EQ(1u, s.got.size());
        // Changed under the mutex, so the blocked callback cannot test its predicate and then miss
        // the notification.
        s.released = true;
        s.cv.notify_all();
    }
    qmi_callbacks_drain();
    ASSERT_EQ(2u, s.got.size());
    EXPECT_EQ(3u, s.got[0].first);
    EXPECT_EQ(4u, s.got[1].first);
    // Message 9 is opted in, yet it ran on the callback thread this time because an earlier
    // indication was waiting there.
    EXPECT_NE(std::this_thread::get_id(), s.got[1].second);
    qmi_client_release(c);
    qmi_service_unregister(QMI_SVC_PDC, 0);
}
