// The firmware's port of the delta installer (see fota_di_port.h).
#include "fota/installer/fota_di_port.h"

#include <cstdio>
#include <cstring>

#include "fota/installer/upi_engine.h"
#include "fota/partition/fota_base.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"
#include "platform/kernel/kernel.h"

namespace {
constexpr uint32_t FAIL = 0x80000000u;
constexpr uint16_t BACKUP_INDEX = 4;
// The pool sits at the bottom of the simulated DDR bank, below the bounce buffer.
constexpr uint64_t POOL_PHYS = KERNEL_SIM_DDR_BASE;

void _default_print(int, const char *text) {
    OVRA_TRACE(TC_FOTA, TL_LOG, "%s", text);
}
fota_di_print_fn _print = _default_print;

struct port_ctx {
    uint32_t backup_base;
    uint32_t block_size;
} _ctx;

uint32_t _get16(const uint8_t *p) {
    return p[0] | p[1] << 8;
}
uint32_t _get32(const uint8_t *p) {
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}
uint16_t _partition(void *entry) {
    return uint16_t(_get16(static_cast<uint8_t *>(entry) + FOTA_DI_ENTRY_PARTITION));
}

void _printf(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void _printf(int level, const char *fmt, ...) {
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    _print(level, text);
}

void _wait_backup() {
    ovra_os_taskSleep(ovra_os_ms2ticks(25));
}

uint32_t _trace(void *, const char *fmt, va_list ap) {
    char text[512];
    vsnprintf(text, sizeof text, fmt, ap);
    _print(1, text);
    return 0;
}

uint32_t _get_delta(void *entry, uint8_t *buf, uint64_t offset, uint32_t size) {
    const uint8_t *e = static_cast<uint8_t *>(entry);
    uint32_t length = _get32(e + FOTA_DI_ENTRY_DATA_LENGTH), data = _get32(e + FOTA_DI_ENTRY_DATA_OFFSET);
    _printf(2, "Rdd [0x%02X] Offset: 0x%08X, Size: 0x%08X", FOTA_INDEX_PACKAGE, unsigned(offset), size);
    // Only the entry's own delta may be read, never what follows it.
    if (length < FOTA_DI_PARAM_BLOCK || offset > length - FOTA_DI_PARAM_BLOCK ||
        size > length - FOTA_DI_PARAM_BLOCK - offset)
        return FAIL;
    uint64_t at = uint64_t(data) + FOTA_DI_PARAM_BLOCK + offset;
    if (at + size > 0xFFFFFFFFull) return FAIL;
    return ovra_fota_base_partition_data_read(FOTA_INDEX_PACKAGE, uint32_t(at), buf, size) == 1 ? 0 : FAIL;
}

uint32_t _block_size(void *entry) {
    uint32_t block = 0, size = 0;
    if (ovra_fota_base_partition_info_get(_partition(entry), &block, &size) != 1 || block == 0) return FAIL;
    _ctx.block_size = block;
    return block;
}

uint32_t _read_block(void *entry, uint8_t *buf, uint32_t offset, uint32_t size) {
    _printf(2, "Rb  [0x%02X] Offset: 0x%08X, Size: 0x%08X", _partition(entry), offset, size);
    return ovra_fota_base_partition_data_read(_partition(entry), offset, buf, size) == 1 ? 0 : FAIL;
}

uint32_t _write_block(void *entry, uint32_t offset, const uint8_t *data) {
    _printf(2, "Wr  [0x%02X] Offset: 0x%08X, Size: 0x%08X", _partition(entry), offset, _ctx.block_size);
    return ovra_fota_base_partition_block_write(_partition(entry), offset, data) == 1 ? 0 : FAIL;
}

uint32_t _read_backup(void *, uint8_t *buf, uint32_t offset, uint32_t size) {
    _printf(2, "Dib [0x%02X] Offset: 0x%08X, Size: 0x%08X", BACKUP_INDEX, offset, size);
    _wait_backup();
    uint32_t block = 0, psize = 0;
    if (ovra_fota_base_partition_info_get(BACKUP_INDEX, &block, &psize) != 1 || block == 0) return FAIL;
    // Whole blocks come from flash; the caller gets `size` bytes from the
    // offset inside its block.
    uint64_t at = uint64_t(_ctx.backup_base) + offset;
    uint32_t start = uint32_t(at - at % block), in_block = uint32_t(at % block);
    if (at + size > psize || size > block - in_block) return FAIL;
    uint8_t *tmp = nullptr;
    if (!fota_base_malloc(block, reinterpret_cast<void **>(&tmp))) return FAIL;
    uint32_t r = ovra_fota_base_partition_block_read(BACKUP_INDEX, start, tmp) == 1 ? 0 : FAIL;
    if (r == 0) std::memcpy(buf, tmp + in_block, size);
    ovra_os_free(tmp);
    return r;
}

uint32_t _write_backup(void *, uint32_t offset, const uint8_t *data) {
    uint64_t at = uint64_t(_ctx.backup_base) + offset;
    _printf(2, "Wbb [0x%02X] Offset: 0x%08X, Size: 0x%08X", BACKUP_INDEX, unsigned(at), _ctx.block_size);
    _wait_backup();
    if (at > 0xFFFFFFFFull) return FAIL;
    return ovra_fota_base_partition_block_write(BACKUP_INDEX, uint32_t(at), data) == 1 ? 0 : FAIL;
}

uint32_t _keep_alive(void *) {
    return 1;
}

// No file support on this system: every call fails; an open leaves handle -1.
// With the engine's file trace bit the calls are logged all the same.
bool _file_trace() {
    return (vcmG.flags & 0x200000u) != 0;
}
uint32_t _open(void *, const char *path, uint32_t flags, int64_t *handle) {
    *handle = -1;
    if (_file_trace())
        _printf(1, "Delta: DI_OpenFile path %s, wFlag 0x%08x, handle 0x%08x ret value %d\n", path ? path : "",
                flags, unsigned(*handle), int(FAIL));
    return FAIL;
}
uint32_t _read_file(void *, int64_t h, uint64_t pos, uint8_t *buf, uint32_t size) {
    if (_file_trace())
        _printf(1,
                "Delta: DI_ReadFile handle 0x%08x, position 0x%llx, dwSize 0x%08x, ret 0x%08x, signature "
                "0x%08x\n",
                unsigned(h), static_cast<unsigned long long>(pos), size, FAIL, 0u);
    return FAIL;
}
uint32_t _write_file(void *, int64_t h, uint64_t pos, const uint8_t *buf, uint32_t size) {
    if (_file_trace())
        _printf(1,
                "Delta: DI_WriteFile handle 0x%08x, pos 0x%llx, dwSize 0x%08x ret 0x%08x signature 0x%08x\n",
                unsigned(h), static_cast<unsigned long long>(pos), size, FAIL, upi_crc32(buf, size, 0));
    return FAIL;
}
uint32_t _close(void *, int64_t h) {
    if (_file_trace()) _printf(1, "Delta: DI_CloseFile handle 0x%08x\n", unsigned(h));
    return FAIL;
}
uint32_t _delete_file(void *, const char *path) {
    if (_file_trace()) _printf(1, "Delta: DI_DeleteFile %s\n", path ? path : "");
    return FAIL;
}
uint32_t _delete_folder(void *, const char *path) {
    if (_file_trace()) _printf(1, "Delta: DI_DeleteFolder %s\n", path ? path : "");
    return FAIL;
}

const upi_port _table = {_trace, _get_delta, _block_size, _read_block, _write_block, _read_backup,
                         _write_backup, nullptr, _keep_alive, _open, _read_file, _write_file, _close,
                         _delete_file, _delete_folder, nullptr,
                         // The other file services stay absent: they fail.
                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr, nullptr};
}  // namespace

void fota_di_set_print(fota_di_print_fn print) {
    _print = print ? print : _default_print;
}

const upi_port *fota_di_port() {
    return &_table;
}

uint32_t fota_di_backup_base() {
    return _ctx.backup_base;
}

int fota_di_backup_place(uint16_t agent_type, uint32_t n, uint64_t package_end) {
    uint32_t block = 0, size = 0;
    if (ovra_fota_base_partition_info_get(BACKUP_INDEX, &block, &size) != 1 || block == 0) return -1;
    if (agent_type == 8 || agent_type == 10 || agent_type == 13) {
        _ctx.backup_base = 0;
        return 0;
    }
    uint64_t need = uint64_t(n) * block;
    if (need > size) return -3;
    uint32_t base = uint32_t(size - need);
    // Partition 4 is the whole of "scrub": backups must stay above the package.
    if (n && package_end > base) return -3;
    _ctx.backup_base = base;
    return 0;
}

int fota_di_pool_alloc(kernel_mem_region **handle, uint32_t size, void **address) {
    if (size == 0) {
        if (address) *address = nullptr;
        return -1;
    }
    if (!handle) return -2;
    if (size > FOTA_DI_MAX_POOL) return -5;
    if (kernel_mem_region_create(handle, "FOTA_POOL", POOL_PHYS, size, 0) != KERNEL_SUCCESS) return -3;
    if (kernel_mem_region_map(*handle) != KERNEL_SUCCESS) {
        kernel_mem_region_delete(*handle);
        *handle = nullptr;
        return -4;
    }
    if (!address || kernel_mem_region_addr(*handle, address) != KERNEL_SUCCESS) {
        kernel_mem_region_delete(*handle);
        *handle = nullptr;
        return -5;
    }
    return 0;
}

void fota_di_pool_free(kernel_mem_region *handle) {
    if (handle) kernel_mem_region_delete(handle);
}
