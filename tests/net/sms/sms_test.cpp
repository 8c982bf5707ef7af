// SMS on the booted firmware against the simulated modem's messaging service:
// sending, the message store, the service centre, routes, delivery of new
// messages by route, storage indications, and the security marker.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/firmware_bench.h"
#include "ovra/ovra_sms.h"
#include "platform/modem/modem.h"
#include "platform/modem/modem_sms_pdu.h"
#include "platform/qmi/qmi.h"
#include "platform/qmi/qmi_wms.h"

using namespace std::chrono_literals;

namespace {

// What one event carried, copied in the callback.
struct Event {
    uint32_t event = 99;
    uint16_t length = 0;
    bool has_payload = false;
    std::vector<uint8_t> record;
    std::vector<uint8_t> data;  // the PDU, address or index list the record points to
};

struct Collector {
    std::mutex m;
    std::condition_variable cv;
    std::vector<Event> seen;

    static void Callback(OVRA_SMS_HANDLE, uint32_t event, uint16_t length, void *payload, void *user) {
        auto *c = static_cast<Collector *>(user);
        Event e;
        e.event = event;
        e.length = length;
        e.has_payload = payload != nullptr;
        if (payload) {
            auto *p = static_cast<const uint8_t *>(payload);
            e.record.assign(p, p + length);
            auto bytes = [&](const void *q, size_t n) {
                if (q) e.data.assign(static_cast<const uint8_t *>(q), static_cast<const uint8_t *>(q) + n);
            };
            if (event == OVRA_SMS_EV_READ) {
                auto *r = static_cast<const OVRA_SMS_READ_RESULT *>(payload);
                bytes(r->pdu, r->length);
            } else if (event == OVRA_SMS_EV_GET_SMSC) {
                auto *r = static_cast<const OVRA_SMS_SMSC_RESULT *>(payload);
                bytes(r->address, r->length);
            } else if (event == OVRA_SMS_EV_LIST) {
                auto *r = static_cast<const OVRA_SMS_LIST_RESULT *>(payload);
                bytes(r->indexes, r->count);
            } else if (event == OVRA_SMS_EV_NEW_MESSAGE) {
                auto *r = static_cast<const OVRA_SMS_NEW_MESSAGE *>(payload);
                bytes(r->pdu, r->length);
            }
        }
        std::lock_guard lk(c->m);
        c->seen.push_back(std::move(e));
        c->cv.notify_all();
    }
    // The oldest event of that number, removed; event 99 after the time-out.
    Event wait(uint32_t event, std::chrono::milliseconds t = 8s) {
        std::unique_lock lk(m);
        Event out;
        bool got = cv.wait_for(lk, t, [&] {
            for (size_t i = 0; i < seen.size(); ++i)
                if (seen[i].event == event) {
                    out = seen[i];
                    seen.erase(seen.begin() + long(i));
                    return true;
                }
            return false;
        });
        EXPECT_TRUE(got) << "no event " << event;
        return out;
    }
    size_t count(uint32_t event) {
        std::lock_guard lk(m);
        size_t n = 0;
        for (auto &e : seen) n += e.event == event;
        return n;
    }
};

template <typename T>
T As(const Event &e) {
    T t{};
    memcpy(&t, e.record.data(), std::min(e.record.size(), sizeof t));
    return t;
}

// An answer's event runs before its request stops counting as pending: a
// deinit right after the event may be refused for a moment.
int DeinitWhenIdle(OVRA_SMS_HANDLE h) {
    int r = ovra_sms_deinit(h);
    for (int i = 0; i < 500 && r == 0; ++i) {
        std::this_thread::sleep_for(10ms);
        r = ovra_sms_deinit(h);
    }
    return r;
}

std::vector<uint8_t> Deliver(const std::string &from, const std::string &text) {
    std::vector<uint8_t> pdu;
    EXPECT_TRUE(modem_sms_deliver_tpdu(from, text, pdu));
    return pdu;
}

class Sms : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_TRUE(fw.boot());
        ASSERT_EQ(ovra_sms_init(&h, Collector::Callback, &col), 1);
    }
    void TearDown() override {
        if (h) {
            EXPECT_EQ(DeinitWhenIdle(h), 1);
        }
    }
    // Writes a PDU to the handle's storage; its index.
    uint32_t write(const std::vector<uint8_t> &pdu) {
        EXPECT_EQ(ovra_sms_write_mem(h, uint16_t(pdu.size()), pdu.data()), 1);
        Event e = col.wait(OVRA_SMS_EV_WRITE);
        EXPECT_EQ(e.length, sizeof(OVRA_SMS_WRITE_RESULT));
        auto r = As<OVRA_SMS_WRITE_RESULT>(e);
        EXPECT_EQ(r.error, 0);
        return r.index;
    }
    FirmwareBench fw;
    Collector col;
    OVRA_SMS_HANDLE h = nullptr;
};

