/*
 * Records NTP callbacks, which may come from another thread, so that a test can wait for them and
 * inspect them. The static cb() finds its Answers through the user pointer, copies the payload and
 * appends it under the mutex; wait(), at() and count() take the same mutex. The Answers object
 * must outlive the requests that point to it.
 */
#pragma once

// Shared by the NTP tests: a recorder of ovra_ntp_ callbacks and the fixed
// server time they check against.

#include <time.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "ovra/ovra_ntp.h"

namespace ntp_test {

struct Answer {
    int32_t result;
    uint32_t size;
    uint32_t seconds;
    uint32_t micros;
};

struct Answers {
    std::mutex m;
    std::condition_variable cv;
    std::vector<Answer> seen;

    static void cb(OVRA_NTP_HANDLE, int32_t result, uint32_t size, void *data, void *user) {
        auto *self = static_cast<Answers *>(user);
        Answer a{result, size, 0, 0};
        // Two 32-bit words make the 8 bytes; with other data seconds and micros stay 0.
        if (data && size == 8) {
            a.seconds = static_cast<uint32_t *>(data)[0];
            a.micros = static_cast<uint32_t *>(data)[1];
        }
        std::lock_guard lk(self->m);
        self->seen.push_back(a);
        self->cv.notify_all();
    }
    // n counts answers since construction, not new ones. Returns false on time-out.
    bool wait(size_t n, std::chrono::milliseconds t = std::chrono::seconds(20)) {
        std::unique_lock lk(m);
        return cv.wait_for(lk, t, [&] { return seen.size() >= n; });
    }
    Answer at(size_t i) {
        std::lock_guard lk(m);
        return seen.at(i);
    }
    size_t count() {
        std::lock_guard lk(m);
        return seen.size();
    }
};

// 2006-05-31 07:08:09 UTC.
inline uint32_t fixed_unix() {
    // tm_year counts from 1900 and tm_mon from 0, so 106 and 4 are May 2006; the result is
    // 1149059289.
    struct tm tm {};
    tm.tm_year = 106;
    tm.tm_mon = 4;
    tm.tm_mday = 31;
    tm.tm_hour = 7;
    tm.tm_min = 8;
    tm.tm_sec = 9;
    return uint32_t(timegm(&tm));
}

}  // namespace ntp_test
