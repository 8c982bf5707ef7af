/*
 * Boots the firmware for a test and gathers what its GNSS callbacks deliver in one process-wide
 * list. The firmware calls a static function, which copies the event and its payload into the list
 * under a mutex and wakes the waiting tests; these search the list with predicates. Since the list
 * outlives a single test, the fixture clears it before it boots. A modem scenario is named before
 * the boot, and handles opened through the fixture are stopped and released when the test ends.
 */
#pragma once

// The booted firmware with the simulated positioning engine, and a recorder of
// what reaches the GNSS callbacks.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "bench/firmware_bench.h"
#include "ovra/ovra_gnss.h"
#include "platform/modem/modem.h"
#include "platform/modem/modem_loc.h"

using namespace std::chrono_literals;

struct GnssEvent {
    void *handle;
    uint32_t event;
    uint16_t size;
    std::vector<uint8_t> data;
    template <typename T>
    T as() const {
        // Starts from zeros, so a payload shorter than T leaves the remaining bytes zero, and a
        // longer one is cut at sizeof T.
        T t{};
        memcpy(&t, data.data(), std::min(sizeof t, data.size()));
        return t;
    }
    std::string text() const { return std::string(data.begin(), data.end()); }
};

class GnssEvents {
   public:
    static GnssEvents &get() {
        static GnssEvents e;
        return e;
    }
    static void callback(void *h, uint32_t event, uint16_t size, void *data, void *) {
        GnssEvent e{h, event, size, {}};
        // The bytes are copied while the callback runs, so tests can read them later without
        // relying on the sender's buffer.
        if (data) e.data.assign(static_cast<uint8_t *>(data), static_cast<uint8_t *>(data) + size);
        get().add(std::move(e));
    }
    // Assistance events share the list with the others; the offset of 100 keeps the numbers apart,
    // so assistance event 1 is stored as 101.
    static void assist(OVRA_GNSS_HANDLE h, uint32_t event) { get().add(GnssEvent{h, 100 + event, 0, {}}); }
    void add(GnssEvent e) {
        std::lock_guard lk(m_);
        list_.push_back(std::move(e));
        cv_.notify_all();
    }
    template <class Pred>
    bool wait(Pred pred, GnssEvent *out = nullptr, std::chrono::milliseconds t = 10s) {
        std::unique_lock lk(m_);
        // The search covers the whole list, so an event that came before the call also matches.
        // Nothing is removed: to wait for a new event, call clear() first.
        return cv_.wait_for(lk, t, [&] {
            for (auto &e : list_)
                if (pred(e)) {
                    if (out) *out = e;
                    return true;
                }
            return false;
        });
    }
    template <class Pred>
    size_t count(Pred pred) {
        std::lock_guard lk(m_);
        size_t n = 0;
        for (auto &e : list_) n += pred(e) ? 1 : 0;
        return n;
    }
    void clear() {
        std::lock_guard lk(m_);
        list_.clear();
    }

   private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<GnssEvent> list_;
};

// Positions and GTP fixes arrive under the same event number, so the payload size tells them
// apart.
inline bool is_position(const GnssEvent &e, void *h) {
    return e.handle == h && e.event == OVRA_GNSS_EV_POSITION && e.size == sizeof(OVRA_GNSS_POSITION);
}
inline bool is_fix(const GnssEvent &e, void *h) {
    return e.handle == h && e.event == OVRA_GNSS_EV_POSITION && e.size == sizeof(OVRA_GNSS_GTP_FIX);
}
inline bool is_nmea(const GnssEvent &e, void *h) {
    return e.handle == h && e.event == OVRA_GNSS_EV_NMEA;
}

inline std::string ctl(const std::string &line) {
    std::string reply;
    modem_ctl_line(line, reply);
    return reply;
}

// Ten times faster kernel time: fix intervals and waits pass quickly.
class GnssTest : public ::testing::Test {
   protected:
    explicit GnssTest(std::string scenario = "") : fw(FirmwareBench::Options{10.0}) {
        fw.set_modem_file(scenario);
    }
    void SetUp() override {
        GnssEvents::get().clear();
        ASSERT_TRUE(fw.boot());
        ASSERT_TRUE(fw.wait_for_main_loop());
    }
    void TearDown() override {
        for (auto h : handles) {
            ovra_gnss_stop(h);
            ovra_gnss_deinit(h);
        }
    }
    OVRA_GNSS_HANDLE open() {
        OVRA_GNSS_HANDLE h = nullptr;
        EXPECT_EQ(ovra_gnss_init(&h, GnssEvents::callback, nullptr), 1);
        if (h) handles.push_back(h);
        return h;
    }
    // For a test that releases a handle itself, so that TearDown does not stop and release it a
    // second time.
    void forget(OVRA_GNSS_HANDLE h) { std::erase(handles, h); }

    FirmwareBench fw;
    std::vector<OVRA_GNSS_HANDLE> handles;
};
