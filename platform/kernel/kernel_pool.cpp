// Byte pools of the host kernel: first fit over the caller's area, neighbouring
// free blocks merged while searching.
#include "platform/kernel/kernel_internal.h"

#include <cstring>

namespace {

constexpr uint32_t _id_pool = 0x42504f4c;     // "BPOL"
constexpr uint32_t _block_free = 0x46524545;  // "FREE"
constexpr uint32_t _block_used = 0x55534544;  // "USED"
constexpr size_t _align = 16;

// Header in front of every block. Blocks lie back to back, so adding size to a header's address
// gives the next header, and 16 bytes keep the payload aligned.
struct _pool_block {
    uint32_t tag;
    uint32_t pad;
    size_t size;  // with the header
};
static_assert(sizeof(_pool_block) == 16);

_pool_block *_next(kernel_byte_pool *p, _pool_block *b) {
    uint8_t *n = reinterpret_cast<uint8_t *>(b) + b->size;
    return n < p->base + p->size ? reinterpret_cast<_pool_block *>(n) : nullptr;
}

}  // namespace

uint32_t kernel_byte_pool_create(kernel_byte_pool *p, void *base, size_t size) {
    if (!p || !base) return KERNEL_PTR_ERROR;
    uintptr_t start = (reinterpret_cast<uintptr_t>(base) + _align - 1) & ~(_align - 1);
    size_t lost = start - reinterpret_cast<uintptr_t>(base);
    // Guards the subtraction below against wrapping and leaves room for a header plus 16 bytes.
    // With base 0x1008 and size 100, start is 0x1010, lost 8 and usable 80.
    if (size < lost + 2 * sizeof(_pool_block)) return KERNEL_SIZE_ERROR;
    size_t usable = (size - lost) & ~(_align - 1);
    std::lock_guard g(_klock);
    *p = kernel_byte_pool{};
    p->id = _id_pool;
    p->base = reinterpret_cast<uint8_t *>(start);
    p->size = usable;
    auto *b = reinterpret_cast<_pool_block *>(p->base);
    b->tag = _block_free;
    b->size = usable;
    // available counts free payload without headers; fragments counts all blocks, used and free.
    p->available = usable - sizeof(_pool_block);
    p->fragments = 1;
    return KERNEL_SUCCESS;
}

void *kernel_byte_allocate(kernel_byte_pool *p, size_t size) {
    if (!p || size == 0) return nullptr;
    // Header added, then rounded up to 16: a request for 20 bytes needs 48. Near the top of size_t
    // the sum wraps to a small value, which the next line rejects.
    size_t need = (size + sizeof(_pool_block) + _align - 1) & ~(_align - 1);
    if (need < size) return nullptr;
    std::lock_guard g(_klock);
    if (p->id != _id_pool) return nullptr;
    for (_pool_block *b = reinterpret_cast<_pool_block *>(p->base); b; b = _next(p, b)) {
        if (b->tag != _block_free) continue;
        while (_pool_block *n = _next(p, b)) {  // merge the free run that follows
            if (n->tag != _block_free) break;
            b->size += n->size;
            // The absorbed header is now payload of b: its tag is wiped and its 16 bytes are added
            // to available.
            n->tag = 0;
            p->fragments--;
            p->available += sizeof(_pool_block);
        }
        if (b->size < need) continue;
        // Splits only when the rest can hold a header and 16 bytes. With need 48, a block of 96
        // leaves a free one of 48, while a block of 64 is handed out whole.
        if (b->size - need >= 2 * sizeof(_pool_block)) {
            auto *rest = reinterpret_cast<_pool_block *>(reinterpret_cast<uint8_t *>(b) + need);
            rest->tag = _block_free;
            rest->size = b->size - need;
            b->size = need;
            p->fragments++;
            p->available -= sizeof(_pool_block);
        }
        b->tag = _block_used;
        // Uses b->size and not need, since an unsplit block may be larger; release adds the same
        // amount back.
        p->available -= b->size - sizeof(_pool_block);
        return b + 1;
    }
    return nullptr;
}

// Only retags the block. Merging waits for the next allocation that walks past it, so fragments
// does not change here.
uint32_t kernel_byte_release(kernel_byte_pool *p, void *block) {
    if (!p || !block) return KERNEL_PTR_ERROR;
    std::lock_guard g(_klock);
    if (p->id != _id_pool) return KERNEL_POOL_ERROR;
    auto *u = static_cast<uint8_t *>(block);
    // The range check comes first, so that no header is read for a pointer outside the pool.
    if (u < p->base + sizeof(_pool_block) || u >= p->base + p->size) return KERNEL_PTR_ERROR;
    auto *b = reinterpret_cast<_pool_block *>(u) - 1;
    if (b->tag != _block_used) return KERNEL_PTR_ERROR;
    b->tag = _block_free;
    p->available += b->size - sizeof(_pool_block);
    return KERNEL_SUCCESS;
}

uint32_t kernel_byte_pool_delete(kernel_byte_pool *p) {
    if (!p) return KERNEL_POOL_ERROR;
    std::lock_guard g(_klock);
    if (p->id != _id_pool) return KERNEL_POOL_ERROR;
    // With the id cleared, later allocations return NULL and releases KERNEL_POOL_ERROR. The area
    // itself stays with the caller.
    p->id = 0;
    return KERNEL_SUCCESS;
}
