// The package check: tag, body digest, per-entry partition digests, the
// configuration-item record count and the backup copies.
#include <mbedtls/sha256.h>
#include <string.h>

#include <atomic>
#include <memory>

#include "fota/agent/fota_agent.h"
#include "fota/agent/fota_events.h"
#include "fota/agent/fota_pkg_layout.h"
#include "fota/agent/fota_records.h"
#include "fota/partition/fota_base.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"

namespace {

constexpr uint32_t _read_buffer_size = 0x8800;
constexpr uint16_t _no_partition = 0x3E8;

std::atomic<bool> _yield{true};

struct Buffers {
    uint8_t *read = nullptr, *digest = nullptr, *header = nullptr, *entry = nullptr;
    void free_small() {
        ovra_os_free(digest);
        ovra_os_free(header);
        ovra_os_free(entry);
        digest = header = entry = nullptr;
    }
    ~Buffers() {
        free_small();
        ovra_os_free(read);
    }
};

void _report(uint16_t partition, int code) {
    ovra_fota_at_printf(1, 0, "#OTAUP: partition [0x%02lX], ret %d", static_cast<unsigned long>(partition),
                        code);
}

void _print_digest(uint16_t partition, const uint8_t *d) {
    ovra_fota_at_printf(2, 0,
                        "#OTAUP: [0x%02lX] %02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X"
                        "%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X",
                        static_cast<unsigned long>(partition), d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7],
                        d[8], d[9], d[10], d[11], d[12], d[13], d[14], d[15], d[16], d[17], d[18], d[19],
                        d[20], d[21], d[22], d[23], d[24], d[25], d[26], d[27], d[28], d[29], d[30], d[31]);
}

// Ends a check with a failure; with_event sends "INTEGRITY CHECK FAIL".
int _fail(OVRA_FOTA_HANDLE h, int code, bool with_event) {
    if (with_event) {
        const uint32_t c = uint32_t(code);
        if (!fota_urc_event_send(5, &c, 1)) OVRA_TRACE(TC_FOTA, TL_WARNING, "%s", "Failed sending URC");
    }
    fota_fail(h, code);
    h->shared->busy = false;
    return 0;
}

// The configuration-items image's slot record must be whole before its
// slots are counted.
bool _items_partition_ok() {
    uint8_t head[8];
    if (!ovra_fota_base_partition_data_read(FOTA_INDEX_ITEMS, 0x400, head, sizeof head)) return false;
    return ico_field_is_valid(2, 0x2000, head) == 0 && ico_field_is_valid(2, 0x2001, head + 4) == 0;
}

int _ico_record_count(uint32_t *count) {
    if (!count) return 0;
    *count = 0;
    if (!_items_partition_ok()) return 0;
    uint32_t block = 0, size = 0, chunk = 0;
    if (!ovra_fota_base_partition_info_get_extended(FOTA_INDEX_ITEMS, &block, &size, &chunk)) return 0;
    uint8_t *buf = nullptr;
    if (!fota_base_malloc(chunk, reinterpret_cast<void **>(&buf))) return 0;
    static const uint16_t codes[] = {0x2100, 0x2110, 0x2120, 0x2140, 0x2150};
    uint32_t n = 0;
    for (uint32_t k = 0; k < 5; k++) {
        if (!ovra_fota_base_partition_data_read(FOTA_INDEX_ITEMS, 1032 + 30720 * k, buf, chunk)) {
            ovra_os_free(buf);
            *count = 0;
            return 0;
        }
        if (ico_field_is_valid(3, codes[k], buf) != 0) break;
        n++;
    }
    ovra_os_free(buf);
    *count = n;
    return 1;
}

