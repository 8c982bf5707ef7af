// The SMS wake-up manager on the booted bench: messages from the simulated
// modem ("sms deliver" and raw TPDUs), a fake agent behind the hooks, and the
// store of the modem to see what was deleted. The decoder's bounds as a table.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/firmware_bench.h"
#include "lwm2m/core/agent_services.h"
#include "lwm2m/core/sms/lwm2m_sms_manager.h"
#include "platform/modem/modem.h"
#include "platform/modem/modem_sms_pdu.h"
#include "platform/qmi/qmi_wms.h"
#include "tests/security/secure_store/perso_test_support.h"

namespace {

using namespace std::chrono_literals;

const char kListed[] = "+15550100";

// What the fake agent saw, guarded: the manager's task calls it.
struct FakeAgent {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> pushes_from;                      // every sender offered to the white list
    std::vector<std::pair<int, std::vector<uint8_t>>> stored;  // encoding, payload
    std::vector<std::string> logs;
    int enables = 0;
    int check_answer = 1;  // for texts starting "ZVL:"
    int f01_result = 1;

    template <class Pred>
    bool wait(Pred pred) {
        std::unique_lock lk(m);
        return cv.wait_for(lk, 10s, [&] { return pred(); });
    }
    bool logged(const std::string &needle) {
        std::lock_guard lk(m);
        for (auto &l : logs)
            if (l.find(needle) != std::string::npos) return true;
        return false;
    }
};
FakeAgent *g_agent = nullptr;

void note(const std::function<void(FakeAgent &)> &f) {
    {
        std::lock_guard lk(g_agent->m);
        f(*g_agent);
    }
    g_agent->cv.notify_all();
}

const Lwm2mSmsHooks kHooks = {
    nullptr,
    [](const char *text, const char *header, const char *) {
        int answer = 0;
        note([&](FakeAgent &a) {
            if (strncmp(text, "ZVL:", 4) == 0 && strncmp(text + 4, header, 4) == 0) answer = a.check_answer;
        });
        return answer;
    },
    [] {
        int r = 0;
        note([&](FakeAgent &a) { r = a.f01_result; });
        return r;
    },
    [] { note([](FakeAgent &a) { a.enables++; }); },
    [](const char *number, uint8_t *slots, uint8_t *count) {
        note([&](FakeAgent &a) { a.pushes_from.push_back(number); });
        if (strcmp(number, kListed) != 0) return 0;
        slots[0] = 3;
        *count = 1;
        return 1;
    },
    [](uint8_t slot, int encoding, const uint8_t *data, uint32_t length) {
        EXPECT_EQ(slot, 3);
        note([&](FakeAgent &a) {
            a.stored.emplace_back(encoding, std::vector<uint8_t>(data, data + length));
        });
        return 0;
    },
    [] { return 1; },
};

void capture(const char *, int, int, int, const char *format, va_list args) {
    char text[512];
    vsnprintf(text, sizeof text, format, args);
    note([&](FakeAgent &a) { a.logs.push_back(text); });
}

// An SMS-DELIVER TPDU from kListed with the coding scheme, the header flag
// and the user data as given.
std::vector<uint8_t> deliver(uint8_t dcs, bool udhi, uint8_t udl, std::vector<uint8_t> ud) {
    std::vector<uint8_t> t = {uint8_t(udhi ? 0x44 : 0x04), 0x08, 0x91, 0x51, 0x55, 0x10, 0x00, 0x00, dcs};
    t.insert(t.end(), 7, 0x00);
    t.push_back(udl);
    t.insert(t.end(), ud.begin(), ud.end());
    return t;
}

class SmsManager : public ::testing::Test {
   protected:
    void SetUp() override {
        g_agent = &agent_;
        ASSERT_TRUE(fw_.boot());
        Lwm2mAgentServices s = lwm2m_agent_services_defaults();
        s.log = capture;
        lwm2m_agent_services_install(&s);
        lwm2m_sms_manager_set_hooks(&kHooks);
        lwm2m_sms_manager_set_agent_enable(1);
        ASSERT_EQ(lwm2m_sms_manager_init(nullptr), 0);
    }
    void TearDown() override {
        lwm2m_sms_manager_set_hooks(nullptr);
        lwm2m_agent_services_install(nullptr);
    }
    void text(const std::string &from, const std::string &body) {
        std::string reply;
        ASSERT_TRUE(modem_ctl_line("sms deliver " + from + " \"" + body + "\"", reply)) << reply;
    }
    // A message from an unlisted sender behind the others: once offered to
    // the white list, everything before it has been classified.
    void drain() {
        static int n = 0;
        std::string from = "+1999000" + std::to_string(n++ % 10);
        text(from, "sentinel");
        ASSERT_TRUE(agent_.wait([&] {
            return !agent_.pushes_from.empty() && agent_.pushes_from.back() == from;
        })) << dump();
    }
    std::string dump() {
        std::lock_guard lk(agent_.m);
        std::string out = "log:";
        for (auto &l : agent_.logs) out += "\n  " + l;
        return out;
    }
    size_t stored_messages() { return modem_ctl_sms_store(QMI_WMS_STORAGE_SIM).size(); }
    bool wait_stored(size_t n) {
        for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
            if (stored_messages() == n) return true;
            std::unique_lock lk(agent_.m);
            agent_.cv.wait_for(lk, 20ms);
        }
        return false;
    }

