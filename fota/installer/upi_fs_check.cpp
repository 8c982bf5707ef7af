// Where a file-system update starts: the flags file kept in the temporary
// folder across reboots, and the source and target checks over the files'
// sizes and CRCs.
#include <cstring>

#include "fota/installer/upi_fs.h"

namespace {
constexpr uint32_t kFlagsSize = 28;

bool _traced() {
    return (vcmG.flags & F_TRACE_FILES) != 0;
}

void _pack(uint8_t *out, const fs_flags_record &f) {
    const uint32_t w[7] = {f.delta_sig,          f.crc,         f.verify_source,
                           f.bgu_state,          f.num_updated, f.num_optional_diff,
                           f.num_optional_insert};
    for (int i = 0; i < 7; i++)
        for (int b = 0; b < 4; b++) out[4 * i + b] = uint8_t(w[i] >> (8 * b));
}

uint32_t _count() {
    return upi_fs.flags.num_optional_diff + upi_fs.flags.num_optional_insert;
}

uint32_t _index_crc(uint32_t crc, const uint16_t *index, uint32_t n) {
    for (uint32_t i = 0; i < n; i++) {
        uint8_t b[2] = {uint8_t(index[i]), uint8_t(index[i] >> 8)};
        crc = upi_crc32(b, 2, crc);
    }
    return crc;
}
}  // namespace

uint32_t fs_flags_path(fs_path *p) {
    std::memcpy(p, &upi_fs.tmp, sizeof *p);
    if (p->tail) p->tail--;
    return fs_path_set(p, "/backup");
}

uint32_t upi_fs_write_flags(const uint16_t *index) {
    fs_state &s = upi_fs;
    fs_flags_record &f = s.flags;
    f.verify_source = s.op == 101 ? 1 : 0;
    f.delta_sig = s.h[H_DELTA_SIG];
    f.crc = 0;
    uint8_t raw[kFlagsSize];
    _pack(raw, f);
    uint32_t n = index ? _count() : 0;
    f.crc = _index_crc(upi_crc32(raw, kFlagsSize, 0), index, n);
    _pack(raw, f);
    fs_path p;
    uint32_t r = fs_flags_path(&p);
    if (r) return r;
    int64_t h = -1;
    r = fs_open(p.buf, 2, &h);
    if (!r) r = fs_resize(h, 0);
    if (!r) r = fs_write(h, 0, raw, kFlagsSize);
    for (uint32_t i = 0; !r && i < n; i++) {
        uint8_t b[2] = {uint8_t(index[i]), uint8_t(index[i] >> 8)};
        r = fs_write(h, kFlagsSize + 2 * i, b, 2);
    }
    if (!r) r = fs_sync(h);
    uint32_t c = fs_close(&h);
    if (!r) r = c;
    if (r) upi_trace("Delta: Error in writing backup file %s\n", p.buf);
    return r;
}

