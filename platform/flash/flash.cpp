// Partition files under --root/partitions/.
#include "platform/flash/flash.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/diag/diag.h"

// Emulates flash partitions on ordinary files, with programming as a bitwise AND and erasing as a
// fill with 0xFF. flash_set_root comes first: it fixes the directory and reads the layout, and
// flash_open fails without it. A handle carries its descriptor and a copy of the geometry found at
// open, against which page and block ranges are checked. Reads, writes and erases go through the
// _locked helpers or _fill under one mutex. Armed faults are tested at the start of a call, and
// the simulated power cut just before the file would change.
struct flash_partition {
    std::string name;
    int fd;
    flash_geometry geometry;
};

namespace {

// Fields may be 0 when they come from flash_ctl_set_geometry; the range checks then refuse page
// and block calls.
struct Geometry {
    uint32_t page_kb, block_kb, blocks;
};

// Takes a size in KB and gives the number of 128 KB blocks, rounded down: 1024 gives 8, 4096 gives
// 32.
constexpr uint32_t _mb_blocks(uint32_t kb) {
    return kb / 128;
}

// Defaults: 4 KB pages, 128 KB blocks.
const std::map<std::string, Geometry> &_defaults() {
    static const std::map<std::string, Geometry> table = [] {
        std::map<std::string, Geometry> t;
        for (const char *n :
             {"apps_backup", "cache_qdsp", "tz_backup", "rpm_backup", "backup", "sbl", "mibib", "mba", "acdb",
              "qdsp", "sec", "secdata", "devcfg", "qdsp_tiny", "qdsp_paging", "multi_image"})
            t[n] = {4, 128, _mb_blocks(1024)};
        t["t_fota_stat"] = {4, 128, 2};
        t["apps"] = {4, 128, _mb_blocks(4096)};
        t["tz"] = {4, 128, _mb_blocks(1024)};
        t["rpm"] = {4, 128, 2};
        t["tz_devcfg"] = {4, 128, 2};
        t["scrub"] = {4, 128, _mb_blocks(16384)};
        // 0x140000 bytes are 1310720, which makes 10 blocks of 128 KB.
        t["ico"] = {4, 128, 0x140000 / (128 * 1024)};
        return t;
    }();
    return table;
}

// Guards the root, the geometry maps, strict mode, the cut counters and the file access. The fault
// pair is atomic instead, because _fault runs before the lock is taken.
std::mutex _mtx;
std::string _root;
std::map<std::string, Geometry> _layout;  // from the layout file
std::map<std::string, Geometry> _tests;   // from flash_ctl_set_geometry
bool _strict = false;
std::atomic<int> _fail_op{FLASH_OP_ANY};
// How many matching calls still succeed before one fails; -1 means nothing is armed.
std::atomic<int> _fail_after{-1};
int _cut_at = 0;  // the n-th write or erase kills the process; 0 none
int _cut_count = 0;

// "0:T_FOTA_STAT" -> "t_fota_stat"; empty when the name has other characters.
std::string _normal(const char *name) {
    if (!name) return {};
    std::string s = name;
    // The prefix goes first because the loop below refuses ':'. It also refuses '/' and '.', so
    // the name joined into "<root>/<name>.bin" stays a single path component.
    if (s.rfind("0:", 0) == 0) s = s.substr(2);
    for (char &c : s) {
        c = char(tolower(static_cast<unsigned char>(c)));
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return {};
    }
    return s;
}

bool _geometry_locked(const std::string &name, Geometry &g) {
    // Searched in this order and the first hit wins: a test's geometry hides the layout's, which
    // hides the default. The caller holds _mtx.
    const std::map<std::string, Geometry> *maps[] = {&_tests, &_layout, &_defaults()};
    for (const auto *m : maps) {
        auto it = m->find(name);
        if (it != m->end()) {
            g = it->second;
            return true;
        }
    }
    return false;
}

void _read_layout_locked() {
    // Lines read under an earlier root must not survive. With no layout file the loop below does
    // not run and the defaults apply.
    _layout.clear();
    std::ifstream in(_root + "/layout");
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        n++;
        if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::string name, extra;
        long long page = -1, block = -1, blocks = -1;
        if (!(words >> name)) continue;
        words >> page >> block >> blocks;
        const std::string norm = _normal(name.c_str());
        // Needs exactly a name and three positive numbers, with whole pages in a block. "apps 4
        // 128 32" passes: 128 is a multiple of 4, and 128 * 32 is 4096 KB. A missing number sets
        // fail(), and a fifth word is caught by extra. A later line for the same name replaces the
        // earlier one.
        const bool ok = !words.fail() && !(words >> extra) && !norm.empty() && page > 0 && block > 0 &&
                        blocks > 0 && block % page == 0 && block <= 0x100000 &&
                        uint64_t(block) * uint64_t(blocks) <= 0x400000;  // 4 GB at most
        if (!ok) {
            diag_printf("flash: layout line %d ignored: %s", n, line.c_str());
            continue;
        }
        _layout[norm] = {uint32_t(page), uint32_t(block), uint32_t(blocks)};
    }
}