TEST_F(Sms, SendGivesTheModemReferenceAndReachesTheNetwork) {
    const std::vector<uint8_t> pdu = {0x01, 0x00, 0x0B, 0x91, 0x51, 0x55, 0x10,
                                      0x00, 0xF0, 0x00, 0x00, 0x01, 0x31};
    ASSERT_EQ(ovra_sms_send(h, uint16_t(pdu.size()), pdu.data()), 1);
    auto first = As<OVRA_SMS_SEND_RESULT>(col.wait(OVRA_SMS_EV_SEND));
    ASSERT_EQ(ovra_sms_send(h, uint16_t(pdu.size()), pdu.data()), 1);
    auto second = As<OVRA_SMS_SEND_RESULT>(col.wait(OVRA_SMS_EV_SEND));
    EXPECT_EQ(first.error, 0);
    EXPECT_EQ(second.reference, uint16_t(first.reference + 1));
    auto sent = modem_ctl_sms_sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], pdu);

    // Too long for the request: refused, no event.
    std::vector<uint8_t> big(256, 0x11);
    EXPECT_EQ(ovra_sms_send(h, uint16_t(big.size()), big.data()), 0);
    EXPECT_EQ(ovra_sms_write_mem(h, uint16_t(big.size()), big.data()), 0);
    EXPECT_EQ(ovra_sms_send(h, 1, nullptr), -1);

    // Not supported by this modem: error byte 2, reference kept.
    modem_ctl_wms_not_supported(QMI_WMS_MSG_RAW_SEND, true);
    ASSERT_EQ(ovra_sms_send(h, uint16_t(pdu.size()), pdu.data()), 1);
    auto refused = As<OVRA_SMS_SEND_RESULT>(col.wait(OVRA_SMS_EV_SEND));
    EXPECT_EQ(refused.error, OVRA_SMS_ERR_NOT_SUPPORTED);
    EXPECT_EQ(refused.reference, second.reference);
}

