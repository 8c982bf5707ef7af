// Memory regions over the bounded simulated physical memory.
#include <string.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/kernel.h"

// Hands out named, non-overlapping regions of two simulated memory banks and gives byte access to
// the same banks by physical address. Create checks the range and puts the region on _regions; map
// must follow before addr yields a host pointer, and delete takes the region off the list and
// frees it. Region pointers and the read and write calls reach the same bytes, since both go
// through _bank_locked. _mtx guards the list, the region fields and the first allocation of each
// bank.
struct kernel_mem_region {
    std::string name;
    uint64_t phys;
    size_t size;
    bool mapped;
};

namespace {

std::mutex _mtx;
std::vector<kernel_mem_region *> _regions;
std::unique_ptr<uint8_t[]> _low, _ddr;  // allocated on first use, zero-filled

// Host address of [phys, phys+length) inside one bank, or NULL.
uint8_t *_bank_locked(uint64_t phys, size_t length) {
    struct Bank {
        uint64_t base, size;
        std::unique_ptr<uint8_t[]> *mem;
    };
    const Bank banks[] = {{KERNEL_SIM_LOW_BASE, KERNEL_SIM_LOW_SIZE, &_low},
                          {KERNEL_SIM_DDR_BASE, KERNEL_SIM_DDR_SIZE, &_ddr}};
    for (const Bank &b : banks) {
        // Subtracting rather than adding end addresses keeps large values from wrapping. In a bank
        // of 0x1000 bytes, offset 0xF00 leaves 0x100, so length 0x100 fits and 0x101 does not. A
        // range must lie in one bank as a whole.
        if (phys < b.base || phys - b.base > b.size || length > b.size - (phys - b.base)) continue;
        if (!*b.mem) b.mem->reset(new uint8_t[b.size]());
        return b.mem->get() + (phys - b.base);
    }
    return nullptr;
}

}  // namespace

uint32_t kernel_mem_region_create(kernel_mem_region **out, const char *name, uint64_t phys, size_t size,
                                  uint32_t cache_attr) {
    if (!out || size == 0) return KERNEL_PTR_ERROR;
    std::lock_guard lk(_mtx);
    if (!_bank_locked(phys, size)) return KERNEL_SIZE_ERROR;
    // Ranges are half-open, so neighbours may touch: next to a region [0x100, 0x200), a new one
    // may start at 0x200 but not at 0x1FF.
    for (const kernel_mem_region *r : _regions)
        if (phys < r->phys + r->size && r->phys < phys + size) return KERNEL_NOT_AVAILABLE;
    auto *r = new kernel_mem_region{name ? name : "", phys, size, false};
    _regions.push_back(r);
    *out = r;
    return KERNEL_SUCCESS;
}

uint32_t kernel_mem_region_map(kernel_mem_region *r) {
    if (!r) return KERNEL_PTR_ERROR;
    std::lock_guard lk(_mtx);
    r->mapped = true;
    return KERNEL_SUCCESS;
}

uint32_t kernel_mem_region_addr(kernel_mem_region *r, void **vaddr) {
    if (!r || !vaddr) return KERNEL_PTR_ERROR;
    std::lock_guard lk(_mtx);
    if (!r->mapped) return KERNEL_NOT_AVAILABLE;
    *vaddr = _bank_locked(r->phys, r->size);
    return *vaddr ? KERNEL_SUCCESS : KERNEL_PTR_ERROR;
}

uint32_t kernel_mem_region_delete(kernel_mem_region *r) {
    if (!r) return KERNEL_PTR_ERROR;
    std::lock_guard lk(_mtx);
    // Finds the pointer by comparison before touching what it points to, so one that is not on the
    // list gets an error and is not freed.
    for (auto it = _regions.begin(); it != _regions.end(); ++it) {
        if (*it != r) continue;
        _regions.erase(it);
        delete r;
        return KERNEL_SUCCESS;
    }
    return KERNEL_PTR_ERROR;
}

uint32_t kernel_sim_mem_read(uint64_t phys, void *out, size_t length) {
    if (!out) return KERNEL_PTR_ERROR;
    std::lock_guard lk(_mtx);
    uint8_t *at = _bank_locked(phys, length);
    if (!at) return KERNEL_PTR_ERROR;
    memcpy(out, at, length);
    return KERNEL_SUCCESS;
}

uint32_t kernel_sim_mem_write(uint64_t phys, const void *data, size_t length) {
    if (!data) return KERNEL_PTR_ERROR;
    std::lock_guard lk(_mtx);
    uint8_t *at = _bank_locked(phys, length);
    if (!at) return KERNEL_PTR_ERROR;
    memcpy(at, data, length);
    return KERNEL_SUCCESS;
}
