// The data requests through the LwM2M API on a running carrier agent of the
// booted firmware, registered with our LwM2M server peer: a read of the
// Device object, the secrets refused, the object list, and the observation
// list before and after the server observes a resource.
#include <gtest/gtest.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "bench/firmware_bench.h"
#include "e2e/peers/lwm2m_server/lwm2m_server.h"
#include "lwm2m/agent/access/data_answers.h"
#include "lwm2m/agent/agent_bench.h"
#include "ovra/ovra_lwm2m.h"

using namespace std::chrono_literals;

namespace {

// The events of one handle, waited for with a deadline.
class Events {
   public:
    // Runs with user set to the Events object that SetUp hands to ovra_lwm2m_init. The payload is
    // copied under the lock, so wait() works on its own bytes whatever becomes of the payload
    // after the return.
    static void callback(void *, uint32_t event, uint16_t size, void *payload, void *user) {
        auto *self = static_cast<Events *>(user);
        std::lock_guard<std::mutex> lock(self->mutex_);
        auto *p = static_cast<uint8_t *>(payload);
        self->seen_.push_back({event, std::vector<uint8_t>(p, p + size)});
        self->cv_.notify_all();
    }
    // The next event of that id, removed; empty when none came in time.
    std::vector<uint8_t> wait(uint32_t event, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock<std::mutex> lock(mutex_);
        std::vector<uint8_t> out;
        // The predicate runs before the first sleep, so an event that arrived ahead of the call is
        // found at once. Events with other ids stay queued, and of two with the same id the older
        // one goes first.
        cv_.wait_for(lock, timeout, [&] {
            for (auto it = seen_.begin(); it != seen_.end(); ++it)
                if (it->first == event) {
                    out = it->second;
                    seen_.erase(it);
                    return true;
                }
            return false;
        });
        // After a timeout this is an empty vector, the same as for an event without payload; as()
        // then reports the size mismatch.
        return out;
    }