TEST_F(Sms, StoreWriteReadListRetagDeleteAndSendFromStorage) {
    auto a = Deliver("+15550100", "first");
    auto b = Deliver("+15550101", "second");
    uint32_t ia = write(a), ib = write(b);
    EXPECT_NE(ia, ib);

    // Two reads in flight: each answer carries its own request's index.
    ASSERT_EQ(ovra_sms_read(h, ia), 1);
    ASSERT_EQ(ovra_sms_read(h, ib), 1);
    Event ra = col.wait(OVRA_SMS_EV_READ), rb = col.wait(OVRA_SMS_EV_READ);
    EXPECT_EQ(ra.length, sizeof(OVRA_SMS_READ_RESULT));
    EXPECT_EQ(As<OVRA_SMS_READ_RESULT>(ra).index, ia);
    EXPECT_EQ(As<OVRA_SMS_READ_RESULT>(rb).index, ib);
    EXPECT_EQ(As<OVRA_SMS_READ_RESULT>(ra).tag, 3);  // the default write tag: not sent
    EXPECT_EQ(ra.data, a);
    EXPECT_EQ(rb.data, b);

    // Written messages carry the configured tag; the list filters by it.
    ASSERT_EQ(ovra_sms_conf(h, 3, OVRA_SMS_CONF_SET_TAG, 4), 0);  // out of range: kept
    uint8_t tag = 9;
    ASSERT_EQ(ovra_sms_conf(h, 3, OVRA_SMS_CONF_GET_TAG, reinterpret_cast<uintptr_t>(&tag)), 1);
    EXPECT_EQ(tag, 3);
    ASSERT_EQ(ovra_sms_conf(h, 3, OVRA_SMS_CONF_SET_TAG, 2), 1);
    uint32_t ic = write(a);
    ASSERT_EQ(ovra_sms_get_list(h, 3), 1);
    Event l = col.wait(OVRA_SMS_EV_LIST);
    EXPECT_EQ(As<OVRA_SMS_LIST_RESULT>(l).storage, OVRA_SMS_STORAGE_SIM);
    EXPECT_EQ(l.data, (std::vector<uint8_t>{uint8_t(ia), uint8_t(ib)}));

    ASSERT_EQ(ovra_sms_set_tag(h, ib, 2), 1);
    EXPECT_EQ(As<OVRA_SMS_DONE_RESULT>(col.wait(OVRA_SMS_EV_SET_TAG)).success, 1);
    ASSERT_EQ(ovra_sms_get_list(h, 2), 1);
    EXPECT_EQ(col.wait(OVRA_SMS_EV_LIST).data, (std::vector<uint8_t>{uint8_t(ib), uint8_t(ic)}));

    // Sending a stored message marks a not-sent one as sent.
    ASSERT_EQ(ovra_sms_send_mem(h, ia), 1);
    EXPECT_EQ(As<OVRA_SMS_SEND_RESULT>(col.wait(OVRA_SMS_EV_SEND_MEM)).error, 0);
    EXPECT_EQ(modem_ctl_sms_sent().back(), a);

    ASSERT_EQ(ovra_sms_delete(h, ia), 1);
    EXPECT_EQ(As<OVRA_SMS_DONE_RESULT>(col.wait(OVRA_SMS_EV_DELETE)).success, 1);
    ASSERT_EQ(ovra_sms_delete(h, ia), 1);
    auto again = As<OVRA_SMS_DONE_RESULT>(col.wait(OVRA_SMS_EV_DELETE));
    EXPECT_EQ(again.error, OVRA_SMS_ERR_FAILED);
    EXPECT_EQ(again.success, 0);
    ASSERT_EQ(ovra_sms_read(h, ia), 1);
    Event gone = col.wait(OVRA_SMS_EV_READ);
    EXPECT_EQ(As<OVRA_SMS_READ_RESULT>(gone).error, OVRA_SMS_ERR_FAILED);
    EXPECT_EQ(As<OVRA_SMS_READ_RESULT>(gone).index, ib);  // the fields of the last good answer

    // The modem storage is another store.
    ASSERT_EQ(ovra_sms_set_option(h, 3), 0);
    ASSERT_EQ(ovra_sms_set_option(h, OVRA_SMS_STORAGE_MODEM), 1);
    write(b);
    EXPECT_EQ(modem_ctl_sms_store(QMI_WMS_STORAGE_NV).size(), 1u);
    EXPECT_EQ(modem_ctl_sms_store(QMI_WMS_STORAGE_SIM).size(), 2u);
}

TEST_F(Sms, StoreServiceCentreAndRoutesSurviveAModemRestart) {
    uint32_t idx = write(Deliver("+15550100", "kept"));
    ASSERT_EQ(ovra_sms_set_smsc(h, "+4915550123"), 1);
    col.wait(OVRA_SMS_EV_SET_SMSC);
    ASSERT_EQ(ovra_sms_set_route(h, 2, OVRA_SMS_STORAGE_MODEM, QMI_WMS_ACTION_STORE_AND_NOTIFY), 1);
    modem_stop();
    ASSERT_EQ(modem_start(nullptr), 0);
    auto stored = modem_ctl_sms_store(QMI_WMS_STORAGE_SIM);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].index, idx);
    EXPECT_EQ(stored[0].pdu.size(), Deliver("+15550100", "kept").size());
    OVRA_SMS_HANDLE fresh = nullptr;
    ASSERT_EQ(ovra_sms_init(&fresh, Collector::Callback, &col), 1);
    ASSERT_EQ(ovra_sms_get_smsc(fresh), 1);
    Event e = col.wait(OVRA_SMS_EV_GET_SMSC);
    EXPECT_EQ(std::string(e.data.begin(), e.data.end()), std::string("4915550123", 11));
    uint8_t storage = 0, action = 0;
    ASSERT_EQ(ovra_sms_get_routes(fresh, 2, &storage, &action), 1);
    EXPECT_EQ(storage, OVRA_SMS_STORAGE_MODEM);
    EXPECT_EQ(DeinitWhenIdle(fresh), 1);
}

