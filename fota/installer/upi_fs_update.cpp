// The file-system update: header, tables from the LZMA metadata block, the
// checks every name passes before anything changes, the phases and the end.
#include <cstring>

#include "fota/installer/upi_fs.h"

fs_state upi_fs;

namespace {
bool _trace_on() {
    return (vcmG.flags & F_TRACE_FILES) != 0;
}

// Bounded reader over the decoded tables.
struct table_reader {
    const uint8_t *p, *end;
    bool ok = true;
    uint32_t u32() {
        if (end - p < 4) {
            ok = false;
            return 0;
        }
        uint32_t v = le32(p);
        p += 4;
        return v;
    }
    int64_t number() {
        uint32_t w = u32();
        if (w != 0xFFFFFFFFu) return (w & 1) ? -int64_t(w >> 1) : int64_t(w >> 1);
        uint64_t lo = u32(), hi = u32();
        return int64_t(lo | hi << 32);
    }
};

void *_take(uint64_t bytes) {
    if (bytes > 0xFFFFFFF0u) {
        upi_fail(UPI_ERR_NO_RAM);
        return nullptr;
    }
    void *p = mal_allocate(uint32_t(bytes));
    if (p) std::memset(p, 0, size_t(bytes));
    return p;
}

// Names of the string area, one after another.
struct name_reader {
    const char *p, *end;
    size_t room;  // bytes a name may take after the longest root
    const char *next() {
        if (p >= end) return nullptr;
        const char *n = p;
        const void *z = std::memchr(p, 0, size_t(end - p));
        if (!z) return nullptr;
        p = static_cast<const char *>(z) + 1;
        return fs_name_ok(n) && size_t(p - n) <= room ? n : nullptr;
    }
};

const char *_attr(const uint8_t *block, uint32_t dic, uint32_t off, bool *ok) {
    if (off == 0) return nullptr;
    if (uint64_t(off) + 1 >= dic || !std::memchr(block + off + 1, 0, dic - off - 1)) {
        *ok = false;
        return nullptr;
    }
    return reinterpret_cast<const char *>(block + off);
}

uint32_t _bad(const char *what) {
    upi_trace("Delta: Error: bad %s in file-system delta\n", what);
    return upi_fail(UPI_ERR_PARAM);
}

uint32_t _read_tables(const uint8_t *block, uint32_t decoded, const char *target_root) {
    fs_state &s = upi_fs;
    uint32_t nd = fs_count(FS_NUM_DIFF), nc = fs_count(FS_NUM_COPY), ni = fs_count(FS_NUM_INSERT);
    uint32_t ndir = fs_count(FS_NUM_DIRS), nl = fs_count(FS_NUM_LINK);
    uint32_t dic = s.h[FS_DIC_SZ];
    if (dic > decoded) return _bad("string area");
    table_reader t{block + dic, block + decoded};
    for (uint32_t i = 0; i < nd + nc + ni; i++) {
        int64_t v = t.number();
        if (v < 0) t.ok = false;
        if (i < nd + nc)
            s.files[i].size_flags = uint64_t(v);
        else
            s.installs[i - nd - nc].size_flags = uint64_t(v);
    }
    for (uint32_t i = 0; i < nd; i++) s.files[i].size_change = t.number();
    bool ok = true;
    for (uint32_t i = 0; i < nd + nc; i++) s.files[i].attr = _attr(block, dic, t.u32(), &ok);
    for (uint32_t i = 0; i < ni + ndir + nl; i++) s.installs[i].attr = _attr(block, dic, t.u32(), &ok);
    // File deltas, then insert data, inside the record before its extended information.
    uint64_t end = uint64_t(s.h[H_DELTA_SIZE]) - (s.h[FS_ALLOC_EXT] >> 16), at = s.pos;
    for (uint32_t i = 0; i < nd + ni; i++) {
        int64_t len = t.number();
        if (len < 0 || uint64_t(len) > end - at || at > end) ok = false;
        if (i < nd) {
            s.files[i].delta_pos = at;
        } else {
            s.installs[i - nd].delta_pos = at;
            s.installs[i - nd].data_len = uint64_t(len);
        }
        at += uint64_t(len);
    }
    // Stored data holds the whole file; LZMA data is there for a file that is not empty.
    for (uint32_t i = 0; i < ni; i++) {
        const fs_install_entry &e = s.installs[i];
        uint64_t size = fs_size(e.size_flags);
        if (!fs_skipped(e.size_flags) &&
            ((s.h[H_RUNTYPE_FLAGS] & RT_STORED) ? e.data_len < size : size && !e.data_len))
            ok = false;
    }
    if (!t.ok || !ok) return _bad("table");
    for (uint32_t i = 0; i < nd + nc; i++) {
        fs_file_entry &e = s.files[i];
        if (fs_skipped(e.size_flags)) continue;
        if (i >= nd) e.size_change = 0;
        if (e.size_change > int64_t(fs_size(e.size_flags))) return _bad("size");
    }
    // Every path fits its buffer, with the aside suffix.
    uint32_t tail = s.src.tail > s.tgt.tail ? s.src.tail : s.tgt.tail;
    name_reader n{reinterpret_cast<const char *>(block), reinterpret_cast<const char *>(block) + dic,
                  UPI_PATH_MAX - std::strlen(UPI_ASIDE) - (tail > s.tmp.tail ? tail : s.tmp.tail)};
    for (uint32_t i = 0; i < nd + nc; i++) {
        fs_file_entry &e = s.files[i];
        e.target = n.next();
        e.source = (e.size_flags & FS_SAME_NAME) ? e.target : n.next();
        if (!e.target || !e.source) return _bad("name");
    }
    for (uint32_t i = 0; i < ni + ndir + nl; i++) {
        if (!(s.installs[i].name = n.next())) return _bad("name");
        if (i < ni + ndir) continue;
        // A link target is a text of its own, not a name below the root.
        const char *ref = n.p;
        if (ref >= n.end || !std::memchr(ref, 0, size_t(n.end - ref))) return _bad("link");
        n.p += std::strlen(ref) + 1;
        if (!fs_link_ok(s.installs[i].name, ref, target_root)) return _bad("link");
        s.link_targets[i - ni - ndir] = ref;
    }
    s.del_names = n.p;
    uint32_t ndel = fs_count(FS_NUM_DEL_LINK) + fs_count(FS_NUM_DELETE) + fs_count(FS_NUM_DEL_DIRS);
    for (uint32_t i = 0; i < ndel; i++)
        if (!n.next()) return _bad("name");
    for (uint32_t i = 0; i < nd + ni; i++)
        upi_rs.T += fs_size(i < nd ? s.files[i].size_flags : s.installs[i - nd].size_flags);
    if (s.separate_roots)
        for (uint32_t i = nd; i < nd + nc; i++) upi_rs.T += fs_size(s.files[i].size_flags);
    return 0;
}
}  // namespace

