// One file of a file-system delta: patched through the relocation journal
// (a separate new file when there is room, else in place with a work file),
// installed from stored or LZMA data, verified by size and CRC, cleaned up.
#include <cstring>

#include "fota/installer/upi_fs.h"
#include "fota/installer/upi_journal.h"

namespace {
constexpr uint32_t kPiece = 0x2000;
constexpr uint32_t kVerifyPiece = 0x10000;

bool _traced() {
    return (vcmG.flags & F_TRACE_FILES) != 0;
}

uint32_t _closed(uint32_t r) {
    fs_state &s = upi_fs;
    uint32_t c = fs_close(&s.h_src);
    if (s.h_tgt != -1) {
        uint32_t t = fs_close(&s.h_tgt);
        if (!c) c = t;
    }
    uint32_t w = fs_close(&s.h_work);
    if (!c) c = w;
    return r ? r : c;
}

uint32_t _record(uint64_t at, upi_journal_params *p) {
    uint8_t rec[16];
    uint32_t r = fs_delta(rec, at, 16);
    if (r) return upi_fail(r);
    p->input_length = le32(rec) | uint64_t(le32(rec + 4)) << 32;
    p->extents = le32(rec + 8) & 0xFFFFFF;
    p->buffers = uint32_t(rec[14] | rec[15] << 8);
    p->unit = vcmG.sector_size;
    return 0;
}

// The separate-file attempt: the new file beside the old one.
uint32_t _separate(const fs_file_entry &e, const upi_journal_params &p, uint64_t src_size) {
    fs_state &s = upi_fs;
    uint32_t r = fs_open(s.tgt.buf, 1, &s.h_tgt);
    if (!r && src_size) r = fs_open(s.src.buf, 0, &s.h_src);
    if (!r) {
        upi_journal_params q = p;
        q.run_flags = vcmG.run_flags | RT_NO_BACKUP;
        r = upi_journal_file_update(q, {s.h_src, s.h_tgt, -1}, e.delta_pos + 16, 3, e.src_crc, src_size, 0,
                                    fs_size(e.size_flags));
    }
    return _closed(r);
}

// In place: the old file is rewritten, old units kept in the work file.
uint32_t _in_place(const fs_file_entry &e, const upi_journal_params &p, uint64_t src_size, const char *work,
                   bool resume) {
    fs_state &s = upi_fs;
    if (src_size == 0) {
        upi_trace("Delta: Error: file with zero source size cannot be updated inplace\n");
        return UPI_ERR_GENERAL;
    }
    uint64_t tgt_size = fs_size(e.size_flags);
    uint32_t r = fs_open(work, 2, &s.h_work);
    if (!r) r = fs_open(s.src.buf, 2, &s.h_src);
    if (!r) {
        upi_journal_params q = p;
        q.run_flags = vcmG.run_flags & ~RT_NO_BACKUP;
        r = upi_journal_file_update(q, {s.h_src, s.h_src, s.h_work}, e.delta_pos + 16, resume ? 0 : 3,
                                    e.src_crc, src_size, e.tgt_crc, tgt_size);
    }
    uint64_t now = 0;
    if (!r) r = fs_file_size(s.h_src, &now);
    if (!r && now != tgt_size) r = fs_resize(s.h_src, tgt_size);
    r = _closed(r);
    if (!r && std::strcmp(s.src.buf, s.tgt.buf)) r = fs_move(s.src.buf, s.tgt.buf, s.recovery);
    if (!r) r = fs_delete(work);
    return r;
}
}  // namespace

uint32_t fs_work_name(fs_path *p, uint64_t delta_pos) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = char('0' + delta_pos % 10);
        delta_pos /= 10;
    } while (delta_pos);
    digits[n] = 0;
    std::memcpy(p, &upi_fs.tmp, sizeof *p);
    return fs_path_set(p, digits);
}

uint32_t upi_fs_update_file(const fs_file_entry *ep, bool keep_source) {
    fs_state &s = upi_fs;
    const fs_file_entry &e = *ep;
    fs_path work;
    upi_journal_params p{};
    uint32_t r = fs_work_name(&work, e.delta_pos);
    if (!r) r = _record(e.delta_pos, &p);
    if (r) return r;
    uint64_t tgt_size = fs_size(e.size_flags), src_size = tgt_size - uint64_t(e.size_change);
    bool same = (e.size_flags & FS_SAME_NAME) != 0;
    if ((r = fs_path_set(&s.src, e.source))) return r;
    uint64_t done_before = upi_rs.W;
    bool forced = !(vcmG.run_flags & RT_NO_BACKUP);
    if (forced && _traced()) upi_trace("File %s forced to update in_place\n", s.tgt.buf);
    bool resume = !forced && fs_exists(work.buf);
    if (keep_source) {
        if (tgt_size > s.free_space) {
            upi_trace("Delta: Not enough space on target path to update file\n");
            return UPI_ERR_NO_SPACE;
        }
        if ((r = fs_make_parents(&s.tgt))) return r;
    } else if (same) {
        if ((r = fs_path_set(&s.src, e.source, UPI_ASIDE)) || (r = fs_move(s.tgt.buf, s.src.buf, s.recovery)))
            return r;
    }
    if (!forced && !resume && tgt_size <= s.free_space) {
        r = _separate(e, p, src_size);
        if (!r) {
            if (!keep_source && src_size) r = fs_delete(s.src.buf);
            if (!r && !keep_source && !src_size && fs_exists(s.src.buf)) r = fs_delete(s.src.buf);
            return r;
        }
        fs_delete(s.tgt.buf);
        upi_trace("Delta: Failed updating file %s not in place. Trying in place update...\n", s.tgt.buf);
        upi_rs.W = done_before;
        vcmG.error = 0;
        if (keep_source) return r;
    } else if (keep_source) {
        upi_trace("Delta: Not enough space on target path to update file\n");
        return UPI_ERR_NO_SPACE;
    }
    r = _in_place(e, p, src_size, work.buf, resume);
    if (r && _traced()) upi_trace("Delta: Failed updating file %s\n", s.tgt.buf);
    if (!r && upi_rs.W < done_before + tgt_size) {
        upi_rs.W = done_before + tgt_size;
        upi_progress_update();
    }
    return r;
}