TEST_F(Sms, StorageSize) {
    write(Deliver("+1555", "x"));
    ASSERT_EQ(ovra_sms_get_store_stat(h), 1);
    auto s = As<OVRA_SMS_STORE_STAT_RESULT>(col.wait(OVRA_SMS_EV_STORE_STAT));
    EXPECT_EQ(s.error, 0);
    EXPECT_EQ(s.storage, OVRA_SMS_STORAGE_SIM);
    EXPECT_EQ(s.used, 1u);
    EXPECT_EQ(s.max, 30u);
}

TEST_F(Sms, ServiceCentreAddress) {
    ASSERT_EQ(ovra_sms_get_smsc(h), 1);
    Event e = col.wait(OVRA_SMS_EV_GET_SMSC);
    auto r = As<OVRA_SMS_SMSC_RESULT>(e);
    EXPECT_STREQ(r.type, "145");
    EXPECT_EQ(r.length, 9);
    EXPECT_EQ(std::string(e.data.begin(), e.data.end()), std::string("15550000", 9));

    ASSERT_EQ(ovra_sms_set_smsc(h, "0612345678"), 1);
    EXPECT_EQ(As<OVRA_SMS_DONE_RESULT>(col.wait(OVRA_SMS_EV_SET_SMSC)).success, 1);
    ASSERT_EQ(ovra_sms_get_smsc(h), 1);
    e = col.wait(OVRA_SMS_EV_GET_SMSC);
    EXPECT_STREQ(As<OVRA_SMS_SMSC_RESULT>(e).type, "129");
    EXPECT_EQ(std::string(e.data.begin(), e.data.end()), std::string("0612345678", 11));

    // An empty address: the type is there, no text.
    ASSERT_EQ(ovra_sms_set_smsc(h, ""), 1);
    col.wait(OVRA_SMS_EV_SET_SMSC);
    ASSERT_EQ(ovra_sms_get_smsc(h), 1);
    e = col.wait(OVRA_SMS_EV_GET_SMSC);
    EXPECT_STREQ(As<OVRA_SMS_SMSC_RESULT>(e).type, "129");
    EXPECT_EQ(As<OVRA_SMS_SMSC_RESULT>(e).length, 0);
    EXPECT_TRUE(e.data.empty());
    EXPECT_TRUE(fw.wait_for_log("SMSC get operation has been failed, OVRA_OS_RESULT_E res = 5", 2s));

    EXPECT_EQ(ovra_sms_set_smsc(h, "+1234567890123456789012"), 0);  // 23 characters
}

TEST_F(Sms, RoutesBySetAndGet) {
    uint8_t storage = 77, action = 77;
    ASSERT_EQ(ovra_sms_get_routes(h, 9, &storage, &action), 1);  // no such class: untouched
    EXPECT_EQ(storage, 77);
    ASSERT_EQ(ovra_sms_set_route(h, 1, OVRA_SMS_STORAGE_MODEM, QMI_WMS_ACTION_STORE_AND_NOTIFY), 1);
    ASSERT_EQ(ovra_sms_get_routes(h, 1, &storage, &action), 1);
    EXPECT_EQ(storage, OVRA_SMS_STORAGE_MODEM);
    EXPECT_EQ(action, QMI_WMS_ACTION_STORE_AND_NOTIFY);
    // Handed over without storage: all-ones storage reads as 0.
    ASSERT_EQ(ovra_sms_set_route(h, 1, OVRA_SMS_STORAGE_NONE, QMI_WMS_ACTION_TRANSFER_ONLY), 1);
    ASSERT_EQ(ovra_sms_get_routes(h, 1, &storage, &action), 1);
    EXPECT_EQ(storage, 0);
    EXPECT_EQ(action, QMI_WMS_ACTION_TRANSFER_ONLY);
}