int _partition_copy(uint16_t from, uint16_t to, uint8_t *buffer) {
    uint32_t fb = 0, fs = 0, fc = 0, tb = 0, ts = 0, tc = 0, base = 0;
    if (!ovra_fota_base_partition_info_get_extended(from, &fb, &fs, &fc))
        return OVRA_TRACE(TC_FOTA, TL_ERROR, "Error %d", -1), 0;
    if (!ovra_fota_base_partition_info_get_extended(to, &tb, &ts, &tc))
        return OVRA_TRACE(TC_FOTA, TL_ERROR, "Error %d", -2), 0;
    if (fb != tb) {
        OVRA_TRACE(TC_FOTA, TL_ERROR, "Error FromBlockSize 0x%08X, ToBlockSize 0x%08X", fb, tb);
        return OVRA_TRACE(TC_FOTA, TL_ERROR, "Error %d", -3), 0;
    }
    if (fc != tc) {
        OVRA_TRACE(TC_FOTA, TL_ERROR, "Error FromLpaSize 0x%08X, ToLpaSize 0x%08X", fc, tc);
        return OVRA_TRACE(TC_FOTA, TL_ERROR, "Error %d", -4), 0;
    }
    if (!ovra_fota_base_scrub_offset_get(to, &base)) return OVRA_TRACE(TC_FOTA, TL_ERROR, "Error %d", -6), 0;
    // The copy must stay inside the destination area, below the package.
    uint32_t package = 0;
    ovra_fota_base_scrub_offset_get(3, &package);
    if (fs > ts || uint64_t(base) + fs > ts || uint64_t(base) + fs > package) {
        OVRA_TRACE(TC_FOTA, TL_ERROR, "Error FromPartitionSize: 0x%08X, ToPartitionSize: 0x%08X", fs, ts);
        return OVRA_TRACE(TC_FOTA, TL_ERROR, "Error %d", -5), 0;
    }
    for (uint32_t b = 0; b < fs; b += fb) {
        if (!ovra_fota_base_partition_block_unlock(to, base + b))
            return OVRA_TRACE(TC_FOTA, TL_ERROR, "Error %d", -7), 0;
        for (uint32_t c = 0; c < fb && b + c < fs; c += FOTA_TRANSFER_CHUNK) {
            const uint32_t n = std::min<uint32_t>(FOTA_TRANSFER_CHUNK, fs - (b + c));
            if (!ovra_fota_base_partition_data_read(from, b + c, buffer, n))
                return OVRA_TRACE(TC_FOTA, TL_ERROR, "Error %d", -8), 0;
            if (!ovra_fota_base_partition_data_write(to, base + b + c, buffer, n))
                return OVRA_TRACE(TC_FOTA, TL_ERROR, "Error %d", -9), 0;
        }
    }
    return 1;
}

int _special_copy(OVRA_FOTA_HANDLE h, uint8_t action, uint8_t *buffer) {
    if (action == 1) {
        h->shared->last_result = 1;
        return 1;
    }
    if (action != 0) {
        OVRA_TRACE(TC_FOTA, TL_ERROR, "Bad action %d", action);
        return fota_fail(h, 13);
    }
    struct Copy {
        uint16_t from, to;
        const char *name;
    };
    static const Copy copies[] = {{1, 2, "AGENT"}, {12, 6, "TZ"}, {15, 7, "RPM"}, {33, 34, "TZ_DEVCFG"}};
    uint32_t offsets[4] = {};
    for (int i = 0; i < 4; i++) {
        if (!_partition_copy(copies[i].from, copies[i].to, buffer)) {
            OVRA_TRACE(TC_FOTA, TL_ERROR, "%s Partition copy Error", copies[i].name);
            return fota_fail(h, 14);
        }
    }
    for (int i = 0; i < 4; i++) {
        if (!ovra_fota_base_scrub_offset_get(copies[i].to, &offsets[i])) {
            OVRA_TRACE(TC_FOTA, TL_ERROR, "%s Get offset Error", copies[i].name);
            return fota_fail(h, 3);
        }
    }
    if (!ovra_fota_state_set_offset_partitions(h, offsets[0], offsets[1], offsets[2], offsets[3])) {
        OVRA_TRACE(TC_FOTA, TL_ERROR, "%s", "ovra_fota_state_set_offset_partitions Error");
        return fota_fail(h, 3);
    }
    if (!fota_urc_event_send(14, nullptr, 0)) OVRA_TRACE(TC_FOTA, TL_WARNING, "%s", "Failed sending URC");
    h->shared->last_result = 1;
    return 1;
}

}  // namespace

void fota_check_set_yield(bool on) {
    _yield = on;
}

