// The GNSS family against the simulated positioning engine: sessions, positions
// and NMEA reach the handles that asked, the compensating steps, single shots,
// the LNA pin and engine statuses.
#include <unistd.h>

#include <set>

#include "gnss_fixture.h"
#include "platform/devinfo/devinfo_board.h"
#include "platform/devinfo/devinfo_service.h"
#include "platform/location/location.h"
#include "platform/qmi/qmi_loc.h"
#include "platform/qmi/qmi_service.h"

namespace {

// Gives the session ids the engine holds at this moment, in a set so that tests need not care
// about their order. Equal ids would merge here, so a test about the number of sessions takes the
// size of the vector instead.
std::set<uint8_t> sessions() {
    auto v = modem_loc_ctl_sessions();
    return {v.begin(), v.end()};
}

TEST_F(GnssTest, TwoHandlesKeepTheirSessionsAcrossALaterInit) {
    OVRA_GNSS_HANDLE a = open(), b = open();
    ASSERT_EQ(ovra_gnss_enable(a, OVRA_GNSS_SERVICE_POSITION), 1);
    ASSERT_EQ(ovra_gnss_enable(b, OVRA_GNSS_SERVICE_POSITION), 1);
    // Each start takes the lowest free session id, so a gets 0, b gets 1 and c, started later,
    // gets 2.
    ASSERT_EQ(ovra_gnss_start(a), 1);
    ASSERT_EQ(ovra_gnss_start(b), 1);
    // A third init must not give the sessions of the live handles away again.
    OVRA_GNSS_HANDLE c = open();
    ASSERT_EQ(ovra_gnss_enable(c, OVRA_GNSS_SERVICE_POSITION), 1);
    ASSERT_EQ(ovra_gnss_start(c), 1);
    EXPECT_EQ(sessions(), (std::set<uint8_t>{0, 1, 2}));

    ctl("gnss fix 45.5 9.25 120");
    for (auto h : {a, b, c}) {
        GnssEvent e;
        ASSERT_TRUE(GnssEvents::get().wait(
            [&](const GnssEvent &x) {
                // The latitude is part of the condition because a report from before the control
                // line may already have been recorded for this handle.
                return is_position(x, h) && x.as<OVRA_GNSS_POSITION>().latitude == 45.5;
            },
            &e));
        auto p = e.as<OVRA_GNSS_POSITION>();
        EXPECT_EQ(p.latitude_valid, 1);
        EXPECT_DOUBLE_EQ(p.longitude, 9.25);
        EXPECT_DOUBLE_EQ(p.altitude, 120.0);
        EXPECT_EQ(p.fix_kind, 3);
        // The control line gives latitude, longitude and altitude but no speed.
        EXPECT_EQ(p.velocity_kind, 0);
    }
    // Stopping b leaves a hole at 1 between the two sessions still running; a and c must keep
    // their ids.
    ASSERT_EQ(ovra_gnss_stop(b), 1);
    EXPECT_EQ(sessions(), (std::set<uint8_t>{0, 2}));
    // The freed id is the first free one again.
    ASSERT_EQ(ovra_gnss_start(b), 1);
    EXPECT_EQ(sessions(), (std::set<uint8_t>{0, 1, 2}));
}

TEST_F(GnssTest, PositionsAndNmeaReachOnlyTheHandlesThatEnabledThem) {
    // One handle for each service and one with neither, so that every wrong route a report could
    // take has a handle on which it would show.
    OVRA_GNSS_HANDLE pos = open(), nmea = open(), none = open();
    ASSERT_EQ(ovra_gnss_enable(pos, OVRA_GNSS_SERVICE_POSITION), 1);
    ASSERT_EQ(ovra_gnss_enable(nmea, OVRA_GNSS_SERVICE_NMEA), 1);
    EXPECT_EQ(ovra_gnss_start(none), 0) << "nothing enabled, nothing started";
    ASSERT_EQ(ovra_gnss_start(pos), 1);
    ASSERT_EQ(ovra_gnss_start(nmea), 1);
    ctl("gnss fix -33.5 151.25 40");
    auto &ev = GnssEvents::get();
    ASSERT_TRUE(ev.wait([&](const GnssEvent &e) { return is_position(e, pos); }));
    GnssEvent n;
    ASSERT_TRUE(ev.wait(
        [&](const GnssEvent &e) {
            // NMEA writes degrees and minutes with a letter for the sign: -33.5 is 33 degrees and
            // 0.5 * 60 = 30 minutes south, hence "3330.0000,S".
            return is_nmea(e, nmea) && e.text().find("3330.0000,S") != std::string::npos;
        },
        &n));
    for (const char *s : {"$GPGGA,", "$GPGSA,", "$GPRMC,", "$GPVTG,"})
        EXPECT_NE(n.text().find(s), std::string::npos) << s;
    // The size counts the characters only, without a terminating zero.
    EXPECT_EQ(n.size, n.text().size());
    ASSERT_TRUE(ev.wait([&](const GnssEvent &e) { return is_position(e, pos); }));
    // Checked after both services have delivered, since the zero would prove nothing before any
    // report was out.
    EXPECT_EQ(ev.count([&](const GnssEvent &e) {
        return is_nmea(e, pos) || is_position(e, nmea) || e.handle == none;
    }),
              0u);

    // Stopped: the NMEA handle hears nothing more, also not a pushed delivery
    // that a tracking witness gets.
    OVRA_GNSS_HANDLE witness = open();
    // The witness shows that the pushed delivery really went out. Without it, the zero count for
    // the stopped handle could simply mean that the test looked too early.
    ASSERT_EQ(ovra_gnss_enable(witness, OVRA_GNSS_SERVICE_NMEA), 1);
    ASSERT_EQ(ovra_gnss_start(witness), 1);
    ASSERT_EQ(ovra_gnss_stop(nmea), 1);
    // Comes after the stop, so that sentences the handle received while running are not counted
    // against it.
    ev.clear();
    ctl("gnss nmea $GPTXT,01,01,02,after*00");
    ASSERT_TRUE(ev.wait([&](const GnssEvent &e) {
        return is_nmea(e, witness) && e.text().find("after") != std::string::npos;
    }));
    EXPECT_EQ(ev.count([&](const GnssEvent &e) { return is_nmea(e, nmea); }), 0u);
}

TEST_F(GnssTest, PushedNmeaIsOneDeliveryCutAt1999Characters) {
    OVRA_GNSS_HANDLE h = open();
    ASSERT_EQ(ovra_gnss_enable(h, OVRA_GNSS_SERVICE_NMEA), 1);
    ASSERT_EQ(ovra_gnss_start(h), 1);
    auto &ev = GnssEvents::get();
    // The space separates two sentences of a single delivery, so one event must carry both.
    EXPECT_EQ(ctl("gnss nmea $GPTXT,1 $GPTXT,2"), "ok");
    GnssEvent e;
    ASSERT_TRUE(
        ev.wait([&](const GnssEvent &x) { return is_nmea(x, h) && x.text().find("$GPTXT,1") == 0; }, &e));
    EXPECT_EQ(e.text(), "$GPTXT,1\r\n$GPTXT,2\r\n");
    // Each sentence is 8 characters plus CR and LF: 2 * 10 = 20.
    EXPECT_EQ(e.size, 20);

    // 7 + 2500 = 2507 characters, well over the limit even before the line end is added.
    std::string longer = "$GPTXT," + std::string(2500, 'x');
    ctl("gnss nmea " + longer);
    ASSERT_TRUE(
        ev.wait([&](const GnssEvent &x) { return is_nmea(x, h) && x.text().find("$GPTXT,x") == 0; }, &e));
    EXPECT_EQ(e.size, 1999);
}

TEST_F(GnssTest, ATrackingFailureWithBothServicesLeavesNoQmiSession) {
    OVRA_GNSS_HANDLE h = open();
    ASSERT_EQ(ovra_gnss_enable(h, OVRA_GNSS_SERVICE_POSITION), 1);
    ASSERT_EQ(ovra_gnss_enable(h, OVRA_GNSS_SERVICE_NMEA), 1);
    // Taken after both services are enabled but before the start, so a difference later can only
    // come from the start itself.
    int clients = qapi_Loc_Client_Count();
    // Refuses one tracking request only. The position session is then already running or about to
    // run, and a failing start must leave neither half behind; the second start below meets no
    // refusal.
    location_test_refuse_next_tracking();
    EXPECT_EQ(ovra_gnss_start(h), 0);
    EXPECT_TRUE(sessions().empty()) << "the QMI session was stopped again";
    EXPECT_EQ(qapi_Loc_Client_Count(), clients) << "the location client was released";
    // Nothing leaked: the next start takes session 0 again.
    ASSERT_EQ(ovra_gnss_start(h), 1);
    EXPECT_EQ(sessions(), (std::set<uint8_t>{0}));
}

TEST_F(GnssTest, ReportsOfAnotherSessionOrWithAnErrorAreDropped) {
    OVRA_GNSS_HANDLE h = open();
    ASSERT_EQ(ovra_gnss_enable(h, OVRA_GNSS_SERVICE_POSITION), 1);
    ASSERT_EQ(ovra_gnss_start(h), 1);  // session 0
    // Builds a raw position report and sends it past the simulated engine, which would not produce
    // a foreign session or an error by itself. The buffer starts as zeros, so every validity flag
    // but latitude is off. memcpy is used because the offsets need not be aligned for a uint32_t
    // or a double.
    auto report = [](uint8_t session, uint32_t status, double lat) {
        std::vector<uint8_t> r(QMI_LOC_REPORT_LEN, 0);
        memcpy(&r[QMI_LOC_REPORT_STATUS], &status, 4);
        r[QMI_LOC_REPORT_SESSION] = session;
        r[QMI_LOC_REPORT_LAT_VALID] = 1;
        memcpy(&r[QMI_LOC_REPORT_LAT], &lat, 8);
        qmi_service_indicate(QMI_SVC_LOC, 0, QMI_LOC_POSITION_REPORT_IND, r.data(), r.size());
    };
    report(5, 0, 1.5);  // another session
    report(0, 1, 2.5);  // not a fix
    // The good report goes last: once it has arrived, the two before it have had their turn, and
    // the zero count below means they were dropped rather than still on the way.
    report(0, 0, 3.5);
    auto &ev = GnssEvents::get();
    ASSERT_TRUE(ev.wait(
        [&](const GnssEvent &e) { return is_position(e, h) && e.as<OVRA_GNSS_POSITION>().latitude == 3.5; }));
    EXPECT_EQ(ev.count([&](const GnssEvent &e) {
        double lat = e.as<OVRA_GNSS_POSITION>().latitude;
        return is_position(e, h) && (lat == 1.5 || lat == 2.5);
    }),
              0u);
}

TEST_F(GnssTest, The257thStartIsRefused) {
    std::vector<OVRA_GNSS_HANDLE> hs;
    // Session ids are one byte, 0 to 255, so 256 handles can run at once. Making and enabling the
    // 257th must still work; only its start fails.
    for (int i = 0; i < 257; ++i) {
        OVRA_GNSS_HANDLE h = open();
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(ovra_gnss_enable(h, OVRA_GNSS_SERVICE_POSITION), 1);
        hs.push_back(h);
    }
    for (int i = 0; i < 256; ++i) ASSERT_EQ(ovra_gnss_start(hs[size_t(i)]), 1) << i;
    // The refusal is 0, the answer for a request that cannot be met, and not -1, which stands for
    // a bad argument.
    EXPECT_EQ(ovra_gnss_start(hs[256]), 0);
    EXPECT_EQ(modem_loc_ctl_sessions().size(), 256u);
    // Stopping any one handle is enough to make room: the one waiting takes over the freed id.
    ASSERT_EQ(ovra_gnss_stop(hs[17]), 1);
    EXPECT_EQ(ovra_gnss_start(hs[256]), 1);
}

TEST_F(GnssTest, BadArgumentsAndDeadHandles) {
    OVRA_GNSS_HANDLE h = open();
    EXPECT_EQ(ovra_gnss_init(nullptr, GnssEvents::callback, nullptr), -1);
    EXPECT_EQ(ovra_gnss_enable(nullptr, 0), -1);
    // The services are 0 and 1, so 2 is the first value out of range.
    EXPECT_EQ(ovra_gnss_enable(h, 2), -1);
    EXPECT_EQ(ovra_gnss_disable(h, 2), -1);
    EXPECT_EQ(ovra_gnss_start(nullptr), -1);
    EXPECT_EQ(ovra_gnss_stop(nullptr), -1);
    EXPECT_EQ(ovra_gnss_deinit(nullptr), -1);
    // 9 is a value the call is not expected to give, so a call that reports success without
    // writing would be noticed.
    uint8_t state = 9;
    EXPECT_EQ(ovra_gnss_get_enabled(h, nullptr), -1);
    // Unlike enable, which takes the number of one service, this sets the whole state, and 2 is
    // accepted and read back.
    ASSERT_EQ(ovra_gnss_set_enabled(h, 2), 1);
    ASSERT_EQ(ovra_gnss_get_enabled(h, &state), 1);
    EXPECT_EQ(state, 2);

    OVRA_GNSS_HANDLE dead = open();
    ASSERT_EQ(ovra_gnss_deinit(dead), 1);
    forget(dead);
    // A handle that has been given up answers 0, while a null one answers -1. Service 0 is valid
    // here, so the result can only be due to the handle.
    EXPECT_EQ(ovra_gnss_enable(dead, 0), 0);
    EXPECT_EQ(ovra_gnss_start(dead), 0);
    EXPECT_EQ(ovra_gnss_stop(dead), 0);
    EXPECT_EQ(ovra_gnss_deinit(dead), 0);
    EXPECT_EQ(ovra_gnss_GTP(dead), 0);
    EXPECT_EQ(ovra_gnss_set_events_cb(dead, GnssEvents::assist), 0);
}

TEST_F(GnssTest, LastDeinitTearsDownAndTheNextInitStartsAfresh) {
    OVRA_GNSS_HANDLE h = open();
    ASSERT_EQ(ovra_gnss_SetGTPstatus(h, 1), 1);
    ctl("gtp fix 1 2 3 4");
    ASSERT_EQ(ovra_gnss_GTP(h), 1);
    // Waiting for the answer leaves no request outstanding when the handle is given up.
    ASSERT_TRUE(GnssEvents::get().wait([&](const GnssEvent &e) { return is_fix(e, h); }));
    ASSERT_EQ(ovra_gnss_deinit(h), 1);
    forget(h);
    // The GNSS AT module keeps its own handle, so the shared record stays.

    OVRA_GNSS_HANDLE again = open();
    // Neither the status nor the engine's answer is set again: both outlive the first handle,
    // which is why the request is accepted and the latitude is again 1.
    ASSERT_EQ(ovra_gnss_GTP(again), 1) << "new queue, event group and task";
    GnssEvent e;
    ASSERT_TRUE(GnssEvents::get().wait([&](const GnssEvent &x) { return is_fix(x, again); }, &e));
    EXPECT_DOUBLE_EQ(e.as<OVRA_GNSS_GTP_FIX>().latitude, 1.0);
}

TEST_F(GnssTest, EngineStatusesMapToAssistanceEvents) {
    OVRA_GNSS_HANDLE h = open(), quiet = open();
    // Only h registers the assistance callback; quiet must stay without events. The callback's
    // events are recorded as 100 plus their number, which keeps them apart from the ordinary ones.
    ASSERT_EQ(ovra_gnss_set_events_cb(h, GnssEvents::assist), 1);
    ASSERT_EQ(ovra_gnss_enable(h, OVRA_GNSS_SERVICE_NMEA), 1);
    ASSERT_EQ(ovra_gnss_start(h), 1);  // a location client to hear the engine
    const std::pair<int, int> table[] = {{4, 1}, {5, 2}, {6, 3}, {17, 4}};
    auto &ev = GnssEvents::get();
    // These lie next to the mapped statuses 4 to 6 and 17, so a range check that is off by one
    // would show. They are sent first, so that any event they caused would be there by the final
    // count.
    for (int dropped : {0, 3, 7, 16, 18}) ctl("gnss engine " + std::to_string(dropped));
    for (auto [status, event] : table) {
        ctl("gnss engine " + std::to_string(status));
        EXPECT_TRUE(ev.wait([&](const GnssEvent &e) {
            return e.handle == h && e.event == uint32_t(100 + event);
        })) << status;
    }
    EXPECT_EQ(ev.count([&](const GnssEvent &e) { return e.event >= 100; }), 4u)
        << "other statuses are dropped";
    EXPECT_EQ(ev.count([&](const GnssEvent &e) { return e.handle == quiet; }), 0u);
}

// ---- single shots ----

class GnssSingleShot : public GnssTest {
   public:
    static std::string scenario() {
        static std::string path = [] {
            // The process id keeps test processes running side by side from sharing one file.
            std::string p =
                std::filesystem::temp_directory_path() / ("gnss-cells-" + std::to_string(getpid()) + ".ini");
            // The first cell has a position and the second has none, which gives the tests a cell
            // that answers and one that fails with error 14. The stream is a temporary, so the
            // file is complete when the path is returned.
            std::ofstream(p) << "[cell]\nci=1A2D001\nlat=48.125\nlon=11.5\nalt=520\naccuracy=900\n"
                                "[cell.2]\nci=1A2D002\n";
            return p;
        }();
        return path;
    }
    GnssSingleShot() : GnssTest(scenario()) {}
    ~GnssSingleShot() override { std::filesystem::remove(scenario()); }
};

TEST_F(GnssSingleShot, DisabledByDefaultAndStoredWhenSwitchedOn) {
    OVRA_GNSS_HANDLE h = open();
    uint8_t status = 9;
    ASSERT_EQ(ovra_gnss_GetGTPstatus(h, &status), 1);
    EXPECT_EQ(status, 0) << "factory value";
    // Switched off, the request is refused at once and no event follows from it; the tests below
    // therefore set the status to 1 first.
    EXPECT_EQ(ovra_gnss_GTP(h), 0) << "disabled";
    EXPECT_EQ(ovra_gnss_SetGTPstatus(h, 2), -1);
    ASSERT_EQ(ovra_gnss_SetGTPstatus(h, 1), 1);
    ASSERT_EQ(ovra_gnss_GetGTPstatus(h, &status), 1);
    EXPECT_EQ(status, 1);
    // A null output gives 0 here, whereas ovra_gnss_get_enabled answers -1 to it.
    EXPECT_EQ(ovra_gnss_GetGTPstatus(h, nullptr), 0);
}

TEST_F(GnssSingleShot, AnswersTheServingCellAndTheControlledOutcomes) {
    OVRA_GNSS_HANDLE h = open();
    ASSERT_EQ(ovra_gnss_SetGTPstatus(h, 1), 1);
    auto &ev = GnssEvents::get();
    struct Case {
        const char *control;
        uint8_t error;
        double lat;
    };
    // The cases build on each other: a control stays in force until another replaces it, so "cell
    // 1" is still the serving cell when the fixed outcomes are set, and those must win over it.
    const Case cases[] = {
        {"", 0, 48.125},      // the serving cell's position
        {"cell 1", 14, 0.0},  // a cell without one
        {"gtp fix 10.5 20.25 30 40", 0, 10.5},
        {"gtp error 7", 7, 0.0},
    };
    for (const Case &c : cases) {
        if (*c.control) {
            ASSERT_EQ(ctl(c.control), "ok") << c.control;
        }
        // Without this, the wait would be met by the answer to the previous case.
        ev.clear();
        ASSERT_EQ(ovra_gnss_GTP(h), 1);
        GnssEvent e;
        ASSERT_TRUE(ev.wait([&](const GnssEvent &x) { return is_fix(x, h); }, &e)) << c.control;
        auto fix = e.as<OVRA_GNSS_GTP_FIX>();
        EXPECT_EQ(fix.error, c.error) << c.control;
        EXPECT_DOUBLE_EQ(fix.latitude, c.lat) << c.control;
    }
    // Goes back to the first cell, undoing the "cell 1" case.
    ASSERT_EQ(ctl("cell 0"), "ok");
    ev.clear();
    ASSERT_EQ(ctl("gtp fix 1 2 3 4"), "ok");
    ASSERT_EQ(ovra_gnss_GTP(h), 1);
    GnssEvent e;
    ASSERT_TRUE(ev.wait([&](const GnssEvent &x) { return is_fix(x, h); }, &e));
    EXPECT_FLOAT_EQ(e.as<OVRA_GNSS_GTP_FIX>().values[0], 4.0f) << "accuracy first among the floats";
}

TEST_F(GnssSingleShot, AFailedSingleShotDoesNotStopLaterOnes) {
    OVRA_GNSS_HANDLE h = open(), other = open();
    ASSERT_EQ(ovra_gnss_SetGTPstatus(h, 1), 1);
    auto &ev = GnssEvents::get();
    ctl("mute 0x50");  // the engine refuses the request
    // The call only queues the request, so it succeeds even though the engine will refuse; the
    // failure arrives later as a fix event with error 1.
    ASSERT_EQ(ovra_gnss_GTP(h), 1);
    GnssEvent e;
    ASSERT_TRUE(ev.wait([&](const GnssEvent &x) { return is_fix(x, h); }, &e));
    EXPECT_EQ(e.as<OVRA_GNSS_GTP_FIX>().error, 1);
    EXPECT_EQ(ev.count([&](const GnssEvent &x) { return x.handle == other; }), 0u) << "only the requester";
    ctl("unmute 0x50");
    ev.clear();
    ASSERT_EQ(ovra_gnss_GTP(h), 1);
    // Both requests are out before either answer is awaited, so each handle must get its own.
    ASSERT_EQ(ovra_gnss_GTP(other), 1);
    for (auto hh : {h, other}) {
        ASSERT_TRUE(ev.wait([&](const GnssEvent &x) { return is_fix(x, hh); }, &e));
        EXPECT_EQ(e.as<OVRA_GNSS_GTP_FIX>().error, 0);
        EXPECT_DOUBLE_EQ(e.as<OVRA_GNSS_GTP_FIX>().latitude, 48.125);
    }
}

TEST_F(GnssSingleShot, ASilentEngineEndsTheRequestAfterItsWaitAndTheTaskGoesOn) {
    OVRA_GNSS_HANDLE h = open();
    ASSERT_EQ(ovra_gnss_SetGTPstatus(h, 1), 1);
    ctl("gtp silent");
    ASSERT_EQ(ovra_gnss_GTP(h), 1);
    ASSERT_EQ(ovra_gnss_GTP(h), 1);  // waits behind the silent one
    auto until = std::chrono::steady_clock::now() + 10s;
    // The control below must not be sent before the first request has reached the engine, or that
    // request would be answered too and nothing would time out. The deadline keeps a request that
    // never arrives from hanging the test.
    while (modem_loc_ctl_single_shots() < 1 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(modem_loc_ctl_single_shots(), 1) << "the first request reached the engine";
    ctl("gtp fix 5 6 7 8");  // the queued request answers once the silent one timed out
    GnssEvent e;
    // The long limit covers the full wait of the silent request, which has to run out before the
    // queued one is served.
    ASSERT_TRUE(GnssEvents::get().wait([&](const GnssEvent &x) { return is_fix(x, h); }, &e, 60s));
    EXPECT_DOUBLE_EQ(e.as<OVRA_GNSS_GTP_FIX>().latitude, 5.0);
    // Two requests but one fix event: the one that timed out reports no fix to its handle.
    EXPECT_EQ(GnssEvents::get().count([&](const GnssEvent &x) { return is_fix(x, h); }), 1u);
}

// ---- the LNA pin by hardware variant ----

struct LnaCase {
    // The second byte matters for hw_id 0x01, where 0x70 gives pin 60 and 0x10 gives pin 62.
    uint8_t hw_id, second;
    uint32_t pin;
};
// The variant is read when the first handle is made: the GNSS AT module's, at boot.
class GnssLna : public GnssTest, public ::testing::WithParamInterface<LnaCase> {
   protected:
    void SetUp() override {
        // Must come before GnssTest::SetUp(), which boots the firmware; a variant set later would
        // not be seen.
        devinfo::set_hw_id(GetParam().hw_id, GetParam().second);
        GnssTest::SetUp();
    }
};

TEST_P(GnssLna, FollowsStartAndStop) {
    const uint32_t pin = GetParam().pin;
    OVRA_GNSS_HANDLE h = open();
    EXPECT_EQ(ovra_gnss_start(h), 0);
    EXPECT_TRUE(devinfo::output_history(pin).empty()) << "no service: the LNA stays alone";
    ASSERT_EQ(ovra_gnss_enable(h, OVRA_GNSS_SERVICE_POSITION), 1);
    ASSERT_EQ(ovra_gnss_start(h), 1);
    // The history was empty after the refused start, so both writes belong to the successful one:
    // the pin is first driven to 0, then to 1.
    EXPECT_EQ(devinfo::output_history(pin), (std::vector<uint32_t>{0, 1}));
    ASSERT_EQ(ovra_gnss_stop(h), 1);
    EXPECT_EQ(devinfo::output_history(pin), (std::vector<uint32_t>{0, 1, 0}));
    // Started again so that the handle is given up while running, without a stop in between.
    ASSERT_EQ(ovra_gnss_start(h), 1);
    ASSERT_EQ(ovra_gnss_deinit(h), 1);
    forget(h);
    EXPECT_EQ(devinfo::output_history(pin).back(), 1u) << "a deleted handle leaves the LNA as it was";
}

INSTANTIATE_TEST_SUITE_P(Variants, GnssLna,
                         ::testing::Values(LnaCase{0x00, 0, 57}, LnaCase{0x13, 0, 60},
                                           LnaCase{0x01, 0x70, 60}, LnaCase{0x01, 0x10, 62},
                                           LnaCase{0x05, 0, 59}, LnaCase{0x08, 0, 41}, LnaCase{0x09, 0, 34}));

}  // namespace
