// Image update run: one image delta record applied in place, section by
// section, with a scout pass that finds from sector signatures where an
// interrupted run stopped and an update pass that continues from there.
#include "fota/installer/upi_image.h"

#include <algorithm>
#include <cstring>

#include "fota/installer/upi_compressed_state.h"

namespace upi_image_detail {
image_run g;
}  // namespace upi_image_detail

namespace {
using namespace upi_image_detail;

const upi_section_snap *s_snaps;
uint32_t s_snap_count;

void upi_section_snapshot(uint32_t index) {
    upi_section_snap &s = g.snaps[index];
    s.section = index;
    s.state = g.state[index];
    s.compression = g.ctype;
    s.old_chunks = g.ctype ? cz.old_m.chunk_count : 0;
    s.new_chunks = g.ctype ? cz.new_m.chunk_count : 0;
    s.context = vcmG;
}

// ---- record access ----
uint32_t _read_record(uint32_t off, void *buf, uint32_t n) {
    if (uint64_t(off) + n > g.record_len) return upi_fail(UPI_ERR_CORRUPT);
    uint32_t r = upi_delta_read(vcmG.user, static_cast<uint8_t *>(buf), off, n);
    return r ? upi_fail(r) : 0;
}

uint32_t _read_header(uint32_t off, uint32_t *w) {
    uint8_t raw[UPI_IMAGE_HEADER_SIZE];
    uint32_t r = _read_record(off, raw, sizeof raw);
    if (r) return r;
    for (uint32_t i = 0; i < UPI_IMAGE_HEADER_SIZE / 4; i++) w[i] = le32(raw + 4 * i);
    return 0;
}

// ---- sections ----
uint32_t _section(uint32_t off, uint32_t pass_buffers) {
    uint32_t w[UPI_IMAGE_HEADER_SIZE / 4];
    if (uint32_t r = _read_header(off, w)) return r;
    uint32_t ss = w[H_SECTOR_SIZE];
    if (w[H_NUM_FRAGS] != 1) {
        upi_trace("Delta: Number of fragments in section 0x%08x is not valid 0x%08x\n", g.index,
                  w[H_NUM_FRAGS]);
        return upi_fail(UPI_ERR_FRAGMENTS);
    }
    if (g.writes && pass_buffers > g.backup_count) {
        upi_trace("Delta: Number of supplied buffer 0x%08x is smaller than expected in delta 0x%08x\n",
                  g.backup_count, pass_buffers);
        return upi_fail(UPI_ERR_NUM_BUFFERS);
    }
    if (ss == 0 || g.rom % ss) {
        upi_trace("Delta: dwStartAddress %08x is not sector aligned.\n", g.rom);
        return upi_fail(UPI_ERR_PARAM);
    }
    if (ss % g.block_size) {
        upi_trace(
            "Delta: Block size mismatch - vcmG.sectorSz 0x%08x, g_block_sz 0x%08x, num_blocks_in_sect, "
            "0x%08x\n",
            ss, g.block_size, ss / g.block_size);
        return upi_fail(UPI_ERR_SECTOR_SIZE);
    }
    g.ss = ss;
    g.bps = ss / g.block_size;
    g.old_size = w[25];
    g.new_size = w[26];
    g.old_sig = w[27];
    g.new_sig = w[28];
    uint32_t lo = std::min(w[H_OLD_OFFSET], w[H_NEW_OFFSET]);
    uint64_t first = (uint64_t(g.rom) + uint64_t(ss) * (lo / ss)) / ss;
    if ((first + 1) * ss > 0xFFFFFFFFull) return upi_fail(UPI_ERR_PARAM);
    g.first_sector = uint32_t(first);
    g.base = g.first_sector * ss;
    g.old_sectors = uint32_t((uint64_t(g.old_size) + ss - 1) / ss);
    g.count = uint32_t((uint64_t(g.new_size) + ss - 1) / ss);
    if (g.count > 0xFFF0 || g.old_sectors > 0xFFF0 ||
        uint64_t(g.base) + uint64_t(std::max(g.old_sectors, g.count)) * ss > 0xFFFFFFFFull)
        return upi_fail(UPI_ERR_PARAM);
    g.nb = w[H_NUM_BUFFER_SECTORS];
    g.ninner = w[H_NUM_INNER_BUFFER_SECTORS];
    g.nexcl = w[H_NUM_EXCLUDES];
    if (g.nexcl > MAX_EXCLUDES || g.ninner > MAX_INNER) return upi_fail(UPI_ERR_PARAM);
    g.backups_ok = uint64_t(g.nb) * g.bps <= g.backup_count;
    if (g.writes && !g.backups_ok) return upi_fail(UPI_ERR_PARAM);
    // Old and new images of a section start together, on a sector.
    if (w[H_OLD_OFFSET] != w[H_NEW_OFFSET] || w[H_OLD_OFFSET] % ss) return upi_fail(UPI_ERR_PARAM);
    g.nbuf = g.nb + g.ninner;
    g.sec_off = off;
    g.ctype = w[H_FLAGS] & 0x1F;
    if (g.ctype) {
        // Compressed sections: no instant fail-safe, no device-owned ranges.
        if (vcmG.flags & F_NO_LITERAL_RUNS) return upi_ifs_unsupported();
        if (g.nexcl) return upi_fail(UPI_ERR_PARAM);
        if (uint32_t r = upi_set_compression(g.ctype, nullptr, 0)) return upi_fail(r);
        g.compressed_seen = true;
    }
    uint32_t tables = g.ninner * 2 + 17 + g.nexcl * 12;
    uint64_t tables_at = uint64_t(off) + UPI_IMAGE_HEADER_SIZE;
    if (tables_at + tables > g.record_len) return upi_fail(UPI_ERR_CORRUPT);
    uint8_t *t = static_cast<uint8_t *>(mal_allocate(tables));
    if (!t) return vcmG.error;
    if (uint32_t r = _read_record(uint32_t(tables_at), t, tables)) return r;
    g.excl = static_cast<upi_exclude *>(mal_allocate(sizeof(upi_exclude) * (g.nexcl + 1)));
    g.inner = static_cast<uint16_t *>(mal_allocate(2 * (g.ninner + 1)));
    if (!g.excl || !g.inner) return vcmG.error;
    const uint8_t *q = t;
    for (uint32_t i = 0; i < g.nexcl; i++, q += 12) {
        g.excl[i] = {le32(q), le32(q + 4), le32(q + 8)};
        if (uint64_t(g.excl[i].old_off) + g.excl[i].len > g.old_size ||
            uint64_t(g.excl[i].new_off) + g.excl[i].len > g.new_size)
            return upi_fail(UPI_ERR_PARAM);
    }
    for (uint32_t i = 0; i < g.ninner; i++, q += 2) {
        g.inner[i] = uint16_t(q[0] | q[1] << 8);
        // An inner buffer lies past both images of the section.
        if (g.inner[i] < std::max(g.old_sectors, g.count)) return upi_fail(UPI_ERR_PARAM);
    }
    g.stream_flags = *q++;
    uint64_t total = 0;
    for (uint32_t i = 0; i < STREAMS; i++, q += 4) total += g.stream_len[i] = le32(q);
    g.data_pos = uint32_t(tables_at + tables);
    g.sec_len = (vcmG.flags & F_SECTIONS) ? w[H_DELTA_SIZE] : g.record_len;
    if (g.sec_len < UPI_IMAGE_HEADER_SIZE + tables || uint64_t(off) + g.sec_len > g.record_len ||
        g.data_pos + total > uint64_t(off) + g.sec_len)
        return upi_fail(UPI_ERR_CORRUPT);
    if (!g.sector) {
        g.sector = static_cast<uint8_t *>(mal_allocate_from_end(ss));
        if (!g.sector) return vcmG.error;
    }
    return 0;
}

bool _areas_overlap() {
    // Leading and trailing excluded runs are cut off; the rest must intersect.
    auto trimmed = [](bool new_side, uint32_t *lo, uint32_t *hi) {
        uint32_t size = new_side ? g.new_size : g.old_size;
        *lo = 0;
        *hi = size;
        for (bool moved = true; moved && *lo < *hi;) {
            moved = false;
            for (uint32_t i = 0; i < g.nexcl; i++) {
                uint32_t o = new_side ? g.excl[i].new_off : g.excl[i].old_off, e = o + g.excl[i].len;
                if (g.excl[i].len && o <= *lo && e > *lo) *lo = e, moved = true;
                if (g.excl[i].len && o < *hi && e >= *hi) *hi = o, moved = true;
            }
        }
        return *lo < *hi;
    };
    uint32_t a0, a1, b0, b1;
    if (!trimmed(false, &a0, &a1) || !trimmed(true, &b0, &b1)) return false;
    return a0 < b1 && b0 < a1;
}

uint32_t _run_sections(uint32_t op, uint32_t image_buffers, bool multi) {
    bool scout = op != 3;
    for (int pass = scout ? 0 : 1; pass < 2; pass++) {
        uint32_t off = multi ? UPI_IMAGE_HEADER_SIZE : 0;
        for (g.index = 0; g.index < g.sections; g.index++) {
            void *mark = mal_allocate(0);
            void *end_mark = mal_allocate_from_end(0);
            g.sector = nullptr;
            if (vcmG.flags & F_VERBOSE)
                upi_trace("Delta: %s delta %d out of %d\n", pass ? "Updating" : "Scout", int(g.index + 1),
                          int(g.sections));
            uint32_t w[UPI_IMAGE_HEADER_SIZE / 4];
            if (uint32_t r = _read_header(off, w)) return r;
            vcmG.flags = (vcmG.flags & ~0x28000000u) | (w[H_FLAGS] & 0x28000000u);
            if (uint32_t r = _section(off, pass ? w[H_NUM_BUFFER_SECTORS] : image_buffers)) return r;
            int64_t state = g.state[g.index];
            if (pass == 0) {
                bool positive = _whole_image(g.verify_target);
                if (positive &&
                    (op == 1 || g.sections == 1 || _areas_overlap() || (vcmG.run_flags & RT_NO_BACKUP))) {
                    state = 0;
                } else if (op == 1) {
                    if (g.verify_target) {
                        upi_trace("Delta: Image is not B, delta section %d\n", int(g.index));
                        return upi_fail(UPI_ERR_NOT_TARGET);
                    }
                    upi_trace("Delta: Image is not A, delta section %d\n", int(g.index));
                    return upi_fail(UPI_ERR_NOT_SOURCE);
                } else {
                    if (uint32_t r = g.ctype ? upi_compressed_load() : _load_section_map()) return r;
                    state = upi_section_state();
                    if (state < 0) return vcmG.error ? vcmG.error : upi_fail(UPI_ERR_FLASH_SIG);
                }
            } else {
                if (uint32_t r = g.ctype ? upi_compressed_load() : _load_section_map()) return r;
                // An old image that is also the new one (the new image only
                // appends to it, or nothing changed) is left alone; the sector
                // test stops at the first sector that differs.
                if (scout && state == 0 && op != 2 &&
                    (g.new_sigs ? upi_match_new_sectors(g.count) == g.count && _whole_image(true)
                                : _whole_image(true)))
                    state = 2 * int64_t(g.count);
                upi_rs.H = uint32_t(state > 0 ? state : 0);
                if (state < 2 * int64_t(g.count))
                    if (uint32_t r = g.ctype ? upi_compressed_section_apply(state) : upi_apply_sectors(state))
                        return r;
                upi_rs.W += g.new_size;
                upi_rs.H = 0;
                upi_progress_update();
            }
            g.state[g.index] = uint32_t(state);
            if (pass == 1 && g.snaps) upi_section_snapshot(g.index);
            off += multi ? (g.sec_len + 3) & ~3u : 0;
            mal_set_free_start(mark);
            mal_set_free_finish(end_mark);
            std::memset(vcmG.whole, 0, sizeof vcmG.whole);
            vcmG.section_sectors = 0;
        }
        if (op == 1) return 0;
    }
    return 0;
}

uint32_t _clear_inner_buffers(const uint32_t *h, bool multi) {
    // Inner buffers are image sectors: they end blank.
    uint32_t off = multi ? UPI_IMAGE_HEADER_SIZE : 0;
    for (g.index = 0; g.index < g.sections; g.index++) {
        void *mark = mal_allocate(0);
        void *end_mark = mal_allocate_from_end(0);
        g.sector = nullptr;
        uint32_t w[UPI_IMAGE_HEADER_SIZE / 4];
        if (uint32_t r = _read_header(off, w)) return r;
        if (uint32_t r = _section(off, 0)) return r;
        // Blocks already blank are left alone, so that a run over a finished
        // update writes nothing.
        uint8_t *blank = g.sector, *seen = static_cast<uint8_t *>(mal_allocate_from_end(g.block_size));
        if (!seen) return vcmG.error;
        std::memset(blank, 0xFF, g.block_size);
        for (uint32_t j = 0; j < g.ninner; j++)
            for (uint32_t k = 0; k < g.bps; k++) {
                uint32_t a = _block_address(g.nb + j, k);
                if (_port()->read_block(vcmG.user, seen, a, g.block_size) == 0 &&
                    std::memcmp(seen, blank, g.block_size) == 0)
                    continue;
                if (uint32_t r = _port()->write_block(vcmG.user, a, blank)) return upi_fail(r);
            }
        off += multi ? (g.sec_len + 3) & ~3u : 0;
        mal_set_free_start(mark);
        mal_set_free_finish(end_mark);
    }
    (void)h;
    return 0;
}

uint32_t _image_update(uint32_t rom, const uint32_t *backups, uint32_t backup_count, uint32_t op,
                       uint32_t reuse) {
    const upi_port *p = _port();
    uint32_t bs = reuse ? vcmG.sector_size : (p->get_block_size ? p->get_block_size(vcmG.user) : 0);
    if (bs == 0 || bs == UPI_ERR_GENERAL) {
        upi_trace("Delta: Error getting block size\n");
        return upi_fail(UPI_ERR_SECTOR_SIZE);
    }
    if (op == 100) return upi_fail(UPI_ERR_BAD_OPERATION);
    g = {};
    s_snap_count = 0;
    g.verify_target = op == 6;
    if (op == 101 || op == 6) op = 1;
    g.block_size = bs;
    // Operation 5 is an update that keeps per-section snapshots.
    bool snapshots = op == 5;
    if (op == 5) op = 0;
    g.writes = op == 0 || op == 3;
    g.rom = rom;
    g.backups = backups;
    g.backup_count = backups ? backup_count : 0;
    vcmG.delta_read = upi_delta_read32;
    g.record_len = UPI_IMAGE_HEADER_SIZE;
    uint32_t w[UPI_IMAGE_HEADER_SIZE / 4];
    if (uint32_t r = _read_header(0, w)) return r;
    uint8_t raw[UPI_HEADER_SIZE];
    for (uint32_t i = 0; i < UPI_HEADER_WORDS; i++)
        for (int k = 0; k < 4; k++) raw[4 * i + k] = uint8_t(w[i] >> (8 * k));
    uint32_t *h = upi_parse_header(raw, nullptr);
    if (!h || vcmG.error) return vcmG.error;
    if (h[H_NEW_SIZE] == 0) return vcmG.error;
    g.record_len = h[H_DELTA_SIZE_H] ? UINT32_MAX : h[H_DELTA_SIZE];
    if (vcmG.run_flags & 0x400) upi_trace("WatchDog option 1 is set\n");
    if (vcmG.run_flags & 0x800) upi_trace("WatchDog option 2 is set\n");
    if (vcmG.run_flags & 0x1000) upi_trace("WatchDog option 3 is set\n");
    if (vcmG.flags & F_VERBOSE) {
        upi_trace("Delta: Starting update. version: %s\n", UPI_VERSION_TEXT);
        upi_trace(
            "Delta: Delta parameters - deltaSig 0x%08x, deltaSize 0x%08x, numBuffers 0x%08x, "
            "numInternalBuffers 0x%08x, version %d\n",
            h[H_DELTA_SIG], h[H_DELTA_SIZE], h[H_NUM_BUFFER_SECTORS], h[H_NUM_INNER_BUFFER_SECTORS],
            h[H_VER]);
    }
    uint32_t ss = h[H_SECTOR_SIZE];
    vcmG.sector_size = ss;
    vcmG.page_size = h[H_PAGE_SIZE];
    bool writes = op == 0 || op == 3;
    uint32_t nbuf = h[H_NUM_BUFFER_SECTORS];
    if (writes) {
        if (g.backup_count < nbuf) {
            upi_trace("Delta: Number of buffer do not match - delta created with = %d, given = %d\n",
                      int(nbuf), int(g.backup_count));
            return upi_fail(UPI_ERR_NUM_BUFFERS);
        }
        for (uint32_t i = 0; i < g.backup_count; i++)
            if (backups[i] % bs) {
                upi_trace("Delta: Backup sector %d at address 0x%08x is not block size aligned\n", int(i),
                          backups[i]);
                return upi_fail(UPI_ERR_BACKUP_ALIGN);
            }
    }
    if (op == 4 && (h[H_FLAGS] & 0x1F) && !(vcmG.run_flags & RT_REVERSE)) {
        upi_trace("Delta: Cannot apply reverse update for delta not generated as reverse delta\n");
        return upi_fail(UPI_ERR_REVERSE_DELTA);
    }
    if (op == 4) {
        upi_trace("Delta: Cannot do reverse update as UPI does not support it\n");
        return upi_fail(UPI_ERR_REVERSE);
    }
    if (op > 5) {
        upi_trace("Delta: Invalid operation number %d\n", int(op));
        return upi_fail(UPI_ERR_BAD_OPERATION);
    }
    vcmG.operation = uint16_t(op);
    if (ss == 0 || ss % bs) {
        upi_trace(
            "Delta: Error in sector size match. delta created with sector size 0x%08x, given 0x%08x as the "
            "number of blocks and g_block_sz is 0x%08x\n",
            ss, bs ? ss / bs : 0, bs);
        return upi_fail(UPI_ERR_SECTOR_SIZE);
    }
    if (writes && uint64_t(g.backup_count) * bs < uint64_t(nbuf) * ss) {
        upi_trace(
            "Delta: Not enough backup space - backups on device: %d, backup size: %08x, required space: at "
            "least "
            "%08x\n",
            int(g.backup_count), g.backup_count * bs, nbuf * ss);
        return upi_fail(UPI_ERR_BACKUP_SPACE);
    }
    if (rom % bs) {
        upi_trace("Delta: rom_start_address is NOT sector aligned\n");
        return upi_fail(UPI_ERR_START_ALIGN);
    }
    // The block table counts blocks; buffers are whole sectors of it.
    g.backup_count = writes || op == 2 ? g.backup_count : 0;
    bool multi = (h[H_FLAGS] & F_SECTIONS) != 0;
    g.sections = multi ? h[H_NUM_FRAGS] : 1;
    if (g.sections == 0 || g.sections > 0x10000) return upi_fail(UPI_ERR_PARAM);
    if (!multi && (h[H_FLAGS] & F_NO_LITERAL_RUNS) && (h[H_FLAGS] & 0x1F)) {
        upi_trace("Delta: This UPI does not support IFS on compressed images\n");
        return upi_fail(UPI_ERR_IFS_COMPRESSED);
    }
    g.state = static_cast<uint32_t *>(mal_allocate(4 * g.sections));
    if (!g.state) return vcmG.error;
    if (snapshots) {
        g.snaps =
            static_cast<upi_section_snap *>(mal_allocate(uint32_t(sizeof(upi_section_snap)) * g.sections));
        if (!g.snaps) return vcmG.error;
        std::memset(static_cast<void *>(g.snaps), 0, sizeof(upi_section_snap) * g.sections);
        s_snaps = g.snaps;
        s_snap_count = g.sections;
    }
    std::memset(g.state, 0, 4 * g.sections);
    upi_rs.T += h[H_NEW_SIZE];
    uint32_t r = _run_sections((op == 0 && (vcmG.flags & 0x1000)) ? 3 : op, nbuf, multi);
    // The codec tables point into this run's arena: none survives it.
    if (g.compressed_seen) upi_codec_reset();
    if (r) return r;
    if (writes) {
        if (uint32_t r = _clear_inner_buffers(h, multi)) return r;
        upi_progress_update();
    }
    return 0;
}
}  // namespace

