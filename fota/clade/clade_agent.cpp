// The configure and update agents of the block-codec partitions.
#include "fota/clade/clade_agent.h"

#include <cstring>

#include "fota/boot/fota_boot_print.h"
#include "fota/boot/fota_main.h"
#include "fota/clade/clade_codec.h"
#include "fota/clade/clade_pool.h"
#include "fota/clade/clade_v2.h"
#include "fota/installer/fota_di_port.h"
#include "fota/installer/upi_engine.h"
#include "fota/installer/upi_image.h"
#include "fota/installer/upi_port.h"
#include "fota/partition/fota_base.h"
#include "ovra/ovra_trace.h"

namespace {

constexpr uint32_t _configure_header = 76, _update_header = 44, _layout_at = 0x4C;
constexpr uint32_t _max_backups = 20;

struct Area {
    kernel_mem_region *region = nullptr;
    uint8_t *data = nullptr;
    uint32_t size = 0;
    bool take(uint32_t phys, uint32_t n) {
        void *address = nullptr;
        if (clade_area_alloc(&region, 0, phys, n, &address) != 0) return false;
        data = static_cast<uint8_t *>(address);
        size = n;
        return true;
    }
    void release() {
        clade_area_free(region);
        region = nullptr;
        data = nullptr;
        size = 0;
    }
    ~Area() { release(); }
};

// The pool over an area for one codec run, removed with the object.
struct Pool {
    bool up = false;
    bool init(uint8_t *at, uint32_t n) { return up = clade_pool_init(at, n) == 0; }
    void deinit() {
        if (up) clade_pool_deinit();
        up = false;
    }
    ~Pool() { deinit(); }
};

// The delta engine's target while a configure entry runs: the decoded
// image in area 2 instead of the partition.
struct RamTarget {
    uint8_t *data = nullptr;
    uint32_t size = 0;
    uint32_t block = 0;
} _ram;
upi_port _ram_port;

uint32_t _ram_block_size(void *user) {
    return _ram.block = fota_di_port()->get_block_size(user);
}
uint32_t _ram_read(void *, uint8_t *buf, uint32_t offset, uint32_t size) {
    if (offset > _ram.size || size > _ram.size - offset) return 0x80000000u;
    std::memcpy(buf, _ram.data + offset, size);
    return 0;
}
uint32_t _ram_write(void *, uint32_t offset, const uint8_t *data) {
    if (offset > _ram.size || _ram.block > _ram.size - offset) return 0x80000000u;
    std::memcpy(_ram.data + offset, data, _ram.block);
    return 0;
}

void _print(int level, const char *text) {
    fota_boot_urc_printf(uint16_t(level), 0, "%s", text);
}

// Runs the entry's delta (parameter block, then the delta) over the image
// in area 2, the backups at the start of partition 4: 0 or -6.
int _apply_delta(const uint8_t *entry, uint32_t skip, Area &image) {
    uint8_t e[fota_pkg::kEntrySize];
    std::memcpy(e, entry, sizeof e);
    const fota_payload in = fota_entry_payload(entry);
    if (in.length < skip + FOTA_DI_PARAM_BLOCK) return -6;
    // The engine's port reads the delta through the entry's data fields.
    const uint32_t offset = in.offset + skip, length = in.length - skip;
    std::memcpy(e + FOTA_DI_ENTRY_DATA_OFFSET, &offset, 4);
    std::memcpy(e + FOTA_DI_ENTRY_DATA_LENGTH, &length, 4);
    uint8_t param[FOTA_DI_PARAM_BLOCK];
    if (!in.read(skip, param, sizeof param)) return -6;
    const uint32_t ram_size = fota_le32(param), block = fota_le32(param + 4), backups = fota_le32(param + 8);
    uint32_t b4 = 0, s4 = 0, target_block = 0, target_size = 0;
    uint64_t base = 0, end = 0;
    if (backups > _max_backups || !clade_package_span(base, end) ||
        !ovra_fota_base_partition_info_get(CLADE_BACKUP_INDEX, &b4, &s4) ||
        !ovra_fota_base_partition_info_get(fota_entry_u16(entry, 16), &target_block, &target_size) ||
        target_block != block)
        return -6;
    // The backups from the start of partition 4 ("scrub") end below the package.
    if (uint64_t(backups) * b4 > base || fota_di_backup_place(fota_entry_u16(entry, 226), backups, end) != 0)
        return -6;
    uint32_t table[_max_backups] = {};
    for (uint32_t i = 0; i < backups; i++) table[i] = i * block;
    fota_pool pool;
    if (!fota_pool_take(pool, ram_size)) return -6;
    static const upi_partition_entry partition = {nullptr, 0, nullptr, nullptr, nullptr, PT_FOTA};
    upi_device_data dd{};
    dd.pRAM = pool.data;
    dd.ui32RamSize = ram_size;
    dd.backup_count = backups;
    dd.backup_table = table;
    dd.partition_count = 1;
    dd.partitions = &partition;
    dd.separate_target = 1;
    dd.user = e;
    static const upi_appliers appliers = {upi_image_run, nullptr};
    _ram = {image.data, image.size, block};
    _ram_port = *fota_di_port();
    _ram_port.get_block_size = _ram_block_size;
    _ram_port.read_block = _ram_read;
    _ram_port.write_block = _ram_write;
    fota_di_set_print(_print);
    upi_set_port(&_ram_port);
    upi_set_appliers(&appliers);
    const uint32_t rc = upi_update(&dd);
    upi_set_port(fota_di_port());
    fota_di_set_print(nullptr);
    fota_pool_release(pool);
    _ram = {};
    if (rc != 0) OVRA_TRACE(TC_FOTA, TL_ERROR, "installer result 0x%08X", rc);
    return rc == 0 ? 0 : -6;
}

// Encodes the updated image of area 2 into out (L bytes) with the encode
// layout block at payload position layout_at: 0 or -9.
int _encode(int variant, const fota_payload &in, uint32_t layout_at, const uint8_t *hdr, const Area &image,
            uint8_t *out, uint32_t length) {
    uint8_t header[CLADE_LONG_HEADER] = {};
    const bool short_header = variant == 3;
    const uint32_t n = variant == 1 ? CLADE_V2_HEADER : short_header ? CLADE_SHORT_HEADER : CLADE_LONG_HEADER;
    if (fota_le32(hdr + 0x48) < n || !in.read(layout_at, header, n)) return -9;
    if (variant == 1) {
        clade_v2_layout l;
        clade_v2_layout_parse(header, l);
        if (l.image_len > image.size) return -9;
        clade_v2_engine e;
        return clade_v2_encode(e, l, image.data, out, length, clade_pool_alloc()) == 0 ? 0 : -9;
    }
    clade_layout l;
    clade_layout_parse(header, short_header, l);
    const uint64_t first = fota_le32(hdr + 0x38), second = first + fota_le32(hdr + 0x3C);
    if (l.unc_len > image.size || first + l.first_len > image.size || second + l.second_len > image.size)
        return -9;
    return clade_encode(&l, image.data, image.data + first, image.data + second, out, length,
                        clade_pool_alloc()) == 0
               ? 0
               : -9;
}

int _decode(int variant, const fota_payload &in, const uint8_t *hdr, const Area &image) {
    const uint32_t n = variant == 1 ? CLADE_V2_HEADER : variant == 3 ? CLADE_SHORT_HEADER : CLADE_LONG_HEADER;
    if (fota_le32(hdr + 0x44) < n) return -5;
    const int rc = variant == 1 ? clade_v2_decode_image(in, image.data, image.size)
                                : clade_decode_image(in, image.data, image.size,
                                                     clade_target_partition(variant), variant == 3);
    if (rc != 0) OVRA_TRACE(TC_FOTA, TL_ERROR, "clade decode %d", rc);
    return rc == 0 ? 0 : -5;
}

}  // namespace

