#pragma once
// Delta generator: records of the delta installer with their 100-byte header
// and delta signature, the partition-name table that closes a chain, data
// streams of the three kinds (plain, LZMA, zlib 4 KB blocks), the integer
// encodings the streams carry, and a dump that prints a delta the way the
// engine's dump mode does. The encodings follow fota/installer/README.md.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "fota/installer/upi_plan.h"

namespace fota_delta {

using bytes = std::vector<uint8_t>;
using header = std::array<uint32_t, 25>;

constexpr uint32_t kHeaderSize = 100;
constexpr uint32_t kProtocolVersion = 0x106101;
constexpr uint32_t kScoutVersion = 0x104000;
constexpr uint32_t kLittleEndian = 0x80000000u;
constexpr uint32_t kRunFs = 0x80, kRunNameTable = 0x100, kRunMulti = 0x200;

// Word numbers of the header (same order as the engine's).
enum word : int {
    DELTA_SIG,
    DELTA_SIZE,
    VER,
    SCOUT_VER,
    FLAGS,
    RUNTYPE_FLAGS,
    DELTA_SIZE_H,
    NUM_BUFFER_SECTORS = 9,
    SECTOR_SIZE,
    RAM_SIZE,
    NUM_EXCLUDES,
    NUM_FRAGS,
    NUM_INNER_BUFFER_SECTORS,
    OLD_OFFSET,
    NEW_OFFSET,
    OLD_SIZE,
    NEW_SIZE,
    PAGE_SIZE,
    Z_DEL_SZ,
    TO_Z_SZ,
    DEL_SIG,
    BG_RAM_USE,
    VM_ONLY_RAM_USE,
};

// Header of an image record that this installer accepts: current versions,
// little-endian, one buffer sector of 64 KB, 128 KB of RAM, one section.
header image_header();
// Word number of a header field by its dump name, -1 when unknown.
int word_of(const std::string &name);

// A record: the header (size and signature filled in) followed by the body.
bytes make_record(header h, const bytes &body);
// Recomputes delta_sig over bytes [4, size) of the record at `offset`.
void sign_record(bytes &delta, size_t offset = 0);
// CRC-32 (IEEE, reflected) chained onto `previous`.
uint32_t crc32(const uint8_t *data, size_t n, uint32_t previous = 0);

// The partition-name table record: count at 0x30, lengths, then the names.
bytes name_table(const std::vector<std::string> &names, uint32_t extra_runtype = 0);

// Streams. LZMA: the 13-byte ".lzma" header (properties, dictionary, decoded
// size) and LZMA1 data; `dict` 0 means the data size (at least 4 KB).
bytes lzma_stream(const bytes &data, uint32_t dict = 0, uint8_t props = 93);
// zlib blocks: u32 decoded size, one u16 compressed length per 4 KB block,
// then the raw-deflate blocks back to back.
bytes zblock_stream(const bytes &data, int level = 6);

// Integer encodings appended to `out`.
void put_u8(bytes &out, uint32_t v);
void put_u16(bytes &out, uint32_t v);
void put_u32(bytes &out, uint32_t v);
void put_u16_or_u32(bytes &out, uint32_t v);
void put_var(bytes &out, uint32_t v);
void put_signed_var(bytes &out, int64_t v);

// Image delta of an in-place update: OLD turned into NEW sector by sector.
struct image_options {
    uint32_t sector_size = 0x10000;
    uint32_t buffers = 1;   // backup buffer sectors on the device
    uint32_t inner = 0;     // image sectors past the images that serve as buffers too
    uint32_t sections = 1;  // sections (more than one: flags 0x40)
    bool lzma = true;       // streams LZMA-compressed and decoded whole
    uint8_t filter = 0;     // code filter: 0 none, 4 Thumb-2, 5 ARM, 6 byte-coded branches
    // Instant fail-safe (flags 0x20000000): the backups and a parity buffer
    // are written once, a sector cut mid-write is rebuilt from the parity.
    bool ifs = false;
    // Ranges that differ from device to device: left out of the signatures,
    // the device's old bytes carried to the new offset (one section only).
    std::vector<upi_exclude> excludes;
    // false writes the delta even when the buffers are short, for tests of
    // the installer's own check.
    bool check_space = true;
};
struct image_delta {
    bytes record;           // one image record
    uint32_t ram_size;      // RAM the installer needs for it
    uint32_t backup_bytes;  // backup space the plan uses
};
// Throws when the backup buffers cannot hold what the sector order needs.
image_delta make_image_delta(const bytes &old_img, const bytes &new_img, const image_options &opt = {});

// The commands that turn OLD's bytes into NEW's: fragments with their
// control runs (stream 2), diff bytes behind an empty code-filter block
// (stream 1) and literal bytes (stream 0).
struct plain_commands {
    bytes lit, diff, ctrl;
    std::vector<upi_frag> frags;
};
plain_commands diff_commands(const bytes &old_img, const bytes &new_img);
// The fragment part of stream 3.
void put_fragments(bytes &map, const std::vector<upi_frag> &frags);
// The four streams of a section packed back to back; the stream flags and
// lengths go into `tables`, the RAM their decoding takes into *ram.
bytes pack_section(const plain_commands &c, const bytes &map, bool lzma, bytes &tables, uint64_t *ram);

// The dump of a delta chain as the engine's dump mode prints it; a damaged
// chain ends with a line saying so.
std::string dump(const bytes &delta);

}  // namespace fota_delta