const upi_section_snap *upi_section_snapshots(uint32_t *count) {
    *count = s_snap_count;
    return s_snap_count ? s_snaps : nullptr;
}

uint32_t upi_crc_excluding(const upi_exclude *ex, uint32_t count, const uint8_t *buf, uint32_t address,
                           uint32_t length, bool new_layout, uint32_t previous) {
    return upi_crc_skipping([](const uint8_t *d, uint32_t n, uint32_t prev) { return upi_crc32(d, n, prev); },
                            ex, count, buf, address, length, new_layout, previous);
}

uint32_t upi_image_update(void *user, uint32_t rom_start_address, uint8_t *ram, uint32_t ram_size,
                          const uint32_t *backup_table, uint32_t backup_count, uint32_t operation,
                          uint32_t reuse) {
    uint64_t saved_pos = vcmG.delta_pos;
    if (!reuse) {
        uint32_t keep = vcmG.flags & 0x07FFFF00u;
        std::memset(&vcmG, 0, sizeof vcmG);
        vcmG.flags = keep;
        vcmG.user = user;
        vcmG.delta_pos = saved_pos;
        mal_create(ram, ram_size);
    }
    uint32_t r = _image_update(rom_start_address, backup_table, backup_count, operation, reuse);
    vcmG.delta_pos = saved_pos;
    return r;
}

uint32_t upi_image_run(upi_device_data *dd, const upi_partition_entry *entry, const uint32_t *,
                       uint32_t operation) {
    void *mark = mal_allocate(0);
    void *end_mark = mal_allocate_from_end(0);
    uint64_t saved_pos = vcmG.delta_pos;
    uint32_t r = _image_update(entry->start_address, dd->backup_table, dd->backup_count, operation, 0);
    vcmG.delta_pos = saved_pos;
    mal_set_free_start(mark);
    mal_set_free_finish(end_mark);
    std::memset(vcmG.whole, 0, sizeof vcmG.whole);
    return r;
}
