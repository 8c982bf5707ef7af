// A stream read ahead on a task of its own (see read_ahead.h).
#include "runtime/os/read_ahead.h"

#include "runtime/os/os_named.h"

ReadAhead::ReadAhead(const ReadAheadSource &source) : src_(source), buf_(new uint8_t[PIECES * PIECE]) {}

ReadAhead::~ReadAhead() {
    stop();
}

bool ReadAhead::start(const char *task_name) {
    {
        std::lock_guard g(m_);
        running_ = true;
    }
    ovra_os_task task = nullptr;
    // Room for a TLS back-end's frames, as the transfer tasks have.
    if (os_task_create(&task,
                       {{OVRA_OS_ATTR_NAME, task_name},
                        {OVRA_OS_TASK_ATTR_STACK_SIZE, 16384},
                        {OVRA_OS_TASK_ATTR_PRIORITY, 232},
                        {OVRA_OS_TASK_ATTR_PREEMPTION, 232},
                        {OVRA_OS_TASK_ATTR_AUTO_START, 1}},
                       _task, this) == OVRA_OS_SUCCESS)
        return true;
    std::lock_guard g(m_);
    running_ = false;
    return false;
}

const uint8_t *ReadAhead::front(int *len, bool *end, bool *failed) {
    std::lock_guard g(m_);
    *end = count_ == 0 && eof_;
    *failed = *end && failed_;
    if (count_ == 0) return nullptr;
    *len = len_[head_];
    return buf_.get() + head_ * PIECE;
}

void ReadAhead::pop() {
    bool wake;
    {
        std::lock_guard g(m_);
        if (count_ == 0) return;
        head_ = (head_ + 1) % PIECES;
        count_--;
        wake = reader_waits_;
    }
    if (wake) cv_.notify_all();
}

void ReadAhead::stop() {
    std::unique_lock lk(m_);
    stop_ = true;
    cv_.notify_all();
    cv_.wait(lk, [this] { return !running_; });
}

void ReadAhead::_task(void *self) {
    static_cast<ReadAhead *>(self)->_run();
}

void ReadAhead::_run() {
    for (;;) {
        int slot;
        {
            std::unique_lock lk(m_);
            reader_waits_ = true;
            cv_.wait(lk, [this] { return stop_ || count_ < PIECES; });
            reader_waits_ = false;
            if (stop_) break;
            slot = (head_ + count_) % PIECES;
        }
        int32_t n = src_.read(src_.ctx, buf_.get() + slot * PIECE, PIECE);
        if (n == -1) {
            src_.wait(src_.ctx);
            continue;
        }
        bool was_empty;
        {
            std::lock_guard g(m_);
            was_empty = count_ == 0;
            if (n > 0) {
                len_[slot] = n;
                count_++;
            } else {
                eof_ = true;
                failed_ = n < 0;
            }
        }
        if (was_empty || n <= 0) src_.ready(src_.ctx);
        if (n <= 0) break;
    }
    // The last touch of the ring: stop() may free it once this is seen.
    std::lock_guard g(m_);
    running_ = false;
    cv_.notify_all();
}