namespace {
uint32_t _load_tables(const char *target_root) {
    fs_state &s = upi_fs;
    uint64_t nd = fs_count(FS_NUM_DIFF), nc = fs_count(FS_NUM_COPY), ni = fs_count(FS_NUM_INSERT);
    uint64_t ninst = ni + fs_count(FS_NUM_DIRS) + fs_count(FS_NUM_LINK);
    s.files = static_cast<fs_file_entry *>(_take((nd + nc) * sizeof(fs_file_entry)));
    s.installs = static_cast<fs_install_entry *>(_take(ninst * sizeof(fs_install_entry)));
    s.link_targets = static_cast<const char **>(_take(uint64_t(fs_count(FS_NUM_LINK)) * sizeof(char *)));
    uint64_t nsig = nc + ni + 2 * nd;
    void *mark = mal_allocate(0);
    auto *sig = static_cast<uint8_t *>(_take(nsig * 4));
    if (!s.files || !s.installs || !s.link_targets || !sig) return vcmG.error;
    uint32_t r = fs_delta(sig, s.pos, uint32_t(nsig * 4));
    if (r) return upi_fail(r);
    s.pos += nsig * 4;
    for (uint64_t i = 0; i < nd; i++) {
        s.files[i].src_crc = le32(sig + 8 * i);
        s.files[i].tgt_crc = le32(sig + 8 * i + 4);
    }
    for (uint64_t i = 0; i < nc; i++)
        s.files[nd + i].src_crc = s.files[nd + i].tgt_crc = le32(sig + 8 * nd + 4 * i);
    for (uint64_t i = 0; i < ni; i++) s.installs[i].crc = le32(sig + 8 * nd + 4 * nc + 4 * i);
    mal_set_free_start(mark);
    upi_stream m;
    upi_stream_init(&m, uint32_t(s.pos), s.h[FS_COMPRESS_SZ]);
    m.kind = UPI_STREAM_LZMA;
    upi_buffer out{};
    if ((r = upi_stream_decode_whole(&m, &out))) return r;
    upi_stream_close(&m);
    if (out.size != m.decoded) return upi_fail(UPI_ERR_DECODE);
    s.pos += s.h[FS_COMPRESS_SZ];
    return _read_tables(out.data, out.size, target_root);
}

void _dump() {
    static const char *const hex[] = {
        "delta_sig", "ver",         "scout_ver", "flags",       "runtype_flags",
        "ram_size",  "sector_size", "dic_sz",    "compress_sz", "min_alloc_ram_use"};
    static const uint32_t hex_w[] = {H_DELTA_SIG, H_VER,         H_SCOUT_VER, H_FLAGS,        H_RUNTYPE_FLAGS,
                                     H_RAM_SIZE,  H_SECTOR_SIZE, FS_DIC_SZ,   FS_COMPRESS_SZ, FS_ALLOC_EXT};
    static const char *const dec[] = {
        "num_copy", "num_diff",     "num_insert", "num_delete",          "num_del_dirs",
        "num_dirs", "num_del_link", "num_link",   "num_critical_update", "num_critical_insert"};
    const uint32_t *h = upi_fs.h;
    upi_trace("FS partition delta dump\n");
    for (int i = 0; i < 10; i++)
        upi_trace("Delta: Delta Info: %s - 0x%x\n", hex[i], i == 9 ? h[hex_w[i]] & 0xFFFF : h[hex_w[i]]);
    upi_trace("Delta: Delta Info: %s - %d\n", "delta_size", int(h[H_DELTA_SIZE]));
    upi_trace("Delta: Delta Info: %s - %d\n", "ext_info_sz", int(h[FS_ALLOC_EXT] >> 16));
    for (int i = 0; i < 10; i++) upi_trace("Delta: Delta Info: %s - %d\n", dec[i], int(h[FS_NUM_COPY + i]));
}

const char *_del_name(uint32_t k) {
    const char *p = upi_fs.del_names;
    for (uint32_t i = 0; i < k; i++) p += std::strlen(p) + 1;
    return p;
}
}  // namespace

