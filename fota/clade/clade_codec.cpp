// The dictionary coder of the block codec: layout headers, split and join,
// word codes, look-up tables and the overflow placement.
#include "fota/clade/clade_codec.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "fota/clade/clade_bits.h"

namespace {

constexpr clade_dict_spec _dicts[3] = {
    {2, {1, 15}},
    {9, {1, 2, 4, 5, 6, 7, 8, 9, 16}},
    {15, {0, 1, 2, 4, 5, 7, 8, 9, 10, 15, 16, 17, 18, 19, 20}},
};

void *_heap_alloc(void *, size_t size) {
    return std::malloc(size ? size : 1);
}
void _heap_release(void *, void *block) {
    std::free(block);
}
const clade_alloc _heap = {_heap_alloc, _heap_release, nullptr};

uint32_t _low(uint32_t p) {
    return p >= 32 ? ~0u : (1u << p) - 1;
}

struct Region {
    uint64_t pos, len;
};

bool _overlap(const Region &a, const Region &b) {
    return a.len && b.len && a.pos < b.pos + b.len && b.pos < a.pos + a.len;
}

}  // namespace

struct clade_pair {
    uint32_t key;
    uint32_t index;
};

struct clade_tables {
    clade_pair pairs[3][CLADE_DICT_WORDS];
};

const clade_alloc &clade_heap_alloc() {
    return _heap;
}

void clade_layout_parse(const uint8_t *h, bool short_header, clade_layout &l) {
    uint32_t *f[] = {&l.stream_pos, &l.stream_len, &l.ov1_pos, &l.ov1_len, &l.ov2_pos, &l.ov2_len,
                     &l.raw_pos,    &l.raw_len,    &l.unc_pos, &l.unc_len, &l.end_pos, &l.end_len};
    for (size_t i = 0; i < sizeof f / sizeof f[0]; i++) *f[i] = clade_get32(h + 4 * i);
    const uint32_t streams = short_header ? 0x30 : 0x68;
    l.first_len = clade_get32(h + streams);
    l.second_len = clade_get32(h + streams + 4);
}

void clade_layout_write(const clade_layout &l, bool short_header, uint8_t *h) {
    const uint32_t f[] = {l.stream_pos, l.stream_len, l.ov1_pos, l.ov1_len, l.ov2_pos, l.ov2_len,
                          l.raw_pos,    l.raw_len,    l.unc_pos, l.unc_len, l.end_pos, l.end_len};
    std::memset(h, 0, short_header ? CLADE_SHORT_HEADER : CLADE_LONG_HEADER);
    for (size_t i = 0; i < sizeof f / sizeof f[0]; i++) clade_put32(h + 4 * i, f[i]);
    const uint32_t streams = short_header ? 0x30 : 0x68;
    clade_put32(h + streams, l.first_len);
    clade_put32(h + streams + 4, l.second_len);
}

uint64_t clade_output_length(const clade_layout &l) {
    const uint64_t start = l.stream_pos, end = uint64_t(l.end_pos) + l.end_len;
    const Region r[] = {{l.stream_pos, l.stream_len},
                        {l.ov1_pos, uint64_t(l.ov1_len) + l.ov2_len},
                        {l.raw_pos, l.raw_len},
                        {l.unc_pos, l.unc_len}};
    if (end <= start || l.stream_len % CLADE_STEP != 0 || l.unc_len < CLADE_DICT_BYTES) return 0;
    if (uint64_t(l.ov1_pos) + l.ov1_len != l.ov2_pos || uint64_t(l.ov1_len) + l.ov2_len >= CLADE_NO_OVERFLOW)
        return 0;
    if (l.first_len > l.stream_len || l.second_len > l.stream_len / 2) return 0;
    for (size_t i = 0; i < 4; i++) {
        if (r[i].pos < start || r[i].pos + r[i].len > end) return 0;
        for (size_t j = i + 1; j < 4; j++)
            if (_overlap(r[i], r[j])) return 0;
    }
    return end - start;
}