TEST_F(Sms, DeliveredMessageIsStoredAndAnnounced) {
    ASSERT_EQ(ovra_sms_enable_ind(h, OVRA_SMS_EV_NEW_MESSAGE, 1), 1);
    std::string reply;
    ASSERT_TRUE(modem_ctl_line("sms deliver +15550100 \"hello \\\"you\\\"\"", reply)) << reply;
    EXPECT_EQ(reply, "ok");
    Event e = col.wait(OVRA_SMS_EV_NEW_MESSAGE);
    ASSERT_EQ(e.length, sizeof(OVRA_SMS_NEW_MESSAGE));
    auto m = As<OVRA_SMS_NEW_MESSAGE>(e);
    EXPECT_EQ(m.storage, OVRA_SMS_STORAGE_SIM);
    EXPECT_EQ(m.transaction_id, 0xFFFFFFFFu);
    EXPECT_EQ(m.length, 0);
    EXPECT_FALSE(m.pdu);
    auto stored = modem_ctl_sms_store(QMI_WMS_STORAGE_SIM);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(m.index, stored[0].index);
    EXPECT_EQ(stored[0].tag, QMI_WMS_TAG_MT_NOT_READ);

    ASSERT_EQ(ovra_sms_read(h, m.index), 1);
    Event r = col.wait(OVRA_SMS_EV_READ);
    std::string from, text;
    ASSERT_TRUE(modem_sms_read_deliver(r.data.data(), r.data.size(), from, text));
    EXPECT_EQ(from, "+15550100");
    EXPECT_EQ(text, "hello \"you\"");

    EXPECT_FALSE(modem_ctl_line("sms deliver +15550100 unquoted", reply));
}

TEST_F(Sms, HandedOverMessageWaitsForItsAcknowledgement) {
    ASSERT_EQ(ovra_sms_enable_ind(h, OVRA_SMS_EV_NEW_MESSAGE, 1), 1);
    ASSERT_EQ(
        ovra_sms_set_route(h, QMI_WMS_CLASS_NONE, OVRA_SMS_STORAGE_NONE, QMI_WMS_ACTION_TRANSFER_AND_ACK), 1);
    auto tpdu = Deliver("+15550100", "ack me");
    ASSERT_TRUE(modem_ctl_sms_deliver_pdu(tpdu));
    Event e = col.wait(OVRA_SMS_EV_NEW_MESSAGE);
    auto m = As<OVRA_SMS_NEW_MESSAGE>(e);
    EXPECT_EQ(m.storage, 0);
    EXPECT_EQ(m.index, 0xFFFFFFFFu);
    EXPECT_NE(m.transaction_id, 0xFFFFFFFFu);
    std::vector<uint8_t> want = {0x00};  // empty service-centre address first
    want.insert(want.end(), tpdu.begin(), tpdu.end());
    EXPECT_EQ(e.data, want);
    EXPECT_EQ(modem_ctl_sms_awaiting_ack(), 1u);
    EXPECT_TRUE(modem_ctl_sms_store(QMI_WMS_STORAGE_SIM).empty());

    ASSERT_EQ(ovra_sms_send_ack(h, 1, m.transaction_id, 0, 0), 1);
    auto ack = As<OVRA_SMS_ACK_RESULT>(col.wait(OVRA_SMS_EV_ACK));
    EXPECT_EQ(ack.error, 0);
    EXPECT_EQ(ack.outcome, 0);
    EXPECT_EQ(modem_ctl_sms_awaiting_ack(), 0u);
    // Once more: nothing waits for it.
    ASSERT_EQ(ovra_sms_send_ack(h, 1, m.transaction_id, 0, 0), 1);
    ack = As<OVRA_SMS_ACK_RESULT>(col.wait(OVRA_SMS_EV_ACK));
    EXPECT_EQ(ack.error, OVRA_SMS_ERR_FAILED);
    EXPECT_EQ(ack.outcome, 1);  // the modem's cause 0, plus one
}

