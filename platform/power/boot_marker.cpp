// The boot chain's session marker: a file in the module's root folder, used
// up by the first boot that reads it.
#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "platform/diag/diag.h"
#include "platform/power/power.h"

namespace {
std::mutex _mtx;
std::string _dir;
}  // namespace

extern "C" void power_set_boot_marker_dir(const char *dir) {
    std::lock_guard lk(_mtx);
    _dir = dir ? dir : "";
}

extern "C" int power_take_boot_marker(uint8_t *out, uint32_t cap) {
    std::string path;
    {
        std::lock_guard lk(_mtx);
        if (_dir.empty()) return -1;
        path = _dir + "/zqp_marker";
    }
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return -1;
    ssize_t n = out && cap ? read(fd, out, cap) : 0;
    close(fd);
    // Removed before anyone acts on it: a session that restarts the module
    // leaves a normal boot behind.
    if (unlink(path.c_str()) != 0) diag_printf("power: cannot remove %s", path.c_str());
    return n < 0 ? -1 : int(n);
}
