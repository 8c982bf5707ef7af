// RTC API over the platform clock. Open descriptors map to handle records in
// one handle list; each record carries an NV handle and an event group on
// which the NV service confirms the zone and daylight-saving writes.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <mutex>

#include "ovra/ovra_list.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_rtc.h"
#include "ovra/ovra_trace.h"
#include "platform/rtc/rtc.h"
#include "runtime/os/os_named.h"

static_assert(sizeof(ovra_rtc_time) == 12);
static_assert(offsetof(ovra_rtc_time, second) == 0);
static_assert(offsetof(ovra_rtc_time, minute) == 1);
static_assert(offsetof(ovra_rtc_time, hour) == 2);
static_assert(offsetof(ovra_rtc_time, day) == 3);
static_assert(offsetof(ovra_rtc_time, month) == 4);
static_assert(offsetof(ovra_rtc_time, year) == 6);
static_assert(offsetof(ovra_rtc_time, timezone) == 8);
static_assert(offsetof(ovra_rtc_time, dst) == 10);
static_assert(sizeof(ovra_rtc_seconds) == 8);

struct ovra_rtc_handle_s {
    uint32_t magic;
    int descriptor;
    void *nv;
    ovra_os_ev ev;
};

namespace {

constexpr uint32_t kRtcMagic = 0x5F435452;  // "RTC_"
constexpr uint32_t kNvTimezone = 0xB1B;
constexpr uint32_t kNvDst = 0xC3BC;
constexpr uint32_t kNvWaitTicks = 200000;
constexpr uint32_t kEvDone = 0x1;
constexpr uint32_t kEvFailed = 0x2;  // lets a refused write end the wait at once
constexpr uint32_t kNvEventWrite = 1;
constexpr uint16_t kMinYear = 1970;
constexpr uint16_t kMaxYear = 2105;

int _cmp_descriptor(const void *key, const void *item) {
    return static_cast<const ovra_rtc_handle_s *>(item)->descriptor == *static_cast<const int *>(key) ? 0
                                                                                                      : -1;
}
void _release(void *item) {
    ovra_rtc_handle_free(static_cast<ovra_rtc_handle_s *>(item));
}

OVRA_LIST_CALLBACKS _callbacks = {_cmp_descriptor, _release};
OVRA_LIST_HANDLE _rtc_list = nullptr;
// _rtc_mtx guards the list and descriptors; _set_mtx serialises the set
// operations (which may wait long for the NV service) and closes, so a handle is
// never freed while a set uses it. Clock reads never wait for a set.
// Lock order: _set_mtx before _rtc_mtx.
std::mutex _rtc_mtx;
std::mutex _set_mtx;
std::atomic<const ovra_rtc_nv_ops *> _nv_ops{nullptr};
int _next_descriptor = 1;
// Zone and daylight-saving value last confirmed, reported by request 0.
std::atomic<int16_t> _last_tz{0};
std::atomic<uint8_t> _last_dst{0};

void _nv_cb(void *nv, uint32_t event, uint16_t size, void *data, void *user_data) {
    auto *h = static_cast<ovra_rtc_handle_s *>(user_data);
    if (h == nullptr || h->ev == nullptr || event != kNvEventWrite) return;
    uint32_t result = 0;
    if (data != nullptr && size >= 8) std::memcpy(&result, static_cast<const uint8_t *>(data) + 4, 4);
    ovra_os_ev_set(h->ev, result == 1 ? kEvDone : kEvFailed, OVRA_OS_EV_OR);
}

// Writes an NV item from src (zero-filled up to the item's size) and waits for
// the confirmation. 1 confirmed, 0 otherwise.
int _nv_write(ovra_rtc_handle_s *h, uint32_t item, const void *src, size_t len, uint32_t min_size) {
    const ovra_rtc_nv_ops *ops = _nv_ops.load();
    if (ops == nullptr || h->nv == nullptr) {
        OVRA_TRACE(TC_RTC, TL_ERROR, "rtc: NV service not available for item 0x%X", item);
        return 0;
    }
    uint32_t size = ops->item_lookup(h->nv, item);
    if (size == 0 || size < min_size) {
        OVRA_TRACE(TC_RTC, TL_ERROR, "rtc: NV item 0x%X size %u", item, size);
        return 0;
    }
    auto *buf = static_cast<uint8_t *>(ovra_os_calloc(size));
    if (buf == nullptr) return 0;
    std::memcpy(buf, src, std::min<size_t>(len, size));
    ovra_os_ev_clear(h->ev, kEvDone | kEvFailed);
    if (ops->write_req(h->nv, item, size, buf) != 1) {
        OVRA_TRACE(TC_RTC, TL_ERROR, "rtc: NV write 0x%X not sent", item);
        ovra_os_free(buf);
        return 0;
    }
    uint32_t bits = 0;
    ovra_os_result r = ovra_os_ev_get(h->ev, kEvDone | kEvFailed, OVRA_OS_EV_OR_CLEAR, &bits, kNvWaitTicks);
    if (r != OVRA_OS_SUCCESS) {
        // The NV service may still hold the buffer: leave it rather than free it under its feet.
        OVRA_TRACE(TC_RTC, TL_ERROR, "rtc: NV write 0x%X not confirmed (%u)", item, r);
        return 0;
    }
    ovra_os_free(buf);
    if ((bits & kEvDone) == 0) {
        OVRA_TRACE(TC_RTC, TL_ERROR, "rtc: NV write 0x%X failed", item);
        return 0;
    }
    return 1;
}

bool _live(const ovra_rtc_handle_s *h) {
    return h != nullptr && _rtc_list != nullptr && ovra_FindItemInList(_rtc_list, &h->descriptor) >= 0 &&
           h->magic == kRtcMagic;
}

ovra_rtc_handle_s *_find(int descriptor) {
    if (_rtc_list == nullptr) return nullptr;
    int index = ovra_FindItemInList(_rtc_list, &descriptor);
    if (index < 0) return nullptr;
    return static_cast<ovra_rtc_handle_s *>(ovra_GetItemFromList(_rtc_list, index));
}

int _read_time(ovra_rtc_time *out) {
    rtc_calendar cal{};
    if (rtc_get_calendar(&cal) != 0) return -1;
    std::memset(out, 0, sizeof(*out));
    out->second = static_cast<uint8_t>(cal.second);
    out->minute = static_cast<uint8_t>(cal.minute);
    out->hour = static_cast<uint8_t>(cal.hour);
    out->day = static_cast<uint8_t>(cal.day);
    out->month = static_cast<uint8_t>(cal.month);
    out->year = cal.year;
    out->timezone = _last_tz.load();
    out->dst = _last_dst.load();
    return 0;
}

}  // namespace

