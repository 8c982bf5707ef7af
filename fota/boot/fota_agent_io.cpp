// What the install agents share: the payload reader and the memory pool.
#include <string.h>

#include "fota/boot/fota_agents.h"
#include "fota/installer/fota_di_port.h"
#include "fota/partition/fota_base.h"

uint16_t fota_entry_u16(const uint8_t *entry, uint32_t offset) {
    return uint16_t(entry[offset] | entry[offset + 1] << 8);
}

fota_payload fota_entry_payload(const uint8_t *entry) {
    const fota_pkg::Entry e = fota_pkg::decode_entry(entry);
    fota_payload p;
    p.offset = e.payload_offset;
    p.length = e.payload_length;
    return p;
}

bool fota_payload::read(uint64_t pos, void *destination, uint32_t count) const {
    if (pos > length || count > length - pos) return false;
    const uint64_t at = uint64_t(offset) + pos;
    if (at > 0xFFFFFFFFu || at + count > 0xFFFFFFFFu) return false;
    return count == 0 ||
           ovra_fota_base_partition_data_read(FOTA_INDEX_PACKAGE, uint32_t(at), destination, count) == 1;
}

bool fota_pool_take(fota_pool &pool, uint32_t size) {
    kernel_mem_region *r = nullptr;
    void *address = nullptr;
    if (fota_di_pool_alloc(&r, size, &address) != 0) return false;
    pool.region = r;
    pool.data = static_cast<uint8_t *>(address);
    return true;
}

void fota_pool_release(fota_pool &pool) {
    fota_di_pool_free(static_cast<kernel_mem_region *>(pool.region));
    pool = fota_pool{};
}
