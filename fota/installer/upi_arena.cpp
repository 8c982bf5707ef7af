// Two-ended bump arena over the run's RAM block; no per-block headers.
#include <cinttypes>

#include "fota/installer/upi_engine.h"

namespace {
struct arena_t {
    uint32_t creates;
    uintptr_t base_start, base_end, cur_start, cur_finish;
} _a;

bool _traced() {
    return (vcmG.flags & F_TRACE_ARENA) != 0;
}
uintptr_t _round8(uintptr_t v) {
    return (v + 7) & ~uintptr_t(7);
}
unsigned _off_start() {
    return unsigned(_a.cur_start - _a.base_start);
}
unsigned _off_finish() {
    return unsigned(_a.base_end - _a.cur_finish);
}
}  // namespace

void mal_create(void *address, uint32_t size) {
    uintptr_t p = reinterpret_cast<uintptr_t>(address);
    _a.creates++;
    _a.base_start = _round8(p);
    _a.base_end = (p + size) & ~uintptr_t(7);
    if (_a.base_end < _a.base_start) _a.base_end = _a.base_start;
    _a.cur_start = _a.base_start;
    _a.cur_finish = _a.base_end;
    if (_traced()) upi_trace("Delta: mal_create size 0x%x memory_position 0x%x\n", size, unsigned(p));
}

uint32_t mal_create_count() {
    return _a.creates;
}

void *mal_allocate(uint32_t size) {
    uintptr_t rounded = _round8(size);
    if (_traced())
        upi_trace("Delta: mal_allocate size 0x%x curr_start 0x%x curr_finish 0x%x\n", unsigned(rounded),
                  _off_start(), _off_finish());
    if (rounded > _a.cur_finish - _a.cur_start) {
        upi_fail(UPI_ERR_NO_RAM);
        if (_traced())
            upi_trace("Delta: mal_allocate, Not enough memory, missing %ld [Error 0x%x]\n",
                      long(_a.cur_start + rounded - _a.cur_finish), UPI_ERR_NO_RAM);
        return nullptr;
    }
    uintptr_t p = _a.cur_start;
    _a.cur_start += rounded;
    return reinterpret_cast<void *>(p);
}

void *mal_allocate_from_end(uint32_t size) {
    uintptr_t rounded = _round8(size);
    if (_traced())
        upi_trace(
            "Delta: mal_allocate_from_end request size 0x%x size 0x%x curr_start 0x%x curr_finish 0x%x\n",
            size, unsigned(rounded), _off_start(), _off_finish());
    if (rounded > _a.cur_finish - _a.cur_start) {
        upi_fail(UPI_ERR_NO_RAM);
        if (_traced())
            upi_trace("Delta: mal_allocate_from_end, Not enough memory, missing %ld [Error 0x%x]\n",
                      long(_a.cur_start + rounded - _a.cur_finish), UPI_ERR_NO_RAM);
        return nullptr;
    }
    _a.cur_finish -= rounded;
    return reinterpret_cast<void *>(_a.cur_finish);
}

uint32_t mal_set_free_start(void *mark) {
    uintptr_t m = reinterpret_cast<uintptr_t>(mark);
    // A mark outside the arena would let the next allocation escape the block.
    if (m > _a.cur_finish || m < _a.base_start) return 0;
    _a.cur_start = _round8(m);
    if (_traced()) upi_trace("Delta: mal_set_free_start curr_start 0x%x\n", _off_start());
    return 1;
}

void mal_free_start(void *mark) {
    uintptr_t m = reinterpret_cast<uintptr_t>(mark);
    if (m > _a.cur_finish || m < _a.base_start) return;
    _a.cur_start = _round8(m);
    if (_traced()) upi_trace("Delta: mal_free_start curr_start 0x%x\n", _off_start());
}

void mal_set_free_finish(void *mark) {
    uintptr_t m = reinterpret_cast<uintptr_t>(mark);
    if (m < _a.cur_start || _round8(m) > _a.base_end) return;
    _a.cur_finish = _round8(m);
    if (_traced())
        upi_trace("Delta: mal_set_free_finish curr_finish 0x%x curr_start 0x%x\n", _off_finish(),
                  _off_start());
}

void mal_free_all() {
    _a.cur_start = _a.base_start;
    _a.cur_finish = _a.base_end;
    if (_traced())
        upi_trace("Delta: mal_free_all curr_start 0x%x curr_finish 0x%x\n", _off_start(), _off_finish());
}

void mal_free_to_start() {
    _a.cur_start = _a.base_start;
    if (_traced()) upi_trace("Delta: mal_free_to_start curr_start 0x%x\n", _off_start());
}

void mal_free_to_finish() {
    _a.cur_finish = _a.base_end;
    if (_traced()) upi_trace("Delta: mal_free_to_finish curr_finish 0x%x\n", _off_finish());
}
