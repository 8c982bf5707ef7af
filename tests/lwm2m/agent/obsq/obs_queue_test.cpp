// The observation queue: its size check as a table, and the queue through
// the core's entries on a module root of its own, restored after a restart.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <string>

#include "lwm2m/agent/config/carrier_config.h"
#include "lwm2m/agent/config/config_fixture.h"
#include "lwm2m/agent/obsq/obs_queue.h"
#include "ovra/ovra_os.h"
#include "platform/efs/efs.h"

namespace {

namespace fs = std::filesystem;

// The table below varies the resource, sequence, message id and payload size; server 101 and
// object 3303 instance 0 stay fixed, so two entries share a key when their resource matches.
zavel_lwm2m_obs_queue_entry entry(uint16_t r, uint32_t seq, size_t size, uint32_t mid = 0) {
    zavel_lwm2m_obs_queue_entry e;
    e.short_server_id = 101;
    e.path[0] = 3303, e.path[1] = 0, e.path[2] = r;
    e.sequence = seq, e.mid = mid;
    e.payload.assign(size, 0x5A);
    return e;
}

// The cases pin two limits. One payload may hold 2048 bytes, so 2049 is refused even on an empty
// queue. The queue as a whole may hold 3072: 2800 queued plus 600 is 3400, so the oldest 1000 goes
// and 2400 remain, while 3000 plus 1500 needs two to go. An entry with the same key, sequence and
// message id is taken off first: 3000 - 1000 + 1072 is exactly 3072, and nothing is dropped.
TEST(ObsQueueSize, AdditionsDropTheOldestThatMakeRoom) {
    struct Case {
        const char *name;
        std::vector<zavel_lwm2m_obs_queue_entry> queue;
        zavel_lwm2m_obs_queue_entry incoming;
        int operation;
        bool allowed;
        size_t drop;
    } cases[] = {
        {"fits", {entry(1, 1, 1000)}, entry(2, 1, 2048), 0, true, 0},
        {"over one payload's limit", {}, entry(1, 1, 2049), 0, false, 0},
        {"oldest makes room",
         {entry(1, 1, 1000), entry(2, 1, 1000), entry(3, 1, 800)},
         entry(4, 1, 600),
         0,
         true,
         1},
        {"two must go",
         {entry(1, 1, 1000), entry(2, 1, 1000), entry(3, 1, 1000)},
         entry(4, 1, 1500),
         0,
         true,
         2},
        {"same key and sequence counts once",
         {entry(1, 1, 1000), entry(2, 1, 1000), entry(3, 1, 1000)},
         entry(3, 1, 1072),
         0,
         true,
         0},
        {"same key, other message id counts twice",
         {entry(1, 1, 1000), entry(2, 1, 1000), entry(3, 1, 1000, 9)},
         entry(3, 1, 500, 8),
         0,
         true,
         1},
        {"removal always passes", {entry(1, 1, 3072)}, entry(1, 1, 2049), 1, true, 0},
        {"exactly full room", {entry(1, 1, 1024), entry(2, 1, 1024)}, entry(3, 1, 1024), 0, true, 0},
    };
    for (const auto &c : cases) {
        // Both outputs start at values the check must overwrite, so a call that returned 0 without
        // writing them would fail the case.
        bool allowed = !c.allowed;
        size_t drop = 99;
        ASSERT_EQ(zavel_lwm2m_utils_obs_queue_check_size(c.queue, c.incoming, c.operation, &allowed, &drop),
                  0);
        EXPECT_EQ(allowed, c.allowed) << c.name;
        // The drop count is compared for accepted entries alone, as a refused one changes nothing
        // in the queue.
        if (c.allowed) EXPECT_EQ(drop, c.drop) << c.name;
    }
}

class ObsQueue : public config_test::ConfigRoot {
   protected:
    void SetUp() override {
        ConfigRoot::SetUp();
        // The queue in memory outlives a test, so it is emptied once the new root is in place, and
        // entries of an earlier test cannot hide what this root's file holds.
        zavel_lwm2m_utils_obs_queue_forget();
    }
    void TearDown() override {
        zavel_lwm2m_utils_obs_queue_forget();
        ConfigRoot::TearDown();
    }
    // The notification is filled by position, so a change in the order of the struct's fields
    // shifts these values. After a successful add the payload is no longer the caller's to free;
    // after a refused one it still is. A size of 0 allocates one byte, so the pointer does not
    // depend on what a zero-length allocation returns.
    static int add(int agent, int r, uint32_t seq, size_t size, uint8_t fill) {
        Lwm2mQueuedNotification n{101, 3303, 0, r, seq, 1000u + seq, 11543, nullptr, uint32_t(size)};
        n.payload = static_cast<uint8_t *>(ovra_os_malloc(size ? size : 1));
        memset(n.payload, fill, size);
        int rc = zavel_lwm2m_utils_obs_queue_add(agent, &n);
        if (rc != 0) ovra_os_free(n.payload);
        return rc;
    }
};

TEST_F(ObsQueue, QueuedNotificationsSurviveARestartInOrder) {
    ASSERT_EQ(add(0, 5700, 1, 1000, 1), 0);
    ASSERT_EQ(add(0, 5701, 2, 1000, 2), 0);
    ASSERT_EQ(add(0, 5700, 3, 800, 3), 0);
    // 2800 bytes are queued, and 600 more would make 3400; without sequence 1 the total is 2400.
    ASSERT_EQ(add(0, 5702, 4, 600, 4), 0);  // the first goes
    // One byte over the payload limit is refused, and the total checked next shows that nothing
    // was dropped for it.
    EXPECT_EQ(add(0, 5702, 5, 2049, 5), -101);
    EXPECT_EQ(zavel_lwm2m_utils_obs_queue_bytes(0), 2400u);
    zavel_lwm2m_utils_obs_queue_forget();  // as a restart does
    // These are the sequences left after the drop, and add() was given the same numbers as fill
    // bytes, so one list checks both order and payload.
    const uint32_t expect[] = {2, 3, 4};
    for (int n = 0; n < 3; n++) {
        Lwm2mQueuedNotification out{};
        // Reading leaves the entry queued, which is why the index has to advance. The payload
        // handed out belongs to the caller, who frees it.
        ASSERT_EQ(zavel_lwm2m_utils_obs_queue_get(0, n, &out), 0);
        EXPECT_EQ(out.sequence, expect[n]);
        EXPECT_EQ(out.payload[0], uint8_t(expect[n]));
        EXPECT_EQ(out.content_format, 11543);
        EXPECT_EQ(out.o, 3303);
        ovra_os_free(out.payload);
    }
    Lwm2mQueuedNotification none{};
    EXPECT_EQ(zavel_lwm2m_utils_obs_queue_get(0, 3, &none), -5);
    // Index 0 is sequence 2 here. Forgetting straight after the removal makes the next read come
    // from the file, so it shows that the removal was stored too.
    ASSERT_EQ(zavel_lwm2m_utils_obs_queue_remove(0, 0), 0);
    zavel_lwm2m_utils_obs_queue_forget();
    EXPECT_EQ(zavel_lwm2m_utils_obs_queue_bytes(0), 0u);  // not loaded yet
    Lwm2mQueuedNotification first{};
    // Asking for the byte count does not load the file, but reading an entry does; the count then
    // becomes 800 + 600.
    ASSERT_EQ(zavel_lwm2m_utils_obs_queue_get(0, 0, &first), 0);
    EXPECT_EQ(first.sequence, 3u);
    ovra_os_free(first.payload);
    EXPECT_EQ(zavel_lwm2m_utils_obs_queue_bytes(0), 1400u);
}

TEST_F(ObsQueue, RequeuingTheSameSequenceReplacesItAndOtherAgentsStayApart) {
    ASSERT_EQ(add(0, 5700, 1, 100, 1), 0);
    // Server, path, sequence and message id all match the first add, so the total is 300 and not
    // 400.
    ASSERT_EQ(add(0, 5700, 1, 300, 9), 0);
    EXPECT_EQ(zavel_lwm2m_utils_obs_queue_bytes(0), 300u);
    // A carrier agent that is not the current one queues in memory only.
    ASSERT_EQ(add(2, 5700, 1, 100, 1), 0);
    EXPECT_EQ(zavel_lwm2m_utils_obs_queue_bytes(2), 100u);
    EXPECT_FALSE(fs::exists(root + "/efs/lwm2m/ATT"));
    // Agent number 5 is refused, whereas agent 3 below is accepted and removing from its empty
    // queue counts as success.
    EXPECT_EQ(add(5, 5700, 1, 10, 1), -3);
    EXPECT_EQ(zavel_lwm2m_utils_obs_queue_remove(3, 0), 0);  // nothing queued there
}

}  // namespace