uint32_t upi_fs_read_flags(bool *valid) {
    fs_state &s = upi_fs;
    fs_flags_record &f = s.flags;
    *valid = false;
    std::memset(&f, 0, sizeof f);
    fs_path p;
    uint32_t r = fs_flags_path(&p);
    if (r) return r;
    int64_t h = -1;
    if (fs_open(p.buf, 0, &h)) {
        if (_traced()) upi_trace("Delta: Backup file %s does not exist\n", p.buf);
        return 0;
    }
    uint64_t size = 0;
    uint8_t raw[kFlagsSize];
    fs_file_size(h, &size);
    if (size < kFlagsSize) {
        if (_traced()) upi_trace("Delta: Backup file %s too small\n", p.buf);
    } else if (fs_read(h, 0, raw, kFlagsSize)) {
        upi_trace("Delta: Error in reading backup file %s\n", p.buf);
    } else if (le32(raw) != s.h[H_DELTA_SIG]) {
        if (_traced()) upi_trace("Delta: Found a backup file %s with an unexpected delta signature\n", p.buf);
    } else {
        uint32_t w[7];
        for (int i = 0; i < 7; i++) w[i] = le32(raw + 4 * i);
        f = {w[0], w[1], w[2], w[3], w[4], w[5], w[6]};
        std::memset(raw + 4, 0, 4);
        uint32_t crc = upi_crc32(raw, kFlagsSize, 0);
        uint64_t n = uint64_t(f.num_optional_diff) + f.num_optional_insert;
        bool fits = n == 0 || (size == kFlagsSize + 2 * n && n <= s.opt_cap);
        for (uint32_t i = 0; fits && i < n; i++) {
            uint8_t b[2];
            if (fs_read(h, kFlagsSize + 2 * i, b, 2)) fits = false;
            s.opt_index[i] = uint16_t(b[0] | b[1] << 8);
        }
        if (fits) crc = _index_crc(crc, s.opt_index, uint32_t(n));
        *valid = fits && crc == w[1];
    }
    if (_traced()) {
        upi_trace("Delta: flags file:\n");
        upi_trace("Delta:  delta_sig 0x%x\n", f.delta_sig);
        upi_trace("Delta:  verify_source 0x%x\n", f.verify_source);
        upi_trace("Delta:  bgu_state 0x%x\n", f.bgu_state);
        upi_trace("Delta:  num_updated 0x%x\n", f.num_updated);
        upi_trace("Delta:  num_optional_diff 0x%x\n", f.num_optional_diff);
        upi_trace("Delta:  num_optional_insert 0x%x\n", f.num_optional_insert);
    }
    if (!*valid) std::memset(&f, 0, sizeof f);
    return fs_close(&h);
}

namespace {
bool _optional(uint64_t size_flags) {
    return !fs_skipped(size_flags) && (size_flags & FS_OPTIONAL);
}

void _drop(uint64_t *size_flags, uint32_t index, uint32_t *counter) {
    fs_state &s = upi_fs;
    if (_count() < s.opt_cap) s.opt_index[_count()] = uint16_t(index);
    (*counter)++;
    *size_flags = FS_SKIPPED;
}

// Every file already at its target: 0 and stop, or the mismatch's code.
uint32_t _target_check() {
    fs_state &s = upi_fs;
    bool op6 = s.op == 6;
    upi_trace("Delta: checking for target files signatures\n");
    uint32_t nf = fs_count(FS_NUM_DIFF) + fs_count(FS_NUM_COPY);
    for (uint32_t k = nf; k-- > 0;) {
        const fs_file_entry &e = s.files[k];
        if (fs_skipped(e.size_flags) || (!s.recovery && _optional(e.size_flags))) continue;
        uint32_t r = fs_path_set(&s.tgt, e.target);
        if (r) return r;
        if (upi_fs_verify_file(s.tgt.buf, fs_size(e.size_flags), e.tgt_crc) != 1) {
            if (!op6) fs_path_set(&s.src, e.source);
            upi_trace("Delta: Error in %s, file signature mismatch in file %s\n",
                      op6 ? "verify target" : "scout", op6 ? s.tgt.buf : s.src.buf);
            return op6 ? UPI_ERR_NOT_TARGET : UPI_ERR_NOT_SOURCE;
        }
    }
    upi_trace("Delta: checking for installed files signatures\n");
    for (uint32_t k = 0; k < fs_count(FS_NUM_INSERT); k++) {
        const fs_install_entry &e = s.installs[k];
        if (fs_skipped(e.size_flags) || (!s.recovery && _optional(e.size_flags))) continue;
        uint32_t r = fs_path_set(&s.tgt, e.name);
        if (r) return r;
        if (upi_fs_verify_file(s.tgt.buf, fs_size(e.size_flags), e.crc) != 1) {
            upi_trace("Delta: Error in %s, file signature mismatch in file %s\n",
                      op6 ? "verify target" : "scout", s.tgt.buf);
            return op6 ? UPI_ERR_NOT_TARGET : UPI_ERR_NOT_SOURCE;
        }
    }
    s.stop = true;
    return 0;
}

// Backward scan over the file entries: the entry where it stopped (count if
// it went past the first), and drops optional files whose source differs.
uint32_t _scan(uint32_t *stopped) {
    fs_state &s = upi_fs;
    uint32_t nd = fs_count(FS_NUM_DIFF), nf = nd + fs_count(FS_NUM_COPY);
    upi_trace("Delta: checking for source files signatures\n");
    for (uint32_t k = nf; k-- > 0;) {
        fs_file_entry &e = s.files[k];
        uint64_t src_size = fs_size(e.size_flags) - uint64_t(e.size_change);
        uint32_t r = 0;
        if (!fs_skipped(e.size_flags)) r = fs_path_set(&s.src, e.source);
        if (r) return r;
        if (fs_skipped(e.size_flags) || src_size == 0 ||
            upi_fs_verify_file(s.src.buf, src_size, e.src_crc) == 1) {
            upi_rs.M++;
            continue;
        }
        if (s.recovery) {
            s.under_way = true;
            if (k >= nd) continue;
        }
        bool opt = _optional(e.size_flags);
        upi_trace("Delta: Failed on signature for file %s %s\n", s.src.buf, opt ? "(optional)" : "");
        if (opt && !s.recovery) {
            _drop(&e.size_flags, k, &s.flags.num_optional_diff);
            continue;
        }
        *stopped = k;
        return 0;
    }
    *stopped = nf;
    return 0;
}
}  // namespace

