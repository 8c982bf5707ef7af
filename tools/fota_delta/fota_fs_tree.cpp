// File-system records: the two trees compared entry by entry, the tables,
// names and attributes of the metadata block, and the record around them.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>

#include "tools/fota_delta/fota_fs.h"

namespace fota_delta {
namespace {
// Loads the old and the new tree into memory, sorts their entries into a plan of diffs, copies,
// inserts, folders, links and deletions, and writes the plan out as one record. compare decides
// and make_fs_delta serialises. The plan's file entries point into the two trees, so the trees
// must outlive it. Names, attributes, signatures and sizes are written in separate passes that
// match up by position alone, so each pass must walk diffs, copies, inserts, folders and links in
// that same relative order.
constexpr uint32_t kStored = 0x4000, kCrc32c = 0x8000;
// These occupy the two low bits that fs_size_word frees below the size.
constexpr uint64_t kSameName = 1, kOptional = 2;

// data is filled for files and link for links; a folder has just its mode.
struct node {
    char kind;  // 'f' file, 'd' folder, 'l' link
    uint32_t mode;
    bytes data;        // file bytes
    std::string link;  // link target
};
using tree = std::map<std::string, node>;

// Adds everything below root/rel to out, keyed by the path relative to root. The map sorts by name
// and a prefix sorts first, so a folder comes before its contents when the tree is iterated.
void walk(const std::string &root, const std::string &rel, tree &out) {
    DIR *d = opendir((root + "/" + rel).c_str());
    if (!d) throw std::runtime_error("cannot read folder " + root + "/" + rel);
    std::vector<std::string> names;
    while (dirent *e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    // Closed before the recursion, so a deep tree does not hold one open folder per level.
    closedir(d);
    for (const std::string &n : names) {
        std::string r = rel.empty() ? n : rel + "/" + n, full = root + "/" + r;
        struct stat st;
        // lstat describes the link itself, so links are recorded rather than followed.
        if (lstat(full.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + full);
        node x{};
        x.mode = st.st_mode & 07777;
        if (S_ISLNK(st.st_mode)) {
            char buf[4096];
            ssize_t k = readlink(full.c_str(), buf, sizeof buf);
            if (k < 0) throw std::runtime_error("cannot read link " + full);
            x.kind = 'l';
            // readlink does not terminate its result, so the length has to be passed on.
            x.link.assign(buf, size_t(k));
        } else if (S_ISDIR(st.st_mode)) {
            x.kind = 'd';
            out[r] = x;
            walk(root, r, out);
            continue;
        } else if (S_ISREG(st.st_mode)) {
            std::ifstream f(full, std::ios::binary);
            x.kind = 'f';
            x.data.assign(std::istreambuf_iterator<char>(f), {});
        } else {
            // Devices, sockets and pipes are left out of the tree.
            continue;
        }
        out[r] = x;
    }
}

// A byte of value 1 followed by the mode in octal: mode 0644 gives that byte and then "644".
std::string attr(uint32_t mode) {
    char text[16];
    snprintf(text, sizeof text, "%c%o", 1, mode);
    return text;
}

// A 100-byte file with kSameName set gives 100 * 4 + 1 = 401.
uint64_t fs_size_word(uint64_t size, uint64_t flags) {
    return size << 2 | flags;
}

// The data pointers are borrowed from the tree nodes, which a std::map does not move. source
// equals target when the file keeps its name.
struct file_entry {
    std::string target, source;
    const bytes *old_data = nullptr, *new_data = nullptr;
    uint64_t flags = 0;
    uint32_t mode = 0;
};
// Shared by inserts, folders and links. Only inserts set data, only links set link, and links have
// no attribute.
struct install_entry {
    std::string name, link;
    const bytes *data = nullptr;
    uint64_t flags = 0;
    uint32_t mode = 0;
    bool has_attr = true;
};
}  // namespace

namespace {
struct plan {
    std::vector<file_entry> diffs, copies;
    std::vector<install_entry> inserts, dirs, links;
    std::vector<std::string> del_links, del_files, del_dirs;
};

plan compare(const tree &o, const tree &n, const fs_options &opt) {
    plan p;
    auto optional = [&](const std::string &name) {
        return std::find(opt.optional.begin(), opt.optional.end(), name) != opt.optional.end() ? kOptional
                                                                                               : 0;
    };
    // Gives 0 for a missing name, which equals none of the kinds. A missing entry and one of
    // another kind thus both count as different.
    auto kind_at = [](const tree &t, const std::string &name) {
        auto it = t.find(name);
        return it == t.end() ? char(0) : it->second.kind;
    };
    // Old files that live on, either in place or as the source of a move. They are kept out of the
    // deletions, and each can be the source of just one move.
    std::set<std::string> used;
    for (const auto &[name, x] : n) {
        if (x.kind == 'd') {
            p.dirs.push_back({name, "", nullptr, 0, x.mode, true});
            continue;
        }
        if (x.kind == 'l') {
            p.links.push_back({name, x.link, nullptr, 0, 0, false});
            continue;
        }
        uint64_t flags = optional(name);
        auto it = o.find(name);
        if (it != o.end() && it->second.kind == 'f') {
            used.insert(name);
            file_entry e{name, name, &it->second.data, &x.data, flags | kSameName, x.mode};
            (it->second.data == x.data ? p.copies : p.diffs).push_back(e);
            continue;
        }
        // A file that moved: an old file of the same bytes that the new tree drops.
        const std::string *from = nullptr;
        // Compares whole contents against the old files in name order and takes the first that
        // fits. When two new files match a single dropped one, the first becomes a copy and the
        // second an insert.
        for (const auto &[oname, y] : o)
            if (y.kind == 'f' && kind_at(n, oname) != 'f' && !used.count(oname) && y.data == x.data) {
                from = &oname;
                break;
            }
        if (from) {
            used.insert(*from);
            p.copies.push_back({name, *from, &o.at(*from).data, &x.data, flags, x.mode});
        } else {
            p.inserts.push_back({name, "", &x.data, flags, x.mode, true});
        }
    }
    // An entry whose kind changed is deleted under its old kind and created under its new one: a
    // file that turns into a folder appears in both del_files and dirs.
    for (const auto &[name, y] : o) {
        if (y.kind == 'f' && !used.count(name)) p.del_files.push_back(name);
        if (y.kind == 'l' && kind_at(n, name) != 'l') p.del_links.push_back(name);
        if (y.kind == 'd' && kind_at(n, name) != 'd') p.del_dirs.push_back(name);
    }
    // Deepest folders first.
    std::sort(p.del_dirs.rbegin(), p.del_dirs.rend());
    return p;
}

uint32_t file_crc(const bytes &b, bool c) {
    return c ? crc32c(b.data(), b.size()) : crc32(b.data(), b.size());
}
}  // namespace

fs_delta make_fs_delta(const std::string &old_dir, const std::string &new_dir, const fs_options &opt) {
    tree o, n;
    walk(old_dir, "", o);
    walk(new_dir, "", n);
    plan p = compare(o, n, opt);
    // strings and tables are compressed together as the metadata block; sigs, deltas and data go
    // into the body beside it.
    bytes strings, tables, sigs, deltas, data;
    auto text = [&](const std::string &s) {
        strings.insert(strings.end(), s.begin(), s.end());
        strings.push_back(0);
    };
    // Only names and link texts pass through rename; attribute items use text directly.
    auto name = [&](const std::string &s) { text(opt.rename ? opt.rename(s) : s); };
    for (auto *list : {&p.diffs, &p.copies})
        for (const file_entry &e : *list) {
            name(e.target);
            // The kSameName bit in the size word tells whether a second name follows, so both have
            // to be decided by the same flag.
            if (!(e.flags & kSameName)) name(e.source);
        }
    for (auto *list : {&p.inserts, &p.dirs, &p.links})
        for (const install_entry &e : *list) {
            name(e.name);
            if (list == &p.links) name(e.link);
        }
    for (auto *list : {&p.del_links, &p.del_files, &p.del_dirs})
        for (const std::string &s : *list) name(s);
    // Attribute items after the names; their offsets go into tables 5 and 6.
    std::vector<uint32_t> attr_off;
    for (auto *list : {&p.diffs, &p.copies})
        for (const file_entry &e : *list) {
            attr_off.push_back(uint32_t(strings.size()));
            text(attr(e.mode));
        }
    for (auto *list : {&p.inserts, &p.dirs, &p.links})
        for (const install_entry &e : *list) {
            // 0 can stand for "no attribute" because the names come first in the block, so no
            // attribute item starts at offset 0.
            attr_off.push_back(e.has_attr ? uint32_t(strings.size()) : 0);
            if (e.has_attr) text(attr(e.mode));
        }
    uint32_t units_max = 0, file_ram_max = 0;
    std::vector<uint64_t> delta_len, data_len;
    for (const file_entry &e : p.diffs) {
        file_delta fd = make_file_delta(*e.old_data, *e.new_data, opt);
        deltas.insert(deltas.end(), fd.data.begin(), fd.data.end());
        delta_len.push_back(fd.data.size());
        file_ram_max = std::max(file_ram_max, fd.ram);
        // The same 64 KiB rounding that make_file_delta applies to its own record; the header
        // holds the largest over all diffs.
        units_max = std::max(units_max, (fd.ram + 0xFFFFu) / 0x10000 - 1);
        put_u32(sigs, file_crc(*e.old_data, opt.crc32c));
        put_u32(sigs, file_crc(*e.new_data, opt.crc32c));
    }
    // One signature is enough here, since source and target hold the same bytes. Diffs have two,
    // old then new.
    for (const file_entry &e : p.copies) put_u32(sigs, file_crc(*e.new_data, opt.crc32c));
    uint64_t insert_ram = 0;
    for (const install_entry &e : p.inserts) {
        put_u32(sigs, file_crc(*e.data, opt.crc32c));
        // An empty file bypasses the encoder, so its data length is 0 in either mode.
        bytes d = opt.stored || e.data->empty()
                      ? *e.data
                      : lzma_stream(*e.data, std::max<size_t>(e.data->size(), 4096));
        insert_ram = std::max<uint64_t>(insert_ram, e.data->size() + 0x20000);
        data.insert(data.end(), d.begin(), d.end());
        data_len.push_back(d.size());
    }
    for (auto *list : {&p.diffs, &p.copies})
        for (const file_entry &e : *list)
            put_long(tables, int64_t(fs_size_word(e.new_data->size(), e.flags)));
    for (const install_entry &e : p.inserts) put_long(tables, int64_t(fs_size_word(e.data->size(), e.flags)));
    // Table order is sizes, size changes of the diffs, attribute offsets, delta lengths, insert
    // lengths. put_long varies in width, so a table can be located only by reading those before
    // it.
    for (const file_entry &e : p.diffs)
        put_long(tables, int64_t(e.new_data->size()) - int64_t(e.old_data->size()));
    for (uint32_t off : attr_off) put_u32(tables, off);
    for (uint64_t l : delta_len) put_long(tables, int64_t(l));
    for (uint64_t l : data_len) put_long(tables, int64_t(l));
    bytes block = strings;
    block.insert(block.end(), tables.begin(), tables.end());
    bytes meta = lzma_stream(block, std::max<size_t>(block.size(), 4096));

    header h = image_header();
    h[RUNTYPE_FLAGS] = kRunFs | (opt.stored ? kStored : 0) | (opt.crc32c ? kCrc32c : 0);
    h[NUM_BUFFER_SECTORS] = 0;
    h[SECTOR_SIZE] = opt.unit;
    // The strings' length marks where the tables start inside the unpacked block.
    h[12] = uint32_t(strings.size());
    h[13] = uint32_t(meta.size());
    h[14] = units_max | 2u << 16;
    // Copies come before diffs here although the passes above put diffs first, and the deletion
    // counts are not in the order of the deleted names either.
    const uint32_t counts[10] = {uint32_t(p.copies.size()),    uint32_t(p.diffs.size()),
                                 uint32_t(p.inserts.size()),   uint32_t(p.del_files.size()),
                                 uint32_t(p.del_dirs.size()),  uint32_t(p.dirs.size()),
                                 uint32_t(p.del_links.size()), uint32_t(p.links.size()),
                                 opt.critical_update,          opt.critical_insert};
    for (int i = 0; i < 10; i++) h[15 + i] = counts[i];
    uint64_t entries = p.diffs.size() + p.copies.size() + p.inserts.size() + p.dirs.size() + p.links.size();
    uint64_t ram = 48 * entries + 16 * p.links.size() + sigs.size() + 2 * block.size() + 0x30000 +
                   std::max<uint64_t>(insert_ram, file_ram_max) + 0x40000;
    h[RAM_SIZE] = uint32_t(std::min<uint64_t>(ram, 0xF0000000u));
    // The deltas and the insert data have no offsets of their own; their places follow from the
    // lengths in the tables.
    bytes body = sigs;
    body.insert(body.end(), meta.begin(), meta.end());
    body.insert(body.end(), deltas.begin(), deltas.end());
    body.insert(body.end(), data.begin(), data.end());
    put_u16(body, 0xFFFF);  // extended information: no in-update callback
    fs_delta out;
    out.record = make_record(h, body);
    out.chain = out.record;
    bytes names = name_table({"fs"});
    out.chain.insert(out.chain.end(), names.begin(), names.end());
    // Adds the largest per-file need rounded up to 64 KiB: units_max of 2 adds 0x30000. Without
    // diffs one step is still added.
    out.ram = h[RAM_SIZE] + (units_max + 1) * 0x10000;
    out.diffs = uint32_t(p.diffs.size());
    out.copies = uint32_t(p.copies.size());
    out.inserts = uint32_t(p.inserts.size());
    return out;
}

}  // namespace fota_delta
