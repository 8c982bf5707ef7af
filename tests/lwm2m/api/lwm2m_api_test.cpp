// The LwM2M API on the agent's queues: what each call posts where, what it
// refuses without posting, closed handles, and the event delivery.
#include <functional>

#include "lwm2m/agent/agent_task.h"
#include "lwm2m/agent/spine/app_events.h"
#include "lwm2m/agent/spine/spine_fixture.h"
#include "lwm2m/api/lwm2m_api_internal.h"
#include "ovra/ovra_lwm2m.h"

namespace {

using namespace lwm2m_api;

struct Posted {
    int queue;
    uint32_t id;
    void *payload;
};

// Keeps agents 0, 1 and 2 "running" (activated on tasks that serve nothing),
// so every request stays in the queue for the test to read.
class Lwm2mApi : public SpineTest {
   protected:
    void SetUp() override {
        SpineTest::SetUp();
        zavel_lwm2m_primitive_create_queue(0);
        zavel_lwm2m_primitive_create_queue(1);
        for (int a = 0; a < 3; a++) holders_.push_back(std::make_unique<IdleAgent>(a));
        for (auto &h : holders_) ASSERT_TRUE(h->active());
        drain();
        zavel_lwm2m_agent_objects_install(nullptr);
        ASSERT_EQ(ovra_lwm2m_init(&h_, on_event, this), 1);
        ASSERT_EQ(ovra_lwm2m_agent_config(h_, 1), 1);
    }
    void TearDown() override {
        ovra_lwm2m_deinit(h_);
        drain();
        holders_.clear();
        SpineTest::TearDown();
    }
    // Every message of both queues; unless kept, their payloads are freed
    // (with what the agent owns) and only the ids stay meaningful.
    std::vector<Posted> drain(bool keep = false) {
        std::vector<Posted> out;
        for (int q = 0; q < 2; q++) {
            uint32_t id;
            void *p;
            while (zavel_lwm2m_primitive_receive(q, &id, &p) == 0) out.push_back({q, id, p});
        }
        if (!keep) {
            auto freed = out;
            release(freed);
        }
        return out;
    }
    static void release(std::vector<Posted> &all) {
        for (auto &m : all) {
            if (m.id >= 25 && m.id != kRead && m.id != kGet && m.id != kGetType && m.id <= 34)
                ovra_os_free(static_cast<zavel_lwm2m_data_req *>(m.payload)->data);
            if (m.id == kDelInst) ovra_os_free(static_cast<zavel_lwm2m_data_req *>(m.payload)->data);
            ovra_os_free(m.payload);
        }
        all.clear();
    }
    static void on_event(void *h, uint32_t ev, uint16_t size, void *payload, void *user) {
        auto *self = static_cast<Lwm2mApi *>(user);
        self->seen_.push_back({h, ev, std::vector<uint8_t>((uint8_t *)payload, (uint8_t *)payload + size)});
    }
    struct Seen {
        void *handle;
        uint32_t event;
        std::vector<uint8_t> bytes;
    };
    std::vector<std::unique_ptr<IdleAgent>> holders_;
    OVRA_LWM2M_HANDLE h_ = nullptr;
    std::vector<Seen> seen_;
};

const zavel_lwm2m_data_req &data(const Posted &p) {
    return *static_cast<zavel_lwm2m_data_req *>(p.payload);
}

TEST_F(Lwm2mApi, EachCallPostsOneRequestToItsQueue) {
    OVRA_LWM2M_URI uri{3, 3, 0, 1, 0};
    uint8_t buf[16];
    uint8_t one = 1;
    int32_t cipher = 1;
    uint16_t agent_word = 1, ssid = 101;
    OVRA_LWM2M_ENABLE_T en{1, 2, 30, 40, 0};
    OVRA_LWM2M_KEYS_T keys{"ep", "id", "key"};
    OVRA_LWM2M_CFG_T cfg{1, 29, 0, 7};
    const char name[] = {'A', 'B', 'C'};  // no terminator: copied by length
    OVRA_LWM2M_CUST_T cust{0, name, 2, 3};
    OVRA_LWM2M_OBJSET_T objset{3, 0, "abc", 2};
    OVRA_LWM2M_OBJGET_T sel{0, {3, 1, 0, 0, 0}};
    OVRA_LWM2M_REG_T reg{0, &ssid, 1};
    OVRA_LWM2M_NFYCOUNT_T count{0, 101};
    struct Case {
        const char *what;
        std::function<int()> call;
        uint32_t id;
        int queue;
        std::function<void(const Posted &)> check;
    };
    auto none = [](const Posted &) {};
    const Case cases[] = {
        {"enable", [&] { return ovra_lwm2m_enable(h_, &en); }, kEnable, 0,
         [&](const Posted &p) {
             auto &r = *static_cast<zavel_lwm2m_enable_req *>(p.payload);
             EXPECT_EQ(r.handle, h_);
             EXPECT_EQ(r.ack_mode, 1u);
             EXPECT_EQ(r.cid, 2);
             EXPECT_EQ(r.timeout_a, 30);
             EXPECT_EQ(r.timeout_b, 40);
         }},
        {"status query",
         [&] {
             OVRA_LWM2M_ENABLE_T q = en;
             q.query = 1;
             return ovra_lwm2m_enable(h_, &q);
         },
         kEnableRead, 0, none},
        {"disable", [&] { return ovra_lwm2m_disable(h_); }, kDisable, 0,
         [](const Posted &p) { EXPECT_EQ(static_cast<zavel_lwm2m_disable_req *>(p.payload)->agent, 0u); }},
        {"ack", [&] { return ovra_lwm2m_ack(h_, &one); }, kAck, 0,
         [](const Posted &p) { EXPECT_EQ(static_cast<zavel_lwm2m_ack_req *>(p.payload)->value, 1u); }},
        {"get_stat", [&] { return ovra_lwm2m_get_stat(h_); }, kGetStat, 0, none},
        {"read", [&] { return ovra_lwm2m_read(h_, &uri, buf, sizeof buf); }, kRead, 1,
         [&](const Posted &p) {
             EXPECT_EQ(data(p).data, buf);
             EXPECT_EQ(data(p).length, sizeof buf);
             EXPECT_EQ(data(p).object, 3);
             EXPECT_EQ(data(p).resource, 1);
             EXPECT_EQ(data(p).kind, 3);
             EXPECT_EQ(data(p).agent, 1);
         }},
        {"set goes to agent 0 with agent 1 inside", [&] { return ovra_lwm2m_set(h_, &uri, "xy", 2); }, kSet,
         0,
         [](const Posted &p) {
             EXPECT_EQ(data(p).agent, 1);
             EXPECT_EQ(std::string(static_cast<char *>(data(p).data), 2), "xy");
         }},
        {"write of 0 bytes", [&] { return ovra_lwm2m_write(h_, &uri, buf, 0); }, kWrite, 1,
         [](const Posted &p) {
             EXPECT_EQ(data(p).length, 0u);
             EXPECT_NE(data(p).data, nullptr);
         }},
        {"exec", [&] { return ovra_lwm2m_exec(h_, &uri); }, kExec, 1, none},
        {"mon", [&] { return ovra_lwm2m_mon(h_, &uri, buf); }, kMon, 0, none},
        {"newinst", [&] { return ovra_lwm2m_newinst(h_, &uri, &agent_word); }, kNewInst, 1,
         [](const Posted &p) { EXPECT_EQ(*static_cast<uint16_t *>(data(p).data), 1); }},
        {"delinst", [&] { return ovra_lwm2m_delinst(h_, &uri, &agent_word); }, kDelInst, 1, none},
        {"nfyack status", [&] { return ovra_lwm2m_nfyack_status(h_, 1, 1); }, kNfyackStatus, 1,
         [](const Posted &p) { EXPECT_EQ(static_cast<nfyack_status_req *>(p.payload)->agent, 1u); }},
        {"injkeys", [&] { return ovra_lwm2m_injkeys(h_, 0, &keys); }, kInjkeys, 1,
         [&](const Posted &p) { EXPECT_EQ(static_cast<injkeys_req *>(p.payload)->keys, &keys); }},
        {"cipher", [&] { return ovra_lwm2m_cipher_cfg(h_, &cipher); }, kCipherCfg, 1, none},
        {"fota cfg read goes to agent 0", [&] { return ovra_lwm2m_fota_cfg_read(h_, buf, 3); }, kFotaCfgRead,
         0, none},
        {"cfg", [&] { return ovra_lwm2m_cfg(h_, &cfg); }, kCfg, 1,
         [](const Posted &p) {
             auto *c = static_cast<OVRA_LWM2M_CFG_T *>(static_cast<copy_req *>(p.payload)->copy);
             EXPECT_EQ(c->param, 29u);
             EXPECT_EQ(c->value, 7u);
         }},
        {"cust copies the name by length", [&] { return ovra_lwm2m_cust(h_, &cust); }, kCust, 0,
         [&](const Posted &p) {
             auto *c = static_cast<OVRA_LWM2M_CUST_T *>(static_cast<copy_req *>(p.payload)->copy);
             EXPECT_NE(c->name, name);
             EXPECT_STREQ(c->name, "ABC");
         }},
        {"objset copies the value with a terminator", [&] { return ovra_lwm2m_objset(h_, &objset); }, kObjset,
         1,
         [](const Posted &p) {
             auto *o = static_cast<OVRA_LWM2M_OBJSET_T *>(static_cast<copy_req *>(p.payload)->copy);
             EXPECT_STREQ(o->value, "ab");
         }},
        {"objget", [&] { return ovra_lwm2m_objget(h_, &sel, buf, sizeof buf); }, kObjget, 1, none},
        {"reg", [&] { return ovra_lwm2m_reg(h_, &reg, buf, sizeof buf); }, kReg, 1,
         [&](const Posted &p) {
             auto *c = static_cast<server_list_copy *>(static_cast<copy_list_req *>(p.payload)->copy);
             EXPECT_EQ(c->agent, 1);
             EXPECT_EQ(c->server_id, &ssid);
             EXPECT_EQ(c->action, 1u);
         }},
        {"nfylist count", [&] { return ovra_lwm2m_get_nfylist_entries(h_, &count); }, kGetNfylistNum, 1,
         none},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), 1);
        auto all = drain(true);
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0].id, c.id);
        EXPECT_EQ(all[0].queue, c.queue);
        void *handle;
        memcpy(&handle, all[0].payload, sizeof handle);
        EXPECT_EQ(handle, h_);
        c.check(all[0]);
        release(all);
    }
}