TEST_F(Sms, StorageIndicationsAndTheirSwitch) {
    ASSERT_EQ(ovra_sms_enable_ind(h, OVRA_SMS_EV_MEMORY_FULL, 1), 1);
    ASSERT_EQ(ovra_sms_enable_ind(h, OVRA_SMS_EV_NEW_MESSAGE, 1), 1);
    uint32_t idx = write(Deliver("+1555", "x"));
    ASSERT_TRUE(modem_ctl_sms_memory_full(QMI_WMS_STORAGE_SIM));
    Event full = col.wait(OVRA_SMS_EV_MEMORY_FULL);
    ASSERT_EQ(full.length, 3);
    EXPECT_EQ(As<OVRA_SMS_STORAGE_IND>(full).storage, OVRA_SMS_STORAGE_SIM);
    // A message for the full store is not stored; the modem says so again.
    ASSERT_TRUE(modem_ctl_sms_deliver("+15550100", "no room"));
    col.wait(OVRA_SMS_EV_MEMORY_FULL);
    EXPECT_EQ(col.count(OVRA_SMS_EV_NEW_MESSAGE), 0u);
    // Deleting makes room: event 14.
    ASSERT_EQ(ovra_sms_delete(h, idx), 1);
    col.wait(OVRA_SMS_EV_DELETE);
    EXPECT_EQ(As<OVRA_SMS_STORAGE_IND>(col.wait(OVRA_SMS_EV_MEMORY_AVAILABLE)).storage, OVRA_SMS_STORAGE_SIM);

    // 13 switches 14 off too; 12 stays on.
    ASSERT_EQ(ovra_sms_enable_ind(h, OVRA_SMS_EV_MEMORY_FULL, 0), 1);
    ASSERT_TRUE(modem_ctl_sms_memory_full(QMI_WMS_STORAGE_SIM));
    ASSERT_TRUE(modem_ctl_sms_deliver("+15550100", "again"));
    ASSERT_EQ(ovra_sms_write_mem(h, 3, reinterpret_cast<const uint8_t *>("abc")), 1);
    EXPECT_EQ(As<OVRA_SMS_WRITE_RESULT>(col.wait(OVRA_SMS_EV_WRITE)).error, OVRA_SMS_ERR_FAILED);  // full
    EXPECT_EQ(col.count(OVRA_SMS_EV_MEMORY_FULL), 0u);
    EXPECT_EQ(ovra_sms_enable_ind(h, 11, 1), 0);
}

TEST(SmsMuted, DeinitWaitsForTheRequestsOfAMutedService) {
    FirmwareBench fw(FirmwareBench::Options{.time_scale = 20});  // the request's 10 s bound passes quickly
    ASSERT_TRUE(fw.boot());
    Collector col;
    OVRA_SMS_HANDLE h = nullptr;
    ASSERT_EQ(ovra_sms_init(&h, Collector::Callback, &col), 1);
    modem_ctl_mute_service(QMI_SVC_WMS, true);
    ASSERT_EQ(ovra_sms_read(h, 0), 1);
    EXPECT_EQ(ovra_sms_deinit(h), 0);
    // The request ends unanswered after its bound, as a failure.
    Event e = col.wait(OVRA_SMS_EV_READ, 30s);
    EXPECT_EQ(As<OVRA_SMS_READ_RESULT>(e).error, OVRA_SMS_ERR_FAILED);
    modem_ctl_mute_service(QMI_SVC_WMS, false);
    EXPECT_EQ(DeinitWhenIdle(h), 1);
    EXPECT_EQ(ovra_sms_deinit(h), 0);
    EXPECT_EQ(ovra_sms_read(h, 0), -1);
}

TEST_F(Sms, SecurityMarker) {
    uint8_t enabled = 9;
    ASSERT_EQ(ovra_sms_sec_get(h, &enabled), 1);
    EXPECT_EQ(enabled, 1);
    EXPECT_EQ(ovra_sms_sec_ena(h, 0), 1);
    EXPECT_EQ(ovra_sms_sec_ena(h, 0), 1);
    EXPECT_TRUE(fw.file_exists("sms_sec_dis"));
    ASSERT_EQ(ovra_sms_sec_get(h, &enabled), 1);
    EXPECT_EQ(enabled, 0);
    EXPECT_EQ(ovra_sms_sec_ena(h, 1), 1);
    EXPECT_FALSE(fw.file_exists("sms_sec_dis"));
    EXPECT_EQ(ovra_sms_sec_ena(h, 2), 0);
    EXPECT_EQ(ovra_sms_sec_ena(nullptr, 1), -1);
    EXPECT_EQ(ovra_sms_sec_get(h, nullptr), -1);
}

TEST(SmsInit, NeedsACallbackAndTheService) {
    FirmwareBench fw(FirmwareBench::Options{.time_scale = 50});
    ASSERT_TRUE(fw.boot());
    OVRA_SMS_HANDLE h = reinterpret_cast<OVRA_SMS_HANDLE>(1);
    EXPECT_EQ(ovra_sms_init(&h, nullptr, nullptr), 0);
    EXPECT_EQ(h, nullptr);
    modem_ctl_mute_service(QMI_SVC_WMS, true);
    EXPECT_EQ(ovra_sms_init(&h, Collector::Callback, nullptr), 0);
    EXPECT_EQ(h, nullptr);
    modem_ctl_mute_service(QMI_SVC_WMS, false);
}

}  // namespace
