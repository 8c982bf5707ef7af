// The #LWM2M resource and instance commands on the maker's agent of the
// booted firmware, registered at our LwM2M server peer: the Device object,
// and a small fixture object (every value type, several instances, its
// resources white-listed) defined the way the firmware's object modules are.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <string>

#include "lwm2m/agent/access/whitelist.h"
#include "lwm2m/agent/agent_bench.h"
#include "lwm2m/agent/startup/agent_start.h"
#include "lwm2m/commands/atlwm2m_fixture.h"
#include "lwm2m/objects/common/object_module.h"
#include "lwm2m/objects/device/device_object.h"
#include "ovra/ovra_os.h"

namespace {

constexpr uint16_t kFixture = 10999;

struct FixtureRecord {
    uint8_t length[7];
    uint8_t value[7][255];
};

const Lwm2mObjectResourceRow kRows[] = {
    {0, "Text", ResourceTypeEnum_TypeString, 0, 1, LWM2M_OP_RW},
    {1, "Number", ResourceTypeEnum_TypeInteger, 0, 1, LWM2M_OP_RW},
    {2, "Ratio", ResourceTypeEnum_TypeFloat, 0, 1, LWM2M_OP_RW},
    {3, "Switch", ResourceTypeEnum_TypeBoolean, 0, 1, LWM2M_OP_RW},
    {4, "Blob", ResourceTypeEnum_TypeOpaque, 0, 1, LWM2M_OP_RW},
    {5, "Stamp", ResourceTypeEnum_TypeTime, 0, 1, LWM2M_OP_RW},
    {6, "Link", ResourceTypeEnum_TypeObjectLink, 0, 1, LWM2M_OP_RW},
};

extern const Lwm2mObjectModule fixture_object;

// Keeps what was written and reads it back as it came.
int fixture_handler(void *client, int op, int o, int i, int r, int, void **value, int *length,
                    bool *changed) {
    Lwm2mObjectInstance *e = nullptr;
    bool done = false;
    int rc = zavel_lwm2m_object_handler_begin(&fixture_object, client, op, o, i, r, &e, &done);
    if (rc || done) return rc;
    if (op == LWM2M_H_CREATE_RESOURCE) return 201;
    if (op == LWM2M_H_DELETE_RESOURCE) return 202;
    auto *rec = static_cast<FixtureRecord *>(e->record);
    if (value == nullptr || length == nullptr || r < 0 || r > 6) return 500;
    if (op == LWM2M_H_READ) {
        *value = rec->value[r];
        *length = rec->length[r];
        return 205;
    }
    if (op != LWM2M_H_WRITE || *length < 0 || *length > 255) return 500;
    memcpy(rec->value[r], *value, size_t(*length));
    rec->length[r] = uint8_t(*length);
    if (changed) *changed = true;
    return 204;
}

void fixture_start(void *record, StaticClient *, int) {
    auto *rec = static_cast<FixtureRecord *>(record);
    rec->length[0] = 5;
    memcpy(rec->value[0], "start", 5);
}

void fixture_create(StaticClient *client, int instance) {
    zavel_lwm2m_object_create_instance(&fixture_object, client, instance);
    for (const auto &row : kRows)
        zavel_lwm2m_utils_whitelist_add_resource(client, 0, kFixture, uint16_t(instance), row.id, 0, nullptr,
                                                 nullptr, 0);
}

const Lwm2mObjectModule fixture_object = {kFixture,
                                          "Fixture",
                                          0,
                                          4,
                                          kRows,
                                          sizeof kRows / sizeof kRows[0],
                                          nullptr,
                                          0,
                                          0x1Fu,
                                          false,
                                          sizeof(FixtureRecord),
                                          fixture_start,
                                          fixture_handler,
                                          fixture_create};

const Lwm2mObjectModule *const kModules[] = {&zavel_device_object, &zavel_device_object_mode0,
                                             &fixture_object};

bool registration(const lwm2m_peer::Message &m) {
    return m.code == 2 && m.path == "/rd";
}

// The maker's agent started by the test once the fixture object is among
// the modules (the firmware's own start finds no maker files and starts none).
class ResourceAgent : public MakerAgent {
   protected:
    // The agent's loop ticks ten times as fast: one command is a few ticks.
    ResourceAgent() : MakerAgent(10) {}
    void SetUp() override {
        ASSERT_TRUE(server.start());
        ASSERT_TRUE(at_terminals_bind_mem());
        // The server file alone: the firmware's start looks, finds no INI and starts no agent.
        fw.put_file("lwm2m/ZVL/0_0_STS",
                    "0_0=coap://127.0.0.1:" + std::to_string(server.port()) + "\n1_0=0\n");
        ASSERT_TRUE(fw.boot());
        ASSERT_TRUE(fw.wait_for_main_loop());
        ASSERT_TRUE(fw.wait_for_log("INI file DOESN'T exist", 10s)) << fw.diag_log();
        at.emplace(1);
        ASSERT_EQ(ask("AT+CMEE=1"), "\r\nOK\r\n");
        maker_files(fw, server.port(), ini_extra());
        zavel_lwm2m_objects_register(kModules, 3);
        start_agent(fw, "ZVL");
        auto end = std::chrono::steady_clock::now() + 10s;
        std::string answer;
        while (std::chrono::steady_clock::now() < end && answer != "\r\nOK\r\n")
            answer = ask("AT#LWM2MENA=1");
        ASSERT_EQ(answer, "\r\nOK\r\n");
        reg = server.wait_for(registration, 15s);
        ASSERT_TRUE(reg) << fw.diag_log();
    }
    void TearDown() override {
        zavel_lwm2m_main_stop_agents(10000);
        zavel_lwm2m_objects_register(kModules, 2);
    }
    virtual std::string ini_extra() { return ""; }
    void key_is_closed() {
        const int refusals = fw.log_count("Operation not allowed on Object 0");
        EXPECT_EQ(ask("AT#LWM2MR=0,0,0,5,0"), "\r\n+CME ERROR: 3\r\n");
        EXPECT_EQ(ask("AT#LWM2MW=0,0,0,5,0,\"00112233\""), "\r\n+CME ERROR: 3\r\n");
        EXPECT_EQ(fw.log_count("Operation not allowed on Object 0"), refusals + 2);
    }
    struct SetRow {
        const char *type_and_path;  // <type>,<obj>,<inst>,<res>,<resinst>
        const char *set;
        const char *got;  // nullptr: the set is refused with +CME ERROR: 3
    };
    // Each row's #LWM2MSET, then its #LWM2MGET.
    template <size_t N>
    void sets_and_gets(const SetRow (&rows)[N]) {
        for (const SetRow &r : rows) {
            const std::string set = std::string("AT#LWM2MSET=") + r.type_and_path + "," + r.set;
            if (r.got == nullptr) {
                EXPECT_EQ(ask(set), "\r\n+CME ERROR: 3\r\n") << set;
                continue;
            }
            EXPECT_EQ(ask(set), "\r\nOK\r\n") << set;
            EXPECT_EQ(ask(std::string("AT#LWM2MGET=") + r.type_and_path),
                      "\r\n#LWM2MGET: " + std::string(r.got) + "\r\n\r\nOK\r\n")
                << set;
        }
    }
    std::optional<lwm2m_peer::Message> reg;
};

const std::string kOk = "\r\nOK\r\n";
std::string cme(int code) {
    return "\r\n+CME ERROR: " + std::to_string(code) + "\r\n";
}
std::string info(const std::string &line) {
    return "\r\n" + line + "\r\n\r\nOK\r\n";
}

TEST_F(ResourceAgent, DeviceObjectReadWrittenAndListed) {
    lwm2m_peer::Request read{};
    read.method = 1;
    read.path = "/3/0/0";
    read.accept = 0;
    lwm2m_peer::Response maker = server.request(read, 5s);
    ASSERT_TRUE(maker.ok);
    EXPECT_EQ(ask("AT#LWM2MR=0,3,0,0,0"), info("#LWM2MR: \"" + maker.text() + "\""));
    EXPECT_EQ(ask("AT#LWM2MW=0,3,0,14,0,\"UTC+05:30\""), kOk);
    EXPECT_EQ(ask("AT#LWM2MR=0,3,0,14,0"), info("#LWM2MR: \"UTC+05:30\""));
    EXPECT_EQ(ask("AT#LWM2MW=0,3,0,14,0,\"UTC+05:20\""), cme(3));  // the object refuses it
    EXPECT_EQ(ask("AT#LWM2MR=0,3,0,14,0"), info("#LWM2MR: \"UTC+05:30\""));
    EXPECT_EQ(ask("AT#LWM2MR=0,3,0,4,0"), cme(3));  // an executable has no value
    const std::string list = ask("AT#LWM2MLIST=0");
    EXPECT_EQ(list.rfind("\r\n#LWM2MLIST: </0>,", 0), 0u) << list;
    EXPECT_NE(list.find(",</3/0>,</10999/0>\r\n\r\nOK\r\n"), std::string::npos) << list;
    EXPECT_EQ(ask("AT#LWM2MLIST=1"), cme(3));  // no such agent running
}

// The Security object's key stays closed, in the normal and in the test mode.
class TestModeAgent : public ResourceAgent {
    std::string ini_extra() override { return "LWM2MW_TEST_ACTIVE=1\n"; }
};

TEST_F(ResourceAgent, SecurityKeyIsClosed) {
    key_is_closed();
}

TEST_F(TestModeAgent, SecurityKeyIsClosed) {
    key_is_closed();
}

TEST_F(ResourceAgent, EveryValueTypeWrittenAndReadBack) {
    const struct {
        int resource;
        const char *written;
        const char *read;  // nullptr: the write is refused with +CME ERROR: 4
    } rows[] = {
        {0, "\"hello, world\"", "\"hello, world\""},
        {0, "\"\"", "\"\""},  // an empty text is a value too
        {1, "-42", "-42"},
        {1, "0005", "5"},
        {1, "1.5", nullptr},
        {2, "1.5", "1.5"},
        {2, "-.25", "-0.25"},
        {2, "5", nullptr},
        {2, "1.5x", nullptr},
        {3, "1", "1"},
        {3, "2", nullptr},
        {4, "\"0aFF10\"", "0AFF10"},
        {4, "\"ABC\"", nullptr},
        {5, "1700000000", "1700000000"},
        {5, "-1", nullptr},
        {6, "\"1:65535\"", "1:65535"},
        {6, "\"65536:0\"", nullptr},
    };
    for (const auto &r : rows) {
        const std::string path = "0,10999,0," + std::to_string(r.resource) + ",0";
        const std::string before = ask("AT#LWM2MR=" + path);
        const std::string w = "AT#LWM2MW=" + path + "," + r.written;
        if (r.read == nullptr) {
            EXPECT_EQ(ask(w), cme(4)) << w;
            EXPECT_EQ(ask("AT#LWM2MR=" + path), before) << w << " changed the value";
            continue;
        }
        EXPECT_EQ(ask(w), kOk) << w;
        EXPECT_EQ(ask("AT#LWM2MR=" + path), info(std::string("#LWM2MR: ") + r.read)) << w;
    }
}

TEST_F(ResourceAgent, EveryValueTypeSetAndGot) {
    const SetRow rows[] = {
        {"0,10999,0,1,0", "-9223372036854775808", "-9223372036854775808"},
        {"0,10999,0,3,0", "1", "1"},  // integer and boolean share type 0
        {"1,10999,0,2,0", "2.75", "2.75"},
        {"2,10999,0,0,0", "\"set text\"", "\"set text\""},
        {"2,10999,0,0,0", "\"\"", nullptr},  // the set call takes no empty value
        {"3,10999,0,4,0", "\"00FF\"", "00FF"},
        {"4,10999,0,6,0", "\"3:0\"", "3:0"},
        {"5,10999,0,5,0", "-5", "-5"},
        {"1,10999,0,1,0", "1.5", nullptr},  // a float on an integer
        {"2,10999,0,1,0", "\"x\"", nullptr},
    };
    sets_and_gets(rows);
    // The value set is the resource's: the agent's read sees it too.
    EXPECT_EQ(ask("AT#LWM2MR=0,10999,0,1,0"), info("#LWM2MR: -9223372036854775808"));
}

TEST_F(ResourceAgent, InstancesCreatedTestedListedAndDeleted) {
    EXPECT_EQ(ask("AT#LWM2MEXIST=0,10999"), kOk);
    EXPECT_EQ(ask("AT#LWM2MEXIST=0,10999,1"), cme(3));
    EXPECT_EQ(ask("AT#LWM2MEXIST=0,10998"), cme(4));  // no such object: an invalid URI
    EXPECT_EQ(ask("AT#LWM2MNEWINST=0,10999,1"), kOk);
    EXPECT_EQ(ask("AT#LWM2MNEWINST=0,10999,3"), kOk);
    EXPECT_EQ(ask("AT#LWM2MEXIST=0,10999,1"), kOk);
    EXPECT_NE(ask("AT#LWM2MLIST=0").find(",</10999/0>,</10999/1>,</10999/3>\r\n"), std::string::npos);
    EXPECT_EQ(ask("AT#LWM2MDELINST=0,10999,1"), kOk);
    EXPECT_EQ(ask("AT#LWM2MEXIST=0,10999,1"), cme(3));
    EXPECT_EQ(ask("AT#LWM2MDELINST=0,10999,1"), "\r\nERROR\r\n");  // gone already
    // Without an instance: every instance of the object.
    EXPECT_EQ(ask("AT#LWM2MDELINST=0,10999"), kOk);
    EXPECT_EQ(ask("AT#LWM2MEXIST=0,10999,0"), cme(3));
    EXPECT_EQ(ask("AT#LWM2MEXIST=0,10999,3"), cme(3));
    EXPECT_NE(ask("AT#LWM2MLIST=0").find(",</10999>\r\n"), std::string::npos);
}

TEST_F(ResourceAgent, ObjectTextSetAndGot) {
    EXPECT_EQ(ask("AT#LWM2MOBJSET=0,10999,0", 1s), "> ");
    ASSERT_TRUE(at->terminal().send("1_0=12\r\n3_0=1\r\n5_0=99\x08\x1a"));
    EXPECT_TRUE(at->terminal().expect("\r\nOK\r\n")) << at->terminal().pending();
    EXPECT_EQ(ask("AT#LWM2MR=0,10999,0,1,0"), info("#LWM2MR: 12"));
    EXPECT_EQ(ask("AT#LWM2MR=0,10999,0,5,0"), info("#LWM2MR: 9"));  // the backspace took the last 9
    // ESC: nothing is sent.
    EXPECT_EQ(ask("AT#LWM2MOBJSET=0,10999,0", 1s), "> ");
    ASSERT_TRUE(at->terminal().send("1_0=77\x1b"));
    EXPECT_TRUE(at->terminal().expect("\r\nOK\r\n")) << at->terminal().pending();
    EXPECT_EQ(ask("AT#LWM2MR=0,10999,0,1,0"), info("#LWM2MR: 12"));
    const std::string text = ask("AT#LWM2MOBJGET=0,10999,0");
    EXPECT_NE(text.find("1_0=12\r\n3_0=1\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("5_0=9\r\n"), std::string::npos) << text;
    // A malformed text writes nothing.
    EXPECT_EQ(ask("AT#LWM2MOBJSET=0,10999,0", 1s), "> ");
    ASSERT_TRUE(at->terminal().send("1_0=13\r\nnot a line\x1a"));
    EXPECT_TRUE(at->terminal().expect("\r\nERROR\r\n")) << at->terminal().pending();
    EXPECT_EQ(ask("AT#LWM2MR=0,10999,0,1,0"), info("#LWM2MR: 12"));
}

// The host's values of the Device object (power sources, battery, device
// type) are custom values: the application sets them, servers read and
// observe them but may not write them.
TEST_F(ResourceAgent, DeviceCustomValuesSetByTheApplicationReadByTheServer) {
    lwm2m_peer::Request observe{};
    observe.method = 1;
    observe.path = "/3/0/9";
    observe.accept = 0;
    observe.observe = 0;
    lwm2m_peer::Response first = server.request(observe, 5s);
    ASSERT_TRUE(first.ok);
    EXPECT_EQ(first.text(), "100");  // the start value

    const SetRow rows[] = {
        {"0,3,0,9,0", "55", "55"},
        {"0,3,0,6,2", "5", "5"},
        {"0,3,0,20,0", "-1", "-1"},
        {"2,3,0,17,0", "\"Gateway\"", "\"Gateway\""},
        {"0,3,0,9,0", "4294967296", nullptr},  // past 32 bits
        {"0,3,0,6,3", "1", nullptr},           // three power sources only
        {"2,3,0,9,0", "\"x\"", nullptr},       // a text on an integer
    };
    sets_and_gets(rows);
    EXPECT_EQ(ask("AT#LWM2MR=0,3,0,9,0"), info("#LWM2MR: 55"));
    EXPECT_EQ(ask("AT#LWM2MW=0,3,0,9,0,1"), cme(3)) << "servers' rules for the write command";
    auto note = server.wait_notification(first.token, 1, 10s);
    ASSERT_TRUE(note) << fw.diag_log();
    EXPECT_EQ(note->text(), "55");

    auto server_read = [&](const std::string &path) {
        lwm2m_peer::Request read{};
        read.method = 1;
        read.path = path;
        read.accept = 0;
        return server.request(read, 5s);
    };
    EXPECT_EQ(server_read("/3/0/17").text(), "Gateway");
    // Its three power sources, the third one set.
    EXPECT_EQ(server_read("/3/0/6").payload,
              (lwm2m_peer::Bytes{0x88, 6, 9, 0x41, 0, 0, 0x41, 1, 0, 0x41, 2, 5}));
    lwm2m_peer::Request write{};
    write.method = 3;
    write.path = "/3/0/9";
    write.content_format = 0;
    write.payload = lwm2m_peer::to_bytes("7");
    EXPECT_EQ(server.request(write, 5s).code, 0x85);  // 4.05
    EXPECT_EQ(server_read("/3/0/9").text(), "55");
    // The value is kept for the next start, in the common custom folder.
    std::string kept = file("custom/3_0_9_0");
    if (kept.empty()) kept = file("lwm2m/custom/3_0_9_0");
    EXPECT_EQ(kept, std::string("\x37\0\0\0", 4));
}

// A custom value set from a task of its own (not the agent's) reaches the
// server's observation through the agent's loop.
TEST_F(ResourceAgent, CustomValueSetElsewhereIsNotified) {
    lwm2m_peer::Request observe{};
    observe.method = 1;
    observe.path = "/3/0/17";
    observe.accept = 0;
    observe.observe = 0;
    lwm2m_peer::Response first = server.request(observe, 5s);
    ASSERT_TRUE(first.ok);
    EXPECT_EQ(first.text(), "CellularModule");
    const Lwm2mPath type{3, 0, 17, 0};
    ASSERT_EQ(zavel_lwm2m_set_custom(&type, "Tracker", 7), 0);
    auto note = server.wait_notification(first.token, 1, 10s);
    ASSERT_TRUE(note) << fw.diag_log();
    EXPECT_EQ(note->text(), "Tracker");
}

// Handler-served resources have their lines too, and a whole object leads
// each line with its instance.
TEST_F(ResourceAgent, ObjectTextOfHandlerInstancesAndWholeObjects) {
    const std::string maker = ask("AT#LWM2MR=0,3,0,0,0");
    ASSERT_EQ(maker.rfind("\r\n#LWM2MR: \"", 0), 0u) << maker;
    const std::string name = maker.substr(12, maker.find('"', 12) - 12);
    EXPECT_EQ(ask("AT#LWM2MW=0,3,0,14,0,\"UTC+05:30\""), kOk);
    const std::string device = ask("AT#LWM2MOBJGET=0,3,0");
    EXPECT_EQ(device.rfind("\r\n0_0=" + name + "\r\n", 0), 0u) << device;
    EXPECT_NE(device.find("\r\n14_0=UTC+05:30\r\n"), std::string::npos) << device;
    EXPECT_EQ(device.find("\r\n4_0="), std::string::npos) << "an executable has no value: " << device;
    EXPECT_EQ(ask("AT#LWM2MOBJGET=0,3,0,14"), info("14_0=UTC+05:30"));

    EXPECT_EQ(ask("AT#LWM2MNEWINST=0,10999,2"), kOk);
    EXPECT_EQ(ask("AT#LWM2MW=0,10999,0,1,0,5"), kOk);
    EXPECT_EQ(ask("AT#LWM2MW=0,10999,2,1,0,7"), kOk);
    EXPECT_EQ(ask("AT#LWM2MOBJGET=0,10999"), info("0_1_0=5\r\n2_1_0=7"));
    // The whole Device object is its one instance.
    const std::string object = ask("AT#LWM2MOBJGET=0,3");
    EXPECT_EQ(object.rfind("\r\n0_0_0=" + name + "\r\n0_1_0=", 0), 0u) << object;
    EXPECT_NE(object.find("\r\n0_14_0=UTC+05:30\r\n"), std::string::npos) << object;
    EXPECT_EQ(ask("AT#LWM2MOBJGET=0,10998"), cme(3));  // no such object
}

TEST_F(ResourceAgent, MonitoringAndNotifyAcknowledgements) {
    EXPECT_EQ(ask("AT#LWM2MMON?"), cme(3));  // no list before the first monitored object
    EXPECT_EQ(ask("AT#LWM2MMON=1,10999"), kOk);
    EXPECT_EQ(ask("AT#LWM2MMON=1,3"), kOk);
    EXPECT_EQ(ask("AT#LWM2MMON?"), info("#LWM2MMON: \"10999\"\r\n#LWM2MMON: \"3\""));
    EXPECT_EQ(ask("AT#LWM2MMON=0,10999"), kOk);
    EXPECT_EQ(ask("AT#LWM2MMON?"), info("#LWM2MMON: \"3\""));
    EXPECT_EQ(ask("AT#LWM2MMON=0,3"), kOk);
    EXPECT_EQ(ask("AT#LWM2MMON?"), kOk);
    // A full list has no end mark: the read stops at its sixth entry.
    std::string six;
    for (int object : {3, 4, 5, 6, 7, 10999}) {
        EXPECT_EQ(ask("AT#LWM2MMON=1," + std::to_string(object)), kOk);
        six += (six.empty() ? "" : "\r\n") + std::string("#LWM2MMON: \"") + std::to_string(object) + "\"";
    }
    EXPECT_EQ(ask("AT#LWM2MMON?"), info(six));

    EXPECT_EQ(ask("AT#LWM2MNFYACKENA=0,2"), info("#LWM2MNFYACKENA: 0,0"));
    EXPECT_EQ(ask("AT#LWM2MNFYACKENA=0,1"), kOk);
    EXPECT_EQ(ask("AT#LWM2MNFYACKENA=0,2"), info("#LWM2MNFYACKENA: 0,1"));
    EXPECT_EQ(ask("AT#LWM2MNFYACKURI=0,2"), kOk);
    EXPECT_EQ(ask("AT#LWM2MNFYACKURI=0,1,3,0,13"), kOk);
    EXPECT_EQ(ask("AT#LWM2MNFYACKURI=0,1,10999,0"), kOk);
    EXPECT_EQ(ask("AT#LWM2MNFYACKURI=0,2"),
              info("#LWM2MNFYACKURI: \"/3/0/13\"\r\n#LWM2MNFYACKURI: \"/10999/0\""));
    EXPECT_EQ(ask("AT#LWM2MNFYACKURI=0,0,3,0,13"), kOk);
    EXPECT_EQ(ask("AT#LWM2MNFYACKURI=0,2"), info("#LWM2MNFYACKURI: \"/10999/0\""));
}

TEST_F(ResourceAgent, ObservationsListed) {
    EXPECT_EQ(ask("AT#LWM2MNFYLIST=0"), info("#LWM2MNFYLIST:\r\n101,\"EMPTYLIST\""));
    lwm2m_peer::Request observe{};
    observe.method = 1;
    observe.path = "/3/0/13";
    observe.observe = 0;
    ASSERT_TRUE(server.request(observe, 5s).ok);
    EXPECT_EQ(ask("AT#LWM2MNFYLIST=0"), info("#LWM2MNFYLIST:\r\n101,3,0,13"));
    EXPECT_EQ(ask("AT#LWM2MNFYLIST=0,101"), info("#LWM2MNFYLIST:\r\n101,3,0,13"));
}

TEST_F(ResourceAgent, RebootExecutedFromThePort) {
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(ask("AT#LWM2ME=0,3,0,4,0"), kOk);
    auto end = asked + 10s;
    while (fw.reboot_requests() == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(fw.reboot_requests(), 1);
    // 4 s of module time (a tenth of it here) after the execute.
    EXPECT_GE(std::chrono::steady_clock::now() - asked, 350ms);
}

}  // namespace