namespace {
const char *_shown(const char *attr, const char *none) {
    return attr ? attr + 1 : none;
}

uint32_t _set_attr(const char *path, const char *attr) {
    return upi_fs.op == 300 ? 0 : fs_set_attributes(path, attr);
}

// Deletes that a resumed run may find already done.
uint32_t _delete_phase(bool links) {
    fs_state &s = upi_fs;
    uint32_t n = fs_count(links ? FS_NUM_DEL_LINK : FS_NUM_DELETE);
    const char *name = links ? s.del_names : _del_name(fs_count(FS_NUM_DEL_LINK));
    upi_trace(links ? "Delta: Delete links\n" : "Delta: Delete files\n");
    for (uint32_t i = 0; i < n; i++, name += std::strlen(name) + 1) {
        uint32_t r = fs_path_set(&s.src, name);
        if (r) return upi_fail(r);
        if (s.op == 300) {
            upi_trace(links ? "del link: %s\n" : "del file: %s\n", name);
            continue;
        }
        r = links ? fs_unlink(s.src.buf) : fs_delete(s.src.buf);
        if (r && (links || fs_exists(s.src.buf))) return upi_fail(r);
    }
    return 0;
}

uint32_t _dirs_phase() {
    fs_state &s = upi_fs;
    uint32_t ni = fs_count(FS_NUM_INSERT), nd = fs_count(FS_NUM_DIRS);
    upi_trace("Delta: Install directories\n");
    for (uint32_t i = ni; i < ni + nd; i++) {
        const fs_install_entry &e = s.installs[i];
        uint32_t r = fs_path_set(&s.tgt, e.name);
        if (r) return upi_fail(r);
        if (s.op == 300) {
            upi_trace("mkdir: %s attr %s\n", e.name, _shown(e.attr, "Unchanged"));
            continue;
        }
        if ((r = fs_mkdir(s.tgt.buf)) || (r = _set_attr(s.tgt.buf, e.attr))) return upi_fail(r);
    }
    return 0;
}

uint32_t _copy_phase() {
    fs_state &s = upi_fs;
    uint32_t nd = fs_count(FS_NUM_DIFF), nc = fs_count(FS_NUM_COPY);
    upi_trace("Delta: Copy files\n");
    for (uint32_t i = nd; i < nd + nc; i++) {
        const fs_file_entry &e = s.files[i];
        if (fs_skipped(e.size_flags)) continue;
        uint32_t r = fs_path_set(&s.tgt, e.target);
        if (!r) r = fs_path_set(&s.src, e.source);
        if (r) return upi_fail(r);
        if (s.op == 300) {
            upi_trace("copy %s -> %s, attr %s\n", e.source, e.target, _shown(e.attr, "unchanged"));
            continue;
        }
        if (s.parallel) {
            if ((r = upi_fs_process_file(i, FS_CALLER_INIT))) return upi_fail(r);
            continue;
        }
        if (!s.separate_roots) {
            if (!(e.size_flags & FS_SAME_NAME)) r = fs_move(s.src.buf, s.tgt.buf, s.recovery);
        } else {
            r = fs_make_parents(&s.tgt);
            if (!r) r = fs_copy(s.src.buf, s.tgt.buf);
            upi_rs.W += fs_size(e.size_flags);
            upi_progress_update();
        }
        if (!r) r = _set_attr(s.tgt.buf, e.attr);
        if (r) return upi_fail(r);
    }
    return 0;
}

// The file a cut run was patching: done already, or a half-written target
// beside a source that still exists.
uint32_t _recover_entry(uint32_t index, bool *done) {
    fs_state &s = upi_fs;
    const fs_file_entry &e = s.files[index];
    *done = false;
    uint32_t r = fs_path_set(&s.tgt, e.target);
    if (r) return upi_fail(r);
    if (upi_fs_verify_file(s.tgt.buf, fs_size(e.size_flags), e.tgt_crc) == 1) {
        if ((r = upi_fs_cleanup_file(&e)) || (r = _set_attr(s.tgt.buf, e.attr))) return upi_fail(r);
        upi_rs.W += fs_size(e.size_flags);
        *done = true;
        return 0;
    }
    bool same = (e.size_flags & FS_SAME_NAME) != 0;
    if ((r = fs_path_set(&s.src, e.source, same ? UPI_ASIDE : ""))) return upi_fail(r);
    if (!s.separate_roots && fs_exists(s.src.buf) && fs_exists(s.tgt.buf) &&
        std::strcmp(s.src.buf, s.tgt.buf))
        if ((r = fs_delete(s.tgt.buf))) return upi_fail(r);
    return 0;
}

uint32_t _update_phase(uint32_t start) {
    fs_state &s = upi_fs;
    uint32_t nd = fs_count(FS_NUM_DIFF);
    upi_trace("Delta: Update files\n");
    for (uint32_t i = start; i < nd; i++) {
        fs_file_entry &e = s.files[i];
        if (fs_skipped(e.size_flags)) {
            upi_rs.M++;
            continue;
        }
        uint32_t r = fs_path_set(&s.tgt, e.target);
        if (r) return upi_fail(r);
        if (s.op == 300) {
            uint8_t rec[16];
            if ((r = fs_delta(rec, e.delta_pos, 16))) return upi_fail(r);
            uint64_t ram = (uint64_t(rec[12] | rec[13] << 8) + 1) * 0x10000;
            upi_trace("update %s -> %s, attr %s size %llu lzmaRAMsize %llu delta_pos %x sig %x:%x\n",
                      e.source, e.target, _shown(e.attr, "unchanged"),
                      static_cast<unsigned long long>(fs_size(e.size_flags)),
                      static_cast<unsigned long long>(ram), unsigned(e.delta_pos), e.src_crc, e.tgt_crc);
            continue;
        }
        if (s.parallel) {
            // A resumed run finds some files done and others half written.
            bool done = false;
            if (s.recovery && (r = _recover_entry(i, &done))) return r;
            if (!done && (r = upi_fs_process_file(i, FS_CALLER_INIT))) return upi_fail(r);
            upi_rs.M++;
            continue;
        }
        if ((r = fs_free_space(s.tgt.buf, &s.free_space))) s.free_space = 0;
        if (_trace_on())
            upi_trace("Delta: update file, free space 0x%08x %d nip %d\n", unsigned(s.free_space), int(i), 0);
        s.pos = e.delta_pos;
        vcmG.run_flags |= RT_NO_BACKUP;
        if ((r = upi_fs_update_file(&e, s.separate_roots))) return upi_fail(r);
        if ((r = fs_path_set(&s.tgt, e.target)) || (r = _set_attr(s.tgt.buf, e.attr))) return upi_fail(r);
        upi_rs.M++;
    }
    return 0;
}

uint32_t _rmdir_phase() {
    fs_state &s = upi_fs;
    const char *name = _del_name(fs_count(FS_NUM_DEL_LINK) + fs_count(FS_NUM_DELETE));
    upi_trace("Delta: Delete folders\n");
    for (uint32_t i = 0; i < fs_count(FS_NUM_DEL_DIRS); i++, name += std::strlen(name) + 1) {
        uint32_t r = fs_path_set(&s.src, name);
        if (r) return upi_fail(r);
        if (s.op == 300) {
            upi_trace("rmdir %s\n", name);
            continue;
        }
        if ((r = fs_rmdir(s.src.buf)) && fs_exists(s.src.buf)) return upi_fail(r);
    }
    return 0;
}

uint32_t _links_phase() {
    fs_state &s = upi_fs;
    uint32_t first = fs_count(FS_NUM_INSERT) + fs_count(FS_NUM_DIRS);
    upi_trace("Delta: Install links\n");
    for (uint32_t i = 0; i < fs_count(FS_NUM_LINK); i++) {
        const fs_install_entry &e = s.installs[first + i];
        uint32_t r = fs_path_set(&s.tgt, e.name);
        if (r) return upi_fail(r);
        if (s.op == 300) {
            upi_trace("symlink %s -> %s attr %s\n", e.name, s.link_targets[i], _shown(e.attr, "None"));
            continue;
        }
        if (s.separate_roots && (r = fs_make_parents(&s.tgt))) return upi_fail(r);
        if ((r = fs_link(s.tgt.buf, s.link_targets[i])) || (r = _set_attr(s.tgt.buf, e.attr)))
            return upi_fail(r);
    }
    return 0;
}

uint32_t _install_phase() {
    fs_state &s = upi_fs;
    upi_trace("Delta: Install files\n");
    vcmG.compression_mode = 1;
    for (uint32_t i = 0; i < fs_count(FS_NUM_INSERT); i++) {
        const fs_install_entry &e = s.installs[i];
        if (fs_skipped(e.size_flags)) continue;
        uint32_t r = fs_path_set(&s.tgt, e.name);
        if (r) return upi_fail(r);
        if (s.op == 300) {
            uint32_t need = 0;
            if (!(vcmG.run_flags & RT_STORED) && fs_size(e.size_flags)) {
                upi_stream st{};
                upi_stream_init(&st, uint32_t(e.delta_pos), uint32_t(e.data_len));
                st.kind = UPI_STREAM_LZMA;
                if ((r = upi_stream_open_lzma(&st, false, true, &need))) return r;
            }
            upi_trace("install %s attr %s size %d lzmaRam %d\n", e.name, _shown(e.attr, "unchanged"),
                      int(fs_size(e.size_flags)), int(need));
            continue;
        }
        if (s.separate_roots && (r = fs_make_parents(&s.tgt))) return upi_fail(r);
        if (s.recovery && upi_fs_verify_file(s.tgt.buf, fs_size(e.size_flags), e.crc) == 1) {
            upi_rs.W += fs_size(e.size_flags);
        } else if (s.parallel) {
            if ((r = upi_fs_process_file(fs_count(FS_NUM_DIFF) + fs_count(FS_NUM_COPY) + i, FS_CALLER_INIT)))
                return upi_fail(r);
            continue;
        } else {
            if ((r = fs_free_space(s.tgt.buf, &s.free_space))) s.free_space = 0;
            s.pos = e.delta_pos;
            if ((r = upi_fs_install_file(&e, s.separate_roots))) return upi_fail(r);
        }
        if ((r = _set_attr(s.tgt.buf, e.attr))) return upi_fail(r);
    }
    return 0;
}

uint32_t _phases(uint32_t start) {
    fs_state &s = upi_fs;
    uint32_t r = 0;
    if (!s.separate_roots && !s.under_way && ((r = _delete_phase(true)) || (r = _delete_phase(false))))
        return r;
    if ((r = _dirs_phase()) || (r = _copy_phase())) return r;
    if (s.op != 300 && !s.parallel && fs_free_space(s.tgt.buf, &s.free_space)) s.free_space = 0;
    if (s.op != 300 && !s.parallel && s.recovery && start < fs_count(FS_NUM_DIFF)) {
        bool done = false;
        if ((r = _recover_entry(start, &done))) return r;
        if (done) start++;
    }
    if ((r = _update_phase(start))) return r;
    if (s.parallel && s.op != 5 && (r = upi_fs_wait_all())) return upi_fail(r);
    if (!s.separate_roots && (r = _rmdir_phase())) return r;
    if ((r = _links_phase())) return r;
    return _install_phase();
}

// Flags file and temporary folder after the run.
uint32_t _end(const char *temp_path, bool remove_temp, bool valid) {
    fs_state &s = upi_fs;
    uint32_t r = 0;
    if (vcmG.error || s.op == 101 || s.op == 2 || s.op == 5 || s.op == 300 || s.in_place) return 0;
    fs_path flags;
    if ((r = fs_flags_path(&flags))) return upi_fail(r);
    bool exists = fs_exists(flags.buf);
    if (s.stop && !valid && exists) return 0;
    if (exists && (r = fs_delete(flags.buf))) return upi_fail(r);
    if (remove_temp && fs_exists(temp_path) && (r = fs_rmdir(temp_path))) return upi_fail(r);
    return 0;
}
}  // namespace

