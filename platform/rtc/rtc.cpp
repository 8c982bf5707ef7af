/*
 * Keeps a settable clock as the host's wall clock plus one millisecond offset, and converts
 * between seconds and calendar dates. Setting the time computes a new offset, writes it to a
 * 16-byte checked file and only then adopts it; reading adds the offset back to the host time. One
 * mutex guards the shared state, and helpers ending in _locked expect their caller to hold it. The
 * store is chosen by rtc_init, or by the first read or set that finds the file system root known.
 */
#include "platform/rtc/rtc.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/diag/diag.h"
#include "platform/efs/efs.h"

namespace {

// Store record, 16 bytes little-endian: "RTCO", offset in ms (s64), check word
// (the complement of the offset's two halves XORed), so a torn write reads as damaged.
constexpr std::array<uint8_t, 4> kMagic = {'R', 'T', 'C', 'O'};
constexpr size_t kRecordSize = 16;
constexpr const char *kStoreName = "rtc_offset";
constexpr int64_t kMaxSeconds = 0xFFFFFFFFll;

struct RtcState {
    std::mutex mtx;
    std::string store;   // empty: memory only
    bool bound = false;  // store chosen (rtc_init, or beside the flash file system)
    int64_t offset_ms = 0;
};

// Allocated once and never freed, so the mutex and the path stay usable for calls made while
// static objects are being destroyed.
RtcState &_state() {
    static RtcState *s = new RtcState();
    return *s;
}

int64_t _host_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// For an offset of 1000 ms the halves are 0x3E8 and 0, which gives 0xFFFFFC17.
uint32_t _check_word(uint64_t v) {
    return ~(static_cast<uint32_t>(v) ^ static_cast<uint32_t>(v >> 32));
}

std::array<uint8_t, kRecordSize> _encode(int64_t offset_ms) {
    std::array<uint8_t, kRecordSize> r{};
    std::memcpy(r.data(), kMagic.data(), kMagic.size());
    auto v = static_cast<uint64_t>(offset_ms);
    for (int i = 0; i < 8; i++) r[4 + i] = static_cast<uint8_t>(v >> (8 * i));
    uint32_t c = _check_word(v);
    for (int i = 0; i < 4; i++) r[12 + i] = static_cast<uint8_t>(c >> (8 * i));
    return r;
}

bool _decode(const std::array<uint8_t, kRecordSize> &r, int64_t *offset_ms) {
    if (std::memcmp(r.data(), kMagic.data(), kMagic.size()) != 0) return false;
    uint64_t v = 0;
    for (int i = 0; i < 8; i++) v |= static_cast<uint64_t>(r[4 + i]) << (8 * i);
    uint32_t c = 0;
    for (int i = 0; i < 4; i++) c |= static_cast<uint32_t>(r[12 + i]) << (8 * i);
    if (c != _check_word(v)) return false;
    *offset_ms = static_cast<int64_t>(v);
    return true;
}

// A store that cannot be opened yields 0 without a message; a short or corrupt one yields 0 with a
// diagnostic.
int64_t _load(const std::string &path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    std::array<uint8_t, kRecordSize> r{};
    ssize_t n = ::read(fd, r.data(), r.size());
    ::close(fd);
    int64_t offset = 0;
    if (n != static_cast<ssize_t>(r.size()) || !_decode(r, &offset)) {
        diag_printf("rtc: store %s damaged, clock offset reset", path.c_str());
        return 0;
    }
    return offset;
}

// Write a temporary file and rename it over the store, so a power cut leaves
// either the old or the new offset.
bool _save(const std::string &path, int64_t offset_ms) {
    auto r = _encode(offset_ms);
    bool ok = efs_host_replace(path.c_str(), r.data(), r.size(), 0600) == 0;
    if (!ok) diag_printf("rtc: cannot store clock offset in %s", path.c_str());
    return ok;
}

bool _leap(int y) {
    return (y % 4 == 0) && (y % 100 != 0 || y % 400 == 0);
}

int _days_in_month(int y, int m) {
    static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return (m == 2 && _leap(y)) ? 29 : kDays[m - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t _days_from_civil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so the leap day falls at the end of the year. 2024-03-01 gives
    // era 5, yoe 24, doy 0 and doe 8766, hence 730485 + 8766 - 719468 = 19783.
    y -= m <= 2 ? 1 : 0;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Without rtc_init the store sits beside the flash file system, in the parent of
// its root (the module's --root), once that root is known.
void _bind_locked(RtcState &s) {
    if (s.bound) return;
    std::string root = efs_root();
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    // Leaving bound false lets the next read or set try again.
    if (root.empty()) return;
    auto slash = root.find_last_of('/');
    // /data/efs gives /data, /efs gives /, and a bare efs gives the current directory.
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : root.substr(0, slash));
    s.store = dir + "/" + kStoreName;
    // The loaded value replaces any offset held in memory until now.
    s.offset_ms = _load(s.store);
    s.bound = true;
}

int _set_ms_locked(RtcState &s, int64_t wanted_ms) {
    _bind_locked(s);
    int64_t offset = wanted_ms - _host_ms();
    // Saving comes first, so a failed write returns with the running clock unchanged. With an
    // empty store the offset is kept in memory alone.
    if (!s.store.empty() && !_save(s.store, offset)) return -1;
    s.offset_ms = offset;
    return 0;
}

}  // namespace

extern "C" {

int rtc_init(const char *state_dir) {
    auto &s = _state();
    std::lock_guard<std::mutex> lock(s.mtx);
    if (state_dir == nullptr || state_dir[0] == '\0') {
        s.store.clear();
        s.offset_ms = 0;
        // Counts as a choice of store, so _bind_locked will not pick one later.
        s.bound = true;
        return 0;
    }
    std::string path = std::string(state_dir) + "/" + kStoreName;
    // Checked before the state is touched, so a refused path leaves the previous store and offset
    // in force.
    if (path.size() >= 4096) return -1;
    s.store = path;
    s.bound = true;
    s.offset_ms = _load(path);
    return 0;
}

int64_t rtc_calendar_to_seconds(const rtc_calendar *cal) {
    if (cal == nullptr) return -1;
    // The month test must precede the day test, because _days_in_month indexes its table with
    // month - 1.
    if (cal->year < 1970 || cal->month < 1 || cal->month > 12 || cal->day < 1 ||
        cal->day > _days_in_month(cal->year, cal->month) || cal->hour > 23 || cal->minute > 59 ||
        cal->second > 59)
        return -1;
    int64_t secs = _days_from_civil(cal->year, cal->month, cal->day) * 86400 + cal->hour * 3600 +
                   cal->minute * 60 + cal->second;
    // A 16-bit year reaches far beyond what 32 bits of seconds can hold, so the upper limit is
    // tested on the result.
    return secs > kMaxSeconds ? -1 : secs;
}

void rtc_seconds_to_calendar(uint32_t seconds, rtc_calendar *out) {
    if (out == nullptr) return;
    // Reverses _days_from_civil: 19783 days give z 739251, era 5, doe 8766, yoe 24, doy 0 and mp
    // 0, which is 2024-03-01.
    int64_t z = seconds / 86400 + 719468;
    uint32_t rem = seconds % 86400;
    const int64_t era = z / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    int64_t y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
    out->year = static_cast<uint16_t>(y);
    out->month = static_cast<uint16_t>(m);
    out->day = static_cast<uint16_t>(d);
    out->hour = static_cast<uint16_t>(rem / 3600);
    out->minute = static_cast<uint16_t>(rem / 60 % 60);
    out->second = static_cast<uint16_t>(rem % 60);
}

int rtc_get_seconds(uint32_t *seconds, uint32_t *milliseconds) {
    if (seconds == nullptr) return -1;
    auto &s = _state();
    int64_t now;
    {
        std::lock_guard<std::mutex> lock(s.mtx);
        _bind_locked(s);
        now = _host_ms() + s.offset_ms;
    }
    // The sign is tested on the milliseconds, since -500 / 1000 truncates to 0 and would pass as
    // valid.
    if (now < 0 || now / 1000 > kMaxSeconds) return -1;
    *seconds = static_cast<uint32_t>(now / 1000);
    if (milliseconds != nullptr) *milliseconds = static_cast<uint32_t>(now % 1000);
    return 0;
}

int rtc_get_calendar(rtc_calendar *out) {
    if (out == nullptr) return -1;
    uint32_t secs = 0;
    if (rtc_get_seconds(&secs, nullptr) != 0) return -1;
    rtc_seconds_to_calendar(secs, out);
    return 0;
}

int rtc_set_seconds(uint32_t seconds) {
    auto &s = _state();
    std::lock_guard<std::mutex> lock(s.mtx);
    return _set_ms_locked(s, static_cast<int64_t>(seconds) * 1000);
}

int rtc_set_calendar(const rtc_calendar *cal) {
    int64_t secs = rtc_calendar_to_seconds(cal);
    // Covers a NULL calendar too, for which the conversion returns -1.
    if (secs < 0) return -1;
    return rtc_set_seconds(static_cast<uint32_t>(secs));
}

}  // extern "C"
