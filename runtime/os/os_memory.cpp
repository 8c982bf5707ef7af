// The firmware's memory pools on the host: the default pool (ovra_os_malloc and
// friends) and the customer-application pool (SVmem).
//
// A default-pool block is a plain host heap block, accounted at its size as
// the host allocator records it (no header of our own: a header would push
// blocks of about 1 KiB out of the allocator's per-thread caches). Its
// limit is enforced without a shared counter on the fast path: every
// thread reserves bytes from the limit in chunks and allocates from its own
// reservation; frees go back to the freeing thread's reservation, and surplus
// is returned. The limit therefore holds at the granularity of one chunk per
// thread, and "peak used" is the peak of the reservations.
#include "runtime/os/os_memory.h"

#include "runtime/os/os_internal.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

constexpr uint32_t _tag_svmem = _os_magic("OVRS");
constexpr uint64_t _chunk = 16 * 1024;

struct _header {
    uint64_t size;  // with the header
    uint32_t tag;
    uint32_t pad;
};
static_assert(sizeof(_header) == 16);

std::atomic<uint64_t> _limit{OVRA_OS_MEM_DEFAULT_LIMIT};
std::atomic<uint64_t> _reserved{0};  // in use plus the threads' unused reservations
std::atomic<uint64_t> _peak{0};
std::atomic<uint64_t> _failures{0};
std::atomic<uint64_t> _ended_allocs{0};  // counters of threads that have ended
std::atomic<uint64_t> _ended_frees{0};

// Per-thread accounting; only its thread writes it, info reads it. Constant
// initialised and trivially destructible, so that the fast path reads it
// directly; the guard below registers it and folds it back at thread exit.
struct _thread_acct {
    std::atomic<uint64_t> credit{0};
    std::atomic<uint64_t> allocs{0};
    std::atomic<uint64_t> frees{0};
    _thread_acct *next = nullptr;
    _thread_acct *prev = nullptr;
    bool registered = false;
    uint64_t fail_over = UINT64_MAX;  // test seam: larger allocations of this thread fail
};

std::mutex &_acct_mtx() {
    static auto *m = new std::mutex;
    return *m;
}
_thread_acct *_acct_list;
// initial-exec: the pool is linked into programs, never loaded with dlopen.
__attribute__((tls_model("initial-exec"))) thread_local _thread_acct _acct;

struct _acct_guard {
    ~_acct_guard() {
        _thread_acct &a = _acct;
        std::lock_guard g(_acct_mtx());
        _reserved.fetch_sub(a.credit.load(std::memory_order_relaxed));
        _ended_allocs.fetch_add(a.allocs.load(std::memory_order_relaxed));
        _ended_frees.fetch_add(a.frees.load(std::memory_order_relaxed));
        a.credit = 0;
        a.allocs = 0;
        a.frees = 0;
        if (a.prev)
            a.prev->next = a.next;
        else
            _acct_list = a.next;
        if (a.next) a.next->prev = a.prev;
        a.registered = false;
    }
};

[[gnu::noinline]] void _register(_thread_acct &a) {
    static thread_local _acct_guard guard;
    (void)guard;
    std::lock_guard g(_acct_mtx());
    a.next = _acct_list;
    a.prev = nullptr;
    if (_acct_list) _acct_list->prev = &a;
    _acct_list = &a;
    a.registered = true;
}

inline void _bump(std::atomic<uint64_t> &v, uint64_t by) {
    v.store(v.load(std::memory_order_relaxed) + by, std::memory_order_relaxed);
}

struct _totals {
    uint64_t used, allocs, frees;
};
_totals _sum_locked();

void _note_peak(uint64_t now) {
    uint64_t p = _peak.load(std::memory_order_relaxed);
    while (now > p && !_peak.compare_exchange_weak(p, now, std::memory_order_relaxed)) {
    }
}

// Takes `need` bytes for an allocation of the calling thread whose reservation
// is short: a new chunk when the limit allows, else exactly `need` when the
// bytes really in use (other threads' unused reservations left out) allow it.
bool _reserve(_thread_acct &a, uint64_t need) {
    if (!a.registered) _register(a);
    uint64_t r = _reserved.load(std::memory_order_relaxed);
    const uint64_t take = std::max(need, _chunk);
    while (r + take <= _limit.load(std::memory_order_relaxed)) {
        if (_reserved.compare_exchange_weak(r, r + take, std::memory_order_relaxed)) {
            _bump(a.credit, take - need);
            _note_peak(r + take);
            return true;
        }
    }
    std::lock_guard g(_acct_mtx());
    uint64_t used = _sum_locked().used;
    if (used + need > _limit.load() || used + need < used) return false;
    _note_peak(_reserved.fetch_add(need) + need);
    return true;
}