uint32_t upi_fs_install_file(const fs_install_entry *ep, bool check_space) {
    fs_state &s = upi_fs;
    const fs_install_entry &e = *ep;
    uint64_t size = fs_size(e.size_flags);
    if (check_space && size > s.free_space) {
        upi_trace("Delta: Not enough space on target path to install file\n");
        return UPI_ERR_NO_SPACE;
    }
    uint32_t r = fs_open(s.tgt.buf, 1, &s.h_tgt);
    void *mark = mal_allocate(0);
    auto *buf = static_cast<uint8_t *>(mal_allocate(kPiece));
    if (!buf) r = vcmG.error;
    bool stored = (vcmG.run_flags & RT_STORED) != 0;
    upi_stream st{};
    // Stored data is the file itself; it may not reach into the next entry's.
    if (!r && stored && e.data_len < size) r = UPI_ERR_PARAM;
    if (!r && !stored && size) {
        upi_stream_init(&st, uint32_t(e.delta_pos), uint32_t(e.data_len));
        st.kind = UPI_STREAM_LZMA;
        r = upi_stream_open_stream(&st);
        if (!r && st.decoded != size) r = upi_fail(UPI_ERR_DECODE);
    }
    for (uint64_t at = 0; !r && at < size;) {
        uint32_t n = size - at < kPiece ? uint32_t(size - at) : kPiece;
        r = stored ? fs_delta(buf, e.delta_pos + at, n) : upi_stream_read(&st, buf, n);
        if (!r) r = fs_write(s.h_tgt, at, buf, n);
        at += n;
        upi_rs.W += n;
        upi_progress_update();
    }
    upi_stream_close(&st);
    mal_set_free_start(mark);
    if (!r) r = fs_resize(s.h_tgt, size);
    uint32_t c = fs_close(&s.h_tgt);
    return r ? r : c;
}

uint32_t upi_fs_verify_file(const char *path, uint64_t size, uint32_t crc) {
    int64_t h = -1;
    if (fs_open(path, 0, &h)) return 0;
    uint64_t actual = 0;
    fs_file_size(h, &actual);
    if (actual != size) {
        upi_trace("Delta: Size mismatch in file %s - expected 0x%llx, received 0x%llx\n", path,
                  static_cast<unsigned long long>(size), static_cast<unsigned long long>(actual));
        fs_close(&h);
        return 0;
    }
    void *mark = mal_allocate(0);
    uint32_t piece = size < kVerifyPiece ? uint32_t(size) : kVerifyPiece;
    auto *buf = static_cast<uint8_t *>(mal_allocate(piece ? piece : 8));
    if (!buf) {
        vcmG.error = 0;
        fs_close(&h);
        return 0;
    }
    upi_set_crc_table(upi_fs.h[H_RUNTYPE_FLAGS] & RT_CRC32C ? 1 : 0);
    uint32_t c = 0;
    bool read_ok = true;
    for (uint64_t at = 0; at < size; at += piece) {
        uint32_t n = size - at < piece ? uint32_t(size - at) : piece;
        if (fs_read(h, at, buf, n)) {
            read_ok = false;
            break;
        }
        c = upi_crc32(buf, n, c);
    }
    upi_set_crc_table(0);
    mal_set_free_start(mark);
    if (read_ok && c != crc && _traced())
        upi_trace(
            "Delta: signature mismatch in file %s, expected signature 0x%08x calculated signature 0x%08x\n",
            path, crc, c);
    fs_close(&h);
    return read_ok && c == crc ? 1 : 0;
}

uint32_t upi_fs_cleanup_file(const fs_file_entry *e) {
    fs_state &s = upi_fs;
    bool same = (e->size_flags & FS_SAME_NAME) != 0;
    fs_path work;
    uint32_t r = fs_path_set(&s.src, e->source, same ? UPI_ASIDE : "");
    if (!r) r = fs_work_name(&work, e->delta_pos);
    if (r) return r;
    // A file already gone counts as deleted.
    if (fs_exists(s.src.buf) && std::strcmp(s.src.buf, s.tgt.buf) && (r = fs_delete(s.src.buf))) return r;
    if (fs_exists(work.buf)) r = fs_delete(work.buf);
    return r;
}