TEST_F(Lwm2mApi, RefusedCallsPostNothing) {
    OVRA_LWM2M_URI uri{3, 3, 0, 1, 0};
    OVRA_LWM2M_URI uri4{4, 3, 0, 1, 0};
    uint8_t buf[4], zero = 0, two = 2;
    OVRA_LWM2M_ENABLE_T q2{0, 1, 0, 0, 2};
    OVRA_LWM2M_KEYS_T long_id{};
    memset(long_id.identity, 'i', 64);  // 64 characters, no terminator: 65 with one
    long_id.identity[64] = 'i';
    std::string c65(65, 'o');
    struct Case {
        const char *what;
        std::function<int()> call;
        int result;
    };
    const Case cases[] = {
        {"init without callback",
         [] {
             OVRA_LWM2M_HANDLE h = nullptr;
             return ovra_lwm2m_init(&h, nullptr, nullptr);
         },
         -1},
        {"agent 5", [&] { return ovra_lwm2m_agent_config(h_, 5); }, -1},
        {"ack 0", [&] { return ovra_lwm2m_ack(h_, &zero); }, -1},
        {"ack 2", [&] { return ovra_lwm2m_ack(h_, &two); }, -1},
        {"query 2", [&] { return ovra_lwm2m_enable(h_, &q2); }, -1},
        {"nfyack uri of kind 4", [&] { return ovra_lwm2m_nfyack_uri(h_, 1, &uri4); }, -1},
        {"read of 0 bytes", [&] { return ovra_lwm2m_read(h_, &uri, buf, 0); }, -1},
        {"65-character identity", [&] { return ovra_lwm2m_injkeys(h_, 0, &long_id); }, -1},
        {"fota read count 0", [&] { return ovra_lwm2m_fota_cfg_read(h_, buf, 0); }, -1},
        {"fota read count 4", [&] { return ovra_lwm2m_fota_cfg_read(h_, buf, 4); }, -1},
        {"odis index 5", [&] { return ovra_lwm2m_odis_config(h_, 5, "x"); }, -1},
        {"odis index 4", [&] { return ovra_lwm2m_odis_config(h_, 4, "x"); }, 0},
        {"odis 65 characters", [&] { return ovra_lwm2m_odis_config(h_, 0, c65.c_str()); }, -1},
        {"agent 3 not running",
         [&] {
             ovra_lwm2m_agent_config(h_, 3);
             int r = ovra_lwm2m_exec(h_, &uri);
             ovra_lwm2m_agent_config(h_, 1);
             return r;
         },
         -2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), c.result);
        EXPECT_TRUE(drain().empty());
    }
    EXPECT_EQ(h_->agent, 1u);
    // A 65-character identity is fine when the keys are deleted.
    EXPECT_EQ(ovra_lwm2m_injkeys(h_, 1, &long_id), 1);
}