extern "C" {

void ovra_rtc_set_nv_ops(const ovra_rtc_nv_ops *ops) {
    _nv_ops.store(ops);
}

int ovra_is_leap_year(uint32_t year) {
    return (year % 4 == 0 && (year % 400 == 0 || year % 100 != 0)) ? 1 : 0;
}

int ovra_rtc_time_check(const ovra_rtc_time *t) {
    static constexpr uint8_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (t == nullptr) return 0;
    if (t->second > 59 || t->minute > 59 || t->hour > 23) return 0;
    if (t->month < 1 || t->month > 12 || t->year < kMinYear || t->year > kMaxYear) return 0;
    unsigned days = kDays[t->month - 1] + ((t->month == 2 && ovra_is_leap_year(t->year)) ? 1 : 0);
    return (t->day >= 1 && t->day <= days) ? 1 : 0;
}

void ovra_rtc_handle_free(ovra_rtc_handle *handle) {
    if (handle == nullptr) return;
    const ovra_rtc_nv_ops *ops = _nv_ops.load();
    if (handle->nv != nullptr && ops != nullptr && ops->deinit != nullptr) ops->deinit(handle->nv);
    handle->nv = nullptr;
    if (handle->ev != nullptr) ovra_os_ev_deinit(handle->ev);
    handle->ev = nullptr;
    handle->magic = 0;
    ovra_os_free(handle);
}

int ovra_rtc_open(const char *device, int flags) {
    if (device == nullptr || std::strcmp(device, OVRA_RTC_DEVICE) != 0) return -1;
    std::lock_guard<std::mutex> lock(_rtc_mtx);
    auto *h = static_cast<ovra_rtc_handle_s *>(ovra_os_calloc(sizeof(ovra_rtc_handle_s)));
    if (h == nullptr) return -1;
    h->magic = kRtcMagic;
    h->descriptor = _next_descriptor;
    if (os_ev_create(&h->ev, {{OVRA_OS_ATTR_NAME, "rtcEv"}}) != OVRA_OS_SUCCESS) {
        OVRA_TRACE(TC_RTC, TL_ERROR, "rtc: open - no event group");
        ovra_rtc_handle_free(h);
        return -1;
    }
    const ovra_rtc_nv_ops *ops = _nv_ops.load();
    if (ops != nullptr && ops->init(&h->nv, _nv_cb, h) != 1) {
        h->nv = nullptr;
        OVRA_TRACE(TC_RTC, TL_ERROR, "rtc: open - NV init failed");
        ovra_rtc_handle_free(h);
        return -1;
    }
    if (ovra_AddHandleIntoList(&_rtc_list, &_callbacks, h) != 1) {
        OVRA_TRACE(TC_RTC, TL_ERROR, "rtc: open - handle not added");
        ovra_rtc_handle_free(h);
        return -1;
    }
    // Descriptors stay positive and never repeat a live one.
    do {
        _next_descriptor = _next_descriptor == 0x7FFFFFFF ? 1 : _next_descriptor + 1;
    } while (_find(_next_descriptor) != nullptr);
    return h->descriptor;
}

int ovra_rtc_close(int descriptor) {
    std::lock_guard<std::mutex> set_lock(_set_mtx);
    std::lock_guard<std::mutex> lock(_rtc_mtx);
    if (_rtc_list == nullptr) return -1;
    int index = ovra_FindItemInList(_rtc_list, &descriptor);
    if (index < 0) return -1;
    return ovra_DeleteItemFromList(_rtc_list, index) >= 0 ? 0 : -1;  // the list frees the record
}

ovra_rtc_handle *ovra_rtc_handle_get(int descriptor) {
    std::lock_guard<std::mutex> lock(_rtc_mtx);
    return _find(descriptor);
}

}  // extern "C"