   private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> seen_;
};

// Copies at most sizeof(T) bytes into a zeroed T. After a timeout all fields are 0, so a later
// check for result 0 would pass; the size check is what fails the test then.
template <typename T>
T as(const std::vector<uint8_t> &bytes) {
    T t{};
    EXPECT_EQ(bytes.size(), sizeof(T));
    memcpy(&t, bytes.data(), bytes.size() < sizeof t ? bytes.size() : sizeof t);
    return t;
}

class AgentRequests : public ::testing::Test {
   protected:
    // The order matters: the server has to run before its port can go into the carrier files, the
    // files have to be there before the boot, and the agent starts once the main loop runs.
    void SetUp() override {
        ASSERT_TRUE(server.start());
        carrier_files(fw, server.port());
        ASSERT_TRUE(fw.boot());
        ASSERT_TRUE(fw.wait_for_main_loop());
        start_agent(fw);
        // Registration runs on in the background, so the peer is polled every 5 ms for up to 15 s
        // until it has a location for the agent.
        auto end = std::chrono::steady_clock::now() + 15s;
        while (server.location().empty() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(5ms);
        ASSERT_FALSE(server.location().empty()) << agent_lines(fw);
        // The API calls return 1 when the request is taken, while the events that follow carry 0
        // for success.
        ASSERT_EQ(ovra_lwm2m_init(&handle, Events::callback, &events), 1);
        ASSERT_EQ(ovra_lwm2m_agent_config(handle, 1), 1);  // the carrier agent
    }
    // gtest also runs this after a failed assertion in SetUp, hence the check for a handle that
    // was never made. The handle is released while events, its callback target, still exists.
    void TearDown() override {
        if (handle) ovra_lwm2m_deinit(handle);
        zavel_lwm2m_main_stop_agents(10000);
    }
    // Members are destroyed in reverse order, so the server peer outlives the firmware that talks
    // to it.
    lwm2m_peer::Server server;
    FirmwareBench fw;
    OVRA_LWM2M_HANDLE handle = nullptr;
    Events events;
};

TEST_F(AgentRequests, ReadsListsAndObservationsOfTheRunningAgent) {
    char buffer[128] = {};
    // Kind 3 addresses a resource: this is /3/0/0, with the last 0 as resource instance.
    OVRA_LWM2M_URI maker{3, 3, 0, 0, 0};
    ASSERT_EQ(ovra_lwm2m_read(handle, &maker, buffer, sizeof buffer), 1);
    auto read = as<zavel_lwm2m_read_res>(events.wait(3));
    EXPECT_EQ(read.uri.result, 0) << agent_lines(fw);
    EXPECT_EQ(read.uri.kind, 3);
    EXPECT_EQ(read.uri.object, 3);
    // The event points back at the caller's buffer, which therefore has to stay alive until the
    // event is in.
    EXPECT_EQ(read.data, buffer);
    ASSERT_GT(read.length, 0u);
    // What the server reads is what the application reads.
    lwm2m_peer::Request r{};
    r.path = "/3/0/0";
    // CoAP content format 0 is plain text, so the answer compares directly with the bytes in the
    // buffer.
    r.accept = 0;
    EXPECT_EQ(server.request(r, 5s).text(), std::string(buffer, read.length));

    char secret[64];
    OVRA_LWM2M_URI psk{3, 0, 0, 5, 0};
    // This is /0/0/5. The call still returns 1, because the refusal comes later as result 1 in the
    // event.
    ASSERT_EQ(ovra_lwm2m_read(handle, &psk, secret, sizeof secret), 1);
    EXPECT_EQ(as<zavel_lwm2m_read_res>(events.wait(3)).uri.result, 1);

    ASSERT_EQ(ovra_lwm2m_get_list_entries(handle), 1);
    auto count = as<zavel_lwm2m_count_res>(events.wait(25));
    ASSERT_EQ(count.result, 0);
    // An entry is a pair of object and instance id, so a count of 5 needs 10 elements, while
    // ovra_lwm2m_list takes the count in entries.
    std::vector<uint16_t> list(2 * count.count);
    ASSERT_EQ(ovra_lwm2m_list(handle, list.data(), count.count), 1);
    auto l = as<zavel_lwm2m_list_res>(events.wait(26));
    EXPECT_EQ(l.written, count.count);
    bool device = false;
    for (size_t n = 0; n + 1 < list.size(); n += 2) device |= list[n] == 3 && list[n + 1] == 0;
    EXPECT_TRUE(device);

    // Kind 2 addresses an instance. /3/0 was just found in the list, yet the answer has present 0,
    // so present means something only with result 0.
    OVRA_LWM2M_URI exist{2, 3, 0, 0, 0};
    ASSERT_EQ(ovra_lwm2m_exist(handle, &exist), 1);
    auto e = as<zavel_lwm2m_exist_res>(events.wait(24));
    EXPECT_EQ(e.uri.result, 5);  // objects 0 to 6 are refused
    EXPECT_EQ(e.present, 0);

    // One registered server without observations, then one observation.
    OVRA_LWM2M_NFYCOUNT_T all{0, 0};
    ASSERT_EQ(ovra_lwm2m_get_nfylist_entries(handle, &all), 1);
    auto n = as<zavel_lwm2m_nfylist_num_res>(events.wait(94));
    EXPECT_EQ(n.observations, 0);
    // The registered server counts as idle until it observes something; below, the same server
    // moves from this count to the observations.
    EXPECT_EQ(n.idle_servers, 1);
    lwm2m_peer::Request observe{};
    observe.path = "/3/0/13";
    // In CoAP an observe value of 0 registers an observation. The peer's answer is awaited first,
    // so the next count already includes it.
    observe.observe = 0;
    ASSERT_TRUE(server.request(observe, 5s).ok);
    ASSERT_EQ(ovra_lwm2m_get_nfylist_entries(handle, &all), 1);
    n = as<zavel_lwm2m_nfylist_num_res>(events.wait(94));
    EXPECT_EQ(n.observations, 1);
    EXPECT_EQ(n.idle_servers, 0);
    ASSERT_EQ(n.entries, 1);
    // Room for two records, so that the later call with size 2 describes memory that really
    // exists.
    zavel_lwm2m_nfylist_entry entries[2] = {};
    OVRA_LWM2M_NFYLIST_T rec{0, nullptr};
    ASSERT_EQ(ovra_lwm2m_nfylist(handle, &rec, entries, 1), 1);
    auto nl = as<zavel_lwm2m_nfylist_res>(events.wait(95));
    EXPECT_EQ(nl.result, 0);
    EXPECT_EQ(entries[0].short_server_id, 101);
    EXPECT_EQ(entries[0].object, 3);
    EXPECT_EQ(entries[0].resource, 13);
    // A size one above the entries: refused with status 4.
    ASSERT_EQ(ovra_lwm2m_nfylist(handle, &rec, entries, 2), 1);
    // As with the refused read, the call returned 1 and the event brings the error.
    nl = as<zavel_lwm2m_nfylist_res>(events.wait(95));
    EXPECT_EQ(nl.result, 1);
    EXPECT_EQ(nl.status, 4u);
}

}  // namespace
