// The power-saving mode family on the booted firmware: its answers and the
// status record from the simulated modem, the #PSMURC report on the ports
// that asked for it, and the wake-up ring on RI.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/at_terminal.h"
#include "bench/firmware_bench.h"
#include "ovra/ovra_atp.h"
#include "ovra/ovra_psm.h"
#include "platform/devinfo/devinfo_board.h"
#include "platform/modem/modem.h"
#include "platform/modem/modem_psm.h"

using namespace std::chrono_literals;

namespace {

struct Event {
    uint32_t event;
    std::vector<uint8_t> data;
};

// Events of a PSM handle, copied on the callback thread.
class Events {
   public:
    static void cb(void *, uint32_t event, uint16_t size, void *data, void *user) {
        auto *self = static_cast<Events *>(user);
        Event e{event, {}};
        if (data) e.data.assign(static_cast<uint8_t *>(data), static_cast<uint8_t *>(data) + size);
        std::lock_guard lk(self->mtx_);
        self->got_.push_back(std::move(e));
        self->cv_.notify_all();
    }
    // The next event, or event 99 after the time-out.
    Event next(std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lk(mtx_);
        if (!cv_.wait_for(lk, timeout, [&] { return !got_.empty(); })) return {99, {}};
        Event e = got_.front();
        got_.erase(got_.begin());
        return e;
    }
    size_t pending() {
        std::lock_guard lk(mtx_);
        return got_.size();
    }