namespace {

bool _live_locked(const ovra_rtc_handle_s *h) {
    std::lock_guard<std::mutex> lock(_rtc_mtx);
    return _live(h);
}

// Both run under _set_mtx with a live handle.
int _set_time(ovra_rtc_handle_s *handle, const ovra_rtc_time *time) {
    if (ovra_rtc_time_check(time) != 1) {
        OVRA_TRACE(TC_RTC, TL_ERROR, "rtc: invalid time");
        return 0;
    }
    rtc_calendar cal = {time->year, time->month, time->day, time->hour, time->minute, time->second};
    if (rtc_set_calendar(&cal) != 0) {
        OVRA_TRACE(TC_RTC, TL_ERROR, "rtc: clock not set");
        return 0;
    }
    int16_t tz = time->timezone;
    if (_nv_write(handle, kNvTimezone, &tz, sizeof(tz), 1) != 1) return 0;
    _last_tz.store(tz);
    if (time->dst <= 2) {
        uint8_t dst = time->dst;
        if (_nv_write(handle, kNvDst, &dst, sizeof(dst), 1) != 1) return 0;
        _last_dst.store(dst);
    }
    return 1;
}

int _set_timezone(ovra_rtc_handle_s *handle, const ovra_rtc_time *time) {
    // Check the NV item before moving the clock, and move it back when the
    // write fails, so a failed call leaves the clock where it was.
    const ovra_rtc_nv_ops *ops = _nv_ops.load();
    if (ops == nullptr || handle->nv == nullptr || ops->item_lookup(handle->nv, kNvTimezone) < 2) {
        OVRA_TRACE(TC_RTC, TL_ERROR, "rtc: time zone item not available");
        return 0;
    }
    uint32_t secs = 0;
    if (rtc_get_seconds(&secs, nullptr) != 0) return 0;
    int64_t shift = static_cast<int64_t>(time->timezone) * 900;
    int64_t moved = static_cast<int64_t>(secs) + shift;
    if (moved < 0 || moved > 0xFFFFFFFFll || rtc_set_seconds(static_cast<uint32_t>(moved)) != 0) {
        OVRA_TRACE(TC_RTC, TL_ERROR, "rtc: clock not set");
        return 0;
    }
    const auto *bytes = reinterpret_cast<const uint8_t *>(time);
    if (_nv_write(handle, kNvTimezone, bytes + offsetof(ovra_rtc_time, timezone),
                  sizeof(ovra_rtc_time) - offsetof(ovra_rtc_time, timezone), 2) != 1) {
        uint32_t now = 0;
        if (rtc_get_seconds(&now, nullptr) == 0) {
            int64_t back = static_cast<int64_t>(now) - shift;
            if (back >= 0 && back <= 0xFFFFFFFFll) rtc_set_seconds(static_cast<uint32_t>(back));
        }
        return 0;
    }
    _last_tz.store(time->timezone);
    return 1;
}

}  // namespace

extern "C" {

int ovra_rtc_set_time(ovra_rtc_handle *handle, const ovra_rtc_time *time) {
    std::lock_guard<std::mutex> set_lock(_set_mtx);
    return _live_locked(handle) ? _set_time(handle, time) : 0;
}

int ovra_rtc_set_timezone(ovra_rtc_handle *handle, const ovra_rtc_time *time) {
    if (time == nullptr) return -1;
    std::lock_guard<std::mutex> set_lock(_set_mtx);
    return _live_locked(handle) ? _set_timezone(handle, time) : 0;
}

int ovra_rtc_ioctl(int descriptor, int request, void *argument) {
    if (argument == nullptr) return -1;
    if (request == OVRA_RTC_IOCTL_SET_TIME || request == OVRA_RTC_IOCTL_SET_TIMEZONE) {
        std::lock_guard<std::mutex> set_lock(_set_mtx);
        ovra_rtc_handle_s *h = ovra_rtc_handle_get(descriptor);
        if (h == nullptr) return -1;
        const auto *t = static_cast<const ovra_rtc_time *>(argument);
        return (request == OVRA_RTC_IOCTL_SET_TIME ? _set_time(h, t) : _set_timezone(h, t)) == 1 ? 0 : -1;
    }
    if (ovra_rtc_handle_get(descriptor) == nullptr) return -1;
    switch (request) {
        case OVRA_RTC_IOCTL_GET_TIME:
            return _read_time(static_cast<ovra_rtc_time *>(argument));
        case OVRA_RTC_IOCTL_GET_SECONDS:
        case OVRA_RTC_IOCTL_GET_SECONDS7:
        case OVRA_RTC_IOCTL_GET_SECONDS8: {
            auto *out = static_cast<ovra_rtc_seconds *>(argument);
            return rtc_get_seconds(&out->seconds, &out->milliseconds);
        }
        default:
            return -1;
    }
}

}  // extern "C"
