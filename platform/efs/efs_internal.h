// Inside the host file system: what the descriptor calls (efs.cpp), the
// directory calls (efs_dirs.cpp) and the streams (efs_stream.cpp) share.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace efs_impl {

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    int release() {
        int f = fd;
        fd = -1;
        return f;
    }
};

// A path resolved to {open parent directory, last name}; name "." for the root.
struct Resolved {
    Fd dir;
    std::string name;
};

// Set the error value and answer -1.
int _fail(int err);
int _fail_errno();
// True (errno EIO) after a test cut: nothing may change on disk.
bool _frozen_fail();
int _open_dir_at(int dir, const char *name);
bool _resolve(const char *path, Resolved &r);
int _open_linux(const char *path, int flags, int mode);
// After a step that may have changed which file a name holds or what it
// holds (see efs_change_count).
void _changed();

}  // namespace efs_impl