    FakeAgent agent_;
    FirmwareBench fw_;
};

TEST_F(SmsManager, F01EnablesTheMakersAgentOnlyAfterASuccessfulCheck) {
    struct {
        int check, result, enables;
    } cases[] = {{1, 1, 1}, {1, 0, 0}, {0, 1, 0}};
    for (auto c : cases) {
        SCOPED_TRACE(testing::Message() << c.check << "/" << c.result);
        note([&](FakeAgent &a) {
            a.check_answer = c.check;
            a.f01_result = c.result;
            a.enables = 0;
            a.pushes_from.clear();
        });
        text("+15550999", "ZVL:F01,whatever");
        drain();
        std::lock_guard lk(agent_.m);
        EXPECT_EQ(agent_.enables, c.enables);
        // A consumed F01 is never offered as a push; a refused check passes it on.
        EXPECT_EQ(agent_.pushes_from.size(), c.check ? 1u : 2u);
    }
    // A consumed one was deleted; the unchecked one and the sentinels stay.
    EXPECT_TRUE(wait_stored(4));
}

TEST_F(SmsManager, ConsumedB01IsDeletedAndNotPushed) {
    text(kListed, "ZVL:B01,reset");
    drain();
    EXPECT_TRUE(wait_stored(1));  // the sentinel only
    // The first message made the task with its event object.
    ovra_os_ev event = lwm2m_sms_manager_event();
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(ovra_os_ev_set(event, 1, OVRA_OS_EV_OR), OVRA_OS_SUCCESS);
    std::lock_guard lk(agent_.m);
    EXPECT_TRUE(agent_.stored.empty());
    EXPECT_EQ(agent_.pushes_from.size(), 1u);
}