TEST_F(Lwm2mApi, ServerSettingFormatsWithinTheUrlsLength) {
    const char url[] = "coap://127.0.0.1:5683XXXX";  // only the first 21 bytes are the URL
    struct Case {
        OVRA_LWM2M_STS_T s;
        int result;
        const char *text;
        uint8_t kind;
    };
    const Case cases[] = {
        {{1, url, 21, 0, 0}, 1, "coap://127.0.0.1:5683,0", 3},
        {{2, "coaps://h:5684", 14, 1, 0}, 1, "coaps://h:5684,1", 3},
        {{5, nullptr, 0, 0, 0}, 1, "", 5},
        {{0, nullptr, 0, 0, 11}, 1, nullptr, 3},
        {{0, nullptr, 0, 0, 12}, 0, nullptr, 0},
        {{1, "http://h", 8, 0, 0}, 0, nullptr, 0},
        {{1, "coap:/", 6, 0, 0}, 0, nullptr, 0},
        {{3, url, 21, 0, 0}, -1, nullptr, 0},
        {{1, url, 21, 2, 0}, -1, nullptr, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.s.short_server_id);
        SCOPED_TRACE(c.s.kind);
        ASSERT_EQ(ovra_lwm2m_sts(h_, &c.s), c.result);
        auto all = drain(true);
        ASSERT_EQ(all.size(), c.result == 1 ? 1u : 0u);
        if (c.result == 1) {
            EXPECT_EQ(all[0].id, kSts);
            EXPECT_EQ(data(all[0]).kind, c.kind);
            std::string text(static_cast<char *>(data(all[0]).data), data(all[0]).length);
            if (c.text)
                EXPECT_EQ(text, c.text);
            else
                EXPECT_EQ(text.substr(text.size() - 2), ",0");  // built-in row 11 is not a bootstrap server
        }
        release(all);
    }
}

