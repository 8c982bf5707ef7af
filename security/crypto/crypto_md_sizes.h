// Digest sizes by type (the 9-row table of the crypto API); 0 for any other.
#pragma once

#include <stdint.h>

inline uint32_t crypto_md_size(uint32_t type) {
    static constexpr struct {
        uint32_t type, size;
    } rows[] = {{0, 0}, {1, 16}, {2, 16}, {3, 16}, {4, 20}, {5, 28}, {6, 32}, {7, 48}, {8, 64}};
    for (auto &r : rows)
        if (r.type == type) return r.size;
    return 0;
}
