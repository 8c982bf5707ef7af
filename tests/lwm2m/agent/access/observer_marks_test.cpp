// Observer marks queued for an agent's loop: nothing reaches a core before
// the loop of the agent the mark was queued for delivers it, a mark for
// every agent reaches each of them, and a path queued twice is marked once.
#include <gtest/gtest.h>

#include <thread>

#include "lwm2m/agent/access/observer_marks.h"
#include "lwm2m/agent/access/whitelist.h"
#include "lwm2m/core/client/lwm2m_observation.h"
#include "lwm2m/core/client/lwm2m_static_client.h"
#include "tests/lwm2m/core/client/client_fixture.h"

namespace {

class ObserverMarks : public client_test::ClientFixture {
   protected:
    void SetUp() override {
        ClientFixture::SetUp();
        // Texts: their observers are marked without a numeric filter.
        define_device(2, ResourceTypeEnum_TypeString);
        observe_device(2, 0x51);
        owner.client = client;
        clear_marks();
        // Nothing left over from another test's queue.
        for (uint32_t a = 0; a < ZAVEL_LWM2M_ALL_AGENTS; a++) zavel_lwm2m_observer_marks_deliver(a, nullptr);
    }
    // The observer of /3/0/r marked changed.
    bool marked(int r) {
        for (Lwm2mList *n = core->observers.next; n != &core->observers; n = n->next) {
            auto *ob = Lwm2mList_As<Lwm2mObserver>(n);
            if (ob->r == r) return ob->changed != 0;
        }
        return false;
    }
    void clear_marks() {
        for (Lwm2mList *n = core->observers.next; n != &core->observers; n = n->next)
            Lwm2mList_As<Lwm2mObserver>(n)->changed = 0;
    }
    StaticClient owner{};
};

TEST_F(ObserverMarks, WaitForTheLoopOfTheirAgent) {
    // Queued from a task of its own, as a timer or a service callback does.
    std::thread([] { zavel_lwm2m_observer_marks_queue(1, Lwm2mPath{3, 0, 1, 0}); }).join();
    EXPECT_FALSE(marked(1)) << "queued only";
    zavel_lwm2m_observer_marks_deliver(2, &owner);  // another agent's loop
    EXPECT_FALSE(marked(1));
    zavel_lwm2m_observer_marks_deliver(1, &owner);
    EXPECT_TRUE(marked(1));
    EXPECT_FALSE(marked(0));
    // Delivered once: the next tick has nothing for it.
    clear_marks();
    zavel_lwm2m_observer_marks_deliver(1, &owner);
    EXPECT_FALSE(marked(1));
}

TEST_F(ObserverMarks, AMarkForEveryAgentReachesEachOfThem) {
    zavel_lwm2m_observer_marks_queue(ZAVEL_LWM2M_ALL_AGENTS, Lwm2mPath{3, 0, 0, 0});
    zavel_lwm2m_observer_marks_queue(ZAVEL_LWM2M_ALL_AGENTS, Lwm2mPath{3, 0, 0, 1});  // the same resource
    zavel_lwm2m_observer_marks_queue(7, Lwm2mPath{3, 0, 1, 0});                       // no such agent
    for (uint32_t a = 0; a < ZAVEL_LWM2M_ALL_AGENTS; a++) {
        clear_marks();
        zavel_lwm2m_observer_marks_deliver(a, &owner);
        EXPECT_TRUE(marked(0)) << "agent " << a;
        EXPECT_FALSE(marked(1)) << "agent " << a;
    }
    // An agent without a client drops what waited for it.
    zavel_lwm2m_observer_marks_queue(3, Lwm2mPath{3, 0, 1, 0});
    zavel_lwm2m_observer_marks_deliver(3, nullptr);
    clear_marks();
    zavel_lwm2m_observer_marks_deliver(3, &owner);
    EXPECT_FALSE(marked(1));
}

}  // namespace
