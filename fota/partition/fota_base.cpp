// Update partitions by index: offset translation, geometry, page transfers
// through the bounce buffer.
#include "fota/partition/fota_base.h"

#include <string.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>

#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"
#include "platform/flash/flash.h"
#include "platform/kernel/kernel.h"

namespace {

constexpr std::array<const char *, 36> _names = {
    "t_fota_stat", "apps",      "scrub",    "scrub",  "scrub", "ico",   "scrub",     "scrub",
    "0:BACKUP",    nullptr,     "sbl",      "mibib",  "tz",    "0:MBA", "acdb",      "rpm",
    "qdsp",        "secdata",   "0:DEVCFG", "0:QDSP", "qdsp",  nullptr, nullptr,     nullptr,
    nullptr,       nullptr,     nullptr,    nullptr,  nullptr, nullptr, "qdsp_tiny", "qdsp_paging",
    "multi_image", "tz_devcfg", "scrub",    "scrub",
};

// The bounce buffer's region: the top of the simulated DDR bank.
constexpr uint64_t _oem_pool_phys = KERNEL_SIM_DDR_BASE + KERNEL_SIM_DDR_SIZE - 0x10000;

struct Layout {
    bool computed = false;
    uint32_t apps = 0, tz = 0, rpm = 0, tz_devcfg = 0, package_base = 0;
};

std::mutex _layout_mtx;
Layout _layout;
ovra_os_mtx _transfer_mtx = nullptr;
std::mutex _transfer_create_mtx;
kernel_mem_region *_oem_pool = nullptr;

int _err(int code) {
    OVRA_TRACE(TC_FOTA, TL_ERROR, "Error %d", code);
    return 0;
}

bool _is_window(uint16_t index) {
    return index == 19 || index == 20;
}

uint64_t _window_address(uint16_t index, uint32_t offset) {
    return index == 20 ? uint64_t(0x80000000u) + offset : uint64_t(offset);
}

bool _layout_get(Layout &out, int &fail) {
    std::lock_guard lk(_layout_mtx);
    if (!_layout.computed) {
        Layout l;
        uint32_t block = 0;
        const std::array<std::pair<uint16_t, uint32_t *>, 4> parts = {
            {{1, &l.apps}, {12, &l.tz}, {15, &l.rpm}, {33, &l.tz_devcfg}}};
        for (size_t i = 0; i < parts.size(); i++) {
            if (!ovra_fota_base_partition_info_get(parts[i].first, &block, parts[i].second)) {
                fail = -2 - int(i);
                return false;
            }
        }
        const uint64_t sum = uint64_t(l.apps) + l.tz + l.rpm + l.tz_devcfg;
        l.package_base =
            uint32_t(std::min<uint64_t>(std::max<uint64_t>(sum, FOTA_PACKAGE_BASE_MIN), 0xFFFFFFFFu));
        l.computed = true;
        _layout = l;
    }
    out = _layout;
    return true;
}

// Index 3 is shifted by the package base.
bool _translate(uint16_t index, uint32_t &offset) {
    if (index != FOTA_INDEX_PACKAGE) return true;
    Layout l;
    int fail = 0;
    if (!_layout_get(l, fail)) return false;
    if (uint64_t(offset) + l.package_base > 0xFFFFFFFFu) return false;
    offset += l.package_base;
    return true;
}

const char *_name(uint16_t index) {
    return index < _names.size() ? _names[index] : nullptr;
}

// An open partition with its geometry in bytes; closed by close().
struct Part {
    flash_partition *p = nullptr;
    uint32_t page = 0, block = 0, pages_per_block = 0;
    uint64_t size = 0;
    ~Part() {
        if (p) flash_close(p);
    }
    int close() {
        flash_partition *q = p;
        p = nullptr;
        return q ? flash_close(q) : 0;
    }
};

enum class OpenStep { ok, alloc, open, info, bad };

OpenStep _open(const char *name, Part &part) {
    flash_geometry *g = nullptr;
    if (!fota_base_malloc(sizeof(flash_geometry), reinterpret_cast<void **>(&g))) return OpenStep::alloc;
    OpenStep step = OpenStep::ok;
    if (flash_open(name, &part.p) != 0) {
        part.p = nullptr;
        step = OpenStep::open;
    } else if (flash_get_info(part.p, g) != 0) {
        step = OpenStep::info;
    } else if (g->page_kb == 0 || g->block_kb == 0 || g->block_kb % g->page_kb != 0) {
        OVRA_TRACE(TC_FOTA, TL_ERROR, "%s", "Bad info");
        step = OpenStep::bad;
    } else {
        part.page = g->page_kb * 1024;
        part.block = g->block_kb * 1024;
        part.pages_per_block = g->block_kb / g->page_kb;
        part.size = uint64_t(part.block) * g->block_count;
    }
    ovra_os_free(g);
    return step;
}

// Codes of the open steps, in the order alloc, open, info, bad.
int _open_code(OpenStep s, std::array<int, 4> codes) {
    return codes[size_t(s) - 1];
}

ovra_os_mtx _transfer_mutex() {
    std::lock_guard lk(_transfer_create_mtx);
    if (!_transfer_mtx) {
        ovra_os_attr a = nullptr;
        if (ovra_os_mtx_setAttrItem(&a, 2, OVRA_OS_ATTR_CREATE, OVRA_OS_ATTR_NAME, OVRA_V(0),
                                    OVRA_V("MtxFota")) == 0 &&
            ovra_os_mtx_init(&_transfer_mtx, &a) != 0) {
            ovra_os_mtx_setAttrItem(&a, 1, OVRA_OS_ATTR_REMOVE, OVRA_V(0));
            _transfer_mtx = nullptr;
        }
    }
    return _transfer_mtx;
}

int _pages_read(Part &part, uint32_t first, uint32_t count, uint8_t *out) {
    uint8_t *bounce = nullptr;
    if (!fota_base_bounce_take(count * part.page, &bounce)) return -1;
    int rc = flash_read_pages(part.p, first, count, bounce);
    if (rc == 0) memcpy(out, bounce, size_t(count) * part.page);
    fota_base_bounce_release(&bounce);
    return rc;
}

int _pages_write(Part &part, uint32_t first, uint32_t count, const uint8_t *in) {
    uint8_t *bounce = nullptr;
    if (!fota_base_bounce_take(count * part.page, &bounce)) return -1;
    memcpy(bounce, in, size_t(count) * part.page);
    int rc = flash_write_pages(part.p, first, count, bounce);
    fota_base_bounce_release(&bounce);
    return rc;
}

// Pages per platform call: as many as the bounce buffer holds, 8 at most.
uint32_t _batch(const Part &part) {
    return std::max<uint32_t>(1, std::min<uint32_t>(8, FOTA_BOUNCE_MAX / part.page));
}

// The steps every partition call opens with: the index to its partition and
// an offset in it, the partition's name, for data calls a length that is not
// 0, and the open partition. 0, or the code of the step that failed.
int _begin(uint16_t index, uint32_t &offset, const uint32_t *length, Part &part,
           std::array<int, 4> open_codes) {
    if (!_translate(index, offset)) return -2;
    const char *name = _name(index);
    if (!name) return -3;
    if (length && *length == 0) {
        OVRA_TRACE(TC_FOTA, TL_ERROR, "Size failure: %ld", long(*length));
        return -4;
    }
    OpenStep s = _open(name, part);
    return s == OpenStep::ok ? 0 : _open_code(s, open_codes);
}

}  // namespace

