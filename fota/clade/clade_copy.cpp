// The staging area writes and the power-safe staged copy of the block-codec
// update entries.
#include <cstring>

#include "fota/agent/fota_pkg_layout.h"
#include "fota/clade/clade_agent.h"
#include "fota/partition/fota_base.h"
#include "ovra/ovra_fota.h"

namespace {

// Moves an update through flash in two stages: clade_stage_write fills the staging partition in
// whole blocks, and clade_staged_copy later moves a range of it into the partition that the
// variant selects. A target block that the range covers only in part is saved first in the last
// block of the backup partition, and a stored phase tells which block was saved. After a cut, the
// next call puts that block back and copies again from the start of the range. It must therefore
// get the same source, target, length and variant, with the staged data still in place.
struct Geometry {
    uint32_t block = 0, size = 0;
};

bool _geometry(uint16_t index, Geometry &g) {
    return ovra_fota_base_partition_info_get(index, &g.block, &g.size) == 1 && g.block != 0;
}

bool _inside(uint64_t at, uint64_t n, uint64_t size) {
    // at is tested first, so size - at cannot wrap.
    return at <= size && n <= size - at;
}

}  // namespace

bool clade_package_span(uint64_t &base, uint64_t &end) {
    uint8_t head[fota_pkg::kHeaderSize];
    uint32_t b = 0;
    if (!ovra_fota_base_scrub_offset_get(FOTA_INDEX_PACKAGE, &b) ||
        !ovra_fota_base_partition_data_read(FOTA_INDEX_PACKAGE, 0, head, sizeof head))
        return false;
    base = b;
    end = base + fota_pkg::body_end(fota_pkg::decode_header(head));
    return true;
}

uint16_t clade_target_partition(int variant) {
    static const uint16_t targets[] = {16, 16, 31, 30};
    // 0 stands for no partition, and clade_staged_copy answers it with -2.
    return variant >= 0 && variant < 4 ? targets[variant] : 0;
}

int clade_stage_write(uint32_t length, const uint8_t *source, uint8_t *block_buffer) {
    if (!source) return -1;
    Geometry g;
    if (!_geometry(CLADE_STAGE_INDEX, g) || length > g.size) return -2;
    uint32_t at = 0;
    for (; length - at >= g.block; at += g.block)
        if (ovra_fota_base_partition_block_write(CLADE_STAGE_INDEX, at, source + at) != 1) return -4;
    if (at == length) return 0;
    // The rest is shorter than a block and is padded with zeros. With 4096-byte blocks and a
    // length of 10000, two blocks go straight from source and the last 1808 bytes are padded at
    // 8192.
    std::memset(block_buffer, 0, g.block);
    std::memcpy(block_buffer, source + at, length - at);
    return ovra_fota_base_partition_block_write(CLADE_STAGE_INDEX, at, block_buffer) == 1 ? 0 : -3;
}

int clade_staged_copy(uint32_t source, uint32_t target, uint32_t length, uint8_t *buf, int variant) {
    if (!buf) return -1;
    Geometry stage, backup, dest;
    const uint16_t part = clade_target_partition(variant);
    if (!_geometry(CLADE_STAGE_INDEX, stage) || !part || !_geometry(part, dest) ||
        dest.block != stage.block || !_inside(source, length, stage.size) ||
        !_inside(target, length, dest.size))
        return -2;
    uint64_t base = 0, end = 0;
    if (!_geometry(CLADE_BACKUP_INDEX, backup) || backup.block != stage.block || backup.size < backup.block ||
        !clade_package_span(base, end))
        return -3;
    // Partition 4 is "scrub" from 0: its last block must not be the package's.
    const uint32_t saved = backup.size - backup.block;
    // Both ranges are half open. With a backup size of 0x100000 and 0x1000-byte blocks, saved is
    // 0xFF000: a package that ends at 0xFF000 passes, one that starts below 0x100000 and ends at
    // 0xFF001 is refused.
    if (end > saved && base < backup.size) return -3;
    const uint32_t block = stage.block;
    uint16_t progress = 0;
    if (ovra_fota_state_get_copy_phase(&progress) != 1) return -4;
    if (progress == CLADE_COPY_FIRST || progress == CLADE_COPY_LAST) {
        // Only the end blocks can be partial, so two phases are enough to find the saved one. With
        // 4096-byte blocks, target 5000 and length 10000, the first phase gives block 4096 and the
        // last gives 15000 rounded down, 12288.
        const uint64_t at = progress == CLADE_COPY_FIRST ? target : uint64_t(target) + length;
        if (ovra_fota_base_partition_block_read(CLADE_BACKUP_INDEX, saved, buf) != 1) return -5;
        if (ovra_fota_base_partition_block_write(part, uint32_t(at - at % block), buf) != 1) return -6;
        // The phase goes idle after the restore is written, so a cut before this point only
        // repeats the restore.
        if (ovra_fota_state_set_copy_phase(CLADE_COPY_IDLE) != 1) return -7;
        progress = CLADE_COPY_IDLE;
    }
    for (uint32_t pos = 0; pos < length;) {
        const uint32_t at = target + pos, in = at % block;
        const uint32_t chunk = block - in < length - pos ? block - in : length - pos;
        // A whole block needs no backup: none of its old bytes are kept, and a repeat reads the
        // new ones from staging again.
        if (in == 0 && chunk == block) {
            if (ovra_fota_base_partition_data_read(CLADE_STAGE_INDEX, source + pos, buf, block) != 1)
                return -12;
        } else {
            // A partial block: its old bytes go to the backup first. The
            // backup of an earlier block is given up before it is
            // overwritten, so that a cut in this backup write never restores
            // a torn block over the earlier one.
            if (ovra_fota_base_partition_data_read(part, at - in, buf, block) != 1) return -8;
            if (progress != CLADE_COPY_IDLE) {
                if (ovra_fota_state_set_copy_phase(CLADE_COPY_IDLE) != 1) return -11;
                progress = CLADE_COPY_IDLE;
            }
            if (ovra_fota_base_partition_block_write(CLADE_BACKUP_INDEX, saved, buf) != 1) return -9;
            if (ovra_fota_base_partition_data_read(CLADE_STAGE_INDEX, source + pos, buf + in, chunk) != 1)
                return -10;
            progress = in == 0 ? CLADE_COPY_LAST : CLADE_COPY_FIRST;
            // The phase is set after the backup is complete and before the target is touched, so a
            // set phase means that the saved block can be put back.
            if (ovra_fota_state_set_copy_phase(progress) != 1) return -11;
        }
        if (ovra_fota_base_partition_block_write(part, at - in, buf) != 1) return -13;
        pos += chunk;
    }
    return 0;
}
