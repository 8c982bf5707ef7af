// An XML definition file at the maker's agent start: the object shows in the
// registration at our LwM2M server peer, which reads, writes and executes
// its resources (an execute shows on the AT port), and the #LWM2M commands
// reach them as well.
#include <gtest/gtest.h>

#include <string.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "lwm2m/agent/spine/app_events.h"
#include "lwm2m/commands/atlwm2m_fixture.h"
#include "tests/lwm2m/objects/dynamic/dynamic_fixture.h"
#include "ovra/ovra_lwm2m.h"

namespace {

using dynamic_test::item;
using dynamic_test::object_xml;

bool registration(const lwm2m_peer::Message &m) {
    return m.code == 2 && m.path == "/rd";
}

// The maker's agent of the firmware's own start, its XML files in place.
class DynamicAgent : public MakerAgent {
   protected:
    DynamicAgent() : MakerAgent(10) {}
    void SetUp() override {
        fw.put_file("XML/meter.xml",
                    object_xml(33100, "1.1",
                               item(0, "RW", "Single", "Integer") + item(1, "RW", "Single", "String") +
                                   item(2, "R", "Single", "Unsigned Integer") + item(3, "E", "Single", "") +
                                   item(4, "RW", "Multiple", "Corelnk")));
        // 1.0, in the hidden range: left out.
        fw.put_file("XML/hidden.xml", object_xml(33210, "1.0", item(0, "RW", "Single", "String")));
        // Instance 0 is made at the start from the list of all agents.
        fw.put_file("lwm2m/custom/white_listed", "33100_0_0_0\r\n");
        MakerAgent::SetUp();
        ASSERT_EQ(ask("AT#LWM2MENA=1"), "\r\nOK\r\n");
        reg = server.wait_for(registration, 15s);
        ASSERT_TRUE(reg) << agent_log(fw);
        ASSERT_EQ(ovra_lwm2m_init(&handle, on_event, this), 1);
    }
    void TearDown() override {
        if (handle) ovra_lwm2m_deinit(handle);
        ask("AT#LWM2MENA=0");
    }
    // The application's information events: their type and data.
    static void on_event(void *, uint32_t event, uint16_t size, void *payload, void *user) {
        if (event != OVRA_LWM2M_INFO_IND || size < sizeof(zavel_lwm2m_info_ind) || !payload) return;
        auto *self = static_cast<DynamicAgent *>(user);
        auto *info = static_cast<const zavel_lwm2m_info_ind *>(payload);
        std::vector<uint8_t> data{info->type};
        if (info->data)
            data.insert(data.end(), static_cast<uint8_t *>(info->data),
                        static_cast<uint8_t *>(info->data) + info->length);
        std::lock_guard<std::mutex> g(self->lock);
        self->infos.push_back(data);
        self->arrived.notify_all();
    }
    bool info_came(const std::vector<uint8_t> &want) {
        std::unique_lock<std::mutex> g(lock);
        return arrived.wait_for(g, 5s, [&] {
            for (const auto &i : infos)
                if (i == want) return true;
            return false;
        });
    }
    OVRA_LWM2M_HANDLE handle = nullptr;
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<std::vector<uint8_t>> infos;
    lwm2m_peer::Response send(uint8_t method, const std::string &path, const std::string &text = "") {
        return dynamic_test::send_text(server, method, path, text);
    }
    std::optional<lwm2m_peer::Message> reg;
};

std::string info(const std::string &line) {
    return "\r\n" + line + "\r\n\r\nOK\r\n";
}

TEST_F(DynamicAgent, ServedToTheServerAndTheAtPort) {
    const std::string objects = reg->text();
    EXPECT_NE(objects.find("</33100/0>"), std::string::npos) << objects;
    EXPECT_EQ(objects.find("33210"), std::string::npos) << objects;

    // The server writes and reads; an integer starts at 0.
    lwm2m_peer::Response r = send(1, "/33100/0/0");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.code, 0x45);
    EXPECT_EQ(r.text(), "0");
    EXPECT_EQ(send(3, "/33100/0/0", "-42").code, 0x44);
    EXPECT_EQ(send(1, "/33100/0/0").text(), "-42");
    EXPECT_EQ(send(3, "/33100/0/1", "meter one").code, 0x44);
    EXPECT_EQ(send(1, "/33100/0/1").text(), "meter one");
    EXPECT_EQ(send(1, "/33100/0/2").text(), "0") << "an unsigned integer is an integer";
    EXPECT_EQ(send(3, "/33100/0/2", "5").code, 0x85) << "read-only";  // 4.05

    // The AT port sees the server's values and writes its own.
    EXPECT_EQ(ask("AT#LWM2MR=0,33100,0,0,0"), info("#LWM2MR: -42"));
    EXPECT_EQ(ask("AT#LWM2MR=0,33100,0,1,0"), info("#LWM2MR: \"meter one\""));
    EXPECT_EQ(ask("AT#LWM2MW=0,33100,0,1,0,\"from at\""), "\r\nOK\r\n");
    EXPECT_EQ(send(1, "/33100/0/1").text(), "from at");

    // The server makes and deletes instances of its own.
    lwm2m_peer::Request create{};
    create.method = 2;
    create.path = "/33100";
    create.content_format = 11542;
    create.payload = {0x08, 7, 0x04, 0xC2, 0x01, 'o', 'k'};  // instance 7, /1 "ok"
    EXPECT_EQ(server.request(create, 5s).code, 0x41);        // 2.01
    EXPECT_EQ(send(1, "/33100/7/1").text(), "ok");
    EXPECT_EQ(ask("AT#LWM2MR=0,33100,7,1,0"), info("#LWM2MR: \"ok\""));
    EXPECT_EQ(send(4, "/33100/7").code, 0x42);    // 2.02
    EXPECT_EQ(send(1, "/33100/7/1").code, 0x84);  // 4.04

    // An execute reaches the application: information type 2, the path as
    // four 16-bit numbers after a count byte; the AT port shows it.
    EXPECT_EQ(send(2, "/33100/0/3").code, 0x44);
    EXPECT_TRUE(info_came({2, 4, 0, 0x4C, 0x81, 0, 0, 3, 0, 0, 0})) << agent_log(fw);
    EXPECT_TRUE(at->terminal().expect("\r\n#LWM2MINFO: \"GEN\",\"EXEC: /33100/0/3/0\"\r\n", 5s))
        << at->terminal().pending() << agent_log(fw);
}

}  // namespace