int fota_base_malloc(uint32_t size, void **out) {
    if (!out) return _err(-1);
    if (size == 0) return _err(-2);
    *out = ovra_os_malloc(size);
    return *out ? 1 : _err(-3);
}

int fota_base_bounce_take(uint32_t size, uint8_t **out) {
    if (size == 0 || size > FOTA_BOUNCE_MAX || !out || *out) return 0;
    ovra_os_mtx mtx = _transfer_mutex();
    if (!mtx || ovra_os_mtx_get(mtx, OVRA_OS_WAIT_FOREVER) != 0) return 0;
    void *addr = nullptr;
    if (kernel_mem_region_create(&_oem_pool, "OEM_POOL", _oem_pool_phys, FOTA_BOUNCE_MAX, 0) !=
        KERNEL_SUCCESS) {
        _oem_pool = nullptr;
        ovra_os_mtx_put(mtx);
        return 0;
    }
    if (kernel_mem_region_map(_oem_pool) != KERNEL_SUCCESS ||
        kernel_mem_region_addr(_oem_pool, &addr) != KERNEL_SUCCESS) {
        kernel_mem_region_delete(_oem_pool);
        _oem_pool = nullptr;
        ovra_os_mtx_put(mtx);
        return 0;
    }
    *out = static_cast<uint8_t *>(addr);
    return 1;
}

void fota_base_bounce_release(uint8_t **buffer) {
    if (!buffer || !*buffer) return;
    *buffer = nullptr;
    kernel_mem_region_delete(_oem_pool);
    _oem_pool = nullptr;
    if (_transfer_mtx) ovra_os_mtx_put(_transfer_mtx);
}