int fota_agent_cp2_configure(uint8_t **entry, int variant) {
    FOTA_AGENT_PRINT(0, "Starting agent clade configure %d", variant);
    if (!entry || !*entry || (variant != 0 && variant != 1 && variant != 3)) return -1;
    const fota_payload in = fota_entry_payload(*entry);
    uint8_t hdr[_configure_header];
    if (!in.read(0, hdr, sizeof hdr)) return -1;
    const uint32_t image_size = fota_le32(hdr + 0x1C);
    const uint32_t second_size = clade_second_area_size(image_size, fota_le32(hdr + 0x20));
    const uint32_t decode_len = fota_le32(hdr + 0x44), encode_len = fota_le32(hdr + 0x48);
    Area a1, a2, a3;
    Pool pool;
    if (!a1.take(0, image_size)) return -2;
    if (!pool.init(a1.data, a1.size)) return -3;
    if (!a2.take(image_size, second_size)) return -4;
    if (const int rc = _decode(variant, in, hdr, a2)) return rc;
    pool.deinit();
    a1.release();
    const uint64_t skip = uint64_t(_layout_at) + decode_len + encode_len;
    if (skip > in.length || _apply_delta(*entry, uint32_t(skip), a2) != 0) return -6;
    const uint32_t length = fota_le32(hdr + (variant == 1 ? 0x08 : 0x00));
    if (!a3.take(0, image_size)) return -7;
    // The pool takes the area below the encoded image, which must leave the
    // block buffer of the staging writes clear of it.
    uint32_t block = 0, stage_size = 0;
    if (length >= image_size || !pool.init(a3.data, image_size - length)) return -8;
    uint8_t *out = a3.data + (image_size - length);
    if (const int rc = _encode(variant, in, _layout_at + decode_len, hdr, a2, out, length)) return rc;
    pool.deinit();
    a2.release();
    uint64_t base = 0, end = 0;
    if (!ovra_fota_base_partition_info_get(CLADE_STAGE_INDEX, &block, &stage_size) ||
        block > image_size - length || !clade_package_span(base, end) || length > base)
        return -10;
    if (clade_stage_write(length, out, a3.data) != 0) return -10;
    FOTA_AGENT_PRINT(0, "%s", "Done");
    return 0;
}

