// Image agents: raw blocks (type 0) and LZO1X-compressed blocks (type 1).
#include <lzo/lzo1x.h>
#include <string.h>

#include <memory>

#include "fota/boot/fota_agents.h"
#include "fota/boot/fota_boot_print.h"
#include "fota/partition/fota_base.h"
#include "ovra/ovra_os.h"

namespace {

struct Freed {
    void operator()(void *p) const { ovra_os_free(p); }
};
using Buffer = std::unique_ptr<uint8_t, Freed>;

Buffer _alloc(size_t n) {
    return Buffer(static_cast<uint8_t *>(ovra_os_malloc(n ? n : 1)));
}

constexpr uint8_t _magic[12] = {'C', 'o', 'm', 'p', 'r', 'e', 's', 's', 'o', 'r', 'X', 0};

}  // namespace

int fota_agent_raw(uint8_t **entry) {
    FOTA_AGENT_PRINT(0, "%s", "Starting agent raw");
    if (!entry || !*entry) return -1;
    const fota_payload in = fota_entry_payload(*entry);
    const uint16_t index = fota_entry_u16(*entry, 16);
    if (in.length == 0) return -2;
    uint32_t block = 0, size = 0;
    if (!ovra_fota_base_partition_info_get(index, &block, &size) || block == 0) return -3;
    Buffer buf = _alloc(block);
    if (!buf) return -4;
    for (uint32_t p = 0; p < in.length;) {
        FOTA_AGENT_PRINT(1, "Prctg %d", int(uint64_t(100) * p / in.length));
        uint32_t chunk = block;
        if (in.length - p < block) {
            chunk = in.length - p;
            memset(buf.get(), 0xFF, block);
        }
        FOTA_AGENT_PRINT(3, "Rb  [0x%02X] Offset: 0x%08X, Size: 0x%08X", 3u, in.offset + p, chunk);
        if (!in.read(p, buf.get(), chunk)) return -5;
        FOTA_AGENT_PRINT(3, "Wr  [0x%02X] Offset: 0x%08X, Size: 0x%08X", unsigned(index), p, chunk);
        if (!ovra_fota_base_partition_block_write(index, p, buf.get())) return -6;
        p += chunk;
    }
    FOTA_AGENT_PRINT(0, "%s", "Done");
    return 0;
}

int fota_agent_compressor(uint8_t **entry) {
    FOTA_AGENT_PRINT(0, "%s", "Starting agent type 1");
    if (lzo_init() != LZO_E_OK) return -1;
    if (!entry || !*entry) return -2;
    const fota_payload in = fota_entry_payload(*entry);
    const uint16_t index = fota_entry_u16(*entry, 16);
    uint8_t header[16];
    if (!in.read(0, header, sizeof header)) return -2;
    if (memcmp(header, _magic, sizeof _magic) != 0) return -3;
    uint32_t block = 0, size = 0;
    if (!ovra_fota_base_partition_info_get(index, &block, &size) || block == 0) return -9;
    bool short_seen = false;
    for (uint64_t q = 16, w = 0;;) {
        uint8_t record[8];
        if (!in.read(q, record, sizeof record)) return -4;
        q += 8;
        const uint32_t plain = fota_le32(record), packed = fota_le32(record + 4);
        if (plain == 0 && packed == 0) break;
        // A chunk fills one block; only the last may be short, and nothing
        // is read or allocated for lengths the payload cannot hold.
        if (plain > block || plain == 0 || short_seen) return -8;
        if (packed > in.length || q + packed > in.length) return -7;
        Buffer src = _alloc(packed);
        if (!src) return -5;
        Buffer out = _alloc(block);
        if (!out) return -6;
        FOTA_AGENT_PRINT(3, "Rb  [0x%02X] Offset: 0x%08X, Size: 0x%08X", 3u, uint32_t(in.offset + q), packed);
        if (!in.read(q, src.get(), packed)) return -7;
        q += packed;
        lzo_uint produced = plain;
        if (lzo1x_decompress_safe(src.get(), packed, out.get(), &produced, nullptr) != LZO_E_OK ||
            produced != plain)
            return -8;
        if (plain < block) {
            memset(out.get() + plain, 0xFF, block - plain);
            short_seen = true;
        }
        FOTA_AGENT_PRINT(3, "Wr  [0x%02X] Offset: 0x%08X", unsigned(index), uint32_t(w));
        if (w > 0xFFFFFFFFu || !ovra_fota_base_partition_block_write(index, uint32_t(w), out.get()))
            return -9;
        w += plain;
    }
    FOTA_AGENT_PRINT(0, "%s", "Done");
    return 0;
}