int fota_base_mutex_reset(void) {
    std::lock_guard lk(_transfer_create_mtx);
    if (_transfer_mtx) ovra_os_mtx_deinit(_transfer_mtx);
    _transfer_mtx = nullptr;
    return 1;
}

void fota_base_layout_reset(void) {
    std::lock_guard lk(_layout_mtx);
    _layout = Layout{};
}

int ovra_fota_base_partition_name(uint16_t index, const char **name) {
    const char *n = _name(index);
    if (!n || !name) return 0;
    *name = n;
    return 1;
}

int ovra_fota_base_scrub_offset_get(uint16_t area, uint32_t *offset) {
    if (!offset) return _err(-1);
    Layout l;
    int fail = 0;
    if (!_layout_get(l, fail)) return _err(fail);
    switch (area) {
        case 2:
            *offset = 0;
            break;
        case 6:
            *offset = l.apps;
            break;
        case 7:
            *offset = l.apps + l.tz;
            break;
        case 34:
            *offset = l.apps + l.tz + l.rpm;
            break;
        case 3:
            *offset = l.package_base;
            break;
        default:
            *offset = 0;
            break;
    }
    return 1;
}

int ovra_fota_base_partition_info_get_extended(uint16_t index, uint32_t *block_size, uint32_t *partition_size,
                                               uint32_t *chunk) {
    if (!ovra_fota_base_partition_info_get(index, block_size, partition_size)) return 0;
    if (*block_size < FOTA_TRANSFER_CHUNK) *block_size = FOTA_TRANSFER_CHUNK;
    if (chunk) *chunk = FOTA_TRANSFER_CHUNK;
    return 1;
}

int ovra_fota_base_partition_info_get(uint16_t index, uint32_t *block_size, uint32_t *partition_size) {
    if (!block_size || !partition_size) return _err(-1);
    const char *name = _name(index);
    if (!name) return _err(-2);
    Part part;
    OpenStep s = _open(name, part);
    if (s != OpenStep::ok && s != OpenStep::bad) return _err(_open_code(s, {-3, -4, -5, -5}));
    uint64_t size = part.size;
    if (index == FOTA_INDEX_PACKAGE) {
        // The package area: what "scrub" holds past the package base.
        uint32_t base = 0;
        if (!ovra_fota_base_scrub_offset_get(3, &base)) return _err(-7);
        size = size > base ? size - base : 0;
    }
    if (part.close() != 0) return _err(-6);
    if (s == OpenStep::bad || size == 0 || part.block == 0 || size > 0xFFFFFFFFu) {
        OVRA_TRACE(TC_FOTA, TL_ERROR, "%s", "PartitionSize failure");
        return _err(-7);
    }
    *block_size = part.block;
    *partition_size = uint32_t(size);
    return 1;
}

int ovra_fota_base_partition_data_read(uint16_t index, uint32_t offset, void *destination, uint32_t length) {
    if (!destination) return _err(-1);
    if (_is_window(index))
        return kernel_sim_mem_read(_window_address(index, offset), destination, length) == KERNEL_SUCCESS
                   ? 1
                   : _err(-10);
    Part part;
    if (int e = _begin(index, offset, &length, part, {-5, -6, -7, -8})) return _err(e);
    uint8_t *page = nullptr;
    if (!fota_base_malloc(part.page, reinterpret_cast<void **>(&page))) return _err(-9);
    auto *out = static_cast<uint8_t *>(destination);
    int rc = 1;
    for (uint32_t left = length; left > 0;) {
        const uint32_t in_page = offset % part.page;
        const uint32_t n = std::min(part.page - in_page, left);
        if (_pages_read(part, offset / part.page, 1, page) != 0) {
            rc = _err(-10);
            break;
        }
        memcpy(out, page + in_page, n);
        out += n;
        left -= n;
        if (left > 0 && offset > 0xFFFFFFFFu - n) {
            rc = _err(-10);
            break;
        }
        offset += n;
    }
    ovra_os_free(page);
    if (part.close() != 0 && rc) return _err(-11);
    return rc;
}

