// Observation through CoAP from a registered, scripted server: Observe and
// Write-Attributes requests, the notifications that follow value changes and
// periods, acknowledgements, RST, resends and the step limit; the agent's
// early indication and its queue while the network is away; what the agent's
// store holds at a kill, and a restart on a clock that began again.
#include <algorithm>
#include <string>

#include "lwm2m/core/client/lwm2m_observation.h"
#include "lwm2m/core/request/lwm2m_core_values.h"
#include "tests/lwm2m/core/client/client_fixture.h"

namespace client_test {
namespace {

using coap_test::cat;
using coap_test::option;

class ObservationTest : public ClientFixture {
   protected:
    void SetUp() override {
        ClientFixture::SetUp();
        define_device(5, ResourceTypeEnum_TypeInteger);
        for (int r = 0; r < 5; r++) set(r, 50);
        add_server(101, "coap://127.0.0.1:5683", 86400);
        core->bootstrap_state = 5;
        register_ok();
    }
    void set(int r, int64_t v) {
        ASSERT_EQ(Lwm2mCore_WriteResourceValue(core, 3, 0, r, 0, reinterpret_cast<uint8_t *>(&v), 8), 0);
    }
    // A confirmable request of the server; the client's piggybacked answer.
    coap_test::Parsed from_server(uint8_t code, const Bytes &rest, uint8_t token = 0x51) {
        Bytes b = {0x41, code, uint8_t(mid >> 8), uint8_t(mid), token};
        mid++;
        b.insert(b.end(), rest.begin(), rest.end());
        sock->inbox.push_back({coap_test::make_address("127.0.0.1", 5683), b});
        step();
        return last();
    }
    static Bytes path_of(int r) {
        return cat({option(11, text("3")), option(0, text("0")), option(0, text(std::to_string(r).c_str()))});
    }
    coap_test::Parsed observe(int r, uint8_t token) {
        // Observe 0 (option 6), Uri-Path, Accept 0: plain text (option 17).
        return from_server(0x01,
                           cat({option(6, {}), option(5, text("3")), option(0, text("0")),
                                option(0, text(std::to_string(r).c_str())), option(6, {})}),
                           token);
    }
    void write_attributes(int r, const char *q) {
        coap_test::Parsed a = from_server(0x03, cat({path_of(r), option(4, text(q))}));
        ASSERT_EQ(a.p.code, 0x44) << q;
    }
    struct Notification {
        uint16_t mid;
        int32_t observe;
        uint8_t token;
        std::string value;
    };
    // Notifications sent since index from (confirmable 2.05).
    std::vector<Notification> notifications(size_t from) {
        std::vector<Notification> out;
        for (size_t n = from; n < sock->sent.size(); n++) {
            coap_test::Parsed m = sent(n);
            if (m.p.type == 0 && m.p.code == 0x45)
                out.push_back({m.p.mid, m.p.observe, m.p.token_len ? m.p.token[0] : uint8_t(0), m.text()});
        }
        return out;
    }
    void ack(const Notification &m, uint8_t type = 2) {
        Bytes b = {uint8_t(0x40 | type << 4), 0, uint8_t(m.mid >> 8), uint8_t(m.mid)};
        sock->inbox.push_back({coap_test::make_address("127.0.0.1", 5683), b});
        step();
    }
    uint16_t mid = 0x2000;
};

TEST_F(ObservationTest, PeriodsPaceNotificationsAndRstCancels) {
    write_attributes(0, "pmin=10&pmax=60");
    coap_test::Parsed first = observe(0, 0x61);
    EXPECT_EQ(first.p.code, 0x45);
    EXPECT_EQ(first.text(), "50");
    EXPECT_EQ(Lwm2mObservers_Count(core, 101), 1);

    // A change every second: one notification every 10 s.
    size_t from = sock->sent.size();
    for (int s = 1; s <= 30; s++) {
        world().now_ms += 1000;
        set(0, 50 + s);
        step();
        for (auto &n : notifications(sock->sent.size() - 1)) ack(n);
    }
    std::vector<Notification> got = notifications(from);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].value, "60");
    EXPECT_EQ(got[0].token, 0x61);
    EXPECT_LT(got[0].observe, got[1].observe);
    // No change: the next one after pmax.
    from = sock->sent.size();
    run_for(59);
    EXPECT_TRUE(notifications(from).empty());
    run_for(2);
    got = notifications(from);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].value, "80");
    ack(got[0], 3);  // RST
    EXPECT_EQ(Lwm2mObservers_Count(core, 101), 0);
}

TEST_F(ObservationTest, UnacknowledgedNotificationIsResentFiveTimes) {
    write_attributes(1, "pmax=0");
    observe(1, 0x62);
    size_t from = sock->sent.size();
    set(1, 7);
    step();
    run_for(10 * 60);
    // The first and five forced resends; the CoAP layer's own retransmissions
    // repeat a message id, these do not.
    std::vector<uint16_t> mids;
    for (auto &n : notifications(from)) mids.push_back(n.mid);
    std::sort(mids.begin(), mids.end());
    mids.erase(std::unique(mids.begin(), mids.end()), mids.end());
    EXPECT_EQ(mids.size(), 6u);
}

