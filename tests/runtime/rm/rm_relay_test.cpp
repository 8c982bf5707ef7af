// The relay of the request families: an event reaches the application that
// opened the handle, on its support task, with its own copy of the record;
// an event that outlives its handle, or whose handle address was given to a
// new application meanwhile, reaches nobody (copies left behind are freed,
// which the sanitizer build checks at exit).
#include <gtest/gtest.h>

#include "runtime/rm/rm_family.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "ovra/ovra_os.h"
#include "runtime/rm/rm_internal.h"
#include "system/system.h"

namespace {

using namespace std::chrono_literals;

// A family number whose slot has no release function: the test's handles are
// plain addresses.
constexpr uint32_t _family = OVRA_RM_FAM_LWM2M;

struct Posted {
    uint32_t event;
    uint16_t size;
    std::string bytes;  // the relay's copy, or empty
    uintptr_t word;     // data when the relay copied nothing
    uintptr_t app_id;
    void *callback;
    void *user_context;
    ovra_os_task task;
};

std::mutex _m;
std::condition_variable _cv;
std::vector<Posted> _posted;
int _markers = 0;

void _post(const rm_relay_event &e) {
    Posted p{e.event, e.size, {}, 0, e.app_id, e.app.callback, e.app.user_context, ovra_os_taskCurrent()};
    if (e.copy_size)
        p.bytes.assign(static_cast<const char *>(e.data), e.copy_size);
    else
        p.word = reinterpret_cast<uintptr_t>(e.data);
    std::lock_guard g(_m);
    _posted.push_back(p);
}

rm_relay _relay{_family, _post};

// Steps of the support queue that the test puts around the relay's events.
std::mutex _gate_m;
std::condition_variable _gate_cv;
bool _gate_open = true;

void _hold(void *, uint32_t, uint16_t, void *, void *) {
    std::unique_lock lk(_gate_m);
    _gate_cv.wait(lk, [] { return _gate_open; });
}
void _marker(void *, uint32_t, uint16_t, void *, void *) {
    std::lock_guard g(_m);
    ++_markers;
    _cv.notify_all();
}

class RmRelay : public testing::Test {
   protected:
    void SetUp() override {
        system_install_families();
        client_ = ovra_rm_register_client(OVRA_RM_NO_CLIENT, 3);
        ASSERT_NE(client_, OVRA_RM_NO_CLIENT);
        ASSERT_EQ(ovra_rm_client_add_handle(client_, _family, handle_, &id_), 1);
        std::lock_guard g(_m);
        _posted.clear();
        _markers = 0;
    }
    void TearDown() override {
        open_gate();
        _relay.forget(handle_);
        if (ovra_rm_client_valid(client_)) ovra_rm_client_release(client_);
    }

    // Stops the support task until open_gate: what is queued meanwhile waits.
    void close_gate() {
        {
            std::lock_guard g(_gate_m);
            _gate_open = false;
        }
        ovra_rm_queued_request q{handle_, 0, 0, nullptr, nullptr, _hold};
        ovra_rm_queue_request(&q);
    }
    void open_gate() {
        std::lock_guard g(_gate_m);
        _gate_open = true;
        _gate_cv.notify_all();
    }
    // Returns what was posted once every step queued before has run.
    std::vector<Posted> drain() {
        int want;
        {
            std::lock_guard g(_m);
            want = _markers + 1;
        }
        ovra_rm_queued_request q{handle_, 0, 0, nullptr, nullptr, _marker};
        ovra_rm_queue_request(&q);
        std::unique_lock lk(_m);
        EXPECT_TRUE(_cv.wait_for(lk, 10s, [&] { return _markers >= want; }));
        return _posted;
    }

