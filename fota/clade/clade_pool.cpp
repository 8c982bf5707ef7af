// The block codec's regions, its byte pool and the memory hooks over it.
#include "fota/clade/clade_pool.h"

#include "ovra/ovra_os.h"
#include "platform/kernel/kernel.h"

namespace {

// Supplies the codec's memory from a pool laid over a caller's region, with one block on loan from
// the system heap when the pool cannot serve. The pool and the loan are shared static state, so
// the allocation hooks need no context. A caller maps a region with clade_area_alloc, passes its
// address to clade_pool_init, and calls clade_pool_deinit before it frees the region.
ovra_os_mem _pool = nullptr;
void *_heap_block = nullptr;  // the one block taken from the system heap

void *_alloc(void *, size_t size) {
    return fota_codec_pool_alloc(size);
}
void _release(void *, void *block) {
    fota_codec_pool_free(block);
}
const clade_alloc _hooks = {_alloc, _release, nullptr};

}  // namespace

int clade_area_alloc(kernel_mem_region **handle, uint32_t, uint32_t phys, uint32_t size, void **address) {
    if (!address) return -1;
    *address = nullptr;
    if (size == 0) return -2;
    // The sum is taken in 64 bits, so an offset near the top of the range cannot wrap back into
    // the bank.
    if (!handle || uint64_t(phys) + size > KERNEL_SIM_DDR_SIZE) return -3;
    if (kernel_mem_region_create(handle, "FOTA_POOL", uint64_t(KERNEL_SIM_DDR_BASE) + phys, size, 0) !=
        KERNEL_SUCCESS) {
        *handle = nullptr;
        return -4;
    }
    if (kernel_mem_region_map(*handle) != KERNEL_SUCCESS ||
        kernel_mem_region_addr(*handle, address) != KERNEL_SUCCESS) {
        // A region that cannot be mapped is deleted here, so a failed call leaves the caller
        // nothing to free.
        kernel_mem_region_delete(*handle);
        *handle = nullptr;
        *address = nullptr;
        return -5;
    }
    return 0;
}

void clade_area_free(kernel_mem_region *handle) {
    if (handle) kernel_mem_region_delete(handle);
}

uint32_t clade_second_area_size(uint32_t image_area, uint32_t second_area) {
    if (uint64_t(image_area) + second_area <= CLADE_AREA_CAP) return second_area;
    // With an image area of 0x1000000 and a second area of 0x300000 the sum passes the cap, and
    // 0x240000 is left.
    return image_area < CLADE_AREA_CAP ? CLADE_AREA_CAP - image_area : 0;
}

int clade_pool_init(void *address, uint32_t size) {
    ovra_os_attr attr = nullptr;
    if (ovra_os_mem_setAttrItem(&attr, 4, OVRA_OS_ATTR_CREATE, 2, OVRA_OS_MEM_ATTR_BASE,
                                OVRA_OS_MEM_ATTR_SIZE, OVRA_V(0), OVRA_V("MyPoolClade"), OVRA_V(address),
                                OVRA_V(size)) != 0) {
        if (attr) ovra_os_mem_setAttrItem(&attr, 1, OVRA_OS_ATTR_REMOVE, OVRA_V(0));
        return -1;
    }
    if (ovra_os_mem_init(&_pool, &attr) != 0) {
        if (attr) ovra_os_mem_setAttrItem(&attr, 1, OVRA_OS_ATTR_REMOVE, OVRA_V(0));
        _pool = nullptr;
        return -2;
    }
    return 0;
}

void clade_pool_deinit() {
    // A block on loan from the heap is not touched by this; it can still be freed afterwards.
    if (_pool) ovra_os_mem_deinit(_pool);
    _pool = nullptr;
}

void *fota_codec_pool_alloc(size_t size) {
    void *p = _pool ? ovra_os_mem_alloc(_pool, size) : nullptr;
    // While a loan is out, a failed pool request returns null. Without a pool, the first request
    // therefore takes the loan and the next one fails.
    if (p || _heap_block) return p;
    // A pool that is short lends one block from the system heap.
    return _heap_block = ovra_os_malloc(size);
}

void fota_codec_pool_free(void *block) {
    if (!block) return;
    // The loan is known by its address and has to be sorted out before the pool sees the block.
    // Clearing the pointer makes the next loan possible.
    if (block == _heap_block) {
        ovra_os_free(block);
        _heap_block = nullptr;
        return;
    }
    if (_pool) ovra_os_mem_release(_pool, block);
}

const clade_alloc &clade_pool_alloc() {
    return _hooks;
}
