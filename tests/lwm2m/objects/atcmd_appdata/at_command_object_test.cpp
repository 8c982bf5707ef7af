// The AT Command object (33206) and the Application Data object (33205) as a
// server meets them on a mode-3 agent of the booted firmware.
#include <gtest/gtest.h>

#include <string.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "lwm2m/agent/access/data_answers.h"
#include "lwm2m/agent/access/whitelist.h"

#include "lwm2m/objects/atcmd_appdata/at_command_object.h"
#include "ovra/ovra_lwm2m.h"
#include "tests/lwm2m/objects/object_server_fixture.h"

namespace {

using namespace objects_test;
using lwm2m_peer::Bytes;
using lwm2m_peer::to_bytes;

class AtCommandObject : public ObjectServer {
   protected:
    void SetUp() override { start(3); }
    void TearDown() override {
        zavel_at_command_set_timeout_ms(0);
        ObjectServer::TearDown();
    }
    // The status once it has left RUNNING (or RUNNING after 10 s).
    std::string settled_status() {
        auto end = std::chrono::steady_clock::now() + 10s;
        std::string status;
        while ((status = text("/33206/0/2")) == "RUNNING" && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(10ms);
        return status;
    }
    std::string run(const std::string &command) {
        EXPECT_EQ(write_text("/33206/0/0", command).code, 0x44) << command;
        EXPECT_EQ(execute("/33206/0/4").code, 0x44) << command;
        return settled_status();
    }
    // The answer pieces in order, and the sizes of the filled ones.
    std::string answer(std::vector<size_t> *sizes = nullptr) {
        lwm2m_peer::Response r = read("/33206/0/1");
        EXPECT_EQ(r.code, 0x45);
        std::string out;
        for (const auto &[id, bytes] : tlv_instances(r.payload)) {
            if (sizes && !bytes.empty()) sizes->push_back(bytes.size());
            out.append(bytes.begin(), bytes.end());
        }
        return out;
    }
};

TEST_F(AtCommandObject, RunsACommandOnTheApplicationInstanceAndNotifiesItsEnd) {
    EXPECT_TRUE(registered(33206)) << registration;
    // Status as TLV: one string resource, id 2.
    lwm2m_peer::Response status = read("/33206/0/2");
    ASSERT_EQ(status.code, 0x45);
    EXPECT_EQ(status.payload, (Bytes{0xC4, 0x02, 'I', 'D', 'L', 'E'}));

    lwm2m_peer::Response watch = observe("/33206/0/2");
    ASSERT_EQ(watch.code, 0x45);
    EXPECT_EQ(run("AT+CGDCONT?"), "IDLE");
    // The instance echoes the line (the echo is kept unless the
    // customization skips it); the answer is the modem's.
    EXPECT_EQ(answer(), "AT+CGDCONT?\r\r\n+CGDCONT: 1,\"IP\",\"internet\",\"\",0,0\r\n\r\nOK\r\n");
    EXPECT_EQ(text("/33206/0/0"), "AT+CGDCONT?");
    auto end = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < end &&
           (server.notifications(watch.token).empty() ||
            server.notifications(watch.token).back().text() != "IDLE"))
        std::this_thread::sleep_for(10ms);
    std::vector<lwm2m_peer::Response> notes = server.notifications(watch.token);
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.back().text(), "IDLE");
    // Lower case runs as well.
    EXPECT_EQ(run("at#atdelay?"), "IDLE");
    EXPECT_EQ(answer(), "at#atdelay?\r\r\n#ATDELAY: 0\r\n\r\nOK\r\n");
}