int ovra_fota_base_partition_data_read_chunked(uint16_t index, uint32_t offset, void *destination,
                                               uint32_t length, uint32_t chunk) {
    if (!destination) return _err(-1);
    Part part;
    if (int e = _begin(index, offset, &length, part, {-5, -6, -7, -8})) return _err(e);
    if (chunk == 0 || chunk % part.page != 0 || chunk > FOTA_BOUNCE_MAX) return _err(-8);
    auto *out = static_cast<uint8_t *>(destination);
    for (uint32_t done = 0; done < length;) {
        const uint32_t in_page = offset % part.page;
        uint32_t take = chunk - in_page;
        uint32_t count = chunk / part.page;
        if (take > length - done) {
            take = length - done;
            count = uint32_t((uint64_t(take) + in_page + part.page - 1) / part.page);
        }
        const uint32_t posture = kernel_int_disable();
        const int rc = _pages_read(part, offset / part.page, count, out + done);
        kernel_int_restore(posture);
        if (rc != 0) return _err(-9);
        if (in_page != 0) memmove(out + done, out + done + in_page, take);
        done += take;
        offset += take;
    }
    if (part.close() != 0) return _err(-10);
    return 1;
}

int ovra_fota_base_partition_data_write(uint16_t index, uint32_t offset, const void *source,
                                        uint32_t length) {
    if (!source) return _err(-1);
    if (_is_window(index))
        return kernel_sim_mem_write(_window_address(index, offset), source, length) == KERNEL_SUCCESS
                   ? 1
                   : _err(-11);
    Part part;
    if (int e = _begin(index, offset, &length, part, {-5, -6, -7, -8})) return _err(e);
    if (uint64_t(offset) + length > part.size) return _err(-11);
    uint8_t *page = nullptr;
    if (!fota_base_malloc(part.page, reinterpret_cast<void **>(&page))) return _err(-9);
    const auto *in = static_cast<const uint8_t *>(source);
    uint32_t in_page = offset % part.page;
    uint32_t page_no = offset / part.page;
    int rc = 1;
    for (uint32_t left = length; left > 0; page_no++, in_page = 0) {
        const uint32_t n = std::min(part.page - in_page, left);
        if (n < part.page) {
            if (_pages_read(part, page_no, 1, page) != 0) {
                rc = _err(-10);
                break;
            }
        }
        memcpy(page + in_page, in, n);
        if (_pages_write(part, page_no, 1, page) != 0) {
            rc = _err(-11);
            break;
        }
        in += n;
        left -= n;
    }
    ovra_os_free(page);
    if (part.close() != 0 && rc) return _err(-12);
    return rc;
}

int ovra_fota_base_partition_block_unlock(uint16_t index, uint32_t offset) {
    if (!_translate(index, offset)) return _err(-1);
    const char *name = _name(index);
    if (!name) return _err(-2);
    Part part;
    OpenStep s = _open(name, part);
    if (s != OpenStep::ok) return _err(_open_code(s, {-3, -4, -5, -6}));
    if (flash_erase_blocks(part.p, (offset / part.page) / part.pages_per_block, 1) != 0) return _err(-7);
    if (part.close() != 0) return _err(-8);
    return 1;
}

int ovra_fota_base_partition_block_write(uint16_t index, uint32_t offset, const void *source) {
    if (!source) return _err(-1);
    Part part;
    if (int e = _begin(index, offset, nullptr, part, {-4, -5, -6, -7})) return _err(e);
    if (_is_window(index)) {
        const uint32_t size = part.pages_per_block * part.page;
        if (part.close() != 0) return _err(-8);
        return kernel_sim_mem_write(_window_address(index, offset), source, size) == KERNEL_SUCCESS
                   ? 1
                   : _err(-2);
    }
    const uint32_t first = offset / part.page;
    if (flash_erase_blocks(part.p, first / part.pages_per_block, 1) != 0) return _err(-9);
    const auto *in = static_cast<const uint8_t *>(source);
    const uint32_t batch = _batch(part);
    for (uint32_t done = 0; done < part.pages_per_block;) {
        const uint32_t n = std::min(batch, part.pages_per_block - done);
        if (_pages_write(part, first + done, n, in) != 0) return _err(-10);
        in += size_t(n) * part.page;
        done += n;
    }
    if (part.close() != 0) return _err(-11);
    return 1;
}

int ovra_fota_base_partition_block_read(uint16_t index, uint32_t offset, void *destination) {
    if (!destination) return _err(-1);
    Part part;
    if (int e = _begin(index, offset, nullptr, part, {-4, -5, -6, -7})) return _err(e);
    const uint32_t first = offset / part.page;
    auto *out = static_cast<uint8_t *>(destination);
    const uint32_t batch = _batch(part);
    for (uint32_t done = 0; done < part.pages_per_block;) {
        const uint32_t n = std::min(batch, part.pages_per_block - done);
        if (_pages_read(part, first + done, n, out) != 0) return _err(-8);
        out += size_t(n) * part.page;
        done += n;
    }
    if (part.close() != 0) return _err(-9);
    return 1;
}