TEST_F(ObservationTest, ThresholdsFilterNumericChanges) {
    write_attributes(2, "gt=20");
    set(2, 19);
    observe(2, 0x63);
    struct Case {
        int64_t value;
        bool notifies;
    };
    for (Case c : {Case{21, true}, Case{25, false}, Case{19, true}, Case{18, false}}) {
        size_t from = sock->sent.size();
        set(2, c.value);
        step();
        std::vector<Notification> got = notifications(from);
        EXPECT_EQ(got.size(), c.notifies ? 1u : 0u) << c.value;
        for (auto &n : got) ack(n);
    }
}

TEST_F(ObservationTest, StepLimitSpreadsDueNotifications) {
    client->notification_limit = 2;
    for (int r = 0; r < 5; r++) observe(r, uint8_t(0x70 + r));
    for (int r = 0; r < 5; r++) set(r, 100 + r);
    std::vector<size_t> per_step;
    for (int k = 0; k < 3; k++) {
        size_t from = sock->sent.size();
        step();
        per_step.push_back(notifications(from).size());
    }
    EXPECT_EQ(per_step, (std::vector<size_t>{2, 2, 1}));
}

TEST_F(ObservationTest, CancellingAnUnknownObservationChangesNothing) {
    observe(0, 0x64);
    Lwm2mAddress peer = coap_test::make_address("127.0.0.1", 5683);
    EXPECT_EQ(Lwm2m_CancelObserve(core, &peer, 3, 0, 4), -1);
    EXPECT_EQ(Lwm2mObservers_Count(core, 101), 1);
    // A full registration drops the server's observations.
    Lwm2mServer_SetupFullRegistration(core, server);
    EXPECT_EQ(Lwm2mObservers_Count(core, 101), 0);
}

// The agent's side of the notification path: its acknowledge time-out, its
// network flag and its queue.
bool &net_up() {
    static bool up = true;
    return up;
}
std::vector<Lwm2mQueuedNotification> &queue() {
    static std::vector<Lwm2mQueuedNotification> q;
    return q;
}
int queue_add(int, const Lwm2mQueuedNotification *e) {
    queue().push_back(*e);
    return 0;
}
int queue_get(int, int n, Lwm2mQueuedNotification *out) {
    if (n >= int(queue().size())) return -5;
    *out = queue()[size_t(n)];
    out->payload = static_cast<uint8_t *>(ovra_os_malloc(out->payload_len + 1));
    memcpy(out->payload, queue()[size_t(n)].payload, out->payload_len);
    return 0;
}
int queue_remove(int, int n) {
    ovra_os_free(queue()[size_t(n)].payload);
    queue().erase(queue().begin() + n);
    return 0;
}

class AgentNotificationTest : public ObservationTest {
   protected:
    void SetUp() override {
        ObservationTest::SetUp();
        net_up() = true;
        queue().clear();
        Lwm2mAgentServices s = *lwm2m_agent_services();
        s.ack_timeout = [](int, int *t) { return *t = 5, 0; };
        s.net_registered = [](int) { return net_up() ? 1 : 0; };
        s.obs_queue_add = queue_add;
        s.obs_queue_get = queue_get;
        s.obs_queue_remove = queue_remove;
        lwm2m_agent_services_install(&s);
    }
    void TearDown() override {
        while (!queue().empty()) queue_remove(0, 0);
        ObservationTest::TearDown();
    }
    size_t indications() {
        return size_t(
            std::count_if(primitives().begin(), primitives().end(), [](auto &p) { return p.id == 64; }));
    }
};

TEST_F(AgentNotificationTest, NotifyIndComesTheAckTimeoutAheadOfEachNotification) {
    write_attributes(0, "pmin=10&pmax=60");
    observe(0, 0x61);
    size_t from = sock->sent.size();
    run_for(54);
    EXPECT_EQ(indications(), 0u);
    run_for(1);  // pmax - 5 s
    EXPECT_EQ(indications(), 1u);
    EXPECT_TRUE(notifications(from).empty());
    run_for(5);
    ASSERT_EQ(notifications(from).size(), 1u);
    EXPECT_EQ(indications(), 1u);  // once per notification
    run_for(55);
    EXPECT_EQ(indications(), 2u);
}

TEST_F(AgentNotificationTest, WithoutNetworkNotificationsQueueAndGoOutInOrder) {
    server->notification_storing = 1;
    observe(0, 0x61);
    net_up() = false;
    size_t from = sock->sent.size();
    for (int v = 1; v <= 4; v++) {
        set(0, 50 + v);
        step();
    }
    EXPECT_TRUE(notifications(from).empty());
    ASSERT_EQ(queue().size(), 4u);
    EXPECT_EQ(Lwm2mCore_HandleNotificationQueue(core), -3);  // still no network

    net_up() = true;
    EXPECT_EQ(Lwm2mCore_HandleNotificationQueue(core), 0);  // three at most
    EXPECT_EQ(queue().size(), 1u);
    EXPECT_EQ(Lwm2mCore_HandleNotificationQueue(core), 0);
    EXPECT_EQ(Lwm2mCore_HandleNotificationQueue(core), -5);
    std::vector<Notification> got = notifications(from);
    ASSERT_EQ(got.size(), 4u);
    for (int k = 0; k < 4; k++) {
        EXPECT_EQ(got[size_t(k)].value, std::to_string(51 + k));
        EXPECT_EQ(got[size_t(k)].token, 0x61);
        if (k) {
            EXPECT_LT(got[size_t(k) - 1].observe, got[size_t(k)].observe);
        }
    }
}