int fota_agent_cp2_update(uint8_t **entry, int variant) {
    FOTA_AGENT_PRINT(0, "Starting agent compressor2 update, type %d", variant);
    if (!entry || !*entry) return -1;
    const fota_payload in = fota_entry_payload(*entry);
    uint8_t hdr[_update_header];
    if (!in.read(0, hdr, sizeof hdr)) return -1;
    uint32_t block = 0, size = 0;
    const uint32_t buffer = fota_le32(hdr + 0x28);
    Area area;
    // The copy buffer holds one block of the staging area.
    if (!ovra_fota_base_partition_info_get(CLADE_STAGE_INDEX, &block, &size) || buffer < block ||
        !area.take(0, buffer))
        return -2;
    uint32_t length = 0, source = 0, target = 0;
    switch (variant) {
        case 0:
        case 3:
            length = fota_le32(hdr), target = fota_le32(hdr + 0x04);
            break;
        case 1:
            length = fota_le32(hdr + 0x08), target = fota_le32(hdr + 0x0C);
            break;
        case 2:
            length = fota_le32(hdr + 0x10), source = fota_le32(hdr + 0x14), target = fota_le32(hdr + 0x18);
            break;
        default:
            return -3;
    }
    const int rc = clade_staged_copy(source, target, length, area.data, variant);
    if (rc != 0) {
        OVRA_TRACE(TC_FOTA, TL_ERROR, "clade copy %d", rc);
        return -4;
    }
    FOTA_AGENT_PRINT(0, "%s", "Done");
    return 0;
}

namespace {
template <int V>
int _configure(uint8_t **e) {
    return fota_agent_cp2_configure(e, V);
}
template <int V>
int _update(uint8_t **e) {
    return fota_agent_cp2_update(e, V);
}
}  // namespace

void clade_agents_register() {
    // Types 8..14 by variant index.
    const fota_agent_fn agents[] = {_configure<0>, _update<0>,    _configure<1>, _update<1>,
                                    _update<2>,    _configure<3>, _update<3>};
    for (uint16_t i = 0; i < 7; i++) fota_agent_register(uint16_t(8 + i), agents[i]);
}