TEST_F(AtCommandObject, CommandWritesKeepToOneATLine) {
    ASSERT_EQ(write_text("/33206/0/0", "ATI").code, 0x44);
    struct Case {
        const char *command;
        uint8_t code;
        const char *stored;
    } cases[] = {
        {"AT+CGDCONT?;+CSQ", 0x80, "ATI"},  // a second command on the line
        {"ATI;", 0x80, "ATI"},
        {"XYZ", 0x80, "ATI"},
        {"A", 0x80, "ATI"},
        {"aT+cgdcont?", 0x44, "aT+cgdcont?"},
        {"", 0x44, ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(write_text("/33206/0/0", c.command).code, c.code) << c.command;
        EXPECT_EQ(text("/33206/0/0"), c.stored) << c.command;
    }
    // Nothing to run: the execute fails and nothing changes.
    EXPECT_NE(execute("/33206/0/4").code, 0x44);
    EXPECT_EQ(text("/33206/0/2"), "IDLE");
    // Servers neither write the answer nor delete the one instance.
    EXPECT_EQ(write_text("/33206/0/1", "x").code, 0x85);
    EXPECT_EQ(remove("/33206/0").code >> 5, 4);
}

TEST_F(AtCommandObject, ALongAnswerFillsPiecesOf255Bytes) {
    // Five more contexts whose APNs make the context list answer 600 bytes.
    for (int cid = 2; cid <= 6; ++cid) {
        std::string apn(cid == 6 ? 78 : 79, char('a' + cid));
        ASSERT_EQ(run("AT+CGDCONT=" + std::to_string(cid) + ",\"IP\",\"" + apn + "\""), "IDLE");
        ASSERT_NE(answer().find("OK"), std::string::npos) << cid;
    }
    ASSERT_EQ(run("AT+CGDCONT?"), "IDLE");
    std::vector<size_t> sizes;
    std::string got = answer(&sizes);
    EXPECT_EQ(got.size(), 600u) << got;
    EXPECT_EQ(sizes, (std::vector<size_t>{255, 255, 90}));
    EXPECT_EQ(got.rfind("AT+CGDCONT?\r", 0), 0u);
    EXPECT_EQ(got.substr(got.size() - 6), "\r\nOK\r\n");
    EXPECT_NE(got.find("+CGDCONT: 6,\"IP\",\"" + std::string(78, 'g') + "\""), std::string::npos);
}

TEST_F(AtCommandObject, ASilentCommandTimesOutThenANewOneRuns) {
    // Every later command of the instance waits 2 s before it runs: with a
    // 500 ms time-out the run ends in TIMEOUT.
    ASSERT_EQ(run("AT#ATDELAY=20"), "IDLE");
    zavel_at_command_set_timeout_ms(500);
    lwm2m_peer::Response watch = observe("/33206/0/2");
    ASSERT_EQ(write_text("/33206/0/0", "ATI").code, 0x44);
    ASSERT_EQ(execute("/33206/0/4").code, 0x44);
    // While it runs the command stays and no piece is read (the core
    // answers every refused write 4.00).
    EXPECT_EQ(write_text("/33206/0/0", "AT").code, 0x80);
    EXPECT_EQ(text("/33206/0/0"), "ATI");
    EXPECT_EQ(read("/33206/0/1").code, 0x84);
    EXPECT_EQ(settled_status(), "TIMEOUT");
    auto end = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < end &&
           (server.notifications(watch.token).empty() ||
            server.notifications(watch.token).back().text() != "TIMEOUT"))
        std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(server.notifications(watch.token).empty());
    EXPECT_EQ(server.notifications(watch.token).back().text(), "TIMEOUT");
    EXPECT_EQ(read("/33206/0/1").code, 0x45) << "what arrived is readable";

    // The instance was let go: a new command runs to its end.
    zavel_at_command_set_timeout_ms(0);
    EXPECT_EQ(run("AT#ATDELAY=0"), "IDLE");
    std::string got = answer();
    EXPECT_EQ(got.substr(got.size() - 6), "\r\nOK\r\n") << got;
    EXPECT_EQ(run("AT#ATDELAY?"), "IDLE");
    EXPECT_EQ(answer(), "AT#ATDELAY?\r\r\n#ATDELAY: 0\r\n\r\nOK\r\n");
}

// A customization that skips the instance's echo of the command line.
class AtCommandWithoutEcho : public AtCommandObject {
   protected:
    void SetUp() override { start(3, "[MISC_OBJECTS]\nMISC_ATCMD_SKIP_ECO=1\n"); }
};

TEST_F(AtCommandWithoutEcho, TheAnswerStartsAfterTheEcho) {
    EXPECT_EQ(run("AT#ATDELAY?"), "IDLE");
    EXPECT_EQ(answer(), "\r\n#ATDELAY: 0\r\n\r\nOK\r\n");
}

class AppDataObject : public ObjectServer {
   protected:
    void SetUp() override { start(3); }
};

TEST_F(AppDataObject, ServerWritesTheDownlinkAndReadsTheUplink) {
    EXPECT_TRUE(registered(33205)) << registration;
    // A fresh instance: a one-byte zero uplink, no downlink, id 0.
    EXPECT_EQ(read("/33205/0/0").payload, (Bytes{0xC1, 0x00, 0x00}));
    EXPECT_EQ(read("/33205/0/1").payload, (Bytes{0xC0, 0x01}));
    EXPECT_EQ(write("/33205/0/1", Bytes{0xC5, 0x01, 'h', 'e', 'l', 'l', 'o'}, kTlv).code, 0x44);
    EXPECT_EQ(read("/33205/0/1").payload, (Bytes{0xC5, 0x01, 'h', 'e', 'l', 'l', 'o'}));
    EXPECT_EQ(write("/33205/0/2", Bytes{0xC2, 0x02, 0x01, 0x02}, kTlv).code, 0x44);
    EXPECT_EQ(read("/33205/0/2").payload, (Bytes{0xC2, 0x02, 0x01, 0x02}));

    // A longer value (what one datagram carries here) replaces it whole.
    Bytes tlv{0xD0, 0x01, 0x03, 0xE8};
    tlv.insert(tlv.end(), 1000, uint8_t('d'));
    EXPECT_EQ(write("/33205/0/1", tlv, kTlv).code, 0x44);
    EXPECT_EQ(read("/33205/0/1").payload, tlv);
    // The uplink is the application's: servers only read it.
    EXPECT_EQ(write("/33205/0/0", Bytes{0xC1, 0x00, 0x07}, kTlv).code, 0x85);
}

