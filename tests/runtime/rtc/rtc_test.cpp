#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "ovra/ovra_nv.h"
#include "ovra/ovra_rtc.h"
#include "platform/kernel/kernel.h"
#include "platform/modem/modem.h"
#include "platform/qmi/qmi.h"
#include "platform/rtc/rtc.h"

namespace {

// NV service stand-in: records the writes and confirms them (or refuses them).
struct FakeNv {
    std::mutex mtx;
    ovra_rtc_nv_cb cb = nullptr;
    void *user = nullptr;
    uint32_t result = 1;     // what the completion reports
    uint32_t item_size = 4;  // every item's size
    struct Write {
        uint32_t item;
        std::vector<uint8_t> data;
    };
    std::vector<Write> writes;
};
FakeNv _nv;

int _nv_init(void **nv, ovra_rtc_nv_cb cb, void *user) {
    _nv.cb = cb;
    _nv.user = user;
    *nv = &_nv;
    return 1;
}
int _nv_deinit(void *) {
    return 1;
}
uint32_t _nv_lookup(void *, uint32_t) {
    return _nv.item_size;
}
int _nv_write(void *nv, uint32_t item, uint32_t size, const void *data) {
    const auto *p = static_cast<const uint8_t *>(data);
    {
        std::lock_guard<std::mutex> lock(_nv.mtx);
        _nv.writes.push_back({item, std::vector<uint8_t>(p, p + size)});
    }
    uint32_t event[2] = {item, _nv.result};
    _nv.cb(nv, 1, 8, event, _nv.user);
    return 1;
}
const ovra_rtc_nv_ops _ops = {_nv_init, _nv_deinit, _nv_lookup, _nv_write};

ovra_rtc_time _time(int y, int mo, int d, int h, int mi, int s, int tz = 0, int dst = 0) {
    ovra_rtc_time t{};
    t.year = static_cast<uint16_t>(y);
    t.month = static_cast<uint8_t>(mo);
    t.day = static_cast<uint8_t>(d);
    t.hour = static_cast<uint8_t>(h);
    t.minute = static_cast<uint8_t>(mi);
    t.second = static_cast<uint8_t>(s);
    t.timezone = static_cast<int16_t>(tz);
    t.dst = static_cast<uint8_t>(dst);
    return t;
}

class Rtc : public ::testing::Test {
   protected:
    void SetUp() override {
        char tmpl[] = "/tmp/rtc_test_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir_ = tmpl;
        ASSERT_EQ(0, rtc_init(dir_.c_str()));
        _nv.writes.clear();
        _nv.result = 1;
        ovra_rtc_set_nv_ops(&_ops);
        fd_ = ovra_rtc_open("/dev/rtc0", 0);
        ASSERT_GT(fd_, 0);
    }
    void TearDown() override {
        if (fd_ > 0) ovra_rtc_close(fd_);
        std::filesystem::remove_all(dir_);
    }
    uint32_t seconds() {
        ovra_rtc_seconds s{};
        EXPECT_EQ(0, ovra_rtc_ioctl(fd_, OVRA_RTC_IOCTL_GET_SECONDS, &s));
        return s.seconds;
    }
    std::string dir_;
    int fd_ = -1;
};

TEST(RtcCalendar, LeapYearsAndTimeCheck) {
    struct {
        uint32_t year;
        int leap;
    } years[] = {{1900, 0}, {2000, 1}, {2023, 0}, {2024, 1}, {2100, 0}, {2400, 1}};
    for (auto &c : years) EXPECT_EQ(c.leap, ovra_is_leap_year(c.year)) << c.year;

    struct {
        ovra_rtc_time t;
        int ok;
    } cases[] = {
        {_time(2024, 2, 29, 23, 59, 59), 1}, {_time(2023, 2, 29, 0, 0, 0), 0},
        {_time(2000, 2, 29, 0, 0, 0), 1},    {_time(2100, 2, 29, 0, 0, 0), 0},
        {_time(2023, 4, 31, 0, 0, 0), 0},    {_time(2023, 12, 31, 0, 0, 0), 1},
        {_time(2023, 1, 0, 0, 0, 0), 0},     {_time(2023, 0, 1, 0, 0, 0), 0},
        {_time(2023, 13, 1, 0, 0, 0), 0},    {_time(2023, 1, 1, 24, 0, 0), 0},
        {_time(2023, 1, 1, 0, 60, 0), 0},    {_time(2023, 1, 1, 0, 0, 60), 0},
        {_time(1969, 12, 31, 0, 0, 0), 0},   {_time(1970, 1, 1, 0, 0, 0), 1},
    };
    for (auto &c : cases)
        EXPECT_EQ(c.ok, ovra_rtc_time_check(&c.t))
            << c.t.year << "-" << int(c.t.month) << "-" << int(c.t.day) << " " << int(c.t.hour) << ":"
            << int(c.t.minute) << ":" << int(c.t.second);
    EXPECT_EQ(0, ovra_rtc_time_check(nullptr));
}

TEST(RtcCalendar, RecordLayoutIsFixed) {
    ovra_rtc_time t = _time(2024, 3, 9, 13, 45, 30, -20, 1);
    const auto *b = reinterpret_cast<const uint8_t *>(&t);
    const uint8_t want[12] = {30, 45, 13, 9, 3, 0, 0xE8, 0x07, 0xEC, 0xFF, 1, 0};
    EXPECT_EQ(0, std::memcmp(want, b, sizeof(want)));
}

TEST_F(Rtc, SetTimeReadsBackAndStoresZoneAndDst) {
    ovra_rtc_time set = _time(2031, 7, 15, 10, 20, 30, 8, 1);
    ASSERT_EQ(0, ovra_rtc_ioctl(fd_, OVRA_RTC_IOCTL_SET_TIME, &set));
    ovra_rtc_time got{};
    ASSERT_EQ(0, ovra_rtc_ioctl(fd_, OVRA_RTC_IOCTL_GET_TIME, &got));
    EXPECT_EQ(2031, got.year);
    EXPECT_EQ(7, got.month);
    EXPECT_EQ(15, got.day);
    EXPECT_EQ(10, got.hour);
    EXPECT_EQ(20, got.minute);
    EXPECT_LE(got.second - 30, 2);
    EXPECT_EQ(8, got.timezone);
    EXPECT_EQ(1, got.dst);
    ASSERT_EQ(2u, _nv.writes.size());
    EXPECT_EQ(0xB1Bu, _nv.writes[0].item);
    EXPECT_EQ((std::vector<uint8_t>{8, 0, 0, 0}), _nv.writes[0].data);
    EXPECT_EQ(0xC3BCu, _nv.writes[1].item);
    EXPECT_EQ((std::vector<uint8_t>{1, 0, 0, 0}), _nv.writes[1].data);
}

TEST_F(Rtc, DstAboveTwoIsNotStoredButTheSetSucceeds) {
    ovra_rtc_time set = _time(2030, 1, 1, 0, 0, 0, 4, 3);
    EXPECT_EQ(1, ovra_rtc_set_time(ovra_rtc_handle_get(fd_), &set));
    ASSERT_EQ(1u, _nv.writes.size());
    EXPECT_EQ(0xB1Bu, _nv.writes[0].item);
}

TEST_F(Rtc, SetTimeFailures) {
    ovra_rtc_time bad = _time(2023, 2, 29, 0, 0, 0);
    EXPECT_EQ(0, ovra_rtc_set_time(ovra_rtc_handle_get(fd_), &bad));
    EXPECT_EQ(-1, ovra_rtc_ioctl(fd_, OVRA_RTC_IOCTL_SET_TIME, &bad));
    ovra_rtc_time good = _time(2030, 1, 1, 0, 0, 0);
    EXPECT_EQ(0, ovra_rtc_set_time(nullptr, &good));
    EXPECT_TRUE(_nv.writes.empty());

    // A refused NV write ends the call at once with a failure.
    _nv.result = 0;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(0, ovra_rtc_set_time(ovra_rtc_handle_get(fd_), &good));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(Rtc, WithoutNvServiceTheClockIsSetButTheCallFails) {
    ovra_rtc_close(fd_);
    ovra_rtc_set_nv_ops(nullptr);
    fd_ = ovra_rtc_open("/dev/rtc0", 0);
    ASSERT_GT(fd_, 0);
    ovra_rtc_time set = _time(2040, 5, 6, 7, 8, 9);
    EXPECT_EQ(-1, ovra_rtc_ioctl(fd_, OVRA_RTC_IOCTL_SET_TIME, &set));
    ovra_rtc_time got{};
    ASSERT_EQ(0, ovra_rtc_ioctl(fd_, OVRA_RTC_IOCTL_GET_TIME, &got));
    EXPECT_EQ(2040, got.year);
    // The zone change is refused before the clock moves.
    uint32_t before = seconds();
    ovra_rtc_time zone = _time(2040, 5, 6, 7, 8, 9, 4);
    EXPECT_EQ(-1, ovra_rtc_ioctl(fd_, OVRA_RTC_IOCTL_SET_TIMEZONE, &zone));
    EXPECT_LE(seconds() - before, 2u);
}

TEST_F(Rtc, SetTimezoneMovesTheClockByQuarterHours) {
    ovra_rtc_time set = _time(2030, 6, 1, 12, 0, 0);
    ASSERT_EQ(0, ovra_rtc_ioctl(fd_, OVRA_RTC_IOCTL_SET_TIME, &set));
    _nv.writes.clear();
    uint32_t before = seconds();
    ovra_rtc_time zone = _time(0, 0, 0, 0, 0, 0, -6);
    ASSERT_EQ(0, ovra_rtc_ioctl(fd_, OVRA_RTC_IOCTL_SET_TIMEZONE, &zone));
    int64_t moved = static_cast<int64_t>(seconds()) - before;
    EXPECT_GE(moved, -6 * 900);
    EXPECT_LE(moved, -6 * 900 + 2);
    ASSERT_EQ(1u, _nv.writes.size());
    EXPECT_EQ(0xB1Bu, _nv.writes[0].item);
    EXPECT_EQ((std::vector<uint8_t>{0xFA, 0xFF, 0, 0}), _nv.writes[0].data);

    // A failed store moves the clock back.
    _nv.result = 0;
    before = seconds();
    zone.timezone = 40;
    EXPECT_EQ(0, ovra_rtc_set_timezone(ovra_rtc_handle_get(fd_), &zone));
    EXPECT_LE(seconds() - before, 2u);
    EXPECT_EQ(-1, ovra_rtc_set_timezone(ovra_rtc_handle_get(fd_), nullptr));
    EXPECT_EQ(0, ovra_rtc_set_timezone(nullptr, &zone));
}

TEST_F(Rtc, SetTimeSurvivesARestartOfTheClock) {
    ovra_rtc_time set = _time(2035, 11, 30, 22, 15, 0);
    ASSERT_EQ(0, ovra_rtc_ioctl(fd_, OVRA_RTC_IOCTL_SET_TIME, &set));
    ASSERT_EQ(0, rtc_init(nullptr));  // forget the offset, as a restart would
    rtc_calendar cal{};
    ASSERT_EQ(0, rtc_get_calendar(&cal));
    EXPECT_NE(2035, cal.year);
    ASSERT_EQ(0, rtc_init(dir_.c_str()));
    ovra_rtc_time got{};
    ASSERT_EQ(0, ovra_rtc_ioctl(fd_, OVRA_RTC_IOCTL_GET_TIME, &got));
    EXPECT_EQ(2035, got.year);
    EXPECT_EQ(11, got.month);
    EXPECT_EQ(30, got.day);
    EXPECT_EQ(22, got.hour);
    EXPECT_EQ(15, got.minute);

    // A damaged store reads as no offset.
    FILE *f = std::fopen((dir_ + "/rtc_offset").c_str(), "r+b");
    ASSERT_NE(nullptr, f);
    std::fseek(f, 6, SEEK_SET);
    std::fputc(0x5A, f);
    std::fclose(f);
    ASSERT_EQ(0, rtc_init(dir_.c_str()));
    ASSERT_EQ(0, rtc_get_calendar(&cal));
    EXPECT_NE(2035, cal.year);
}

TEST_F(Rtc, IoctlRequestsAndDescriptors) {
    ovra_rtc_seconds s{};
    for (int request : {4, 7, 8}) {
        s = {};
        EXPECT_EQ(0, ovra_rtc_ioctl(fd_, request, &s)) << request;
        EXPECT_LT(s.milliseconds, 1000u);
        EXPECT_GT(s.seconds, 1600000000u);  // the host clock, no offset set
    }
    ovra_rtc_time t{};
    for (int request : {-1, 2, 3, 5, 6, 10, 100}) EXPECT_EQ(-1, ovra_rtc_ioctl(fd_, request, &t)) << request;
    EXPECT_EQ(-1, ovra_rtc_ioctl(fd_, OVRA_RTC_IOCTL_GET_SECONDS, nullptr));

    EXPECT_EQ(-1, ovra_rtc_open("/dev/rtc1", 0));
    EXPECT_EQ(-1, ovra_rtc_open(nullptr, 0));
    int second = ovra_rtc_open("/dev/rtc0", 0);
    ASSERT_GT(second, 0);
    EXPECT_NE(fd_, second);
    EXPECT_EQ(0, ovra_rtc_close(second));
    EXPECT_EQ(-1, ovra_rtc_close(second));
    EXPECT_EQ(-1, ovra_rtc_ioctl(second, OVRA_RTC_IOCTL_GET_SECONDS, &s));
    EXPECT_EQ(nullptr, ovra_rtc_handle_get(second));
    ovra_rtc_handle_free(nullptr);
}

}  // namespace

TEST_F(Rtc, SetTimeAgainstASilentModemFailsInBoundedTime) {
    // The real NV service over the simulated modem, whose NV service never answers.
    ovra_rtc_close(fd_);
    fd_ = -1;
    modem_set_state_dir((dir_ + "/modem").c_str());
    ASSERT_EQ(0, modem_start(nullptr));
    ovra_nv_service_init();
    int fd = ovra_rtc_open("/dev/rtc0", 0);
    ASSERT_GT(fd, 0);
    modem_ctl_mute_service(QMI_SVC_VENDOR_AT, true);
    kernel_set_time_scale(50);  // the NV bound of 10 s passes in about 0.2 s
    ovra_rtc_time set = _time(2031, 3, 4, 5, 6, 7, 4);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(0, ovra_rtc_set_time(ovra_rtc_handle_get(fd), &set));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    kernel_set_time_scale(1);
    modem_ctl_mute_service(QMI_SVC_VENDOR_AT, false);
    EXPECT_EQ(0, ovra_rtc_close(fd));  // closes the NV handle through the real service
    ovra_rtc_set_nv_ops(&_ops);
    modem_stop();
}
