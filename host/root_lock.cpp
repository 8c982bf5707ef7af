#include "host/root_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <cstdlib>

#include "host/boot.h"

namespace {

int _lock_fd = -1;  // held open for the program's life

// The pid written by the holder, for a lock whose holder F_GETLK cannot name
// (another pid namespace).
long _pid_in_file(int fd) {
    char buf[32] = {};
    ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
    return n > 0 ? strtol(buf, nullptr, 10) : 0;
}

}  // namespace

bool root_lock_take(const std::string &root, std::string *error) {
    if (_lock_fd >= 0) return true;
    if (!host_make_dirs(root)) {
        *error = "cannot create " + root + ": " + strerror(errno);
        return false;
    }
    std::string path = root + "/lock";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        *error = "cannot use " + path + ": " + strerror(errno);
        return false;
    }
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (fcntl(fd, F_SETLK, &fl) != 0) {
        int e = errno;
        if (e != EACCES && e != EAGAIN) {
            close(fd);
            *error = "cannot lock " + path + ": " + strerror(e);
            return false;
        }
        struct flock who {};
        who.l_type = F_WRLCK;
        who.l_whence = SEEK_SET;
        long pid = fcntl(fd, F_GETLK, &who) == 0 && who.l_type != F_UNLCK ? who.l_pid : 0;
        if (pid <= 0) pid = _pid_in_file(fd);
        close(fd);
        *error = root + " is in use by process " + std::to_string(pid);
        return false;
    }
    std::string text = std::to_string(static_cast<long>(getpid())) + "\n";
    if (ftruncate(fd, 0) != 0 ||
        pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
        // The lock holds without the text; it only helps people.
    }
    _lock_fd = fd;
    return true;
}
