// The location client over the simulated positioning engine: NMEA blocks at
// the tracking interval on the location thread, single shots by serving cell
// and control line, engine resets, its argument checks and its files.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/efs/efs.h"
#include "platform/kernel/kernel.h"
#include "platform/location/location.h"
#include "platform/modem/modem.h"
#include "platform/modem/modem_loc.h"

using namespace std::chrono_literals;

namespace {

struct Seen {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> nmea;
    std::vector<std::pair<qapi_Location_t, uint32_t>> shots;
    std::vector<uint32_t> statuses;
    std::thread::id thread;
    template <class Pred>
    bool wait(Pred p, std::chrono::milliseconds t = 5s) {
        std::unique_lock lk(m);
        return cv.wait_for(lk, t, p);
    }
};
Seen seen;

void on_nmea(const char *text, size_t len) {
    std::lock_guard lk(seen.m);
    seen.nmea.emplace_back(text, len);
    seen.thread = std::this_thread::get_id();
    seen.cv.notify_all();
}
void on_shot(qapi_Location_t loc, uint32_t err) {
    std::lock_guard lk(seen.m);
    seen.shots.emplace_back(loc, err);
    seen.cv.notify_all();
}
void on_status(uint32_t s) {
    std::lock_guard lk(seen.m);
    seen.statuses.push_back(s);
    seen.cv.notify_all();
}

qapi_Location_Callbacks_t callbacks() {
    qapi_Location_Callbacks_t cb{};
    cb.size = sizeof cb;
    cb.nmea_cb = on_nmea;
    cb.single_shot_cb = on_shot;
    cb.meta_data_cb = on_status;
    return cb;
}

std::string ctl(const std::string &line) {
    std::string reply;
    modem_ctl_line(line, reply);
    return reply;
}

class Location : public ::testing::Test {
   protected:
    void SetUp() override {
        char tmpl[] = "/tmp/location_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        std::filesystem::create_directories(dir + "/efs");
        ASSERT_EQ(efs_set_root((dir + "/efs").c_str()), 0);
        kernel_set_time_scale(10);
        std::ofstream(dir + "/track.nmea")
            << "$GPGGA,1*00\r\n$GPRMC,1*00\r\n\r\n\r\n$GPGGA,2*00\n\n$GPGGA,3*00\r\n";
        std::ofstream(dir + "/scenario.ini")
            << "[gnss]\nnmea_file=" << dir << "/track.nmea\n"
            << "[cell]\nlat=48.5\nlon=11.25\nalt=500\naccuracy=750\n[cell.2]\nci=2\n";
        modem_set_state_dir((dir + "/modem").c_str());
        ASSERT_EQ(modem_start((dir + "/scenario.ini").c_str()), 0);
        std::lock_guard lk(seen.m);
        seen.nmea.clear();
        seen.shots.clear();
        seen.statuses.clear();
    }
    void TearDown() override {
        for (auto c : clients) qapi_Loc_Deinit(c);
        modem_stop();
        std::filesystem::remove_all(dir);
    }
    qapi_loc_client_id client(bool with_buffer = true) {
        qapi_loc_client_id c = 0;
        auto cb = callbacks();
        EXPECT_EQ(qapi_Loc_Init(&c, &cb), 0u);
        if (with_buffer) {
            EXPECT_EQ(qapi_Loc_Set_User_Buffer(c, buffer, sizeof buffer), 0u);
        }
        clients.push_back(c);
        return c;
    }
    std::string dir;
    std::vector<qapi_loc_client_id> clients;
    uint8_t buffer[100];
};

TEST_F(Location, TrackingDeliversTheFileBlocksInTurnOnTheLocationThread) {
    qapi_loc_client_id c = client();
    qapi_Location_Options_t opt{sizeof opt, 1000, 0, 0};
    uint32_t session = 0;
    ASSERT_EQ(qapi_Loc_Start_Tracking(c, &opt, &session), 0u);
    EXPECT_EQ(qapi_Loc_Start_Tracking(c, &opt, &session), uint32_t(QAPI_LOCATION_ERROR_ALREADY_STARTED));
    ASSERT_TRUE(seen.wait([] { return seen.nmea.size() >= 4; }));
    {
        std::lock_guard lk(seen.m);
        EXPECT_EQ(seen.nmea[0], "$GPGGA,1*00\r\n$GPRMC,1*00\r\n");
        EXPECT_EQ(seen.nmea[1], "$GPGGA,2*00\r\n");
        EXPECT_EQ(seen.nmea[2], "$GPGGA,3*00\r\n");
        EXPECT_EQ(seen.nmea[3], seen.nmea[0]) << "the track loops";
        EXPECT_NE(seen.thread, std::this_thread::get_id());
    }
    EXPECT_EQ(qapi_Loc_Stop_Tracking(c, session + 1), uint32_t(QAPI_LOCATION_ERROR_ID_UNKNOWN));
    ASSERT_EQ(qapi_Loc_Stop_Tracking(c, session), 0u);
    // Pushed deliveries reach tracking clients only: a tracking witness gets it.
    qapi_loc_client_id witness = client();
    ASSERT_EQ(qapi_Loc_Start_Tracking(witness, &opt, &session), 0u);
    {
        std::lock_guard lk(seen.m);
        seen.nmea.clear();
    }
    EXPECT_EQ(ctl("gnss nmea $GPTXT,x"), "ok");
    ASSERT_TRUE(seen.wait([] {
        for (auto &t : seen.nmea)
            if (t == "$GPTXT,x\r\n") return true;
        return false;
    }));
    std::lock_guard lk(seen.m);
    int pushed = 0;
    for (auto &t : seen.nmea) pushed += t == "$GPTXT,x\r\n";
    EXPECT_EQ(pushed, 1) << "the stopped client got none";
}

TEST_F(Location, ArgumentsAndStatesAreChecked) {
    qapi_loc_client_id c = 0;
    auto cb = callbacks();
    cb.size = 48;
    EXPECT_EQ(qapi_Loc_Init(&c, &cb), uint32_t(QAPI_LOCATION_ERROR_INVALID_PARAMETER));
    EXPECT_EQ(qapi_Loc_Init(nullptr, &cb), uint32_t(QAPI_LOCATION_ERROR_INVALID_PARAMETER));
    qapi_loc_client_id bare = client(false);
    qapi_Location_Options_t opt{sizeof opt, 1000, 0, 0};
    uint32_t session = 0;
    EXPECT_EQ(qapi_Loc_Start_Tracking(bare, &opt, &session), uint32_t(QAPI_LOCATION_ERROR_NOT_INITIALIZED));
    EXPECT_EQ(qapi_Loc_Get_Single_Shot(bare, 1, &session), uint32_t(QAPI_LOCATION_ERROR_NOT_INITIALIZED));
    EXPECT_EQ(qapi_Loc_Set_User_Buffer(bare, buffer, 99), uint32_t(QAPI_LOCATION_ERROR_INVALID_PARAMETER));
    EXPECT_EQ(qapi_Loc_Set_User_Buffer(9999, buffer, 100), uint32_t(QAPI_LOCATION_ERROR_ID_UNKNOWN));
    qapi_loc_client_id c2 = client();
    EXPECT_EQ(qapi_Loc_Get_Single_Shot(c2, 4, &session), uint32_t(QAPI_LOCATION_ERROR_INVALID_PARAMETER));
    opt.min_interval = 0;
    EXPECT_EQ(qapi_Loc_Start_Tracking(c2, &opt, &session), uint32_t(QAPI_LOCATION_ERROR_INVALID_PARAMETER));
    EXPECT_EQ(qapi_Loc_Reset_Engine(
                  c2, 3, [](uint32_t, void *) {}, nullptr),
              uint32_t(QAPI_LOCATION_ERROR_INVALID_PARAMETER));
    EXPECT_EQ(qapi_Loc_Deinit(9999), uint32_t(QAPI_LOCATION_ERROR_ID_UNKNOWN));
}

TEST_F(Location, SingleShotsFollowTheServingCellAndTheControls) {
    qapi_loc_client_id c = client();
    uint32_t session = 0;
    auto shot = [&](std::chrono::milliseconds t = 5s) {
        size_t before;
        {
            std::lock_guard lk(seen.m);
            before = seen.shots.size();
        }
        EXPECT_EQ(qapi_Loc_Get_Single_Shot(c, 1, &session), 0u);
        bool got = seen.wait([&] { return seen.shots.size() > before; }, t);
        std::lock_guard lk(seen.m);
        return got ? seen.shots.back() : std::make_pair(qapi_Location_t{}, 999u);
    };
    auto [loc, err] = shot();
    EXPECT_EQ(err, 0u);
    EXPECT_DOUBLE_EQ(loc.latitude, 48.5);
    EXPECT_FLOAT_EQ(loc.accuracy, 750.0f);
    ASSERT_EQ(ctl("cell 1"), "ok");
    EXPECT_EQ(shot().second, 14u) << "a cell without a position";
    ASSERT_EQ(ctl("gtp error 3"), "ok");
    EXPECT_EQ(shot().second, 3u);
    ASSERT_EQ(ctl("gtp silent"), "ok");
    EXPECT_EQ(shot(300ms).second, 999u) << "no answer";
    ctl("mute 0x50");
    EXPECT_EQ(qapi_Loc_Get_Single_Shot(c, 1, &session), uint32_t(QAPI_LOCATION_ERROR_GENERAL_FAILURE));
    ctl("unmute 0x50");
}

TEST_F(Location, EngineStatusesAndResetsReachTheirCallbacks) {
    client();
    ASSERT_EQ(ctl("gnss engine 17"), "ok");
    ASSERT_TRUE(seen.wait([] { return !seen.statuses.empty(); }));
    EXPECT_EQ(seen.statuses[0], 17u);
    struct Done {
        std::mutex m;
        std::condition_variable cv;
        int status = -1;
    } done;
    ASSERT_EQ(qapi_Loc_Reset_Engine(
                  clients[0], 2,
                  [](uint32_t s, void *u) {
                      auto *d = static_cast<Done *>(u);
                      std::lock_guard lk(d->m);
                      d->status = int(s);
                      d->cv.notify_all();
                  },
                  &done),
              0u);
    std::unique_lock lk(done.m);
    ASSERT_TRUE(done.cv.wait_for(lk, 5s, [&] { return done.status >= 0; }));
    EXPECT_EQ(done.status, 0);
    EXPECT_EQ(modem_loc_ctl_resets(2), 1);
}

TEST_F(Location, ConfigurationFilesAreWrittenOnlyWhenMissing) {
    std::filesystem::create_directories(dir + "/efs/location");
    std::ofstream(dir + "/efs/location/location.conf") << "A=1\nXTRA_FILE_DURATION_HOURS=72";
    qapi_Loc_Config_Files_Ensure();
    std::ifstream conf(dir + "/efs/location/location.conf"), urc(dir + "/efs/location/xtra_urc.conf");
    std::string a((std::istreambuf_iterator<char>(conf)), {}), b((std::istreambuf_iterator<char>(urc)), {});
    EXPECT_EQ(a, "A=1\nXTRA_FILE_DURATION_HOURS=72");
    EXPECT_EQ(b, "0");
}

TEST(LocationControls, BadLinesAndScenarioValuesAreRefused) {
    std::string reply;
    for (const char *line : {"gnss fix 95 0 0", "gnss fix 1 2", "gnss engine x", "gtp error 0",
                             "gtp fix 1 2 3 -1", "gtp silent now", "gnss nmea", "gnss warp"}) {
        EXPECT_FALSE(modem_ctl_line(line, reply)) << line;
        EXPECT_NE(reply.find("error"), std::string::npos) << line;
    }
    char tmpl[] = "/tmp/location_sc_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string path = std::string(tmpl) + "/s.ini";
    for (const char *bad : {"[cell]\nlat=95\n", "[cell]\naccuracy=-1\n", "[cell]\nlon=east\n"}) {
        std::ofstream(path) << bad;
        modem_scenario sc;
        std::string err;
        EXPECT_FALSE(modem_scenario_load(path.c_str(), sc, err)) << bad;
    }
    std::filesystem::remove_all(tmpl);
}

}  // namespace