void _read_cut() {
    // A second flash_set_root finds the variable gone and leaves the running count as it is.
    if (const char *v = getenv("FW_FLASH_CUT")) {
        _cut_at = atoi(v);
        _cut_count = 0;
        unsetenv("FW_FLASH_CUT");
    }
}

// Consumes one call of `op` from the armed fault: true when this one fails.
bool _fault(flash_op op) {
    const int want = _fail_op.load();
    if (want != FLASH_OP_ANY && want != op) return false;
    int left = _fail_after.load();
    while (left >= 0) {
        // Armed with 2, two matching calls take the count to 1 and 0 and succeed; the third sees
        // 0, fails and leaves -1, which disarms the fault. When another thread changes the count
        // first, the exchange reloads left and the loop tries again.
        if (_fail_after.compare_exchange_weak(left, left - 1)) return left == 0;
    }
    return false;
}

uint64_t _size(const flash_geometry &g) {
    return uint64_t(g.block_kb) * 1024 * g.block_count;
}

uint64_t _file_size(int fd) {
    struct stat st {};
    // A failed fstat gives 0, so the partition then reads as erased throughout.
    return fstat(fd, &st) == 0 ? uint64_t(st.st_size) : 0;
}

int _fill(int fd, uint64_t offset, uint64_t length) {
    static const std::vector<uint8_t> ff(64 * 1024, 0xFF);
    while (length > 0) {
        size_t n = length < ff.size() ? size_t(length) : ff.size();
        ssize_t w = pwrite(fd, ff.data(), n, off_t(offset));
        // A short write only advances the loop; a result of 0 counts as failure, or the loop might
        // never end.
        if (w <= 0) return -1;
        offset += uint64_t(w);
        length -= uint64_t(w);
    }
    return 0;
}

[[noreturn]] void _cut_now(const char *what) {
    diag_printf("flash: power cut in %s", what);
    kill(getpid(), SIGKILL);
    _exit(137);
}

// Counts a write or erase call; true when this one is cut halfway.
bool _cut_due() {
    // Calls are counted only while a cut is set. Writes and erases share the one counter.
    return _cut_at > 0 && ++_cut_count == _cut_at;
}

// Bytes [offset, offset+length) of the partition, erased past the file's end.
int _read_locked(flash_partition *p, uint64_t offset, uint8_t *out, uint64_t length) {
    const uint64_t end = _file_size(p->fd);
    // With a file of 6000 bytes, a read of 4096 at offset 4096 takes 1904 bytes from the file and
    // sets the other 2192 to 0xFF.
    uint64_t have = offset < end ? (end - offset < length ? end - offset : length) : 0;
    if (have > 0 && pread(p->fd, out, size_t(have), off_t(offset)) != ssize_t(have)) return -1;
    memset(out + have, 0xFF, size_t(length - have));
    return 0;
}

int _write_locked(flash_partition *p, uint64_t offset, const uint8_t *data, uint64_t length) {
    const uint64_t end = _file_size(p->fd);
    // Writing past the end would leave a hole that reads as zeros, that is, as programmed cells;
    // filling the gap with 0xFF keeps it erased.
    if (offset > end && _fill(p->fd, end, offset - end) != 0) return -1;
    return pwrite(p->fd, data, size_t(length), off_t(offset)) == ssize_t(length) ? 0 : -1;
}

// Turns pages into a byte range: with 4 KB pages, first 2 and count 3 give offset 8192 and length
// 12288. A count of 0 is refused.
bool _pages_ok(flash_partition *p, uint32_t first, uint32_t count, uint64_t &offset, uint64_t &length) {
    const uint64_t page = uint64_t(p->geometry.page_kb) * 1024;
    if (page == 0 || count == 0) return false;
    offset = uint64_t(first) * page;
    length = uint64_t(count) * page;
    return offset + length <= _size(p->geometry);
}

}  // namespace