uint32_t upi_fs_update(void *user, const char *source_root, const char *target_root, const char *temp_path,
                       uint32_t operation) {
    fs_state &s = upi_fs;
    uint32_t keep[UPI_HEADER_WORDS];
    std::memcpy(keep, s.h, sizeof keep);
    std::memset(&s, 0, sizeof s);
    std::memcpy(s.h, keep, sizeof keep);
    s.h_src = s.h_tgt = s.h_work = -1;
    s.op = operation;
    s.separate_roots = std::strcmp(source_root, target_root) != 0;
    if (!temp_path) {
        upi_trace("Delta: Error: Temp path is NULL\n");
        return upi_fail(UPI_ERR_PARAM);
    }
    uint32_t r = 0;
    if ((r = fs_path_root(&s.src, source_root)) || (r = fs_path_root(&s.tgt, target_root)) ||
        (r = fs_path_root(&s.tmp, temp_path)))
        return upi_fail(r);
    bool remove_temp =
        !(s.separate_roots && std::strncmp(target_root, temp_path, std::strlen(temp_path)) == 0 &&
          operation != 1 && operation != 2);
    s.pos = UPI_HEADER_SIZE;
    uint32_t count = 0;
    if (operation != 300) {
        if ((r = upi_fs_check_max_processes(&count, operation))) return upi_fail(r);
        s.parallel = count > 0;
    }
    const upi_port *port = upi_get_port();
    uint64_t process_ram = port->process_ram ? port->process_ram(user) : 0;
    upi_fs_processes_reset(process_ram, count);
    s.h[H_RUNTYPE_FLAGS] &= ~2u;
    vcmG.user = user;
    vcmG.operation = uint16_t(operation);
    vcmG.flags = s.h[H_FLAGS] | 0x10000000u;
    vcmG.run_flags = s.h[H_RUNTYPE_FLAGS];
    vcmG.compression_mode = 1;
    vcmG.sector_size = s.h[H_SECTOR_SIZE];
    vcmG.little_endian = uint8_t(s.h[H_FLAGS] >> 31);
    upi_reset_counters();
    if ((r = _load_tables(target_root))) return upi_fail(r);
    _dump();
    if (operation != 300 && operation != 2 && (r = fs_mkdir(temp_path))) return upi_fail(r);
    uint32_t start = 0;
    bool valid = false;
    if (operation != 300) {
        r = upi_fs_check_sources(&start, &valid);
        if (r || operation == 1 || operation == 2 || operation == 6 || operation == 101 || s.stop) {
            if (!r) r = _end(temp_path, remove_temp, valid);
            return r ? upi_fail(r) : 0;
        }
    }
    if (s.parallel && (s.separate_roots || s.flags.num_optional_diff || s.flags.num_optional_insert)) {
        upi_trace("Delta: Cannot run in multiprocess mode, changing to single process mode\n");
        s.parallel = false;
        count = 0;
    }
    upi_trace("Delta: Run info: Maximum number of simultaneous processes - %d\n", int(count));
    uint64_t biggest = (uint64_t(s.h[FS_ALLOC_EXT] & 0xFFFF) + 1) * 0x10000;
    if (s.parallel && process_ram < biggest) {
        upi_trace("Delta: Not enough RAM for biggest file update - requires %lu\n",
                  static_cast<unsigned long>(biggest));
        return upi_fail(UPI_ERR_NO_RAM);
    }
    if (s.separate_roots && operation != 300 && (r = fs_mkdir(target_root))) return upi_fail(r);
    r = _phases(start);
    if (s.parallel) {
        uint32_t w = upi_fs_wait_all();
        if (!r) r = w;
        upi_trace("Delta: Run info - maximum number of simultaneous processes used - %d\n",
                  int(upi_fs_max_used()));
    }
    uint32_t sync = operation == 300 ? 0 : fs_sync_all(target_root);
    if (!r) r = sync;
    if (!r) r = _end(temp_path, remove_temp, valid);
    if (!r && operation != 300 && fs_exists(temp_path)) r = fs_sync_all(temp_path);
    return r ? upi_fail(r) : 0;
}

uint32_t upi_fs_apply(upi_device_data *dd, const upi_partition_entry *entry, const uint32_t *header,
                      uint32_t operation) {
    std::memcpy(upi_fs.h, header, sizeof upi_fs.h);
    if (!entry) {
        // The sizing walk's list: nothing changes, the roots only show in paths.
        const upi_partition_entry *first = dd->partition_count ? &dd->partitions[0] : nullptr;
        const char *root = first && first->path ? first->path : "";
        return upi_fs_update(dd->user, root, root, dd->temp_path ? dd->temp_path : "", 300);
    }
    const char *src = entry->path ? entry->path : entry->path2;
    char target[UPI_PATH_MAX];
    size_t a = std::strlen(src);
    const char *sub = dd->separate_target ? entry->target_path : nullptr;
    size_t b = sub ? std::strlen(sub) : 0;
    if (a + b + 2 > sizeof target) return upi_fail(UPI_ERR_PARAM);
    std::memcpy(target, src, a + 1);
    if (sub && *sub) {
        if (sub[0] != '/') target[a++] = '/';
        std::memcpy(target + a, sub, b + 1);
    }
    return upi_fs_update(dd->user, src, target, dd->temp_path, operation);
}
