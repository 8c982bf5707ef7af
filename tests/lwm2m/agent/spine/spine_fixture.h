/*
 * Runs the agent code inside the test process and lets a test watch it through recorded events,
 * log lines and files. SpineTest installs the recorder's callback before the test body runs and
 * takes it out afterwards. Events arrive on whichever task raises them and go into one
 * process-wide list behind a lock, from which tests take copies. A typical test starts an
 * AgentTask, posts a payload made with heap_copy, waits for the answering event and checks its
 * bytes. The AgentTask has to end before TearDown, which a local variable in the test body
 * ensures.
 */
#pragma once

// The spine's tests: a file-system root of their own, the diagnostic log
// captured, and every application event recorded with a copy of its payload.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lwm2m/agent/agent_objects.h"
#include "lwm2m/agent/context/task_context.h"
#include "lwm2m/agent/spine/agent_loop.h"
#include "lwm2m/agent/spine/agent_primitives.h"
#include "lwm2m/agent/spine/agent_registry.h"
#include "lwm2m/agent/spine/state_machine.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"
#include "platform/diag/diag.h"
#include "platform/efs/efs.h"
#include "tests/lwm2m/agent/task_runner.h"

// bytes is the copy to examine. handle and buffer are the raw pointers as received, and nothing
// here keeps what they point to alive.
struct RecordedEvent {
    void *handle;
    int event;
    std::vector<uint8_t> bytes;
    const void *buffer;
    std::vector<uint8_t> info_data;  // INFO_IND's data, valid only during the callback
};

class EventRecorder {
   public:
    // Allocated once and never deleted, so a callback from a task still running at process exit
    // finds a live object.
    static EventRecorder &get() {
        static auto *r = new EventRecorder;
        return *r;
    }
    void install() {
        // Static because its address is handed over and has to stay valid while the table is
        // installed. Every hook but notify_event is left null.
        static const Lwm2mAgentObjects table = [] {
            Lwm2mAgentObjects t{};
            t.notify_event = on_event;
            return t;
        }();
        zavel_lwm2m_agent_objects_install(&table);
        clear();
    }
    void clear() {
        std::lock_guard lk(lock_);
        events_.clear();
    }
    std::vector<RecordedEvent> events() {
        // The copy lets a caller index the list while another task goes on appending to it.
        std::lock_guard lk(lock_);
        return events_;
    }
    std::vector<int> ids() {
        std::vector<int> out;
        // Goes through events() and takes no lock itself: lock_ is not recursive, so holding it
        // here would deadlock.
        for (const auto &e : events()) out.push_back(e.event);
        return out;
    }
    // Waits for an event id, up to a deadline.
    bool wait_for(int event, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            // Searches the whole list, so an event recorded before the call counts too. Call
            // clear() first to wait for a new one.
            auto ids_now = ids();
            if (std::find(ids_now.begin(), ids_now.end(), event) != ids_now.end()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

   private:
    static void on_event(void *handle, int event, const void *payload, size_t size) {
        auto &r = get();
        std::lock_guard lk(r.lock_);
        const auto *b = static_cast<const uint8_t *>(payload);
        RecordedEvent e{handle, event, std::vector<uint8_t>(b, b + size), payload, {}};
        // The size is checked before the payload is read as this struct. bytes holds just the data
        // pointer, so the block behind it is copied separately while it is still valid.
        if (event == OVRA_LWM2M_INFO_IND && size == sizeof(zavel_lwm2m_info_ind)) {
            const auto *info = static_cast<const zavel_lwm2m_info_ind *>(payload);
            const auto *d = static_cast<const uint8_t *>(info->data);
            if (d) e.info_data.assign(d, d + info->length);
        }
        r.events_.push_back(e);
    }
    std::mutex lock_;
    std::vector<RecordedEvent> events_;
};

class SpineTest : public ::testing::Test {
   protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X's in place.
        char tmpl[] = "/tmp/spine_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        ASSERT_EQ(efs_set_root((root_ + "/efs").c_str()), 0);
        ovra_trace_enable_all(1);
        ASSERT_EQ(zavel_lwm2m_init_mutexes(), 0);
        EventRecorder::get().install();
        // Started last, so that lines logged by the set-up are not among those a test searches.
        diag_capture_begin();
    }
    void TearDown() override {
        diag_capture_end();
        zavel_lwm2m_agent_objects_install(nullptr);
        std::filesystem::remove_all(root_);
    }
    bool logged(const std::string &text) {
        // Ending the capture is how its records are obtained, so a new one is started at once. The
        // texts collect in log_, and a line found once is found again by later calls in the same
        // test.
        auto records = diag_capture_end();
        diag_capture_begin();
        for (auto &r : records) log_.push_back(r.text);
        return std::any_of(log_.begin(), log_.end(),
                           [&](const std::string &l) { return l.find(text) != std::string::npos; });
    }
    // Takes a path without a leading slash: "lwm2m/ZVL" becomes root_ + "/efs/lwm2m/ZVL".
    std::string host(const std::string &p) const { return root_ + "/efs/" + p; }
    std::string root_;
    std::vector<std::string> log_;
};

// Payloads come from the ovra heap because their receiver releases them with ovra_os_free. After a
// refused post the copy still belongs to the caller. T must be trivially copyable.
template <class T>
T *heap_copy(const T &value) {
    auto *p = static_cast<T *>(ovra_os_malloc(sizeof(T)));
    std::memcpy(p, &value, sizeof(T));
    return p;
}

// An agent task running the spine's body until the object ends.
struct AgentTask {
    zavel_lwm2m_agent_run run{};
    std::atomic<int> result{-1};
    std::atomic<bool> done{false};
    explicit AgentTask(int agent, uint8_t cid = 1, uint8_t psm_wakeup = 0, StaticClient *client = nullptr) {
        // run is filled in before the task is created, since the task may start reading it
        // immediately.
        run.agent = agent;
        run.client = client;
        run.cid = cid;
        run.psm_wakeup = psm_wakeup;
        ovra_os_attr a = nullptr;
        ovra_os_taskSetAttrItem(&a, 2, OVRA_OS_ATTR_CREATE, OVRA_OS_TASK_ATTR_STACK_SIZE, OVRA_V(0),
                                OVRA_V(32768));
        ovra_os_task t = nullptr;
        ovra_os_taskCreate(
            &t, &a,
            [](void *arg) {
                auto *self = static_cast<AgentTask *>(arg);
                // result is stored before done, so whoever sees done set can rely on result; until
                // then it is -1.
                self->result = zavel_lwm2m_main_run(&self->run);
                self->done = true;
            },
            this);
    }
    ~AgentTask() {
        // The task works on this object's own run, result and done, so the destructor asks the
        // loop to stop and waits for done before the members go away.
        run.stop = 1;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
};