extern "C" {

int flash_set_root(const char *dir) {
    if (!dir || !*dir) return -1;
    // Creates the last directory only, so its parent must exist.
    if (mkdir(dir, 0700) != 0 && errno != EEXIST) return -1;
    std::lock_guard lk(_mtx);
    _root = dir;
    _read_layout_locked();
    _read_cut();
    return 0;
}

int flash_open(const char *name, flash_partition **out) {
    if (!out) return -1;
    // Tested before the name, so an armed fault answers -2 even for a name that would not open.
    if (_fault(FLASH_OP_OPEN)) return -2;
    const std::string norm = _normal(name);
    if (norm.empty()) return -1;
    std::lock_guard lk(_mtx);
    Geometry g{};
    if (_root.empty() || !_geometry_locked(norm, g)) return -1;
    int fd = open((_root + "/" + norm + ".bin").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    // The geometry is copied, so a later flash_ctl_set_geometry does not reach handles already
    // open.
    auto *p = new flash_partition{norm, fd, {}};
    p->geometry.page_kb = g.page_kb;
    p->geometry.block_kb = g.block_kb;
    p->geometry.block_count = g.blocks;
    *out = p;
    return 0;
}

int flash_get_info(flash_partition *p, flash_geometry *geometry) {
    if (!p || !geometry) return -1;
    if (_fault(FLASH_OP_INFO)) return -2;
    *geometry = p->geometry;
    return 0;
}

int flash_read_pages(flash_partition *p, uint32_t first_page, uint32_t count, void *buffer) {
    if (!p || !buffer) return -1;
    if (_fault(FLASH_OP_READ)) return -2;
    uint64_t offset = 0, length = 0;
    if (!_pages_ok(p, first_page, count, offset, length)) return -1;
    std::lock_guard lk(_mtx);
    return _read_locked(p, offset, static_cast<uint8_t *>(buffer), length);
}

int flash_write_pages(flash_partition *p, uint32_t first_page, uint32_t count, const void *buffer) {
    if (!p || !buffer) return -1;
    if (_fault(FLASH_OP_WRITE)) return -2;
    uint64_t offset = 0, length = 0;
    if (!_pages_ok(p, first_page, count, offset, length)) return -1;
    std::lock_guard lk(_mtx);
    std::vector<uint8_t> cells(length);
    if (_read_locked(p, offset, cells.data(), length) != 0) return -1;
    const auto *in = static_cast<const uint8_t *>(buffer);
    for (uint64_t i = 0; i < length; i++) {
        // A cell of 0x0F cannot take 0xF0, as the AND gives 0x00, so strict mode answers -3.
        // Nothing has been written yet, so the file keeps its old content.
        if (_strict && (cells[i] & in[i]) != in[i]) return -3;
        cells[i] &= in[i];
    }
    if (_cut_due()) {
        // The first half of the range is programmed and the rest keeps its old bytes: a single 4
        // KB page is torn at byte 2048.
        _write_locked(p, offset, cells.data(), length / 2);
        _cut_now("write");
    }
    return _write_locked(p, offset, cells.data(), length);
}

int flash_erase_blocks(flash_partition *p, uint32_t first_block, uint32_t count) {
    if (!p) return -1;
    if (_fault(FLASH_OP_ERASE)) return -2;
    const uint64_t block = uint64_t(p->geometry.block_kb) * 1024;
    const uint64_t offset = uint64_t(first_block) * block;
    uint64_t length = uint64_t(count) * block;
    if (block == 0 || count == 0 || offset + length > _size(p->geometry)) return -1;
    std::lock_guard lk(_mtx);
    const uint64_t end = _file_size(p->fd);
    if (_cut_due()) {
        if (offset < end) _fill(p->fd, offset, std::min(length / 2, end - offset));
        _cut_now("erase");
    }
    if (offset >= end) return 0;  // past the file: erased already
    // Erasing does not grow the file. With 128 KB blocks and a file of 200000 bytes, erasing block
    // 1 fills the 68928 bytes from offset 131072.
    if (offset + length > end) length = end - offset;
    return _fill(p->fd, offset, length);
}

int flash_close(flash_partition *p) {
    if (!p) return -1;
    // The fault changes only the result: the descriptor is closed and the handle freed even when
    // -2 comes back.
    const bool fail = _fault(FLASH_OP_CLOSE);
    close(p->fd);
    delete p;
    return fail ? -2 : 0;
}

int flash_ctl_set_geometry(const char *name, uint32_t page_kb, uint32_t block_kb, uint32_t block_count) {
    const std::string norm = _normal(name);
    if (norm.empty()) return -1;
    std::lock_guard lk(_mtx);
    _tests[norm] = {page_kb, block_kb, block_count};
    if (_root.empty()) return 0;
    // An empty file reads as erased, so cutting it to 0 bytes erases the partition; a file not
    // created yet needs nothing.
    return truncate((_root + "/" + norm + ".bin").c_str(), 0) == 0 || errno == ENOENT ? 0 : -1;
}

void flash_ctl_strict(int on) {
    std::lock_guard lk(_mtx);
    _strict = on != 0;
}

void flash_ctl_fail_after(flash_op op, int calls_before) {
    // Disarmed while the operation changes, so the old count is not applied to the new operation.
    _fail_after = -1;
    _fail_op = op;
    _fail_after = calls_before < 0 ? -1 : calls_before;
}

void flash_ctl_fail_write_after(int writes_before) {
    flash_ctl_fail_after(FLASH_OP_WRITE, writes_before);
}

void flash_ctl_reset(void) {
    // Layout lines and a pending power cut stay in force, and so does the geometry of open
    // handles.
    flash_ctl_fail_after(FLASH_OP_ANY, -1);
    std::lock_guard lk(_mtx);
    _tests.clear();
    _strict = false;
}

}  // extern "C"
