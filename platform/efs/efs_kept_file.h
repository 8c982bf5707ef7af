#pragma once

// A descriptor kept open on one file across calls, for a caller that checks
// or appends to the file often and cannot pay a path look-up each time. It is
// opened again when the file was removed or replaced under it (its inode no
// longer linked) or the root changed (a new boot in the same process).
//
// Callers: the operator credentials' change check, the secured SMS replay
// record. Not thread-safe: the caller holds its own lock.

#include <string>

#include "platform/efs/efs.h"

class EfsKeptFile {
   public:
    EfsKeptFile() = default;
    EfsKeptFile(const EfsKeptFile &) = delete;
    EfsKeptFile &operator=(const EfsKeptFile &) = delete;
    ~EfsKeptFile() { close(); }

    // The descriptor of path (opened with flags and mode when it is not open
    // or no longer names path's file) and its status in st; -1 when the
    // file cannot be opened.
    int get(const char *path, int flags, int mode, struct efs_stat *st);
    void close();
    // The root the descriptor was opened under ("" while none is open).
    const std::string &root() const { return root_; }

   private:
    int fd_ = -1;
    std::string root_;
};
