// The variable-argument attribute calls of every kind: a count, that many
// selectors, then that many values.
#include "runtime/os/os_internal.h"

namespace {
struct _pair {
    int selector;
    uintptr_t value;
};
}  // namespace

ovra_os_result _os_set_attr(const _os_attr_kind &kind, ovra_os_attr *attr, int count, va_list args) {
    if (!attr) return OVRA_OS_PTR_ERROR;
    if (count < 0) return OVRA_OS_SIZE_ERROR;
    if (count == 0) return OVRA_OS_SUCCESS;
    auto *pairs = static_cast<_pair *>(ovra_os_malloc(sizeof(_pair) * static_cast<size_t>(count)));
    if (!pairs) return OVRA_OS_NO_MEMORY;
    for (int i = 0; i < count; i++) pairs[i].selector = va_arg(args, int);
    for (int i = 0; i < count; i++) pairs[i].value = va_arg(args, uintptr_t);

    ovra_os_result result = OVRA_OS_SUCCESS;
    if (pairs[0].selector != OVRA_OS_ATTR_CREATE) {
        void *rec;
        if (uint32_t rc = _os_check(*attr, kind.magic, &rec)) {
            ovra_os_free(pairs);
            return rc;
        }
    }
    for (int i = 0; i < count; i++) {
        const _pair &p = pairs[i];
        if (p.selector == OVRA_OS_ATTR_CREATE) {
            void *rec = _os_record_alloc(kind.size);
            if (!rec) {
                result = OVRA_OS_NO_MEMORY;
                break;
            }
            *static_cast<uint32_t *>(rec) = kind.magic;
            *attr = rec;
        } else if (p.selector == OVRA_OS_ATTR_REMOVE) {
            if (i != count - 1) {
                result = OVRA_OS_PTR_ERROR;
                break;
            }
            kind.dispose(*attr);
            _os_clear_magic(*attr);
            _os_record_retire(*attr);
            *attr = nullptr;
        } else if (uint32_t rc = kind.apply(*attr, p.selector, p.value)) {
            result = rc;
        }
    }
    ovra_os_free(pairs);
    return result;
}

void _os_consume_attr(const _os_attr_kind &kind, ovra_os_attr *attr) {
    kind.dispose(*attr);
    _os_clear_magic(*attr);
    _os_record_retire(*attr);
    *attr = nullptr;
}
