#include "lwm2m/agent/sms/sms_replay.h"

#include <string.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <string>
#include <vector>

#include "lwm2m/agent/sms/secured_sms.h"
#include "lwm2m/agent/util/lwm2m_log.h"
#include "lwm2m/core/agent_services.h"
#include "ovra/ovra_trace.h"
#include "platform/efs/efs.h"
#include "platform/efs/efs_kept_file.h"

namespace {

constexpr size_t kTagLen = 16, kLineLen = 2 * kTagLen + 1;
constexpr size_t kKeep = SMS_SECURED_REPLAY_TAGS;
constexpr int kAppend = EFS_O_WRONLY | EFS_O_APPEND | EFS_O_CREAT;

using Tag = std::array<uint8_t, kTagLen>;

struct Replay {
    std::mutex lock;
    EfsKeptFile file;  // appended to
    std::string root;  // of the module the tags below belong to
    bool loaded = false;
    std::vector<Tag> tags;  // the newest kKeep of the file, newest last
    int64_t size = -1;      // the file's size while it matches tags, else -1
    uint64_t ino = 0;
    int fd = -1;           // what settle last gave
    uint64_t changes = 0;  // the file layer's count when it did
};

Replay &replay() {
    static Replay *r = new Replay;  // lives as long as the process: no exit-time close
    return *r;
}

void keep_newest(std::vector<Tag> &tags) {
    if (tags.size() > kKeep) tags.erase(tags.begin(), tags.end() - ptrdiff_t(kKeep));
}

bool known(const std::vector<Tag> &tags, const Tag &t) {
    return std::find(tags.begin(), tags.end(), t) != tags.end();
}

// The newest kKeep whole lines of 32 hex digits; clean false when anything
// else was in the file (a cut line, a foreign byte) or it is due to be
// shortened. False when it cannot be read.
bool read_tags(std::vector<Tag> &out, bool &clean) {
    out.clear();
    clean = true;
    struct efs_stat st;
    if (efs_stat(SMS_SECURED_REPLAY_FILE, &st) != 0) return efs_errno() == EFS_ENOENT;
    int fd = efs_open(SMS_SECURED_REPLAY_FILE, EFS_O_RDONLY, 0);
    if (fd <= 0) return false;
    std::string text;
    char buf[1024];
    long n = 0;
    while ((n = efs_read(fd, buf, sizeof buf)) > 0) text.append(buf, size_t(n));
    efs_close(fd);
    if (n < 0) return false;
    size_t at = 0;
    for (size_t eol; (eol = text.find('\n', at)) != std::string::npos; at = eol + 1) {
        Tag t;
        if (eol - at == 2 * kTagLen &&
            zavel_lwm2m_utils_generic_hex_to_bytes(t.data(), text.data() + at, 2 * kTagLen))
            out.push_back(t);
        else
            clean = false;
    }
    // A part line, or a file that should have been shortened.
    if (at != text.size() || out.size() >= SMS_SECURED_REPLAY_LINES) clean = false;
    keep_newest(out);
    return true;
}

// The descriptor to append with; the size and inode it is taken to have.
int take(Replay &r) {
    struct efs_stat st;
    int fd = r.file.get(SMS_SECURED_REPLAY_FILE, kAppend, 0600, &st);
    if (fd <= 0) return -1;
    r.size = st.st_size;
    r.ino = st.st_ino;
    return fd;
}

// Replaces the file with the tags and opens the new one to append to.
int write_whole(Replay &r) {
    std::string text;
    char line[kLineLen + 1];
    for (const Tag &t : r.tags) {
        lwm2m_bytes_to_hex(line, t.data(), kTagLen);
        text.append(line).push_back('\n');
    }
    r.file.close();
    r.size = -1;
    if (efs_replace(SMS_SECURED_REPLAY_FILE, text.data(), text.size(), 0600) != 0) return -1;
    return take(r);
}

// The memory and the file agree; the descriptor that appends to that file.
int check(Replay &r) {
    struct efs_stat st;
    int fd = r.file.get(SMS_SECURED_REPLAY_FILE, kAppend, 0600, &st);
    if (fd > 0 && r.file.root() != r.root) {  // another module's root: a new boot
        r.root = r.file.root();
        r.loaded = false;
        r.tags.clear();
    }
    if (fd > 0 && r.loaded && st.st_size == r.size && st.st_ino == r.ino) return fd;
    std::vector<Tag> in_file;
    bool clean = true;
    if (!read_tags(in_file, clean)) {
        ZAVEL_LOG(TL_ERROR, "Secured SMS: replay state not read");
        return -1;
    }
    // Changed under the record (removed, replaced): what either holds stays
    // refused, the memory's as the newer.
    bool same = !r.loaded || in_file == r.tags;
    for (const Tag &t : r.loaded ? r.tags : std::vector<Tag>{})
        if (!known(in_file, t)) in_file.push_back(t);
    keep_newest(in_file);
    r.tags = in_file;
    r.loaded = true;
    fd = clean && same && fd > 0 ? take(r) : write_whole(r);
    if (fd <= 0) ZAVEL_LOG(TL_ERROR, "Secured SMS: replay state not written");
    return fd;
}

// As check, without looking at the file while nothing in the tree changed.
int settle(Replay &r) {
    uint64_t changes = efs_change_count();
    if (r.loaded && r.size >= 0 && r.fd > 0 && changes == r.changes) return r.fd;
    r.fd = check(r);
    r.changes = changes;
    return r.fd;
}

}  // namespace

int sms_replay_record(const uint8_t *tag) {
    if (!tag) return 0;
    Replay &r = replay();
    std::lock_guard lk(r.lock);
    int fd = settle(r);
    if (fd <= 0) return 0;
    Tag t;
    memcpy(t.data(), tag, kTagLen);
    if (known(r.tags, t)) {
        ZAVEL_LOG(TL_ERROR, "Secured SMS already received: ignored");
        return 0;
    }
    char line[kLineLen + 1];
    lwm2m_bytes_to_hex(line, tag, kTagLen);
    line[2 * kTagLen] = '\n';
    // On disk before the command runs; a cut line is dropped at the next read.
    if (efs_write(fd, line, kLineLen) != long(kLineLen) || efs_fsync(fd) != 0) {
        r.size = -1;
        ZAVEL_LOG(TL_ERROR, "Secured SMS: replay state not written");
        return 0;
    }
    r.tags.push_back(t);
    keep_newest(r.tags);
    r.size += int64_t(kLineLen);
    // The file still holds every line when this fails: it is read again then.
    if (r.size >= int64_t(SMS_SECURED_REPLAY_LINES * kLineLen) && write_whole(r) <= 0)
        ZAVEL_LOG(TL_WARNING, "Secured SMS: replay state not shortened");
    return 1;
}

void sms_replay_reset_for_restart(void) {
    Replay &r = replay();
    std::lock_guard lk(r.lock);
    r.file.close();
    r.root.clear();
    r.loaded = false;
    r.tags.clear();
    r.size = -1;
    r.fd = -1;
}