TEST_F(Lwm2mApi, Agent2MayNotReadTheSecurityKeyByReadOrObjget) {
    ASSERT_EQ(ovra_lwm2m_agent_config(h_, 2), 1);
    uint8_t buf[8];
    OVRA_LWM2M_URI key{4, 16, 3, 0, 0};
    OVRA_LWM2M_OBJGET_T sel{2, key};
    EXPECT_EQ(ovra_lwm2m_read(h_, &key, buf, sizeof buf), -2);
    EXPECT_EQ(ovra_lwm2m_objget(h_, &sel, buf, sizeof buf), -2);
    EXPECT_TRUE(drain().empty());
    ASSERT_EQ(ovra_lwm2m_agent_config(h_, 1), 1);
    EXPECT_EQ(ovra_lwm2m_read(h_, &key, buf, sizeof buf), 1);
    EXPECT_EQ(ovra_lwm2m_objget(h_, &sel, buf, sizeof buf), 1);
    EXPECT_EQ(drain().size(), 2u);
}

TEST_F(Lwm2mApi, ClosedHandlesAreRefusedAndGetNoEvents) {
    OVRA_LWM2M_HANDLE other = nullptr;
    ASSERT_EQ(ovra_lwm2m_init(&other, on_event, this), 1);
    uint8_t payload[2] = {0, 3};
    // Broadcasts reach the last opened first.
    ovra_lwm2m_notify_event(nullptr, OVRA_LWM2M_DISABLE_RES, payload, sizeof payload);
    ASSERT_EQ(seen_.size(), 2u);
    EXPECT_EQ(seen_[0].handle, other);
    EXPECT_EQ(seen_[1].handle, h_);
    EXPECT_EQ(seen_[0].bytes, std::vector<uint8_t>(payload, payload + 2));

    ASSERT_EQ(ovra_lwm2m_deinit(other), 1);
    EXPECT_EQ(ovra_lwm2m_deinit(other), 0);
    EXPECT_EQ(ovra_lwm2m_get_stat(other), -1);
    EXPECT_EQ(ovra_lwm2m_agent_config(other, 1), -1);
    EXPECT_EQ(ovra_lwm2m_odis_reset(other), -1);
    EXPECT_TRUE(drain().empty());
    seen_.clear();
    ovra_lwm2m_notify_event(other, OVRA_LWM2M_GET_STAT_RES, payload, sizeof payload);
    EXPECT_TRUE(seen_.empty());
    ovra_lwm2m_notify_event(h_, OVRA_LWM2M_GET_STAT_RES, payload, sizeof payload);
    EXPECT_EQ(seen_.size(), 1u);
}