int fota_partition_sha256(uint16_t index, uint32_t length, uint32_t start, uint8_t digest[32],
                          uint8_t *buffer) {
    auto ctx = std::unique_ptr<mbedtls_sha256_context, void (*)(mbedtls_sha256_context *)>(
        static_cast<mbedtls_sha256_context *>(ovra_os_malloc(sizeof(mbedtls_sha256_context))),
        [](mbedtls_sha256_context *c) {
            if (!c) return;
            mbedtls_sha256_free(c);
            ovra_os_free(c);
        });
    if (!ctx) return OVRA_TRACE(TC_FOTA, TL_ERROR, "Error %d", -1), 0;
    mbedtls_sha256_init(ctx.get());
    mbedtls_sha256_starts_ret(ctx.get(), 0);
    if (uint64_t(start) + length > 0xFFFFFFFFu) return OVRA_TRACE(TC_FOTA, TL_ERROR, "Error %d", -2), 0;
    for (uint32_t offset = 0; offset < length;) {
        if (_yield) ovra_os_taskSleep(ovra_os_ms2ticks(15));
        // Reads end on 32 KB boundaries of the partition: the pages they land in
        // then fit the read buffer whatever the start.
        const uint32_t to_boundary = FOTA_TRANSFER_CHUNK - (start + offset) % FOTA_TRANSFER_CHUNK;
        const uint32_t chunk = std::min<uint32_t>(to_boundary, length - offset);
        if (!ovra_fota_base_partition_data_read_chunked(index, start + offset, buffer, chunk,
                                                        FOTA_TRANSFER_CHUNK))
            return OVRA_TRACE(TC_FOTA, TL_ERROR, "Error %d", -2), 0;
        mbedtls_sha256_update_ret(ctx.get(), buffer, chunk);
        offset += chunk;
    }
    mbedtls_sha256_finish_ret(ctx.get(), digest);
    return 1;
}

int fota_update_package_check(OVRA_FOTA_HANDLE h, uint8_t action, bool busy_held) {
    if (!fota_handle_known(h)) {
        ovra_fota_at_printf(FOTA_PRINT_ERROR, 0, "#OTAUP: error %d", 18);
        if (busy_held && h) h->shared->busy = false;
        return 0;
    }
    if (!busy_held && h->shared->busy.exchange(true)) return fota_fail(h, 22);
    h->shared->last_result = 0;
    // Only a check that passes leaves the package checked.
    h->shared->package_checked = 0;
    const uint32_t generation = fota_package_area_generation();
    Buffers b;
    b.read = static_cast<uint8_t *>(ovra_os_malloc(_read_buffer_size));
    if (b.read) b.digest = static_cast<uint8_t *>(ovra_os_malloc(32));
    if (b.digest) b.header = static_cast<uint8_t *>(ovra_os_malloc(fota_pkg::kHeaderSize));
    if (b.header) b.entry = static_cast<uint8_t *>(ovra_os_malloc(fota_pkg::kEntrySize));
    if (!b.entry) {
        _report(_no_partition, 9);
        return _fail(h, 9, false);
    }
    if (!ovra_fota_base_partition_data_read(FOTA_INDEX_PACKAGE, 0, b.header, fota_pkg::kHeaderSize)) {
        _report(_no_partition, 3);
        return _fail(h, 3, false);
    }
    const fota_pkg::Header header = fota_pkg::decode_header(b.header);
    if (!header.tag_ok) {
        _report(FOTA_INDEX_PACKAGE, 10);
        OVRA_TRACE(TC_FOTA, TL_ERROR, "%s", "No tag");
        return _fail(h, 10, true);
    }
    // The digest must cover the entry table and stay inside the area.
    uint32_t block = 0, area = 0;
    if (!ovra_fota_base_partition_info_get(FOTA_INDEX_PACKAGE, &block, &area) ||
        !fota_pkg::header_sound(header, area)) {
        _report(FOTA_INDEX_PACKAGE, 21);
        OVRA_TRACE(TC_FOTA, TL_ERROR, "Unsound package lengths: L %u, N %u", header.body_length,
                   header.entries);
        return _fail(h, 21, true);
    }
    if (!fota_partition_sha256(FOTA_INDEX_PACKAGE, header.body_length, fota_pkg::kBodyOffset, b.digest,
                               b.read)) {
        _report(_no_partition, 20);
        OVRA_TRACE(TC_FOTA, TL_ERROR, "%s", "Header SHA256 Error");
        return _fail(h, 20, true);
    }
    _print_digest(FOTA_INDEX_PACKAGE, b.digest);
    if (memcmp(b.digest, header.digest.data(), 32) != 0) {
        _report(FOTA_INDEX_PACKAGE, 21);
        OVRA_TRACE(TC_FOTA, TL_ERROR, "%s", "UP Header CRC Error");
        return _fail(h, 21, true);
    }
    // Every payload inside the digested body, before any partition is hashed.
    for (uint32_t i = 0; i < header.entries; i++) {
        if (!ovra_fota_base_partition_data_read(FOTA_INDEX_PACKAGE,
                                                fota_pkg::kHeaderSize + fota_pkg::kEntrySize * i, b.entry,
                                                fota_pkg::kEntrySize)) {
            _report(_no_partition, 3);
            return _fail(h, 3, true);
        }
        if (!fota_pkg::entry_sound(fota_pkg::decode_entry(b.entry), header)) {
            _report(FOTA_INDEX_PACKAGE, 21);
            OVRA_TRACE(TC_FOTA, TL_ERROR, "Payload of entry %u outside the package body", i);
            return _fail(h, 21, true);
        }
    }
    uint32_t type3 = 0;
    bool compare_count = false;
    for (uint32_t i = 0; i < header.entries; i++) {
        if (!ovra_fota_base_partition_data_read(FOTA_INDEX_PACKAGE,
                                                fota_pkg::kHeaderSize + fota_pkg::kEntrySize * i, b.entry,
                                                fota_pkg::kEntrySize)) {
            _report(_no_partition, 3);
            return _fail(h, 3, true);
        }
        const fota_pkg::Entry e = fota_pkg::decode_entry(b.entry);
        if (!((action == 0 && e.check_source == 1) || (action == 1 && e.check_target == 1))) continue;
        uint16_t partition = e.partition;
        uint32_t start = 0;
        const uint32_t length = action == 0 ? e.source_size : e.target_size;
        const fota_pkg::Digest &expected = action == 0 ? e.source_sha : e.target_sha;
        if (e.agent_type == 3) {
            partition = FOTA_INDEX_ITEMS;
            start = fota_pkg::kItemsHashOffset;
            type3++;
            if (e.count_items == 1) compare_count = true;
        }
        if (!fota_partition_sha256(partition, length, start, b.digest, b.read)) {
            _report(partition, 20);
            OVRA_TRACE(TC_FOTA, TL_ERROR, "SHA256 Partition Calc Error, Index: %d, AgentType %d", e.partition,
                       e.agent_type);
            return _fail(h, 20, true);
        }
        _print_digest(partition, b.digest);
        if (memcmp(b.digest, expected.data(), 32) != 0) {
            _report(partition, 21);
            OVRA_TRACE(TC_FOTA, TL_ERROR, "SHA256 Check Error, Index: %d, AgentType %d", e.partition,
                       e.agent_type);
            return _fail(h, 21, true);
        }
    }
    b.free_small();
    if (action == 0 && compare_count) {
        uint32_t count = 0;
        if (!_ico_record_count(&count)) {
            _report(FOTA_INDEX_ITEMS, 15);
            return _fail(h, 15, false);
        }
        if (count != type3) {
            _report(FOTA_INDEX_ITEMS, 16);
            return _fail(h, 16, false);
        }
    }
    if (action == 0 && !_special_copy(h, 0, b.read)) {
        _report(_no_partition, 14);
        h->shared->busy = false;
        return 0;
    }
    // A write into the area while the check ran leaves the package unchecked.
    if (fota_package_area_generation() == generation) h->shared->package_checked = 1;
    h->shared->busy = false;
    h->shared->last_result = 1;
    return 1;
}