void _give_back(_thread_acct &a, uint64_t bytes) {
    uint64_t c = a.credit.load(std::memory_order_relaxed) + bytes;
    if (c > 2 * _chunk) {
        _reserved.fetch_sub(c - _chunk, std::memory_order_relaxed);
        c = _chunk;
    }
    a.credit.store(c, std::memory_order_relaxed);
}

void *_fail() {
    _failures.fetch_add(1, std::memory_order_relaxed);
    _os_task_error_store(0, OVRA_OS_NO_MEMORY);
    return nullptr;
}

// Bytes of a block. glibc keeps the chunk size, flags in the low three bits,
// in the word before the block; reading it costs nothing, while
// malloc_usable_size() would double the cost of a small allocation. Under a
// sanitizer the allocator is another one: ask it.
inline uint64_t _block_bytes(void *p) {
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(FIRMWARE_SANITIZE)
    __asm__("" : "+r"(p));  // the word is the allocator's, outside the block proper
    return static_cast<const uint64_t *>(p)[-1] & ~uint64_t{7};
#else
    return malloc_usable_size(p);
#endif
}

[[gnu::always_inline]] inline void *_default_alloc(size_t size, bool zero) {
    if (size == 0) return nullptr;
    _thread_acct &a = _acct;
    if (size > a.fail_over) [[unlikely]]
        return _fail();
    void *p = zero ? std::calloc(1, size) : std::malloc(size);
    if (!p) return _fail();
    const uint64_t need = _block_bytes(p);
    uint64_t credit = a.credit.load(std::memory_order_relaxed);
    if (credit >= need) {
        a.credit.store(credit - need, std::memory_order_relaxed);
    } else if (!_reserve(a, need)) {
        std::free(p);
        return _fail();
    }
    _bump(a.allocs, 1);
    return p;
}

[[gnu::always_inline]] inline void _default_unaccount(void *p) {
    _thread_acct &a = _acct;
    if (!a.registered) _register(a);
    _give_back(a, _block_bytes(p));
    _bump(a.frees, 1);
}

// ---- SVmem ----
std::mutex _sv_mtx;
uint64_t _sv_limit = OVRA_OS_SVMEM_DEFAULT_LIMIT;
uint64_t _sv_used;

void _sv_release(_header *h) {
    {
        std::lock_guard g(_sv_mtx);
        _sv_used -= h->size;
    }
    h->tag = 0;
    std::free(h);
}

_header *_header_of(void *block) {
    return static_cast<_header *>(block) - 1;
}

_totals _sum_locked() {
    uint64_t credit = 0;
    _totals t{0, _ended_allocs.load(), _ended_frees.load()};
    for (_thread_acct *a = _acct_list; a; a = a->next) {
        credit += a->credit.load(std::memory_order_relaxed);
        t.allocs += a->allocs.load(std::memory_order_relaxed);
        t.frees += a->frees.load(std::memory_order_relaxed);
    }
    uint64_t r = _reserved.load();
    t.used = r > credit ? r - credit : 0;
    return t;
}

_totals _sum() {
    std::lock_guard g(_acct_mtx());
    return _sum_locked();
}

uint32_t _clamp32(uint64_t v) {
    return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

}  // namespace