const clade_dict_spec &clade_dict(int d) {
    return _dicts[d];
}

void clade_split(uint32_t word, int d, uint32_t &key, uint32_t &data) {
    const clade_dict_spec &s = _dicts[d];
    key = word;
    data = 0;
    for (int i = s.count - 1; i >= 0; i--) {
        const uint32_t p = s.pos[i];
        data = data << 1 | ((key >> p) & 1);
        key = (key & _low(p)) | ((key >> (p + 1)) << p);
    }
}

uint32_t clade_join(uint32_t key, uint32_t data, int d) {
    const clade_dict_spec &s = _dicts[d];
    uint32_t x = key;
    for (int i = 0; i < s.count; i++) {
        const uint32_t p = s.pos[i];
        x = (x & _low(p)) | (((data >> i) & 1) << p) | ((x >> p) << (p + 1));
    }
    return x;
}

clade_tables *clade_tables_build(const uint8_t *dictionaries, const clade_alloc &a) {
    auto *t = static_cast<clade_tables *>(a.alloc(a.ctx, sizeof(clade_tables)));
    if (!t) return nullptr;
    for (int d = 0; d < 3; d++) {
        clade_pair *p = t->pairs[d];
        for (uint32_t i = 0; i < CLADE_DICT_WORDS; i++)
            p[i] = {clade_get32(dictionaries + 4 * (d * CLADE_DICT_WORDS + i)), i};
        // An earlier twin of one of the last two entries answers with the
        // later entry's index.
        for (uint32_t e = CLADE_DICT_WORDS - 2; e < CLADE_DICT_WORDS; e++)
            for (uint32_t i = 0; i < CLADE_DICT_WORDS - 2; i++)
                if (p[i].key == p[e].key) {
                    p[i].index = e;
                    break;
                }
        std::stable_sort(p, p + CLADE_DICT_WORDS,
                         [](const clade_pair &x, const clade_pair &y) { return x.key < y.key; });
    }
    return t;
}

void clade_tables_free(clade_tables *t, const clade_alloc &a) {
    if (t) a.release(a.ctx, t);
}

uint32_t clade_code_block(const clade_tables &t, const uint32_t words[16], uint32_t code[32]) {
    clade_bits out{code, 1024};
    for (int w = 0; w < 16; w++) {
        bool hit = false;
        for (int d = 0; d < 3 && !hit; d++) {
            uint32_t key = 0, data = 0;
            clade_split(words[w], d, key, data);
            const clade_pair *p = t.pairs[d];
            const clade_pair *at = std::lower_bound(
                p, p + CLADE_DICT_WORDS, key, [](const clade_pair &x, uint32_t k) { return x.key < k; });
            if (at != p + CLADE_DICT_WORDS && at->key == key) {
                out.put(uint32_t(d), 2);
                out.put(at->index, 11);
                out.put(data, _dicts[d].count);
                hit = true;
            }
        }
        if (!hit) {
            out.put(3, 2);
            out.put(words[w], 32);
        }
    }
    return out.pos;
}

bool clade_decode_words(const uint32_t *dict, const uint32_t *code, uint32_t bits, uint32_t words[16]) {
    clade_bits in{const_cast<uint32_t *>(code), bits};
    for (int w = 0; w < 16; w++) {
        uint32_t sel = 0, index = 0, data = 0;
        if (!in.get(2, sel)) return false;
        if (sel == 3) {
            if (!in.get(32, words[w])) return false;
            continue;
        }
        if (!in.get(11, index) || !in.get(_dicts[sel].count, data)) return false;
        words[w] = clade_join(dict[sel * CLADE_DICT_WORDS + index], data, int(sel));
    }
    return true;
}