   private:
    std::mutex mtx_;
    std::condition_variable cv_;
    std::vector<Event> got_;
};

OVRA_PSM_ENABLED_ANSWER AsEnabled(const Event &e) {
    OVRA_PSM_ENABLED_ANSWER a{0xFF, 0xFF};
    if (e.data.size() == sizeof a) memcpy(&a, e.data.data(), sizeof a);
    return a;
}
OVRA_PSM_TIMER_ANSWER AsTimer(const Event &e) {
    OVRA_PSM_TIMER_ANSWER a{0xFF, 0};
    if (e.data.size() == sizeof a) memcpy(&a, e.data.data(), sizeof a);
    return a;
}
OVRA_PSM_STATUS AsStatus(const Event &e) {
    OVRA_PSM_STATUS s{};
    s.status_reported = 0xFF;
    if (e.data.size() == sizeof s) memcpy(&s, e.data.data(), sizeof s);
    return s;
}

class Psm : public ::testing::Test {
   protected:
    void SetUp() override {
        devinfo::reset();
        std::string path = fw.root() + "/scenario.ini";
        std::ofstream(path) << "[psm]\nenabled = 1\nactive = 60\nperiodic = 7200\n";
        fw.set_modem_file(path);
        ASSERT_TRUE(at_terminals_bind_mem());
        ASSERT_TRUE(fw.boot());
        ASSERT_TRUE(fw.wait_for_main_loop());
        ASSERT_EQ(ovra_atp_get_atp_handle(&atp), 1);
    }
    void TearDown() override {
        // An answer in flight keeps the handle; it comes within the QMI time-out.
        for (auto h : handles) {
            auto until = std::chrono::steady_clock::now() + 15s;
            while (ovra_psm_deinit(h) != 1 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(5ms);
        }
    }
    OVRA_PSM_HANDLE open(Events &ev) {
        OVRA_PSM_HANDLE h = nullptr;
        EXPECT_EQ(ovra_psm_init(&h, Events::cb, &ev), 1);
        if (h) handles.push_back(h);
        return h;
    }
    std::string ctl(const std::string &line) {
        std::string reply;
        modem_ctl_line(line, reply);
        return reply;
    }
    void cmd(AtTerminal &t, const std::string &line, const std::string &answer) {
        ASSERT_TRUE(t.send(line + "\r"));
        EXPECT_TRUE(t.expect(answer)) << line << " got: " << t.pending();
        t.read_all(30ms, 300ms);
    }

    FirmwareBench fw;
    OVRA_ATP_HANDLE atp = nullptr;
    std::vector<OVRA_PSM_HANDLE> handles;
};

TEST_F(Psm, GetAndSetAnswerWithTheirEventsAndResults) {
    Events ev;
    OVRA_PSM_HANDLE h = open(ev);
    ASSERT_NE(h, nullptr);

    ASSERT_EQ(ovra_psm_get_psm_enabled(h), 1);
    Event e = ev.next();
    EXPECT_EQ(e.event, 1u);
    EXPECT_EQ(AsEnabled(e).result, 0);
    EXPECT_EQ(AsEnabled(e).enabled, 1);

    // Sets reach the modem and come back in the next read.
    ASSERT_EQ(ovra_psm_set_active_timer(h, 120), 1);
    e = ev.next();
    EXPECT_EQ(e.event, 4u);
    EXPECT_EQ(AsEnabled(e).result, 0);
    ASSERT_EQ(ovra_psm_set_periodic_timer(h, 86400), 1);
    EXPECT_EQ(ev.next().event, 6u);
    ASSERT_EQ(ovra_psm_set_psm_enabled(h, 0), 1);
    e = ev.next();
    EXPECT_EQ(e.event, 2u);
    EXPECT_EQ(AsEnabled(e).result, 0);
    EXPECT_EQ(modem_psm_config().active, 120u);
    EXPECT_EQ(modem_psm_config().periodic, 86400u);
    EXPECT_FALSE(modem_psm_config().enabled);

    struct Case {
        modem_psm_get_answer modem;
        int (*get)(OVRA_PSM_HANDLE);
        uint32_t event;
        uint8_t result;
        uint32_t value;
    };
    const Case cases[] = {
        {modem_psm_get_answer::normal, ovra_psm_get_active_timer, 3, 0, 120},
        {modem_psm_get_answer::normal, ovra_psm_get_periodic_timer, 5, 0, 86400},
        {modem_psm_get_answer::without_active, ovra_psm_get_active_timer, 3, 1, 0},
        {modem_psm_get_answer::without_active, ovra_psm_get_periodic_timer, 5, 0, 86400},
        {modem_psm_get_answer::without_periodic, ovra_psm_get_periodic_timer, 5, 1, 0},
        {modem_psm_get_answer::error, ovra_psm_get_active_timer, 3, 2, 0},
        {modem_psm_get_answer::error, ovra_psm_get_periodic_timer, 5, 2, 0},
    };
    for (const Case &c : cases) {
        modem_ctl_psm_get_answer(c.modem);
        ASSERT_EQ(c.get(h), 1);
        e = ev.next();
        EXPECT_EQ(e.event, c.event) << int(c.modem);
        EXPECT_EQ(AsTimer(e).result, c.result) << int(c.modem) << " event " << c.event;
        EXPECT_EQ(AsTimer(e).value, c.value) << int(c.modem) << " event " << c.event;
    }
    ASSERT_EQ(ovra_psm_get_psm_enabled(h), 1);
    e = ev.next();
    EXPECT_EQ(e.event, 1u);
    EXPECT_EQ(AsEnabled(e).result, 2);
    modem_ctl_psm_get_answer(modem_psm_get_answer::normal);

    // A timer the modem refuses: result 2.
    ASSERT_EQ(ovra_psm_set_active_timer(h, 0xFFFFFFFFu), 1);
    e = ev.next();
    EXPECT_EQ(e.event, 4u);
    EXPECT_EQ(AsEnabled(e).result, 2);
    EXPECT_EQ(modem_psm_config().active, 120u);
    EXPECT_EQ(ev.pending(), 0u);
}

TEST_F(Psm, BadArgumentsAndStaleHandlesSendNothing) {
    Events ev;
    EXPECT_EQ(ovra_psm_init(nullptr, Events::cb, &ev), -1);
    OVRA_PSM_HANDLE none = nullptr;
    EXPECT_EQ(ovra_psm_init(&none, nullptr, &ev), -1);

    OVRA_PSM_HANDLE h = open(ev);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(ovra_psm_set_psm_enabled(h, 2), -1);
    EXPECT_TRUE(modem_psm_config().enabled);
    EXPECT_EQ(ovra_psm_get_active_timer(nullptr), -1);
    EXPECT_EQ(ovra_psm_set_periodic_timer(nullptr, 5), -1);
    EXPECT_EQ(ovra_psm_deinit(nullptr), -1);

    OVRA_PSM_HANDLE gone = nullptr;
    ASSERT_EQ(ovra_psm_init(&gone, Events::cb, &ev), 1);
    ASSERT_EQ(ovra_psm_deinit(gone), 1);
    EXPECT_EQ(ovra_psm_deinit(gone), 1);  // not known: nothing to do
    EXPECT_EQ(ovra_psm_get_psm_enabled(gone), 0);
    EXPECT_EQ(ovra_psm_set_active_timer(gone, 99), 0);
    EXPECT_EQ(modem_psm_config().active, 60u);

    // Indications reach the live handle only.
    EXPECT_EQ(ctl("psm status 0 7200"), "ok");
    EXPECT_EQ(ev.next().event, 7u);
    EXPECT_EQ(ev.next(300ms).event, 99u);
}

TEST_F(Psm, StatusRecordFollowsTheIndications) {
    Events ev;
    OVRA_PSM_HANDLE h = open(ev);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(ovra_psm_status_reported(), 0);

    // A status other than 0 raises nothing.
    EXPECT_EQ(ctl("psm status 3 7200"), "ok");
    ASSERT_EQ(ovra_psm_get_psm_enabled(h), 1);  // the answer comes after the indication
    EXPECT_EQ(ev.next().event, 1u);
    EXPECT_EQ(ovra_psm_status_reported(), 0);

    EXPECT_EQ(ctl("psm status 0 3600"), "ok");
    Event e = ev.next();
    ASSERT_EQ(e.event, 7u);
    ASSERT_EQ(e.data.size(), sizeof(OVRA_PSM_STATUS));
    OVRA_PSM_STATUS s = AsStatus(e);
    EXPECT_EQ(s.status_reported, 1);
    EXPECT_EQ(s.active_timer_present, 1);
    EXPECT_EQ(s.active_timer, 60u);  // from the configuration at init
    EXPECT_EQ(s.periodic_timer_present, 1);
    EXPECT_EQ(s.periodic_timer, 3600u);
    EXPECT_EQ(ovra_psm_status_reported(), 1);

    // A configuration change updates the timers, the next report shows them.
    EXPECT_EQ(ctl("psm config 1 30 1800"), "ok");
    EXPECT_EQ(ctl("psm status 0"), "ok");
    s = AsStatus(ev.next());
    EXPECT_EQ(s.active_timer, 30u);
    EXPECT_EQ(s.periodic_timer_present, 0);  // the report came without one
    EXPECT_EQ(ctl("psm status 0 1800"), "ok");
    s = AsStatus(ev.next());
    EXPECT_EQ(s.periodic_timer_present, 1);
    EXPECT_EQ(s.periodic_timer, 1800u);

    EXPECT_EQ(ctl("psm status"), "error: bad arguments for \"psm\"");
    EXPECT_EQ(ctl("psm config 2 1 1"), "error: bad arguments for \"psm\"");
    EXPECT_EQ(ctl("psm config 1 x 1"), "error: bad arguments for \"psm\"");
}

// A modem whose first configuration lacked a timer still reports it once a
// change indication brought it.
TEST_F(Psm, TimerThatArrivesLaterIsReported) {
    modem_ctl_psm_get_answer(modem_psm_get_answer::without_active);
    Events ev;
    OVRA_PSM_HANDLE h = open(ev);
    ASSERT_NE(h, nullptr);
    AtTerminal uart1(1);
    cmd(uart1, "AT#PSMURC=1", "OK\r\n");

    EXPECT_EQ(ctl("psm status 0 7200"), "ok");
    EXPECT_EQ(AsStatus(ev.next()).active_timer_present, 0);
    EXPECT_TRUE(uart1.expect("\r\n#PSMURC: - , -\r\n")) << uart1.pending();

    EXPECT_EQ(ctl("psm config 1 60 7200"), "ok");
    EXPECT_EQ(ctl("psm status 0 7200"), "ok");
    OVRA_PSM_STATUS s = AsStatus(ev.next());
    EXPECT_EQ(s.active_timer_present, 1);
    EXPECT_EQ(s.active_timer, 60u);
    EXPECT_TRUE(uart1.expect("\r\n#PSMURC: 60,7200\r\n")) << uart1.pending();
}

TEST_F(Psm, PsmurcReportGoesOnlyToPortsThatAskedForIt) {
    AtTerminal uart1(1), uart2(2);
    cmd(uart1, "AT#PSMURC=1", "OK\r\n");
    cmd(uart1, "AT#PSMURC?", "#PSMURC: 1\r\n\r\nOK\r\n");
    cmd(uart2, "AT#PSMURC?", "#PSMURC: 0\r\n\r\nOK\r\n");

    EXPECT_EQ(ctl("psm status 0 7200"), "ok");
    EXPECT_TRUE(uart1.expect("\r\n#PSMURC: 60,7200\r\n")) << uart1.pending();
    EXPECT_EQ(ctl("psm status 0"), "ok");
    EXPECT_TRUE(uart1.expect("\r\n#PSMURC: - , -\r\n")) << uart1.pending();
    EXPECT_EQ(ctl("psm status 5 7200"), "ok");

    // The port answers its next command with nothing reported before it.
    cmd(uart2, "AT", "OK\r\n");
    ASSERT_TRUE(uart1.send("AT\r"));
    ASSERT_TRUE(uart1.expect("OK\r\n"));
    EXPECT_EQ(uart1.pending().find("#PSMURC"), std::string::npos);
    EXPECT_EQ(uart2.read_all().find("#PSMURC"), std::string::npos);
}

bool _ri_high(AtTerminal &t, std::chrono::milliseconds within) {
    auto until = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < until) {
        if (t.ri()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return t.ri();
}

TEST_F(Psm, UrcRingsOnlyWhileInPowerSaving) {
    AtTerminal uart1(1);
    cmd(uart1, "AT", "OK\r\n");
    // Not reported yet: the URC goes out without a ring. The ring would be
    // raised before the URC is queued, so the line is checked once it arrived.
    ASSERT_EQ(ovra_atp_unsolicited_instance(atp, 0, "+WAKE: 1", 0), 1);
    ASSERT_TRUE(uart1.expect("+WAKE: 1\r\n"));
    EXPECT_FALSE(uart1.ri());

    EXPECT_EQ(ctl("psm status 0 7200"), "ok");
    auto wait_reported = std::chrono::steady_clock::now() + 5s;
    while (ovra_psm_status_reported() != 1 && std::chrono::steady_clock::now() < wait_reported)
        std::this_thread::sleep_for(2ms);
    ASSERT_EQ(ovra_psm_status_reported(), 1);

    ASSERT_EQ(ovra_atp_unsolicited_instance(atp, 0, "+WAKE: 2", 0), 1);
    EXPECT_TRUE(_ri_high(uart1, 500ms));
    ASSERT_TRUE(uart1.expect("+WAKE: 2\r\n"));
    // The pulse ends by itself.
    auto until = std::chrono::steady_clock::now() + 10s;
    while (uart1.ri() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(uart1.ri());

    // The host side awake (its functionality line high): no ring.
    devinfo::set_input(7, 1);
    ASSERT_EQ(ovra_atp_unsolicited_instance(atp, 0, "+WAKE: 3", 0), 1);
    ASSERT_TRUE(uart1.expect("+WAKE: 3\r\n"));
    EXPECT_FALSE(uart1.ri());
}

}  // namespace
