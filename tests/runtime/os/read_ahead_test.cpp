// The read-ahead ring: every byte of the source reaches the consumer once and
// in order whatever the sizes of the reads, the end and a failure are told
// apart, and stop() ends a reader that waits on a full ring or on the source.
#include "runtime/os/read_ahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Position-dependent bytes in reads of varying size, with "nothing yet"
// between them; ends with 0 or with a failure.
struct Source {
    size_t total = 0, sent = 0;
    bool fail_at_end = false;
    int calls = 0;
    std::atomic<int> ready{0};
    std::mutex m;
    std::condition_variable cv;

    static uint8_t byte_at(size_t i) { return uint8_t(i * 7 + i / 251); }
    static int32_t read(void *self, uint8_t *buf, int32_t len) {
        auto *s = static_cast<Source *>(self);
        if (++s->calls % 3 == 0) return -1;
        if (s->sent == s->total) return s->fail_at_end ? -2 : 0;
        size_t n = std::min<size_t>({size_t(len), s->total - s->sent, size_t(1 + s->calls * 997 % 20000)});
        for (size_t i = 0; i < n; i++) buf[i] = byte_at(s->sent + i);
        s->sent += n;
        return int32_t(n);
    }
    static void wait(void *) { std::this_thread::yield(); }
    static void on_ready(void *self) {
        auto *s = static_cast<Source *>(self);
        std::lock_guard g(s->m);
        s->ready++;
        s->cv.notify_all();
    }
    ReadAheadSource source() { return {read, wait, on_ready, this}; }
};

// Takes every piece (waiting for the ready calls, not on a clock) and checks
// the bytes; returns the bytes taken and the end's kind.
size_t drain(ReadAhead &ring, Source &src, bool *failed) {
    size_t got = 0;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        int len = 0;
        bool end = false;
        const uint8_t *piece = ring.front(&len, &end, failed);
        if (end) return got;
        if (!piece) {
            std::unique_lock lk(src.m);
            int seen = src.ready;
            src.cv.wait_for(lk, 50ms, [&] { return src.ready != seen; });
            continue;
        }
        for (int i = 0; i < len; i++)
            if (piece[i] != Source::byte_at(got + size_t(i))) {
                ADD_FAILURE() << "byte " << got + size_t(i) << " differs";
                return got;
            }
        got += size_t(len);
        ring.pop();
    }
    ADD_FAILURE() << "stalled after " << got << " bytes";
    return got;
}

TEST(ReadAhead, EveryByteArrivesOnceInOrderAndTheEndTellsAFailureApart) {
    for (bool fail : {false, true}) {
        Source src;
        src.total = 3 * 1024 * 1024 + 17;
        src.fail_at_end = fail;
        ReadAhead ring(src.source());
        ASSERT_TRUE(ring.start("TEST_Read"));
        bool failed = !fail;
        EXPECT_EQ(drain(ring, src, &failed), src.total);
        EXPECT_EQ(failed, fail);
    }
}

TEST(ReadAheadStop, EndsAReaderOnAFullRingAndOneWaitingForTheSource) {
    // Full ring: nobody takes the pieces.
    Source full;
    full.total = size_t(ReadAhead::PIECES + 2) * ReadAhead::PIECE;
    auto ring = std::make_unique<ReadAhead>(full.source());
    ASSERT_TRUE(ring->start("TEST_Read"));
    {
        std::unique_lock lk(full.m);
        ASSERT_TRUE(full.cv.wait_for(lk, 10s, [&] { return full.ready > 0; }));
    }
    ring->stop();
    ring.reset();
    // A source that never has anything.
    struct Never {
        static int32_t read(void *, uint8_t *, int32_t) { return -1; }
        static void wait(void *) { std::this_thread::sleep_for(1ms); }
        static void ready(void *) {}
    };
    ReadAhead idle({Never::read, Never::wait, Never::ready, nullptr});
    ASSERT_TRUE(idle.start("TEST_Read"));
    idle.stop();
    int len = 0;
    bool end = true, failed = true;
    EXPECT_EQ(idle.front(&len, &end, &failed), nullptr);
    EXPECT_FALSE(end);
}

}  // namespace