TEST_F(Lwm2mApi, OdisTextsFillTheHandleOnce) {
    std::string c64(64, 'o');
    EXPECT_EQ(ovra_lwm2m_odis_config(h_, 2, "x"), 1);
    EXPECT_EQ(ovra_lwm2m_odis_config(h_, 2, "y"), 0);
    EXPECT_EQ(ovra_lwm2m_odis_config(h_, 3, c64.c_str()), 1);
    EXPECT_EQ(ovra_lwm2m_odis_manage(h_), 1);
    auto all = drain(true);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].id, kOdis);
    EXPECT_EQ(all[0].queue, 1);
    EXPECT_STREQ(static_cast<odis_req *>(all[0].payload)->texts[2], "x");
    release(all);
    EXPECT_EQ(ovra_lwm2m_odis_reset(h_), 1);
    EXPECT_EQ(ovra_lwm2m_odis_config(h_, 2, "y"), 1);
}

}  // namespace

namespace {

TEST_F(Lwm2mApi, HeapFailureQueuesNothing) {
    std::vector<void *> hog;
    for (size_t size = 65536; size >= 8; size /= 2)
        while (void *p = ovra_os_malloc(size)) hog.push_back(p);
    OVRA_LWM2M_URI uri{3, 3, 0, 1, 0};
    OVRA_LWM2M_STS_T sts{1, "coap://h", 8, 0, 0};
    EXPECT_EQ(ovra_lwm2m_get_stat(h_), 0);
    EXPECT_EQ(ovra_lwm2m_write(h_, &uri, "abc", 3), 0);
    EXPECT_EQ(ovra_lwm2m_sts(h_, &sts), 0);
    EXPECT_EQ(ovra_lwm2m_odis_config(h_, 0, "x"), 0);
    for (void *p : hog) ovra_os_free(p);
    EXPECT_TRUE(drain().empty());
    EXPECT_EQ(ovra_lwm2m_get_stat(h_), 1);
}

}  // namespace