int ovra_fota_entry_source_match(OVRA_FOTA_HANDLE h, uint16_t index, uint8_t *match) {
    if (!match) return 0;
    if (!fota_handle_known(h)) {
        ovra_fota_at_printf(FOTA_PRINT_ERROR, 0, "#OTAUP: error %d", 18);
        OVRA_TRACE(TC_FOTA, TL_ERROR, "Error %d", 18);
        return 0;
    }
    if (index > fota_pkg::kMaxEntries) return fota_fail(h, 13);
    if (h->shared->busy.exchange(true)) return fota_fail(h, 22);
    h->shared->last_result = 0;
    Buffers b;
    b.read = static_cast<uint8_t *>(ovra_os_malloc(_read_buffer_size));
    if (b.read) b.digest = static_cast<uint8_t *>(ovra_os_malloc(32));
    if (b.digest) b.entry = static_cast<uint8_t *>(ovra_os_malloc(fota_pkg::kEntrySize));
    int code = 0;
    if (!b.entry)
        code = 9;
    else if (!ovra_fota_base_partition_data_read(FOTA_INDEX_PACKAGE,
                                                 fota_pkg::kHeaderSize + fota_pkg::kEntrySize * index,
                                                 b.entry, fota_pkg::kEntrySize))
        code = 3;
    fota_pkg::Entry e;
    if (!code) {
        e = fota_pkg::decode_entry(b.entry);
        if (!fota_partition_sha256(e.partition, e.source_size, 0, b.digest, b.read)) code = 20;
    }
    h->shared->busy = false;
    if (code) return fota_fail(h, code);
    *match = memcmp(b.digest, e.source_sha.data(), 32) == 0 ? 1 : 0;
    h->shared->last_result = 1;
    return 1;
}
