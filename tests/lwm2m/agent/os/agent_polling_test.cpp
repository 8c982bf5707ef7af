// Resource-change polling and notification-queue pacing of an agent's
// client: the observed-resource check at the polling period, the critical
// marks in between, and the queue handled 20 s after a start, every 2 s
// while it sends and again 20 s later once it is empty.
#include "lwm2m/agent/os/agent_polling.h"

#include <vector>

#include "lwm2m/agent/agent_objects.h"
#include "lwm2m/agent/agent_task.h"
#include "lwm2m/agent/config/appconfig_task.h"
#include "lwm2m/agent/context/task_context.h"
#include "lwm2m/agent/store/static_store.h"
#include "lwm2m/core/client/lwm2m_observation.h"
#include "lwm2m/core/request/lwm2m_core_values.h"
#include "tests/lwm2m/core/client/client_fixture.h"

namespace {

// Time in these tests stands still unless a test moves this value, which makes the polling periods
// exact and the tests quick.
uint64_t s_now = 0;
int fake_clock(uint64_t *out) {
    *out = s_now;
    return 0;
}

std::vector<zavel_lwm2m_critical_resource> &critical() {
    static std::vector<zavel_lwm2m_critical_resource> list;
    return list;
}
// The counters and the list live at file scope because the hooks installed in SetUp are lambdas
// without captures and cannot reach the fixture.
int critical_calls = 0;
int queue_reads = 0;
int queued = 0;  // entries the fake queue still answers

// The fixture gives the core device resources /3/0/0 to /3/0/2, each 50 and observed, and puts
// fakes in place of the clock, the network state, the notification queue and the list of critical
// resources.
class AgentPolling : public client_test::ClientFixture {
   protected:
    void SetUp() override {
        ClientFixture::SetUp();
        ASSERT_EQ(zavel_lwm2m_init_mutexes(), 0);
        define_device(3, ResourceTypeEnum_TypeInteger);
        for (int r = 0; r < 3; r++) set(r, 50);
        observe_device(3, 0x61);
        static_client.client = client;
        // 33000 is a dynamic object of this client.
        ASSERT_EQ(zavel_lwm2m_static_claim_object(&static_client, 33000, 0, ZAVEL_LWM2M_STATIC_KIND_DYNAMIC),
                  1);

        // The current table is copied and two of its entries replaced, so the other services keep
        // working as they were.
        Lwm2mAgentServices s = *lwm2m_agent_services();
        s.net_registered = [](int) { return 1; };
        s.obs_queue_get = [](int, int, Lwm2mQueuedNotification *) {
            queue_reads++;
            return queued > 0 ? (queued--, -5) : -5;
        };
        lwm2m_agent_services_install(&s);
        critical().clear();
        critical_calls = queue_reads = queued = 0;
        objects_ = Lwm2mAgentObjects{};
        // The hook copies no more than the capacity but returns the full length of the list, which
        // lets the caller notice a list that is too long.
        objects_.critical_resources = [](void *, zavel_lwm2m_critical_resource *out, int capacity) {
            critical_calls++;
            for (size_t n = 0; n < critical().size() && int(n) < capacity; n++) out[n] = critical()[n];
            return int(critical().size());
        };
        zavel_lwm2m_agent_objects_install(&objects_);
        s_now = 1000000;
        // The fake clock goes in before the reset, so that any time the reset takes is already
        // fake time.
        zavel_lwm2m_utils_polling_set_clock(fake_clock);
        zavel_lwm2m_utils_polling_reset(0);
    }
    void TearDown() override {
        zavel_lwm2m_utils_polling_set_clock(nullptr);
        // The installed table is a member of this fixture and ends with it, so it is taken out
        // here. The static client is released before the base class tears down the client it
        // points to.
        zavel_lwm2m_agent_objects_install(nullptr);
        zavel_lwm2m_static_release_client(&static_client);
        ClientFixture::TearDown();
    }
    void set(int r, int64_t v) {
        ASSERT_EQ(Lwm2mCore_WriteResourceValue(core, 3, 0, r, 0, reinterpret_cast<uint8_t *>(&v), 8), 0);
    }
    // The list is a ring whose head is a bare link inside the core, so the walk ends on coming
    // back to it. The result is null for a resource without an observer; the tests ask for 0 to 2,
    // which SetUp observes.
    Lwm2mObserver *observer(int r) {
        for (Lwm2mList *n = core->observers.next; n != &core->observers; n = n->next)
            if (Lwm2mList_As<Lwm2mObserver>(n)->r == r) return Lwm2mList_As<Lwm2mObserver>(n);
        return nullptr;
    }
    // A measurement that moved in the store without a write through the core.
    void drift(int r, int64_t v) {
        const void *value = nullptr;
        int len = 0;
        // The read hands out a pointer to the stored bytes, and the copy below overwrites them in
        // place. The core sees no write and sets no mark, so a mark found later comes from the
        // polling code.
        ASSERT_EQ(Lwm2mCore_ReadResourceValue(core, 3, 0, r, 0, &value, &len), 8);
        memcpy(const_cast<void *>(value), &v, 8);
    }
    // Agent 0 on a task of its own with its customization's polling period.
    static void as_agent(uint32_t period, const std::function<void()> &body) {
        run_as_agent0([&] {
            zavel_lwm2m_task_details *d = zavel_lwm2m_appconfig_get_task_details();
            ASSERT_NE(d, nullptr);
            ASSERT_EQ(zavel_lwm2m_init_set_task_state(nullptr, 1), 0);
            d->customization->external_polling_period = period;
            body();
            // The details are detached from the task before they are freed, so the task does not
            // keep a pointer to released memory.
            zavel_lwm2m_init_set_task_details(nullptr, nullptr);
            ovra_os_free(d->customization);
            ovra_os_free(d);
        });
    }
    StaticClient static_client{};
    Lwm2mAgentObjects objects_{};
};

TEST_F(AgentPolling, PeriodPacesObservedChecksAndCriticalMarks) {
    as_agent(10, [&] {
        // Polls every 2 s; every fifth compares the observed values.
        std::vector<int> checks;
        // A period of 10 s with a poll every 2 s gives one comparison in five polls, here polls 0
        // and 5.
        for (int poll = 0; poll < 10; poll++) {
            drift(0, 100 + poll);
            // Nothing sends notifications in this test, so the mark would stay set from one round
            // to the next if it were not cleared by hand.
            observer(0)->changed = 0;
            int marks_before = critical_calls;
            ASSERT_EQ(zavel_lwm2m_utils_polling_check(&static_client, 0), 0);
            ASSERT_EQ(zavel_lwm2m_utils_polling_check(&static_client, 0), 0);  // too soon: no second poll
            if (observer(0)->changed) checks.push_back(poll);
            // A poll either compares the observed values or asks for the critical list, not both.
            // The expected 1 also shows that the second call at the same time added no poll.
            EXPECT_EQ(critical_calls - marks_before, observer(0)->changed ? 0 : 1) << poll;
            s_now += LWM2M_POLL_STEP_MS;
        }
        EXPECT_EQ(checks, (std::vector<int>{0, 5}));
    });
}

TEST_F(AgentPolling, PeriodBelowTwoDisablesPolling) {
    as_agent(1, [&] {
        drift(0, 99);
        for (int poll = 0; poll < 6; poll++, s_now += LWM2M_POLL_STEP_MS)
            ASSERT_EQ(zavel_lwm2m_utils_polling_check(&static_client, 0), 0);
        EXPECT_EQ(critical_calls, 0);
        // Six polls reach just 10 s, so the queue's first 20 s are not over in this test whatever
        // the period is.
        EXPECT_EQ(queue_reads, 0);
        EXPECT_EQ(observer(0)->changed, 0);
    });
}

TEST_F(AgentPolling, CriticalListMarksItsStaticResourcesOnly) {
    struct Case {
        std::vector<zavel_lwm2m_critical_resource> list;
        std::vector<uint8_t> changed;  // observers of /3/0/0..2
    } cases[] = {
        {{{3, 0, 1}, {33000, 0, 0}}, {0, 1, 0}},  // the dynamic object is skipped
        {std::vector<zavel_lwm2m_critical_resource>(11, {3, 0, 2}), {0, 0, 0}},  // more than ten: none
    };
    for (const Case &c : cases) {
        critical() = c.list;
        // The marks are cleared for each case, but the stored value stays at 70 against the 50
        // first set. In the second case resource 2 therefore has a change to report, and its 0
        // shows that a list of eleven is refused as a whole, although the call still returns 0.
        for (int r = 0; r < 3; r++) observer(r)->changed = 0;
        for (int r = 0; r < 3; r++) drift(r, 70);  // numeric marks go through the filter
        EXPECT_EQ(zavel_lwm2m_utils_polling_check_critical(&static_client), 0);
        for (int r = 0; r < 3; r++) EXPECT_EQ(observer(r)->changed, c.changed[size_t(r)]) << r;
    }
    EXPECT_EQ(zavel_lwm2m_utils_polling_check_critical(nullptr), -2);
    EXPECT_EQ(zavel_lwm2m_utils_polling_check(nullptr, 0), -2);
}

TEST_F(AgentPolling, QueueIsHandledTwentySecondsAfterStartAndAfterEmptying) {
    as_agent(10, [&] {
        std::vector<uint64_t> handled;
        uint64_t start = s_now;
        // Calling every 500 ms, more often than the 2 s step, shows that the pacing follows the
        // clock and not the number of calls.
        for (uint64_t t = 0; t <= 45000; t += 500, s_now += 500) {
            int before = queue_reads;
            ASSERT_EQ(zavel_lwm2m_utils_polling_check(&static_client, 0), 0);
            if (queue_reads != before) handled.push_back(s_now - start);
        }
        // Nothing queued: each handling answers "empty", so the next waits 20 s.
        EXPECT_EQ(handled, (std::vector<uint64_t>{20000, 40000}));
        // A PDP change restarts the wait.
        handled.clear();
        start = s_now;
        // The first loop leaves the clock 45500 ms after its start, and the next handling would
        // have come at 60000, just 14500 ms from here. The 20000 expected below shows that the
        // change began a new wait.
        ASSERT_EQ(zavel_lwm2m_utils_polling_check(&static_client, 1), 0);
        for (uint64_t t = 500; t <= 21000; t += 500) {
            s_now += 500;
            int before = queue_reads;
            zavel_lwm2m_utils_polling_check(&static_client, 0);
            if (queue_reads != before) handled.push_back(s_now - start);
        }
        EXPECT_EQ(handled, (std::vector<uint64_t>{20000}));
    });
}

}  // namespace