// What the agent stored of each observation, with the datagrams sent and the
// notifications queued by then: a program killed at a point of the run
// restarts with the last record stored before it.
struct Save {
    Lwm2mObservationInfo info;
    size_t sent, queued;
};
std::vector<Save> &saves() {
    static std::vector<Save> v;
    return v;
}
FakeSocket *&saving_socket() {
    static FakeSocket *s = nullptr;
    return s;
}

class StoredObservationTest : public AgentNotificationTest {
   protected:
    void SetUp() override {
        AgentNotificationTest::SetUp();
        saves().clear();
        saving_socket() = sock;
        Lwm2mAgentServices s = *lwm2m_agent_services();
        s.store_observation = [](int, const Lwm2mObservationInfo *info, int remove) {
            if (!remove) saves().push_back({*info, saving_socket()->sent.size(), queue().size()});
            return 0;
        };
        lwm2m_agent_services_install(&s);
    }
    // The record of /3/0/r stored before the sent-th datagram and the
    // queued-th queued notification; false when none was.
    static bool stored_before(int r, size_t sent, size_t queued, Lwm2mObservationInfo *out) {
        bool found = false;
        for (const Save &s : saves())
            if (s.info.path[2] == r && s.sent <= sent && s.queued <= queued) *out = s.info, found = true;
        return found;
    }
    // A restart: the client's observers are gone, one comes back from the store.
    void restart_with(const Lwm2mObservationInfo &info) {
        Lwm2mObservers_FreeAll(core);
        ASSERT_EQ(Lwm2mObservers_Restore(core, &info), 0);
    }
};

// Killed right after a notification went out or into the queue, before any
// later save: the restarted client's next notification is still newer.
TEST_F(StoredObservationTest, AKillRightAfterANotificationLeavesTheStoredCounterAheadOfIt) {
    server->notification_storing = 1;
    for (bool network : {true, false}) {
        SCOPED_TRACE(network ? "sent" : "queued");
        const int r = network ? 0 : 1;
        observe(r, 0x61);
        net_up() = network;
        const size_t from = sock->sent.size(), queued = queue().size();
        set(r, 77);
        step();
        int64_t made = -1;  // the Observe value of the notification made
        if (network) {
            std::vector<Notification> got = notifications(from);
            ASSERT_EQ(got.size(), 1u);
            made = got[0].observe;
            // Once it has gone, the store holds the observation as it stands.
            EXPECT_EQ(saves().back().info.sequence, uint32_t(made) + 1);
            EXPECT_EQ(saves().back().info.last_mid, got[0].mid);
        } else {
            ASSERT_EQ(queue().size(), queued + 1);
            made = queue().back().sequence;
        }
        Lwm2mObservationInfo at_kill{};
        ASSERT_TRUE(stored_before(r, from, queued, &at_kill));
        ASSERT_NO_FATAL_FAILURE(restart_with(at_kill));

        net_up() = true;
        const size_t after = sock->sent.size();
        set(r, 78);
        step();
        std::vector<Notification> got = notifications(after);
        auto next =
            std::find_if(got.begin(), got.end(), [](const Notification &n) { return n.value == "78"; });
        ASSERT_NE(next, got.end());
        EXPECT_EQ(next->token, 0x61);
        EXPECT_GT(next->observe, made);
        for (auto &n : got) ack(n);
    }
}

// A restart begins the clock again: the stored time of the last notification
// lies ahead of it, counts from the restart, and pmax paces from there.
TEST_F(StoredObservationTest, ALastNotificationTimeAheadOfTheRestartedClockCountsFromTheRestart) {
    write_attributes(0, "pmax=60");
    observe(0, 0x61);
    size_t from = sock->sent.size();
    set(0, 51);
    step();
    ASSERT_EQ(notifications(from).size(), 1u);
    ack(notifications(from)[0]);
    Lwm2mObservationInfo stored = saves().back().info;
    ASSERT_GT(stored.last_notify, 4000u);

    world().now_ms = 4000;
    ASSERT_NO_FATAL_FAILURE(restart_with(stored));
    from = sock->sent.size();
    run_for(59);
    EXPECT_TRUE(notifications(from).empty());
    run_for(2);
    std::vector<Notification> got = notifications(from);
    ASSERT_EQ(got.size(), 1u) << "pmax counted from the restart";
    EXPECT_EQ(got[0].value, "51");
    EXPECT_EQ(got[0].token, 0x61);
}

}  // namespace
}  // namespace client_test
