#pragma once

// A stream read ahead on a task of its own: the reader task fills a few
// pieces from the source while the task that owns the stream writes out the
// pieces already read, so that the stream's reads and the consumer's writes
// overlap. Each side is woken only when the other waits for it: the consumer
// (the source's `ready`) when a piece lands in an empty ring or the stream
// ends, the reader when a full ring frees a piece.
//
// Owns: the reader task (named by the caller) and the pieces. The source is
// read only by the reader until stop() returns.
//
// Callers: clients/commands/atftp_xfer.cpp (#FTPGET to the port),
// clients/http/iphttp_io.cpp (#HTTPRCV).

#include <stdint.h>

#include <condition_variable>
#include <memory>
#include <mutex>

struct ReadAheadSource {
    // Bytes read (> 0), 0 at the end of the stream, -1 nothing there yet,
    // -2 a failed stream (its end as well).
    int32_t (*read)(void *ctx, uint8_t *buf, int32_t len);
    // Waits, for a short time at most, until read may give bytes.
    void (*wait)(void *ctx);
    // Called on the reader task: a piece landed in an empty ring, or the end.
    void (*ready)(void *ctx);
    void *ctx;
};

class ReadAhead {
   public:
    static constexpr int PIECES = 4;
    static constexpr int PIECE = 16384;

    explicit ReadAhead(const ReadAheadSource &source);
    ~ReadAhead();
    ReadAhead(const ReadAhead &) = delete;
    ReadAhead &operator=(const ReadAhead &) = delete;

    // Starts the reader task; false when it could not be made.
    bool start(const char *task_name);
    // The oldest piece read (NULL: none yet). Without one, *end tells that
    // the stream is over and *failed that it failed.
    const uint8_t *front(int *len, bool *end, bool *failed);
    // The consumer is done with the front piece.
    void pop();
    // Ends the reader and waits for it (the source's wait is short).
    void stop();

   private:
    static void _task(void *self);
    void _run();

    ReadAheadSource src_;
    std::unique_ptr<uint8_t[]> buf_;
    std::mutex m_;
    std::condition_variable cv_;
    int len_[PIECES] = {};
    int head_ = 0, count_ = 0;
    bool eof_ = false, failed_ = false, stop_ = false, reader_waits_ = false, running_ = false;
};
