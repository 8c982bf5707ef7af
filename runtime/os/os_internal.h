// Shared pieces of the OS wrappers: magics, the attribute packer, handle checks,
// the record quarantine and text copies. Only runtime/os includes this.
#pragma once

#include "ovra/ovra_os.h"
#include "platform/kernel/kernel.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>

constexpr uint32_t _os_magic(const char (&s)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24;
}

inline constexpr uint32_t _magic_task = _os_magic("TASK");
inline constexpr uint32_t _magic_mtx = _os_magic("MTX_");
inline constexpr uint32_t _magic_sem = _os_magic("SEMA");
inline constexpr uint32_t _magic_queue = _os_magic("QUEU");
inline constexpr uint32_t _magic_ev = _os_magic("EVE_");
inline constexpr uint32_t _magic_tmr = _os_magic("TMR_");
inline constexpr uint32_t _magic_mem = _os_magic("MEM_");
inline constexpr uint32_t _magic_hwtmr = _os_magic("HTMR");
inline constexpr uint32_t _magic_task_at = _os_magic("T_AT");
inline constexpr uint32_t _magic_mtx_at = _os_magic("M_AT");
inline constexpr uint32_t _magic_sem_at = _os_magic("S_AT");
inline constexpr uint32_t _magic_queue_at = _os_magic("Q_AT");
inline constexpr uint32_t _magic_ev_at = _os_magic("EVAT");
inline constexpr uint32_t _magic_tmr_at = _os_magic("TMAT");
inline constexpr uint32_t _magic_mem_at = _os_magic("MEAT");
inline constexpr uint32_t _magic_hwtmr_at = _os_magic("HTAT");

inline uint32_t _os_load_magic(const void *record) {
    return __atomic_load_n(static_cast<const uint32_t *>(record), __ATOMIC_ACQUIRE);
}
inline void _os_clear_magic(void *record) {
    __atomic_store_n(static_cast<uint32_t *>(record), 0u, __ATOMIC_RELEASE);
}

// 3 for NULL, `bad` for a record without the magic.
template <class T>
uint32_t _os_check(void *handle, uint32_t magic, T **out, uint32_t null_code = OVRA_OS_PTR_ERROR,
                   uint32_t bad = OVRA_OS_BAD_MAGIC) {
    if (!handle) return null_code;
    if (_os_load_magic(handle) != magic) return bad;
    *out = static_cast<T *>(handle);
    return OVRA_OS_SUCCESS;
}

// One kind's attribute record: its magic and size, how one item is applied and
// how the record's own allocations are released.
struct _os_attr_kind {
    uint32_t magic;
    size_t size;
    uint32_t (*apply)(void *record, int selector, uintptr_t value);
    void (*dispose)(void *record);  // frees what the record owns (not the record)
};
ovra_os_result _os_set_attr(const _os_attr_kind &kind, ovra_os_attr *attr, int count, va_list args);
// Check of an attribute passed to a create call.
template <class T>
uint32_t _os_check_attr(ovra_os_attr *attr, uint32_t magic, T **out) {
    if (!attr) return OVRA_OS_PTR_ERROR;
    return _os_check(*attr, magic, out);
}
// The create call consumes the record: owned texts have been moved out.
void _os_consume_attr(const _os_attr_kind &kind, ovra_os_attr *attr);

// Records come from the firmware pool (their failure is 0x10). A deleted record
// has its magic cleared and waits in a quarantine of the last records freed, so
// that a stale handle reads a cleared magic instead of freed memory.
void *_os_record_alloc(size_t size);
void _os_record_retire(void *record);

// Heap copy of a text owned by a record (NULL stays NULL); freed by _os_text_free.
char *_os_text_dup(const char *text);
void _os_text_free(char *text);
// Replaces a record's text with a copy of the selector's value.
inline uint32_t _os_text_set(char **slot, uintptr_t value) {
    _os_text_free(*slot);
    *slot = _os_text_dup(reinterpret_cast<const char *>(value));
    return 0;
}
// The text rule of the get-item calls: copied into the cleared buffer when it
// is shorter than the size, else the first `size` bytes without terminator;
// with size 0 or no text the text pointer itself is stored.
void _os_text_out(const char *text, void *out, uint32_t size);
inline const char *_os_name(const char *name, const char *fallback) {
    return name ? name : fallback;
}

// The calling task's last-error pair; nothing happens for a thread without a task.
void _os_task_error_store(uint32_t module_id, int32_t code);
// Ticks to microseconds the way the hardware timers take a duration.
uint64_t _os_ticks_to_us(uint32_t ticks);
// Creates the hardware timer behind an OS timer.
ovra_os_result _os_hwtmr_create(ovra_hwTmr *out, ovra_hwTmr_cb cb, void *argument);
