// The device key: 32 random bytes the module keeps outside its file system
// (in the modem's state directory, owner-only), made on first use. The
// firmware seals data at rest under it. Without a state directory the key
// lives for the run only.
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "platform/modem/modem.h"
#include "platform/modem/modem_model.h"
#include "platform/modem/modem_persist.h"

namespace {

std::mutex _key_mtx;
uint8_t _run_key[32];
bool _run_key_made = false;

bool _random(uint8_t *out, size_t n) {
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    size_t got = 0;
    while (got < n) {
        ssize_t r = read(fd, out + got, n - got);
        if (r <= 0) break;
        got += size_t(r);
    }
    close(fd);
    return got == n;
}

}  // namespace

extern "C" int modem_device_key(uint8_t out[32]) {
    std::string dir;
    {
        modem_model &m = modem_state();
        std::lock_guard mk(m.mtx);
        dir = m.state_dir;
    }
    std::lock_guard lk(_key_mtx);
    if (dir.empty()) {
        if (!_run_key_made && !(_run_key_made = _random(_run_key, sizeof _run_key))) return -1;
        memcpy(out, _run_key, sizeof _run_key);
        return 0;
    }
    std::string path = dir + "/device_key";
    std::string text;
    if (modem_file_read(path, text, 64) > 0 && text.size() == 32) {
        memcpy(out, text.data(), 32);
        return 0;
    }
    uint8_t key[32];
    if (!_random(key, sizeof key)) return -1;
    if (!modem_file_replace(path, std::string_view(reinterpret_cast<char *>(key), sizeof key))) return -1;
    memcpy(out, key, sizeof key);
    memset(key, 0, sizeof key);
    return 0;
}
