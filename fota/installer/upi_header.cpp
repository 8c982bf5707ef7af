// Engine context, port table, trace, CRC-32 tables, record header codec and
// the start check that runs before anything is written.
#include <cstdio>
#include <cstring>

#include <zlib.h>

#include "fota/installer/upi_engine.h"

vcmG_t vcmG;
upi_run_state upi_rs;

namespace {
const upi_port _null_port = {};
const upi_port *_port = &_null_port;

// CRC-32C: eight tables, eight bytes per step. The IEEE polynomial is
// zlib's crc32, the same reflected CRC with a faster loop.
struct crc_tables {
    uint32_t castagnoli[8][256];
    crc_tables() {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t b = i;
            for (int k = 0; k < 8; k++) b = (b >> 1) ^ ((b & 1) ? 0x82F63B78u : 0);
            castagnoli[0][i] = b;
        }
        for (uint32_t i = 0; i < 256; i++)
            for (int t = 1; t < 8; t++)
                castagnoli[t][i] = (castagnoli[t - 1][i] >> 8) ^ castagnoli[0][castagnoli[t - 1][i] & 0xFF];
    }
};
const crc_tables _crc;
uint32_t _crc_selector;

// The default header of a short (28-byte) record.
void _default_header(uint32_t *h) {
    std::memset(h, 0, UPI_HEADER_SIZE);
    h[H_NUM_BUFFER_SECTORS] = 1;
    h[H_SECTOR_SIZE] = 0x10000;
    h[H_RAM_SIZE] = 0x20000;
    h[H_NUM_FRAGS] = 1;
}
}  // namespace

void upi_set_port(const upi_port *port) {
    _port = port ? port : &_null_port;
}
const upi_port *upi_get_port() {
    return _port;
}

uint32_t upi_fail(uint32_t code) {
    if (vcmG.error == 0) vcmG.error = code;
    return vcmG.error;
}

void upi_trace(const char *fmt, ...) {
    if (!_port->trace) return;
    va_list ap;
    va_start(ap, fmt);
    _port->trace(vcmG.user, fmt, ap);
    va_end(ap);
}

uint32_t le32(const uint8_t *p) {
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}

uint32_t upi_keep_alive() {
    if (_port->keep_alive && _port->keep_alive(vcmG.user) == 1) return 0;
    return UPI_ERR_GENERAL;
}

void upi_set_crc_table(uint32_t selector) {
    _crc_selector = selector;
}