    ovra_rm_client *client_ = nullptr;
    char object_[8]{};
    void *handle_ = object_;
    uintptr_t id_ = 0;
    void *cb_ = reinterpret_cast<void *>(0x1234);
    void *ctx_ = reinterpret_cast<void *>(0x5678);
};

TEST_F(RmRelay, EventReachesItsApplicationOnTheSupportTaskWithItsOwnCopy) {
    _relay.remember(handle_, rm_app{client_, cb_, ctx_});
    char record[] = "fix 1";
    close_gate();
    _relay.queue(handle_, 7, 5, record, sizeof record);
    memcpy(record, "fix 2", 5);  // the next report overwrites the firmware's record
    _relay.queue(handle_, 8, 3, reinterpret_cast<void *>(uintptr_t(0xABCD)), 0);
    auto *owned = static_cast<char *>(ovra_os_malloc(4));
    memcpy(owned, "own", 4);
    _relay.queue_owned(handle_, 9, 4, owned);
    open_gate();

    auto got = drain();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].event, 7u);
    EXPECT_EQ(got[0].size, 5u);
    EXPECT_EQ(got[0].bytes, std::string("fix 1", sizeof record));
    EXPECT_EQ(got[1].word, 0xABCDu);
    EXPECT_TRUE(got[1].bytes.empty());
    EXPECT_EQ(got[2].word, reinterpret_cast<uintptr_t>(owned));  // the family's own copy, freed after
    for (auto &p : got) {
        EXPECT_EQ(p.app_id, id_);
        EXPECT_EQ(p.callback, cb_);
        EXPECT_EQ(p.user_context, ctx_);
        EXPECT_EQ(p.task, rm_client_support_task(client_));
    }
}

TEST_F(RmRelay, EventsThatOutliveTheirApplicationReachNobody) {
    struct Case {
        const char *name;
        void (*between)(void *handle, ovra_rm_client *client);  // while the events wait
        size_t posted;
    };
    const Case cases[] = {
        {"still open", [](void *, ovra_rm_client *) {}, 3},
        {"forgotten", [](void *h, ovra_rm_client *) { _relay.forget(h); }, 0},
        // The same address given to a new application: the old events are not its.
        {"reused",
         [](void *h, ovra_rm_client *c) {
             _relay.remember(h, rm_app{c, nullptr, nullptr});
         },
         0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard g(_m);
            _posted.clear();
        }
        _relay.remember(handle_, rm_app{client_, cb_, ctx_});
        close_gate();
        char record[16] = "copied";
        _relay.queue(handle_, 1, 6, record, sizeof record);
        _relay.queue(handle_, 2, 0, nullptr, 0);
        _relay.queue_owned(handle_, 3, 6, strcpy(static_cast<char *>(ovra_os_malloc(8)), "owned"));
        c.between(handle_, client_);
        open_gate();
        EXPECT_EQ(drain().size(), c.posted);
        _relay.forget(handle_);
    }
    // A handle no application opened through the relay queues nothing, and
    // the step run on anything but a queued record does nothing.
    _relay.queue(handle_, 4, 0, nullptr, 0);
    _relay.queue_owned(handle_, 5, 4, ovra_os_malloc(4));
    _relay.remember(handle_, rm_app{client_, cb_, ctx_});
    rm_relay::step(handle_, 6, 0, object_, client_);
    rm_relay::step(handle_, 6, 0, nullptr, client_);
    EXPECT_TRUE(drain().empty());
}

TEST_F(RmRelay, NothingIsPostedOnceTheHandleLeavesTheClient) {
    _relay.remember(handle_, rm_app{client_, cb_, ctx_});
    close_gate();
    _relay.queue(handle_, 1, 0, nullptr, 0);
    // The support task still runs the step: the marker queued below needs a
    // handle the client holds, so a second one is recorded first.
    char other[1];
    uintptr_t other_id = 0;
    ASSERT_EQ(ovra_rm_client_add_handle(client_, _family, other, &other_id), 1);
    ASSERT_EQ(ovra_rm_client_remove_handle(client_, _family, handle_), 1);
    void *keep = handle_;
    handle_ = other;
    open_gate();
    EXPECT_TRUE(drain().empty());
    _relay.forget(keep);
}

}  // namespace
