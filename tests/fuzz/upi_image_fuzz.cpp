// libFuzzer target: the image update over damaged image deltas. A valid delta
// (an old image turned into a new one with moved blocks) is built once; each
// input names byte positions of its section tables and streams and the values
// to put there, the harness re-signs the record (the CRC is no defence) and
// runs the update on the old image through the test port. Every run ends
// with 0 or a code with bit 31 set, and writes stay inside the image sectors
// and the backup buffers. Links the engine in fota/installer/, the delta
// tool's library and the test port.
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fota/installer/upi_code_filter.h"
#include "fota/installer/upi_engine.h"
#include "fota/installer/upi_image.h"
#include "tests/fota/installer/upi_test_port.h"
#include "tools/fota_delta/fota_cimage.h"
#include "tools/fota_delta/fota_delta.h"

namespace {
constexpr uint32_t kSector = 1024, kBlock = 512, kBuffers = 4, kImageSectors = 8, kPartition = 16 * kSector;
const upi_appliers _appliers = {upi_image_run, nullptr};

struct base_delta {
    fota_delta::bytes old_img, new_img;
    fota_delta::image_delta d[4];    // LZMA, plain streams, ARM and byte-coded filters
    fota_delta::compressed_delta z;  // deflate-chunked images, plain streams
};

const base_delta &_base() {
    static base_delta b = [] {
        base_delta x;
        for (uint32_t i = 0; i < 7 * kSector + 100; i++) x.old_img.push_back(uint8_t((i * 7) ^ (i >> 5)));
        x.new_img.assign(x.old_img.begin() + 3 * kSector, x.old_img.end());
        x.new_img.insert(x.new_img.end(), x.old_img.begin(), x.old_img.begin() + 3 * kSector);
        for (size_t i = 50; i < x.new_img.size(); i += 333) x.new_img[i] ^= 0x11;
        fota_delta::image_options o;
        o.sector_size = kSector;
        o.buffers = kBuffers;
        x.d[0] = fota_delta::make_image_delta(x.old_img, x.new_img, o);
        o.lzma = false;
        x.d[1] = fota_delta::make_image_delta(x.old_img, x.new_img, o);
        o.filter = UPI_FILTER_ARM;
        x.d[2] = fota_delta::make_image_delta(x.old_img, x.new_img, o);
        o.filter = UPI_FILTER_BYTE;
        x.d[3] = fota_delta::make_image_delta(x.old_img, x.new_img, o);
        o.filter = 0;
        fota_delta::bytes grown = x.old_img;
        for (uint32_t i = 0; i < 200; i++) grown.insert(grown.begin() + 700, uint8_t(i * 2654435761u >> 24));
        x.z = fota_delta::make_compressed_delta(x.old_img, grown, fota_delta::image_codec::deflate, 256, o);
        return x;
    }();
    return b;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static upi_test_port *port = new upi_test_port;
    const base_delta &b = _base();
    if (size < 1) return 0;
    // Bit 3 of the first byte picks the compressed-image delta.
    bool z = data[0] & 8;
    const fota_delta::image_delta &d = z ? b.z.delta : b.d[data[0] & 3];
    const fota_delta::bytes &old_img = z ? b.z.old_c.image : b.old_img;
    port->install();
    upi_set_appliers(&_appliers);
    port->block_size = kBlock;
    port->block_writes = 0;
    port->fail_write = 0;
    port->trace.clear();
    port->delta = d.record;
    // Pairs of (u16 position past the header words, value) damage the record.
    std::vector<uint8_t> &r = port->delta;
    for (size_t i = 1; i + 3 <= size; i += 3) {
        size_t at = 100 + ((data[i] | data[i + 1] << 8) % (r.size() - 100));
        r[at] = data[i + 2];
    }
    fota_delta::sign_record(r);
    fota_delta::bytes t = fota_delta::name_table({"apps"});
    r.insert(r.end(), t.begin(), t.end());
    port->target.assign(kPartition, 0xA5);
    std::copy(old_img.begin(), old_img.end(), port->target.begin());
    port->backup.assign(kBuffers * kSector, 0xFF);
    static std::vector<uint32_t> backups;
    backups.clear();
    for (uint32_t i = 0; i < kBuffers * kSector / kBlock; i++) backups.push_back(i * kBlock);
    static std::vector<uint8_t> ram;
    ram.assign(d.ram_size, 0);
    static const upi_partition_entry part = {"apps", 0, nullptr, nullptr, nullptr, PT_FOTA};
    upi_device_data dd = {};
    dd.mode = (data[0] & 4) ? 3 : 0;
    dd.pRAM = ram.data();
    dd.ui32RamSize = uint32_t(ram.size());
    dd.backup_count = uint32_t(backups.size());
    dd.backup_table = backups.data();
    dd.partition_count = 1;
    dd.partitions = &part;
    uint32_t res = upi_update(&dd);
    assert(res == 0 || (res & 0x80000000u));
    // Past the image sectors only the inner buffers the record names may change.
    std::vector<bool> inner(kPartition / kSector, false);
    uint32_t nexcl = le32(&r[4 * H_NUM_EXCLUDES]), ninner = le32(&r[4 * H_NUM_INNER_BUFFER_SECTORS]);
    uint64_t list = UPI_IMAGE_HEADER_SIZE + 12ull * nexcl;
    for (uint32_t j = 0; j < ninner && list + 2 * j + 2 <= r.size(); j++) {
        uint32_t s = r[list + 2 * j] | r[list + 2 * j + 1] << 8;
        if (s < inner.size()) inner[s] = true;
    }
    for (uint32_t i = kImageSectors * kSector; i < kPartition; i++)
        assert(inner[i / kSector] || port->target[i] == 0xA5);
    (void)res;
    upi_set_appliers(nullptr);
    return 0;
}