namespace {

// Room queues of the overflow placement: one first-in first-out list of slot
// owners per room size.
struct Queues {
    struct Node {
        uint32_t owner, next;
    };
    static constexpr uint32_t none = ~0u;
    Node *nodes;
    uint32_t used = 0;
    uint32_t head[32], tail[32];
    Queues(Node *n) : nodes(n) {
        std::fill(head, head + 32, none);
        std::fill(tail, tail + 32, none);
    }
    void file(uint32_t room, uint32_t owner) {
        nodes[used] = {owner, none};
        if (tail[room] == none)
            head[room] = used;
        else
            nodes[tail[room]].next = used;
        tail[room] = used++;
    }
    uint32_t pop(uint32_t room) {
        const uint32_t n = head[room];
        head[room] = nodes[n].next;
        if (head[room] == none) tail[room] = none;
        return nodes[n].owner;
    }
};

}  // namespace

bool clade_place(clade_descriptor *d, uint32_t count, const uint8_t *area, uint8_t *region, uint32_t bytes,
                 uint32_t slot1_bytes, const clade_alloc &a, clade_place_stats *stats) {
    for (uint32_t i = 0; i < count; i++) d[i].offset = CLADE_NO_OVERFLOW;
    if (count == 0) return true;
    auto *order = static_cast<uint32_t *>(a.alloc(a.ctx, count * 2 * sizeof(uint32_t)));
    auto *nodes = static_cast<Queues::Node *>(a.alloc(a.ctx, count * sizeof(Queues::Node)));
    bool ok = order && nodes;
    if (ok) {
        uint32_t *placed = order + count;
        for (uint32_t i = 0; i < count; i++) order[i] = i, placed[i] = 0;
        std::stable_sort(order, order + count, [d](uint32_t x, uint32_t y) { return d[x].bits > d[y].bits; });
        Queues q(nodes);
        uint64_t pos = 0;  // bits
        auto put = [&](uint32_t i, uint64_t at) {
            const uint32_t n = (d[i].bits + 7) / 8;
            if (at / 8 + n > bytes) return false;
            std::memcpy(region + at / 8, area + d[i].address, n);
            d[i].offset = uint32_t(at / 8);
            if (stats && at / 8 + n > stats->end) stats->end = uint32_t(at / 8 + n);
            return true;
        };
        auto open = [&](uint32_t i, uint32_t align) {
            pos = (pos + align - 1) / align * align;
            if (!put(i, pos)) return false;
            placed[i] = (d[i].bits + 7) / 8;
            pos += placed[i] * 8;
            if (align == 256 && placed[i] < 32) q.file(32 - placed[i], i);
            return true;
        };
        for (uint32_t k = 0; k < count && ok; k++) {
            const uint32_t i = order[k], bits = d[i].bits;
            if (bits == 0) continue;
            if (bits > 256) {
                // The decoder takes a slot below part 1's end for a 512-bit one.
                const uint64_t at = (pos + 511) / 512 * 512;
                ok = at / 8 / 64 < slot1_bytes / 64 && open(i, 512);
                if (stats) stats->slots512++;
            } else if (bits > 128) {
                ok = open(i, 256);
            } else {
                const uint32_t need = (bits + 7) / 8;
                uint32_t best = Queues::none, size = 0;
                for (uint32_t s = need; s < 32; s++) {
                    if (q.head[s] == Queues::none) continue;
                    const uint32_t c = q.nodes[q.head[s]].owner;
                    if (best == Queues::none || d[c].number < d[best].number) best = c, size = s;
                }
                if (best == Queues::none) {
                    ok = open(i, 256);
                    continue;
                }
                q.pop(size);
                ok = put(i, uint64_t(d[best].offset) * 8 + uint64_t(placed[best]) * 8);
                placed[best] += need;
                if (size > need) q.file(size - need, best);
            }
        }
    }
    if (order) a.release(a.ctx, order);
    if (nodes) a.release(a.ctx, nodes);
    return ok;
}
