// The data and object requests as the dispatcher answers them: records
// posted as the LwM2M API builds them, against an agent context on a static
// client with a fixture object, answered byte for byte as the event table
// lays them out (pointers full width).
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <string>
#include <vector>

#include "lwm2m/agent/access/data_answers.h"
#include "lwm2m/agent/access/obj_if.h"
#include "lwm2m/agent/access/whitelist.h"
#include "lwm2m/agent/agent_objects.h"
#include "lwm2m/agent/config/config_fixture.h"
#include "lwm2m/agent/config/customization.h"
#include "lwm2m/agent/context/task_context.h"
#include "lwm2m/agent/spine/app_events.h"
#include "lwm2m/agent/spine/state_machine.h"
#include "lwm2m/agent/spine/agent_primitives.h"
#include "lwm2m/core/client/lwm2m_static_client.h"
#include "lwm2m/core/model/lwm2m_access_hooks.h"
#include "ovra/ovra_lwm2m.h"
#include "ovra/ovra_os.h"
#include "tests/lwm2m/agent/access/access_fixture.h"
#include "tests/lwm2m/objects/objects_fixture.h"

namespace {

// In hex this is 0x811B, with two different bytes, so a wrong byte order shows up in the layout
// check below.
constexpr int kObject = 33051;
constexpr uint16_t X = LWM2M_LEVEL_ABSENT;

// One answer as notify_event received it, with its payload copied so that it can be examined after
// the dispatcher has returned.
struct Event {
    void *handle;
    int event;
    std::vector<uint8_t> bytes;
};
// Global because notify_event is a plain function pointer. It needs no lock, as the answers arrive
// in the test's own thread during the dispatch.
std::vector<Event> g_events;

template <typename T>
T as(const Event &e) {
    T t;
    EXPECT_EQ(e.bytes.size(), sizeof(T)) << e.event;
    memcpy(&t, e.bytes.data(), sizeof t);
    return t;
}

// Makes the test thread pass for agent 0's task, with a client, task details and a state machine
// context. A test builds a request record, sends it through post() and examines the one event that
// comes back.
class DataRequests : public config_test::ConfigRoot {
   protected:
    void SetUp() override {
        ConfigRoot::SetUp();
        client = objects_test::new_initialised_client();
        ASSERT_NE(client, nullptr);
        access_test::define_fixture_object(client, kObject, false);
        set_text("hello");
        // Resource 1 holds an integer, passed as its 8 raw bytes; the text requests show it as
        // "1_0=42".
        int64_t n = 42;
        ASSERT_EQ(StaticClient_SetResourceValue(client, kObject, 0, 1, 0, reinterpret_cast<uint8_t *>(&n), 8),
                  0);
        // This thread is agent 0's task with the client.
        details.customization = &custom;
        details.client = client;
        ASSERT_EQ(zavel_lwm2m_init_set_task_agent_id(nullptr, 0), 0);
        ASSERT_EQ(zavel_lwm2m_init_set_task_details(nullptr, &details), 0);
        ASSERT_EQ(zavel_lwm2m_init_set_task_state(nullptr, 2), 0);
        ctx.agent_id = 0;
        // In state 3 the requests are served; one test sets it to 0 to see them turned down.
        ctx.state = 3;
        ctx.client = client;
        g_events.clear();
        // Built once and static, so the installed pointer stays valid from test to test. Only
        // notify_event is filled in, the other members stay zero.
        static const Lwm2mAgentObjects objects = [] {
            Lwm2mAgentObjects o{};
            o.notify_event = [](void *h, int event, const void *payload, size_t size) {
                auto *p = static_cast<const uint8_t *>(payload);
                g_events.push_back({h, event, std::vector<uint8_t>(p, p + size)});
            };
            return o;
        }();
        zavel_lwm2m_agent_objects_install(&objects);
    }
    // The task state and details belong to this thread, which lives on after the test, while
    // details is a member about to go. They are therefore cleared before the client is deleted.
    void TearDown() override {
        zavel_lwm2m_agent_objects_install(nullptr);
        zavel_lwm2m_init_set_task_state(nullptr, 0);
        zavel_lwm2m_init_set_task_details(nullptr, nullptr);
        objects_test::delete_client(client);
        ConfigRoot::TearDown();
    }
    // The length leaves out the terminator, so "hello" is stored as 5 bytes.
    void set_text(const char *s) {
        ASSERT_EQ(StaticClient_SetResourceValue(client, kObject, 0, 0, 0,
                                                reinterpret_cast<const uint8_t *>(s), int(strlen(s))),
                  0);
    }
    // A data request as the API posts it; data is a heap copy where the
    // request hands it over.
    zavel_lwm2m_data_req data_req(uint8_t kind, uint16_t o, uint16_t i, uint16_t r, uint16_t ri, void *data,
                                  uint32_t length) {
        return {handle, kind, o, i, r, ri, data, length, 0, 0};
    }
    // Allocates from the firmware's heap because the dispatcher frees the data of writes, sets and
    // similar requests. The reads and gets pass a plain buffer of the caller instead.
    static void *heap(const void *bytes, size_t n) {
        void *p = ovra_os_malloc(n);
        memcpy(p, bytes, n);
        return p;
    }
    // Dispatches and returns the one answer.
    Event post(uint32_t id, void *request, uint8_t result = 0) {
        // Earlier events are dropped first, so the count below covers this request alone.
        g_events.clear();
        zavel_lwm2m_state_machine_dispatch_request(&ctx, id, result, request);
        EXPECT_EQ(g_events.size(), 1u) << "request " << id;
        // A missing answer has already failed the check above; returning an empty event avoids
        // reading g_events[0].
        if (g_events.empty()) return {};
        EXPECT_EQ(g_events[0].handle, handle);
        return g_events[0];
    }
    StaticClient *client = nullptr;
    zavel_lwm2m_customization custom{};
    zavel_lwm2m_task_details details{};
    zavel_lwm2m_sm_context ctx{};
    // The value needs more than 32 bits, so a handle cut short on its way through the dispatcher
    // would fail the comparison in post().
    void *handle = reinterpret_cast<void *>(uintptr_t(0x1122334455667788));
};

TEST_F(DataRequests, ReadsAnswerTheValueInTheCallersBuffer) {
    // The expected value is null where the read is refused; the checks of length, type and text
    // are then left out.
    struct Case {
        uint8_t kind;
        uint16_t o, r, ri;
        uint32_t buffer;
        uint8_t result;
        const char *value;
    } cases[] = {
        {3, kObject, 0, 0, 16, 0, "hello"}, {4, kObject, 0, 0, 16, 0, "hello"},
        {2, kObject, 0, 0, 16, 4, nullptr},  // kind 2: not read
        {3, kObject, 0, 0, 4, 5, nullptr},   // longer than the buffer
        {3, kObject, 9, 0, 16, 1, nullptr},  // no such resource
        {3, 1, 1, 0, 16, 1, nullptr},        // a queued object without test mode
        {3, 0, 5, 0, 16, 1, nullptr},        // the PSK, never
    };
    for (const auto &c : cases) {
        char buffer[16] = {};
        auto req = data_req(c.kind, c.o, 0, c.r, c.ri, buffer, c.buffer);
        Event e = post(25, &req);
        ASSERT_EQ(e.event, OVRA_LWM2M_READ_RES);
        auto a = as<zavel_lwm2m_read_res>(e);
        EXPECT_EQ(a.uri.result, c.result) << int(c.kind) << " /" << c.o << "/0/" << c.r;
        EXPECT_EQ(a.uri.kind, c.kind);
        EXPECT_EQ(a.uri.object, c.o);
        // The buffer's address comes back on refusals too.
        EXPECT_EQ(a.data, buffer);
        if (c.value) {
            EXPECT_EQ(a.length, strlen(c.value));
            EXPECT_EQ(a.type, ResourceTypeEnum_TypeString);
            // Built with the length from the answer, so the check does not depend on a terminator
            // in the buffer.
            EXPECT_EQ(std::string(buffer, a.length), c.value);
        }
    }
    // The byte layout of one answer.
    char buffer[16] = {};
    auto req = data_req(4, kObject, 0, 0, 0, buffer, sizeof buffer);
    Event e = post(25, &req);
    // Byte 0 is the result, byte 2 the kind and bytes 4 and 5 the object, low byte first: 33051
    // gives 0x1B, 0x81. Instance, resource and resource instance follow, all 0.
    const uint8_t head[12] = {0, 0, 4, 0, uint8_t(kObject & 0xFF), uint8_t(kObject >> 8), 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(e.bytes.data(), head, 12), 0);
    void *pointer;
    // The address part ends at byte 12, but an 8-byte pointer is aligned to 8, so it starts at 16.
    // Length and type follow at 24 and 28.
    memcpy(&pointer, e.bytes.data() + 16, 8);
    EXPECT_EQ(pointer, buffer);
    EXPECT_EQ(e.bytes[24], 5);  // length
    EXPECT_EQ(e.bytes[28], 2);  // string
    // Outside a serving state the state machine's result stands, unread.
    ctx.state = 0;
    // The same request succeeded a moment ago, so the length of 0 comes from the changed state
    // alone.
    e = post(25, &req);
    EXPECT_EQ(as<zavel_lwm2m_read_res>(e).length, 0u);
}

TEST_F(DataRequests, WritesAndExecutesTakeOverTheirData) {
    // The heap copy passes to the dispatcher with the request, so the test must not free it.
    auto req = data_req(3, kObject, 0, 0, 0, heap("world", 5), 5);
    Event e = post(26, &req);
    auto w = as<zavel_lwm2m_write_res>(e);
    EXPECT_EQ(w.uri.result, 0);
    EXPECT_EQ(w.length, 5);
    EXPECT_EQ(w.type, ResourceTypeEnum_TypeString);
    EXPECT_EQ(req.data, nullptr);  // freed by the dispatcher
    char buffer[16] = {};
    auto read = data_req(3, kObject, 0, 0, 0, buffer, sizeof buffer);
    post(25, &read);
    // The buffer started out zeroed, which ends the 5 bytes read as a string.
    EXPECT_STREQ(buffer, "world");
    // Not writable, a queued object, the secrets: result 1, data freed all the same.
    for (auto [o, r] : {std::pair<uint16_t, uint16_t>{kObject, 1}, {1, 1}, {0, 3}}) {
        auto bad = data_req(3, o, 0, r, 0, heap("1", 1), 1);
        EXPECT_EQ(as<zavel_lwm2m_write_res>(post(26, &bad)).uri.result, 1) << o << "/" << r;
        EXPECT_EQ(bad.data, nullptr);
    }
    // Resource 2 of the fixture object is executable; an execute may come without arguments, as a
    // null pointer with length 0.
    auto exec = data_req(3, kObject, 0, 2, 0, nullptr, 0);
    Event x = post(27, &exec);
    EXPECT_EQ(x.event, 5);  // EXEC_RES
    // The answer consists of the 12-byte address part alone, with the result in its first byte.
    EXPECT_EQ(x.bytes.size(), 12u);
    auto not_exec = data_req(3, kObject, 0, 0, 0, nullptr, 0);
    EXPECT_EQ(post(27, &not_exec).bytes[0], 1);
}

TEST_F(DataRequests, SetAndGetReachWhiteListedResourcesOnly) {
    char buffer[16] = {};
    auto get = data_req(3, kObject, 0, 0, 0, buffer, sizeof buffer);
    // The plain read request (25) needs no white list for this same resource; the get request (30)
    // does.
    EXPECT_EQ(as<zavel_lwm2m_get_res>(post(30, &get)).uri.result, 4);  // not listed
    Lwm2mPath p{kObject, 0, 0, 0};
    ASSERT_EQ(zavel_lwm2m_utils_whitelist_add(5, &p, nullptr, ResourceTypeEnum_TypeString), 0);
    // The same record can be posted again, since a get leaves the caller's buffer pointer in
    // place.
    auto g = as<zavel_lwm2m_get_res>(post(30, &get));
    EXPECT_EQ(g.uri.result, 0);
    EXPECT_EQ(g.length, 5);
    EXPECT_EQ(g.buffer, buffer);
    EXPECT_STREQ(buffer, "hello");
    // A buffer shorter than the value: 4 and the buffer untouched.
    char small[3] = {'x', 'x', 'x'};
    auto short_get = data_req(3, kObject, 0, 0, 0, small, 3);
    EXPECT_EQ(as<zavel_lwm2m_get_res>(post(30, &short_get)).uri.result, 4);
    EXPECT_EQ(memcmp(small, "xxx", 3), 0);
    // Result 6 marks an unsuitable kind here, where the read request answers 4 for it.
    auto bad_kind = data_req(2, kObject, 0, 0, 0, buffer, sizeof buffer);
    EXPECT_EQ(as<zavel_lwm2m_get_res>(post(30, &bad_kind)).uri.result, 6);

    auto set = data_req(3, kObject, 0, 0, 0, heap("abc", 3), 3);
    Event e = post(29, &set);
    auto s = as<zavel_lwm2m_set_res>(e);
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(s.length, 3);
    EXPECT_EQ(s.object, kObject);
    // As with a write, the dispatcher has freed the data and cleared the pointer.
    EXPECT_EQ(set.data, nullptr);
    post(30, &get);
    // Just three bytes are compared, because the buffer still held "hello" from the get before and
    // its tail may remain.
    EXPECT_EQ(std::string(buffer, 3), "abc");
    auto unlisted = data_req(3, kObject, 0, 1, 0, heap("abc", 3), 3);
    EXPECT_EQ(as<zavel_lwm2m_set_res>(post(29, &unlisted)).result, 4);
}

TEST_F(DataRequests, ExistTypesListsAndInstances) {
    // The result says whether the question could be answered, present gives the answer. Instance 3
    // of the fixture object is missing, which is result 0 with present 0, while the refused /3/0
    // and the unsuitable kind 5 give result 5.
    struct Case {
        uint8_t kind;
        uint16_t o, i;
        uint8_t result, present;
    } cases[] = {
        {0, 0, 0, 0, 1},       {2, 3, 0, 5, 0},     {2, kObject, 0, 0, 1},
        {2, kObject, 3, 0, 0}, {1, 10241, 0, 6, 0},  // not defined
        {5, kObject, 0, 5, 0},
    };
    for (const auto &c : cases) {
        auto req = data_req(c.kind, c.o, c.i, 0, 0, nullptr, 0);
        auto a = as<zavel_lwm2m_exist_res>(post(34, &req));
        EXPECT_EQ(a.uri.result, c.result) << int(c.kind) << " /" << c.o << "/" << c.i;
        EXPECT_EQ(a.present, c.present) << int(c.kind) << " /" << c.o << "/" << c.i;
    }
    uint16_t type = 0;
    auto t = data_req(3, kObject, 0, 1, 0, &type, 2);
    auto ta = as<zavel_lwm2m_get_type_res>(post(33, &t));
    EXPECT_EQ(ta.uri.result, 0);
    EXPECT_EQ(ta.type, ResourceTypeEnum_TypeInteger);
    // The type arrives twice, in the event and in the caller's two-byte variable.
    EXPECT_EQ(type, ResourceTypeEnum_TypeInteger);

    uint16_t agent = 0, other = 2;
    // The data holds a 16-bit agent id that has to match the context's agent 0. Result 4 covers an
    // instance that exists already, the foreign id 2 and the queued object 1.
    auto create = data_req(2, kObject, 1, 0, 0, heap(&agent, 2), 2);
    EXPECT_EQ(post(32, &create).bytes, std::vector<uint8_t>{0});
    auto again = data_req(2, kObject, 1, 0, 0, heap(&agent, 2), 2);
    EXPECT_EQ(post(32, &again).bytes, std::vector<uint8_t>{4});
    auto mismatch = data_req(2, kObject, 2, 0, 0, heap(&other, 2), 2);
    EXPECT_EQ(post(32, &mismatch).bytes, std::vector<uint8_t>{4});
    auto queued = data_req(2, 1, 3, 0, 0, heap(&agent, 2), 2);
    EXPECT_EQ(post(32, &queued).bytes, std::vector<uint8_t>{4});

    zavel_lwm2m_copy_req count_req{handle, nullptr};
    auto count = as<zavel_lwm2m_count_res>(post(15, &count_req));
    EXPECT_EQ(count.result, 0);
    // With more than two entries, the list request with room for one below is sure to leave some
    // over.
    ASSERT_GT(count.count, 2);
    std::vector<uint16_t> entries(2 * count.count);
    zavel_lwm2m_list_req list_req{handle, entries.data(), count.count};
    auto l = as<zavel_lwm2m_list_res>(post(16, &list_req));
    EXPECT_EQ(l.result, 0);
    EXPECT_EQ(l.written, count.count);
    EXPECT_EQ(l.more, 0);
    bool found = false;
    // Looks for the pair 33051 and 1, the instance created above, so the create has to come before
    // the list.
    for (size_t n = 0; n + 1 < entries.size(); n += 2) found |= entries[n] == kObject && entries[n + 1] == 1;
    EXPECT_TRUE(found);
    // Room for one entry is enough for a partial list: one is written and more is set. Room for
    // none is an error.
    zavel_lwm2m_list_req short_list{handle, entries.data(), 1};
    auto sl = as<zavel_lwm2m_list_res>(post(16, &short_list));
    EXPECT_EQ(sl.written, 1);
    EXPECT_EQ(sl.more, 1);
    zavel_lwm2m_list_req none{handle, entries.data(), 0};
    EXPECT_EQ(as<zavel_lwm2m_list_res>(post(16, &none)).result, 1);

    auto del = data_req(2, kObject, 1, 0, 0, heap(&agent, 2), 2);
    EXPECT_EQ(post(41, &del).bytes, std::vector<uint8_t>{0});
    // Asks the core itself, so the deletion is proved by more than the answer.
    EXPECT_FALSE(Lwm2mCore_Exists(client->client->core, kObject, 1, -1, -1));
}

TEST_F(DataRequests, NotifyAcknowledgeAndMonitoringRequests) {
    zavel_lwm2m_nfyack_status_req on{handle, 0, 1, 1};
    auto st = as<zavel_lwm2m_nfyack_status_res>(post(6, &on));
    EXPECT_EQ(st.result, 0);
    EXPECT_EQ(st.enabled, 1);
    zavel_lwm2m_nfyack_status_req bad{handle, 5, 1, 1};
    EXPECT_EQ(as<zavel_lwm2m_nfyack_status_res>(post(6, &bad)).result, 5);
    // Adds /3/0/13, the path that the list request then returns as its single entry.
    zavel_lwm2m_nfyack_uri_req add{handle, 0, 1, 3, 0, 13};
    EXPECT_EQ(as<zavel_lwm2m_nfyack_uri_res>(post(7, &add)).result, 0);
    zavel_lwm2m_uri_entry list[4];
    // Filled with 0xEE so that the resource instance of 0 checked below must have been written by
    // the dispatcher.
    memset(list, 0xEE, sizeof list);
    zavel_lwm2m_nfyack_list_req read{handle, 0, list, 4};
    auto l = as<zavel_lwm2m_nfyack_list_res>(post(8, &read));
    EXPECT_EQ(l.result, 0);
    EXPECT_EQ(l.list, list);
    EXPECT_EQ(l.entries, 1);
    EXPECT_EQ(list[0].kind, 3);
    EXPECT_EQ(list[0].resource, 13);
    EXPECT_EQ(list[0].resource_instance, 0);
    zavel_lwm2m_nfyack_list_req empty{handle, 0, list, 0};
    EXPECT_EQ(as<zavel_lwm2m_nfyack_list_res>(post(8, &empty)).result, 5);

    // The first byte chooses between setting (0) and reading (1), the second is the mode to set.
    // The later read returns the mode 1 set here.
    const uint8_t on_1[2] = {0, 1}, read_list[2] = {1, 0};
    auto mon = data_req(3, kObject, 0, 0, 0, heap(on_1, 2), 2);
    EXPECT_EQ(as<zavel_lwm2m_mon_res>(post(31, &mon)).result, 0);
    auto get = data_req(3, 0, 0, 0, 0, heap(read_list, 2), 2);
    auto m = as<zavel_lwm2m_mon_res>(post(31, &get));
    EXPECT_EQ(m.result, 0);
    EXPECT_EQ(m.mode, 1);
    ASSERT_NE(m.list, nullptr);
    auto *entries = static_cast<zavel_lwm2m_uri_entry *>(m.list);
    int at = 0;
    while (at < 6 && entries[at].object != kObject) at++;
    ASSERT_LT(at, 6);
    // The request named a resource with kind 3, but the entry has kind 1: monitoring is kept for
    // the object as a whole.
    EXPECT_EQ(entries[at].kind, 1);
    EXPECT_EQ(entries[at].instance, 0);
    ovra_os_free(m.list);  // the receiver's
    // A record with other than two data bytes gets no answer.
    g_events.clear();
    // Dispatched directly, because post() expects exactly one event and would fail on none.
    auto odd = data_req(3, kObject, 0, 0, 0, heap(on_1, 1), 1);
    zavel_lwm2m_state_machine_dispatch_request(&ctx, 31, 0, &odd);
    EXPECT_TRUE(g_events.empty());
}

TEST_F(DataRequests, ObjectTextsRoundTripThroughTheAccessRules) {
    char out[256];
    // The requests hold a pointer to sel, so changing sel.uri later redirects a record that is
    // already built.
    OVRA_LWM2M_OBJGET_T sel{0, {2, kObject, 0, 0, 0}};
    zavel_lwm2m_copy_list_req get{handle, &sel, out, sizeof out};
    auto g = as<zavel_lwm2m_objget_res>(post(40, &get));
    EXPECT_EQ(g.result, 0);
    // Lines have the form resource_resource instance=value. The executable resource 2 has no value
    // and no line.
    EXPECT_EQ(std::string(out), "0_0=hello\r\n1_0=42\r\n");
    // The length includes the terminator: 11 and 8 characters for the two lines plus 1 make 20.
    EXPECT_EQ(g.length, strlen(out) + 1);

    const char text[] = "0_0=set by text\n";
    // A bare line feed is accepted on input, while the text read back ends its lines with CR and
    // LF.
    OVRA_LWM2M_OBJSET_T set{kObject, 0, text, uint32_t(strlen(text))};
    zavel_lwm2m_copy_req s{handle, &set};
    EXPECT_EQ(post(39, &s).bytes, std::vector<uint8_t>{0});
    sel.uri = {3, kObject, 0, 0, 0};
    post(40, &get);
    EXPECT_EQ(std::string(out), "0_0=set by text\r\n");
    // A read-only resource, a malformed line: refused, nothing written.
    for (const char *t : {"1_0=7", "0_0=x\nnonsense", "0_0"}) {
        // In the second text the first line alone would be valid. The read after the loop still
        // finds the old value, so one bad line keeps the whole text from being applied.
        OVRA_LWM2M_OBJSET_T bad{kObject, 0, t, uint32_t(strlen(t))};
        zavel_lwm2m_copy_req b{handle, &bad};
        EXPECT_EQ(post(39, &b).bytes, std::vector<uint8_t>{1}) << t;
    }
    post(40, &get);
    EXPECT_EQ(std::string(out), "0_0=set by text\r\n");
    // The Security object's secrets never appear.
    sel.uri = {2, 0, 0, 0, 0};
    auto sec = as<zavel_lwm2m_objget_res>(post(40, &get));
    // Either outcome is accepted, a refusal or a text; a text must not contain resource 3, the
    // secret key.
    if (sec.result == 0) {
        EXPECT_EQ(std::string(out).find("3_0="), std::string::npos);
    }
    // One byte cannot hold any line with its terminator. The record takes its selection from sel,
    // which is set on the next line, before the post.
    zavel_lwm2m_copy_list_req tiny{handle, &sel, out, 1};
    sel.uri = {2, kObject, 0, 0, 0};
    EXPECT_EQ(as<zavel_lwm2m_objget_res>(post(40, &tiny)).result, 1);
}

TEST_F(DataRequests, ObservationListsWithoutServers) {
    OVRA_LWM2M_NFYCOUNT_T all{0, 0};
    zavel_lwm2m_copy_req count{handle, &all};
    auto n = as<zavel_lwm2m_nfylist_num_res>(post(42, &count));
    EXPECT_EQ(n.result, 0);
    EXPECT_EQ(n.entries, 0);
    uint16_t list[8];
    // Without a server id the list request ends with status 1; with id 101, which no server here
    // has, it ends with status 2. The status thus tells the two failures apart.
    zavel_lwm2m_server_list_copy copy{0, nullptr, 0};
    zavel_lwm2m_copy_list_req req{handle, &copy, list, 1};
    auto l = as<zavel_lwm2m_nfylist_res>(post(43, &req));
    EXPECT_EQ(l.result, 1);
    EXPECT_EQ(l.status, 1u);
    uint16_t server = 101;
    // The record req points at copy, so the second post sees the id without being rebuilt.
    copy.server_id = &server;
    EXPECT_EQ(as<zavel_lwm2m_nfylist_res>(post(43, &req)).status, 2u);
}

// The core's write of a monitored object, in agent 0's task, reaches agent
// 0's queue as MONITOR_IND with the monitor request's owner value.
TEST_F(DataRequests, AWriteOfAMonitoredObjectIsReportedToAgentZero) {
    // Hooks, queue and monitor entry all have to be in place before the write, since the report is
    // made during the write itself.
    lwm2m_access_hooks_install(zavel_lwm2m_obj_if_core_hooks());
    ASSERT_EQ(zavel_lwm2m_primitive_create_queue(0), 0);
    const uint8_t on[2] = {0, 1};
    auto mon = data_req(3, kObject, 0, 0, 0, heap(on, 2), 2);
    ASSERT_EQ(as<zavel_lwm2m_mon_res>(post(31, &mon)).result, 0);
    // The write in a firmware task of agent 0 (the test's thread is none).
    static StaticClient *s_client;
    // Static because the task function captures nothing, and atomic because the task sets it while
    // the test thread polls it.
    static std::atomic<int> s_done;
    s_client = client;
    s_done = 0;
    ovra_os_attr a = nullptr;
    ovra_os_taskSetAttrItem(&a, 2, OVRA_OS_ATTR_CREATE, OVRA_OS_TASK_ATTR_STACK_SIZE, OVRA_V(0),
                            OVRA_V(65536));
    ovra_os_task t = nullptr;
    ASSERT_EQ(ovra_os_taskCreate(
                  &t, &a,
                  [](void *) {
                      // Binds the new task to agent 0, as SetUp did for the test thread; the
                      // report is expected in the queue of that agent.
                      zavel_lwm2m_init_set_task_agent_id(nullptr, 0);
                      const uint8_t v[] = {'n', 'e', 'w'};
                      // Both outcomes differ from 0, so the polling ends after a failed write too,
                      // and the assertion then tells 1 from 2.
                      s_done = StaticClient_SetResourceValue(s_client, kObject, 0, 0, 0, v, 3) == 0 ? 1 : 2;
                  },
                  nullptr),
              OVRA_OS_SUCCESS);
    // Up to 5000 sleeps of one millisecond, so a task that never finishes fails the test after
    // some 5 seconds.
    for (int n = 0; n < 5000 && s_done == 0; n++) ovra_os_taskSleep(ovra_os_ms2ticks(1));
    ASSERT_EQ(s_done, 1);
    uint32_t id = 0;
    void *payload = nullptr;
    ASSERT_EQ(zavel_lwm2m_primitive_receive(0, &id, &payload), 0);
    // Installed by this test and not by the fixture, so the hooks are removed here, before the
    // checks of the content.
    lwm2m_access_hooks_install(nullptr);
    EXPECT_EQ(id, uint32_t(LWM2M_PRIM_MONITOR_IND));
    zavel_lwm2m_monitor_ind ind;
    // Copied out so that the payload, which the receiver has to free, can go before the checks.
    memcpy(&ind, payload, sizeof ind);
    ovra_os_free(payload);
    // Depth 4 means the report names the path down to the resource instance, /33051/0/0/0,
    // although the object as a whole is monitored.
    EXPECT_EQ(ind.depth, 4);
    EXPECT_EQ(ind.object, kObject);
    EXPECT_EQ(ind.resource, 0);
    // The owner field has 32 bits and keeps the low half of the handle: 0x1122334455667788 becomes
    // 0x55667788.
    EXPECT_EQ(ind.owner, uint32_t(reinterpret_cast<uintptr_t>(handle)));
}

}  // namespace
