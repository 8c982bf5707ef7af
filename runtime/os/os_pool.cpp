// Byte pools over a caller's area ("MEM_", attribute "MEAT").
#include "runtime/os/os_internal.h"

namespace {

struct _mem_attr {
    uint32_t magic;
    char *name;
    void *base;
    size_t size;
};

struct _mem {
    uint32_t magic;
    kernel_byte_pool pool;
    char *name;
};

uint32_t _mem_apply(void *record, int selector, uintptr_t value) {
    auto *a = static_cast<_mem_attr *>(record);
    switch (selector) {
        case 2:
            return _os_text_set(&a->name, value);
        case 4:
            a->base = reinterpret_cast<void *>(value);
            return OVRA_OS_SUCCESS;
        case 5:
            a->size = static_cast<size_t>(value);
            return OVRA_OS_SUCCESS;
        default:
            return OVRA_OS_BAD_MAGIC;
    }
}

void _mem_dispose(void *record) {
    auto *a = static_cast<_mem_attr *>(record);
    _os_text_free(a->name);
    a->name = nullptr;
}

constexpr _os_attr_kind _mem_attr_c{_magic_mem_at, sizeof(_mem_attr), _mem_apply, _mem_dispose};

}  // namespace

extern "C" {

ovra_os_result ovra_os_mem_setAttrItem(ovra_os_attr *attr, int count, ...) {
    va_list ap;
    va_start(ap, count);
    ovra_os_result rc = _os_set_attr(_mem_attr_c, attr, count, ap);
    va_end(ap);
    return rc;
}

ovra_os_result ovra_os_mem_init(ovra_os_mem *pool, ovra_os_attr *attr) {
    _mem_attr *a;
    if (!pool) return OVRA_OS_PTR_ERROR;
    if (uint32_t rc = _os_check_attr(attr, _magic_mem_at, &a)) return rc;
    auto *m = static_cast<_mem *>(_os_record_alloc(sizeof(_mem)));
    if (!m) return OVRA_OS_NO_MEMORY;
    if (uint32_t rc = kernel_byte_pool_create(&m->pool, a->base, a->size)) {
        _os_record_retire(m);
        return rc;
    }
    m->name = a->name;
    a->name = nullptr;
    m->magic = _magic_mem;
    _os_consume_attr(_mem_attr_c, attr);
    *pool = m;
    return OVRA_OS_SUCCESS;
}

void *ovra_os_mem_alloc(ovra_os_mem pool, size_t size) {
    _mem *m;
    if (_os_check(pool, _magic_mem, &m)) return nullptr;
    return kernel_byte_allocate(&m->pool, size);
}

ovra_os_result ovra_os_mem_release(ovra_os_mem pool, void *block) {
    _mem *m;
    if (uint32_t rc = _os_check(pool, _magic_mem, &m)) return rc;
    return kernel_byte_release(&m->pool, block);
}

ovra_os_result ovra_os_mem_deinit(ovra_os_mem pool) {
    _mem *m;
    if (uint32_t rc = _os_check(pool, _magic_mem, &m)) return rc;
    if (uint32_t rc = kernel_byte_pool_delete(&m->pool)) return rc;
    _os_clear_magic(m);
    _os_text_free(m->name);
    m->name = nullptr;
    _os_record_retire(m);
    return OVRA_OS_SUCCESS;
}

}  // extern "C"