TEST_F(AppDataObject, TenInstancesAtMost) {
    for (int i = 1; i < 10; ++i)
        ASSERT_EQ(create("/33205", Bytes{0x08, uint8_t(i), 0x03, 0xC1, 0x02, uint8_t(i)}).code, 0x41) << i;
    EXPECT_EQ(read("/33205/9/2").payload, (Bytes{0xC1, 0x02, 0x09}));
    EXPECT_EQ(create("/33205", Bytes{0x08, 10, 0x03, 0xC1, 0x02, 10}).code >> 5, 4);
    EXPECT_EQ(read("/33205/10/2").code, 0x84);
    // A deleted instance makes room again.
    EXPECT_EQ(remove("/33205/3").code, 0x42);
    EXPECT_EQ(read("/33205/3/2").code, 0x84);
    EXPECT_EQ(create("/33205", Bytes{0x08, 10, 0x03, 0xC1, 0x02, 10}).code, 0x41);
    EXPECT_EQ(read("/33205/10/2").payload, (Bytes{0xC1, 0x02, 0x0A}));
}

// The module's application on the other side, through the LwM2M API.
class AppDataThroughTheApi : public AppDataObject {
   protected:
    void SetUp() override {
        AppDataObject::SetUp();
        ASSERT_EQ(ovra_lwm2m_init(&handle, callback, this), 1);
        ASSERT_EQ(ovra_lwm2m_agent_config(handle, 1), 1);
    }
    void TearDown() override {
        if (handle) ovra_lwm2m_deinit(handle);
        AppDataObject::TearDown();
    }
    static void callback(void *, uint32_t event, uint16_t size, void *payload, void *user) {
        auto *self = static_cast<AppDataThroughTheApi *>(user);
        std::lock_guard<std::mutex> g(self->lock);
        auto *p = static_cast<uint8_t *>(payload);
        self->answers.push_back({event, Bytes(p, p + size)});
        self->arrived.notify_all();
    }
    // The first answer of that event, its record copied out.
    template <typename T>
    T answer(uint32_t event) {
        std::unique_lock<std::mutex> g(lock);
        T out{};
        arrived.wait_for(g, 10s, [&] {
            for (auto it = answers.begin(); it != answers.end(); ++it)
                if (it->first == event) {
                    memcpy(&out, it->second.data(), std::min(sizeof out, it->second.size()));
                    answers.erase(it);
                    return true;
                }
            return false;
        });
        return out;
    }
    OVRA_LWM2M_HANDLE handle = nullptr;
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<std::pair<uint32_t, Bytes>> answers;
};

TEST_F(AppDataThroughTheApi, TheApplicationReadsTheDownlinkAndMaySetTheUplink) {
    // The uplink is open to applications (as their own value, through the
    // white list); servers and application writes do not change it.
    Lwm2mPath uplink{33205, 0, 0, 0};
    EXPECT_EQ(zavel_lwm2m_utils_whitelist_is_listed(1, &uplink), 0);
    OVRA_LWM2M_URI up{3, 33205, 0, 0, 0};
    ASSERT_EQ(ovra_lwm2m_write(handle, &up, "x", 1), 1);
    EXPECT_NE(answer<zavel_lwm2m_write_res>(4).uri.result, 0);
    EXPECT_EQ(read("/33205/0/0").payload, (Bytes{0xC1, 0x00, 0x00}));

    ASSERT_EQ(write("/33205/0/1", Bytes{0xC3, 0x01, 'o', 'f', 'f'}, kTlv).code, 0x44);
    char buffer[64] = {};
    OVRA_LWM2M_URI down{3, 33205, 0, 1, 0};
    ASSERT_EQ(ovra_lwm2m_read(handle, &down, buffer, sizeof buffer), 1);
    auto got = answer<zavel_lwm2m_read_res>(3);
    EXPECT_EQ(got.uri.result, 0) << agent_lines(fw);
    EXPECT_EQ(std::string(buffer, got.length), "off");
}

}  // namespace