extern "C" {

void ovra_os_mem_set_limit(size_t bytes) {
    // Give the caller's reservation back so that the new limit is exact for it.
    _thread_acct &a = _acct;
    _reserved.fetch_sub(a.credit.load(std::memory_order_relaxed));
    a.credit.store(0, std::memory_order_relaxed);
    _limit.store(bytes);
}

void ovra_os_mem_fail_over(size_t bytes) {
    _acct.fail_over = bytes;
}

size_t ovra_os_mem_get_limit(void) {
    return static_cast<size_t>(_limit.load());
}

size_t ovra_os_mem_in_use(void) {
    return static_cast<size_t>(_sum().used);
}

void ovra_os_svmem_set_limit(size_t bytes) {
    std::lock_guard g(_sv_mtx);
    _sv_limit = bytes;
}

void *ovra_os_malloc(size_t size) {
    return _default_alloc(size, false);
}

void *ovra_os_calloc(size_t size) {
    return _default_alloc(size, true);
}

ovra_os_result ovra_os_free(void *block) {
    if (!block) return OVRA_OS_SUCCESS;
    _default_unaccount(block);
    std::free(block);
    return OVRA_OS_SUCCESS;
}

char *ovra_strdup(const char *text) {
    if (!text) return nullptr;
    size_t n = std::strlen(text) + 1;
    auto *copy = static_cast<char *>(ovra_os_malloc(n));
    if (copy) std::memcpy(copy, text, n);
    return copy;
}

void *ovra_os_malloc_SVmem(size_t size) {
    if (size == 0) return nullptr;
    uint64_t need = static_cast<uint64_t>(size) + sizeof(_header);
    if (need < size) return nullptr;
    {
        std::lock_guard g(_sv_mtx);
        if (_sv_used + need > _sv_limit) return nullptr;
        _sv_used += need;
    }
    auto *h = static_cast<_header *>(std::malloc(need));
    if (!h) {
        std::lock_guard g(_sv_mtx);
        _sv_used -= need;
        return nullptr;
    }
    h->size = need;
    h->tag = _tag_svmem;
    return h + 1;
}

void ovra_os_free_SVmem(void *block) {
    if (!block) return;
    _header *h = _header_of(block);
    if (h->tag == _tag_svmem) _sv_release(h);
}

ovra_os_result ovra_os_RAMAvail(uint32_t *free_bytes, uint32_t *total_bytes) {
    if (!free_bytes || !total_bytes) return OVRA_OS_PTR_ERROR;
    std::lock_guard g(_sv_mtx);
    *total_bytes = _clamp32(_sv_limit);
    *free_bytes = _clamp32(_sv_limit > _sv_used ? _sv_limit - _sv_used : 0);
    return OVRA_OS_SUCCESS;
}

// On the host the default pool is the accounted heap and exists from the start.
ovra_os_result ovra_os_mem_default_pool_create(uint32_t size) {
    return OVRA_OS_SUCCESS;
}

ovra_os_result ovra_os_mem_default_pool_info(uint32_t selector, uint32_t *value) {
    if (selector >= 7) return OVRA_OS_BAD_MAGIC;
    if (!value) return OVRA_OS_PTR_ERROR;
    _totals t = _sum();
    uint64_t lim = _limit.load();
    switch (selector) {
        case 0:
            *value = _clamp32(lim);
            break;
        case 1:
            *value = _clamp32(lim > t.used ? lim - t.used : 0);
            break;
        case 2:
            *value = _clamp32(t.used);
            break;
        case 3:
            *value = _clamp32(_peak.load());
            break;
        case 4:
            *value = _clamp32(t.allocs);
            break;
        case 5:
            *value = _clamp32(_failures.load());
            break;
        default:
            *value = _clamp32(t.allocs >= t.frees ? t.allocs - t.frees : 0);
            break;
    }
    return OVRA_OS_SUCCESS;
}

}  // extern "C"

// ---- records and their quarantine ----

namespace {
constexpr size_t _quarantine = 1024;
std::mutex _q_mtx;
void *_q_ring[_quarantine];
size_t _q_next;
}  // namespace

void *_os_record_alloc(size_t size) {
    return ovra_os_calloc(size);
}

void _os_record_retire(void *record) {
    if (!record) return;
    _default_unaccount(record);
    void *evicted;
    {
        std::lock_guard g(_q_mtx);
        evicted = _q_ring[_q_next];
        _q_ring[_q_next] = record;
        _q_next = (_q_next + 1) % _quarantine;
    }
    std::free(evicted);
}

char *_os_text_dup(const char *text) {
    if (!text) return nullptr;
    size_t n = std::strlen(text) + 1;
    auto *copy = static_cast<char *>(std::malloc(n));
    if (copy) std::memcpy(copy, text, n);
    return copy;
}

void _os_text_free(char *text) {
    std::free(text);
}

void _os_text_out(const char *text, void *out, uint32_t size) {
    if (size == 0 || !text) {
        std::memcpy(out, &text, sizeof text);
        return;
    }
    size_t n = std::strlen(text);
    std::memset(out, 0, size);
    std::memcpy(out, text, n < size ? n : size);
}