TEST_F(SmsManager, PushesFromAListedSender) {
    // 8-bit data: a concatenation header, then a push container (transaction
    // id, type, 2 header bytes) before the 5 payload bytes.
    std::vector<uint8_t> ud = {0x05, 0x00, 0x03, 0x2A, 0x01, 0x01, 0x01, 0x06,
                               0x02, 0xAA, 0xBB, 1,    2,    3,    4,    5};
    ASSERT_TRUE(modem_ctl_sms_deliver_pdu(deliver(0x04, true, uint8_t(ud.size()), ud)));
    // UCS2 ("hi"): deleted, not stored.
    ASSERT_TRUE(modem_ctl_sms_deliver_pdu(deliver(0x08, false, 4, {0x00, 'h', 0x00, 'i'})));
    text(kListed, "first");
    text(kListed, "second");
    text("+15550777", "unlisted");
    drain();
    EXPECT_TRUE(wait_stored(2));  // the unlisted one and the sentinel
    EXPECT_TRUE(agent_.logged("UCS2 alphabet NOT SUPPORTED"));
    std::lock_guard lk(agent_.m);
    ASSERT_EQ(agent_.stored.size(), 3u);
    EXPECT_EQ(agent_.stored[0], std::make_pair(2, std::vector<uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(agent_.stored[1], std::make_pair(3, std::vector<uint8_t>{'f', 'i', 'r', 's', 't'}));
    EXPECT_EQ(agent_.stored[2].second, (std::vector<uint8_t>{'s', 'e', 'c', 'o', 'n', 'd'}));
    EXPECT_GE(lwm2m_sms_manager_get_state(), 6u);
    lwm2m_sms_manager_clear_count();
    EXPECT_EQ(lwm2m_sms_manager_get_state(), 0u);
}

TEST_F(SmsManager, HandedOverMessageIsAcknowledgedAndPushed) {
    OVRA_SMS_HANDLE h = nullptr;
    ASSERT_EQ(ovra_sms_init(
                  &h, [](OVRA_SMS_HANDLE, uint32_t, uint16_t, void *, void *) {}, nullptr),
              1);
    ASSERT_EQ(
        ovra_sms_set_route(h, QMI_WMS_CLASS_NONE, OVRA_SMS_STORAGE_NONE, QMI_WMS_ACTION_TRANSFER_AND_ACK), 1);
    std::vector<uint8_t> tpdu;
    ASSERT_TRUE(modem_sms_deliver_tpdu(kListed, "inline", tpdu));
    ASSERT_TRUE(modem_ctl_sms_deliver_pdu(tpdu));
    ASSERT_TRUE(agent_.wait([&] { return !agent_.stored.empty(); }));
    EXPECT_EQ(agent_.stored[0].second, (std::vector<uint8_t>{'i', 'n', 'l', 'i', 'n', 'e'}));
    for (auto end = std::chrono::steady_clock::now() + 10s;
         modem_ctl_sms_awaiting_ack() != 0 && std::chrono::steady_clock::now() < end;)
        std::this_thread::yield();
    EXPECT_EQ(modem_ctl_sms_awaiting_ack(), 0u);
    ovra_sms_deinit(h);
}

// The decoder on its own, with the service-centre address in front.
struct PduCase {
    const char *what;
    std::vector<uint8_t> tpdu;
    SmsPduResult result;
    uint8_t alphabet, eight_bit;
    std::string data;  // the text or payload bytes
    uint16_t payload;
    uint8_t udl;
};

TEST(SmsPdu, DecodesWithinTheBoundsOfThePduAndTheRecord) {
    std::vector<uint8_t> hi;
    ASSERT_TRUE(modem_sms_deliver_tpdu("+15550100", "hi", hi));
    auto cut = [](std::vector<uint8_t> v, size_t n) {
        return std::vector<uint8_t>(v.begin(), v.begin() + n);
    };
    std::vector<uint8_t> ud = {0x05, 0x00, 0x03, 0x2A, 0x01, 0x01, 0x01, 0x06, 0x02, 0xAA, 0xBB, 'p', 'q'};
    std::vector<uint8_t> status = deliver(0x00, false, 0, {});
    status[0] = 0x06;  // SMS-STATUS-REPORT
    std::vector<uint8_t> gsm_udh = {0x05, 0x00, 0x03, 0x01,
                                    0x01, 0x01, 0xD0, 0x69};  // "hi" behind 6 octets and a fill bit
    const PduCase cases[] = {
        {"7-bit text", hi, SmsPduResult::ok, LWM2M_SMS_ALPHABET_GSM7, 0, "hi", 0, 2},
        {"8-bit push behind both headers", deliver(0x04, true, uint8_t(ud.size()), ud), SmsPduResult::ok,
         LWM2M_SMS_ALPHABET_8BIT, 1, "pq", 2, uint8_t(ud.size())},
        {"8-bit in the F0 group", deliver(0xF4, true, 7, {0x00, 0x01, 0x06, 0x00, 'a', 'b', 'c'}),
         SmsPduResult::ok, LWM2M_SMS_ALPHABET_8BIT, 1, "abc", 3, 7},
        {"7-bit behind a header", deliver(0x00, true, 9, gsm_udh), SmsPduResult::ok, LWM2M_SMS_ALPHABET_GSM7,
         0, "hi", 0, 9},
        {"UCS2 halves the length", deliver(0x08, false, 4, {0, 'h', 0, 'i'}), SmsPduResult::ok,
         LWM2M_SMS_ALPHABET_UCS2, 0, std::string("\0h\0i", 4), 0, 2},
        {"UDL 0xFF is 0", deliver(0x04, false, 0xFF, {}), SmsPduResult::ok, LWM2M_SMS_ALPHABET_8BIT, 0, "", 0,
         0},
        {"reserved coding", deliver(0x0C, false, 1, {'x'}), SmsPduResult::ok, LWM2M_SMS_ALPHABET_OTHER, 0,
         "x", 0, 1},
        {"status report", status, SmsPduResult::not_deliver, 0, 0, "", 0, 0},
        {"empty", {}, SmsPduResult::truncated, 0, 0, "", 0, 0},
        {"cut in the address", cut(hi, 4), SmsPduResult::truncated, 0, 0, "", 0, 0},
        {"cut in the time stamp", cut(hi, 14), SmsPduResult::truncated, 0, 0, "", 0, 0},
        {"UDL beyond the PDU", deliver(0x04, false, 254, {1, 2, 3}), SmsPduResult::truncated, 0, 0, "", 0, 0},
        {"header beyond the data", deliver(0x04, true, 3, {0x09, 0, 0}), SmsPduResult::truncated, 0, 0, "", 0,
         0},
        {"push header beyond the data", deliver(0x04, true, 5, {0x00, 0x01, 0x06, 0x40, 0}),
         SmsPduResult::truncated, 0, 0, "", 0, 0},
        {"8-bit data beyond the record", deliver(0x04, false, 200, std::vector<uint8_t>(200, 'z')),
         SmsPduResult::too_long, 0, 0, "", 0, 0},
    };
    for (const PduCase &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> pdu = {0x00};  // no service-centre address
        pdu.insert(pdu.end(), c.tpdu.begin(), c.tpdu.end());
        lwm2m_sms_record rec;
        memset(&rec, 0x5A, sizeof rec);
        rec.index = 7;
        uint8_t eight_bit = 9;
        ASSERT_EQ(
            lwm2m_sms_pdu_decode(&rec, uint32_t(c.tpdu.empty() ? 0 : pdu.size()), pdu.data(), &eight_bit),
            c.result);
        EXPECT_EQ(rec.index, 7);
        EXPECT_EQ(rec.alphabet, c.alphabet);
        EXPECT_EQ(eight_bit, c.eight_bit);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(rec.data), c.data.size()), c.data);
        EXPECT_EQ(rec.data[c.data.size()], 0);
        EXPECT_EQ(rec.payload_length, c.payload);
        EXPECT_EQ(rec.data_length, c.udl);
        EXPECT_STREQ(rec.address, c.result == SmsPduResult::ok ? "+15550100" : "");
    }
    EXPECT_EQ(lwm2m_sms_pdu_decode(nullptr, 1, hi.data(), nullptr), SmsPduResult::bad_arguments);
}

TEST(SmsKey, ComesFromTheCredentialsStoreOrIsAbsent) {
    FirmwareBench fw;
    ASSERT_TRUE(fw.boot());
    EXPECT_EQ(sms_default_key_get(), nullptr);  // nothing provisioned
}

using SmsKeyProvisioned = perso_test::Perso;

TEST_F(SmsKeyProvisioned, IsTheStoredSmsPskAsBytes) {
    const std::string id = "identity-0123456789abcdefghijklm", psk = "0123456789ABCDEF0123456789ABCDEF";
    struct Case {
        const char *what;
        std::string sms_psk;
        const char *want;  // hex of the key, nullptr none
    } cases[] = {
        {"provisioned", "fedcba9876543210FEDCBA9876543210", "fedcba9876543210fedcba9876543210"},
        {"not hex", "fedcba9876543210fedcba98765432zz", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        provision(section(id, psk, c.sms_psk));
        uint8_t *key = sms_default_key_get();
        if (c.want == nullptr) {
            EXPECT_EQ(key, nullptr);
            continue;
        }
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(crypto_test::hex(key, 16), c.want);
        ovra_os_free(key);
    }
}

}  // namespace