namespace {
uint32_t _crc_run(const uint32_t (*t)[256], uint32_t c, const uint8_t *p, uint32_t n) {
    if (!t) return ~uint32_t(crc32(~c, p, n));
    while (n >= 8) {
        uint32_t lo = (p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24) ^ c;
        uint32_t hi = p[4] | p[5] << 8 | p[6] << 16 | uint32_t(p[7]) << 24;
        c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
            t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
        p += 8;
        n -= 8;
    }
    while (n--) c = t[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
    return c;
}
}  // namespace

uint32_t upi_crc32(const void *data, uint32_t length, uint32_t previous) {
    if (length == 0) return previous;
    const uint32_t(*t)[256] = _crc_selector ? _crc.castagnoli : nullptr;
    const uint8_t *p = static_cast<const uint8_t *>(data);
    uint32_t c = ~previous;
    if (!(vcmG.run_flags & RT_WATCHDOG)) return ~_crc_run(t, c, p, length);
    // The watchdog is served before the first byte and after every 8 KB.
    upi_keep_alive();
    while (length) {
        uint32_t n = length < 8192 ? length : 8192;
        c = _crc_run(t, c, p, n);
        p += n;
        length -= n;
        if (n == 8192) upi_keep_alive();
    }
    return ~c;
}

uint32_t upi_version_string(char *buffer) {
    std::strcpy(buffer, UPI_VERSION_TEXT);
    return 0;
}
uint32_t upi_protocol_version() {
    return UPI_PROTOCOL_VERSION;
}
uint32_t upi_scout_version() {
    return UPI_SCOUT_VERSION;
}

uint32_t upi_get_delta(void *user, uint8_t *buf, uint64_t offset, uint32_t size) {
    if (!_port->get_delta) return UPI_ERR_GENERAL;
    return _port->get_delta(user, buf, offset, size) == 0 ? 0 : UPI_ERR_GENERAL;
}

uint32_t upi_delta_read(void *user, uint8_t *buffer, uint64_t offset, uint32_t size) {
    return upi_get_delta(user, buffer, vcmG.delta_pos + offset, size);
}

uint32_t upi_delta_read32(void *user, uint8_t *buffer, uint32_t offset, uint32_t size) {
    return upi_delta_read(user, buffer, offset, size);
}

uint32_t *upi_parse_header(const uint8_t *raw, uint32_t *length) {
    uint32_t *h = static_cast<uint32_t *>(mal_allocate(UPI_HEADER_SIZE));
    if (!h) return nullptr;
    if (le32(raw + 4 * H_SCOUT_VER) == 0) {
        _default_header(h);
        h[H_DELTA_SIG] = le32(raw);
        h[H_DELTA_SIZE] = 0u - le32(raw + 4);
        if (length) *length = UPI_SHORT_HEADER_SIZE;
        return h;
    }
    for (uint32_t i = 0; i < UPI_HEADER_WORDS; i++) h[i] = le32(raw + 4 * i);
    if (length) *length = UPI_HEADER_SIZE;
    vcmG.num_buffer_sectors = h[H_NUM_BUFFER_SECTORS];
    if (h[H_NUM_BUFFER_SECTORS] > 10000) {
        upi_fail(UPI_ERR_BUFFER_SECTORS);
        return h;
    }
    vcmG.flags = (vcmG.flags & 0x07FFFF00u) | h[H_FLAGS];
    vcmG.run_flags |= h[H_RUNTYPE_FLAGS];
    vcmG.little_endian = (vcmG.flags >> 31) & 1;
    return h;
}

uint32_t upi_read_header_prefix(void *user, uint32_t *out, uint8_t *work, uint64_t offset) {
    std::memset(out, 0, 12 * sizeof(uint32_t));
    uint32_t r = upi_get_delta(user, work, offset, UPI_PREFIX_SIZE);
    if (r) return r;
    for (int i = 0; i < 12; i++) out[i] = le32(work + 4 * i);
    vcmG.little_endian = out[H_FLAGS] >> 31;
    return 0;
}

namespace {
uint32_t _ram_test() {
    bool verbose = (vcmG.flags & F_VERBOSE) != 0;
    if (verbose) upi_trace("Delta: %s", "Beginning of check_memory\n");
    // The free part of the arena, between the two watermarks.
    uint8_t *lo = static_cast<uint8_t *>(mal_allocate(0));
    uint8_t *hi = static_cast<uint8_t *>(mal_allocate_from_end(0));
    volatile uint32_t *w = reinterpret_cast<volatile uint32_t *>(lo);
    size_t words = (hi - lo) / 4;
    if (words == 0) return 0;
    for (size_t i = 0; i < words; i++) {
        uintptr_t addr = reinterpret_cast<uintptr_t>(w + i);
        if ((vcmG.run_flags & RT_WATCHDOG) && (addr & 0x1FFFF) == 0) {
            uint32_t k = upi_keep_alive();
            if (k) return upi_fail(k);
        }
        uint32_t v = i == 0 ? 0x10E1u : 0x4D2u;
        w[i] = v;
        if (w[i] != v) {
            upi_trace("Delta: RAM is corrupt (cant write to it) mem_addr 0x%08x mem 0x%08x\n", unsigned(addr),
                      unsigned(w[i]));
            return upi_fail(UPI_ERR_RAM_TEST);
        }
    }
    if (w[0] != 0x10E1u) {
        if (w[0] == 0x4D2u)
            upi_trace("Delta: RAM seems to be cyclic start_mem_addr 0x%08x \n", unsigned(uintptr_t(lo)));
        else
            upi_trace("Delta: RAM seems to be totally corrupted start_mem_addr 0x%08x \n",
                      unsigned(uintptr_t(lo)));
        return upi_fail(UPI_ERR_RAM_TEST);
    }
    if (verbose) upi_trace("Delta: %s", "End of check_memory with succsess\n");
    return 0;
}

uint32_t _delta_signature(const uint32_t *h, uint32_t *crc_out) {
    constexpr uint32_t piece = 0x10000;
    void *mark = mal_allocate(0);
    uint8_t *buf = static_cast<uint8_t *>(mal_allocate(piece));
    if (!buf) return vcmG.error;
    bool verbose = (vcmG.flags & F_VERBOSE) != 0;
    if (verbose) upi_trace("Delta: %s", "Beginning of _dalta_calc_sig\n");
    uint64_t size = uint64_t(h[H_DELTA_SIZE_H]) << 32 | h[H_DELTA_SIZE];
    uint32_t crc = 0, r = 0;
    for (uint64_t off = 4; off < size;) {
        uint32_t n = size - off > piece ? piece : uint32_t(size - off);
        uint64_t at = vcmG.delta_pos + off;
        r = upi_get_delta(vcmG.user, buf, at, n);
        if (r) break;
        if (vcmG.flags & F_TRACE_DELTA_READS)
            upi_trace("Delta: Read from delta - offset 0x%08x%08x, size 0x%x, sig 0x%x\n", unsigned(at >> 32),
                      unsigned(at), n, upi_crc32(buf, n, 0));
        crc = upi_crc32(buf, n, crc);
        if (vcmG.flags & F_INTERMEDIATE_SIG)
            upi_trace("Delta: Delta intermediate signature value 0x%x\n", crc);
        off += n;
    }
    if (verbose) upi_trace("Delta: %s", "End of _dalta_calc_sig\n");
    mal_set_free_start(mark);
    *crc_out = crc;
    return r ? upi_fail(r) : 0;
}
}  // namespace

uint32_t upi_delta_start_check(const uint32_t *h, uint32_t check_level, uint32_t operation) {
    vcmG.flags = (vcmG.flags & 0x07FFFF00u) | h[H_FLAGS];
    vcmG.run_flags = (vcmG.run_flags & 0x06001F00u) | h[H_RUNTYPE_FLAGS];
    if (operation != 1 && h[H_VER] != UPI_PROTOCOL_VERSION) {
        upi_trace("Delta: UPI version %x does not match delta version %x\n", UPI_PROTOCOL_VERSION, h[H_VER]);
        return upi_fail(UPI_ERR_VERSION);
    }
    if (h[H_SCOUT_VER] != UPI_SCOUT_VERSION) {
        upi_trace("Delta: Delta scout version %x and UPI scout version %x do not match\n", h[H_SCOUT_VER],
                  UPI_SCOUT_VERSION);
        return upi_fail(UPI_ERR_SCOUT_VERSION);
    }
    if (vcmG.run_flags & RT_REVERSE) {
        upi_trace("Delta: The UPI was not compiled to support reverse delta.\n");
        return upi_fail(UPI_ERR_REVERSE);
    }
    if (check_level == 0) return 0;
    if (vcmG.flags & 0x07FFFF00u) {
        uint32_t r = _ram_test();
        if (r) return r;
    }
    uint32_t crc = 0;
    uint32_t r = _delta_signature(h, &crc);
    if (r) return r;
    if (crc != h[H_DELTA_SIG]) {
        upi_trace("Delta: Error in delta signature - found 0x%08x expected 0x%08x\n", crc, h[H_DELTA_SIG]);
        upi_trace("Delta: Delta is corrupt (signature failure) [0x%08x]\n", UPI_ERR_CORRUPT);
        return upi_fail(UPI_ERR_CORRUPT);
    }
    return 0;
}