uint32_t upi_fs_check_sources(uint32_t *start, bool *valid) {
    fs_state &s = upi_fs;
    uint32_t nd = fs_count(FS_NUM_DIFF), nc = fs_count(FS_NUM_COPY), ni = fs_count(FS_NUM_INSERT);
    s.opt_cap = nd + nc + ni < 0xFFFF ? nd + nc + ni : 0xFFFF;
    s.opt_index = static_cast<uint16_t *>(mal_allocate(2 * s.opt_cap + 2));
    if (!s.opt_index) return vcmG.error;
    *start = 0;
    uint32_t r = upi_fs_read_flags(valid);
    if (r) return upi_fail(r);
    if (s.op == 5) {
        if (!*valid) return upi_fail(UPI_ERR_BGU);
        if (s.flags.bgu_state == 1) {
            s.flags.bgu_state = 2;
            return upi_fs_write_flags(nullptr);
        }
        if (s.flags.bgu_state == 2) {
            s.recovery = true;
            return 0;
        }
        upi_trace("Delta: Error: Unexpected BGU state - 0x%x\n", s.flags.bgu_state);
        return upi_fail(UPI_ERR_BGU);
    }
    s.recovery = *valid && s.flags.verify_source == 0;
    upi_rs.N = nd + (s.recovery ? 0 : nc);
    for (uint32_t i = 0; i < _count(); i++) {
        uint32_t k = s.opt_index[i];
        if (i < s.flags.num_optional_diff && k < nd + nc)
            s.files[k].size_flags = FS_SKIPPED;
        else if (i >= s.flags.num_optional_diff && k < ni)
            s.installs[k].size_flags = FS_SKIPPED;
    }
    if (s.op == 3) return upi_fs_write_flags(s.opt_index);
    if (s.op == 6) return _target_check();
    uint32_t stopped = 0;
    if ((r = _scan(&stopped))) return upi_fail(r);
    if (!s.recovery) {
        upi_trace("Delta: checking for optionals in installed files\n");
        for (uint32_t k = 0; k < ni; k++) {
            fs_install_entry &e = s.installs[k];
            if (!_optional(e.size_flags) || fs_path_set(&s.tgt, e.name)) continue;
            if (fs_exists(s.tgt.buf)) _drop(&e.size_flags, k, &s.flags.num_optional_insert);
        }
    }
    bool past_first = stopped == nd + nc;
    if (s.op == 1 || s.op == 101) {
        if (past_first) return s.op == 101 ? upi_fs_write_flags(s.opt_index) : 0;
        upi_trace("Delta: Error in verifying source of partition\n");
        return upi_fail(UPI_ERR_NOT_SOURCE);
    }
    if (!s.recovery && !past_first) return (r = _target_check()) ? upi_fail(r) : 0;
    if (s.op == 2) {
        *start = stopped;
        s.stop = true;
        return 0;
    }
    if (!s.recovery) {
        s.flags.bgu_state = 0;
        *start = 0;
        return upi_fs_write_flags(s.opt_index);
    }
    *start = past_first ? 0 : stopped;
    for (uint32_t k = 0; k < *start && k < nd; k++) upi_rs.W += fs_size(s.files[k].size_flags);
    return 0;
}
