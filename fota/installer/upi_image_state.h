#pragma once
// Internal to the image update run: the run state shared by the section
// map, the flash access and apply walk, and the section runs, with the
// bounded readers over decoded streams. Part of the pure engine.

#include <cstdint>

#include "fota/installer/upi_code_filter.h"
#include "fota/installer/upi_image.h"
#include "fota/installer/upi_plan.h"

namespace upi_image_detail {
constexpr uint32_t STREAMS = 4;
constexpr uint32_t MAX_EXCLUDES = 4096;
constexpr uint32_t MAX_INNER = 256;
constexpr uint32_t CTRL_HEAD = 10;  // u32 fragment count, u32 (unused), u16 descriptor count
constexpr uint32_t LIT_BIT = 0x80000000u;

// Decoding state at one target address: a sector entry (snapshot) or the
// running state of the apply walk.
struct walk_state {
    uint32_t pos;              // target address reached
    uint32_t lit, diff, ctrl;  // literal, diff and control positions
    uint32_t run;              // bytes left in the current run
    uint32_t left;             // changing runs left in the fragment
    uint32_t frag;             // fragment index
    uint8_t in_frag, unchanged, literal;
};

struct mem {
    const uint8_t *data;
    uint32_t size;
};

// Geometry and tables of the run and of the current section.
struct image_run {
    uint32_t block_size, bps;  // block size, blocks per sector
    uint32_t rom;
    const uint32_t *backups;
    uint32_t backup_count;
    uint32_t record_len;
    uint32_t sections;
    bool verify_target;
    uint32_t *state;  // per section
    // current section
    uint32_t index;
    uint32_t ss, first_sector, base;
    uint32_t old_size, new_size, old_sig, new_sig;
    uint32_t old_sectors, count;
    uint32_t nb, ninner, nbuf;  // backup buffers, inner buffers, both
    uint32_t nexcl;
    upi_exclude *excl;
    uint16_t *inner;
    uint32_t sec_off, sec_len, data_pos;
    uint32_t stream_len[STREAMS];
    uint8_t stream_flags;
    mem lit, diff, ctrl, map;
    uint32_t map_pos;
    uint32_t nfrag;
    upi_frag *frags;
    uint16_t *order, *pos_of;
    uint32_t *old_sigs, *new_sigs;
    walk_state *entries;
    upi_piece *pieces;
    uint32_t npieces;
    uint8_t *cache;
    uint8_t *sector;
    upi_code_filter filter;
    uint32_t *by_src;
    bool first_write;
    bool writes;              // operation 0 or 3
    bool backups_ok;          // the block table holds every backup buffer
    uint32_t marker_section;  // section named by the marker in the cache
    uint32_t parity_off;      // instant fail-safe: where the parity sits in the backup space
    upi_section_snap *snaps;  // operation 5: one per section
    uint32_t ctype;           // compression type of the section, 0 plain
    bool compressed_seen;     // a compressed section installed codecs
};
extern image_run g;

inline const upi_port *_port() {
    return upi_get_port();
}

// ---- bounded readers over decoded streams ----
inline bool _var(const mem &m, uint32_t *cursor, uint32_t *v) {
    return upi_read_var({m.data, m.size}, cursor, v);
}
inline bool _u32(const mem &m, uint32_t *cursor, uint32_t *v) {
    if (*cursor > m.size || m.size - *cursor < 4) return false;
    *v = le32(m.data + *cursor);
    *cursor += 4;
    return true;
}
inline bool _signed_var(const mem &m, uint32_t *cursor, int64_t *v) {
    uint32_t u;
    if (!_var(m, cursor, &u)) return false;
    if (u == 0xFFFFFFFFu) {
        if (!_u32(m, cursor, &u)) return false;
        *v = u;
        return true;
    }
    *v = (u & 1) ? -int64_t((uint64_t(u) + 1) / 2) : int64_t(u / 2);
    return true;
}

// ---- flash access, resume state and apply (upi_image_apply.cpp) ----
uint32_t _read_image(uint32_t off, uint8_t *buf, uint32_t n);
uint32_t _block_address(uint32_t b, uint32_t k);
uint32_t _sector_len(uint32_t s, uint32_t size);
bool _whole_image(bool new_side);
uint32_t upi_apply_range(walk_state &st, uint32_t end, uint8_t *buf, uint32_t at, bool undo = false);
uint32_t _gather_sector(uint32_t p, bool self_backup);
uint32_t _read_pieces(uint32_t p, uint32_t *lo, uint32_t *hi);
uint32_t _save_backups(uint32_t p);
uint32_t _write_backup(uint32_t b);
uint32_t upi_match_new_sectors(uint32_t limit);
int64_t upi_section_state();
uint32_t upi_apply_sectors(int64_t state);
uint32_t upi_alloc_sector_cache(int64_t state);
uint32_t _read_backup(uint32_t b, uint32_t off, uint8_t *dst, uint32_t n);
uint32_t _write_target(uint32_t s);
uint32_t _fragments();
uint32_t _streams();

// ---- compressed sections (upi_compressed*.cpp) ----
// In place of the section map and the sector apply when ctype is set.
uint32_t upi_compressed_load();
uint32_t upi_compressed_section_apply(int64_t state);

// ---- instant fail-safe parity (upi_parity.cpp) ----
uint32_t upi_xor_spans(uint32_t from, uint32_t to, uint32_t skip, uint32_t written_below, uint8_t *acc);
uint32_t upi_save_parity();
uint32_t upi_rebuild_from_parity(uint32_t lost);

// ---- section map and backup plan (upi_image_map.cpp) ----
bool _unchanged(uint32_t u);
bool _rewritten(uint32_t u);
upi_runs _runs();
uint32_t _load_section_map();
}  // namespace upi_image_detail
