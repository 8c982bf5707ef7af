#pragma once
// The delta installer engine: a pure engine (no threads, sleeps, files or
// heap) that owns one static context `vcmG`, one two-ended arena over the RAM
// its caller hands it, one 64-bit delta position and the run's progress
// counters. It reaches the outside only through the port table of upi_port.h.
// Single-threaded and not re-entrant. Results are 0 or a code with bit 31 set.

#include <cstddef>
#include <cstdint>

#include "fota/installer/upi_layout.h"
#include "fota/installer/upi_port.h"

// ---- result codes ----
constexpr uint32_t UPI_OK = 0;
constexpr uint32_t UPI_ERR_GENERAL = 0x80000000u;
constexpr uint32_t UPI_ERR_PARAM = 0x80000002u;
constexpr uint32_t UPI_ERR_LZMA_HEADER = 0x8000000Du;
constexpr uint32_t UPI_ERR_FLASH_SIG = 0x8000000Eu;
constexpr uint32_t UPI_ERR_ENDIAN = 0x80000010u;
constexpr uint32_t UPI_ERR_NO_RAM = 0x8000001Eu;
constexpr uint32_t UPI_ERR_RAM_TEST = 0x8000001Fu;
constexpr uint32_t UPI_ERR_NO_READER = 0x80000023u;
constexpr uint32_t UPI_ERR_REVERSE = 0x80000132u;
constexpr uint32_t UPI_ERR_BUFFER_SECTORS = 0x8000013Bu;
constexpr uint32_t UPI_ERR_CORRUPT = 0x8000013Cu;
constexpr uint32_t UPI_ERR_NOT_SOURCE = 0x8000013Eu;
constexpr uint32_t UPI_ERR_NOT_TARGET = 0x8000013Fu;
constexpr uint32_t UPI_ERR_VERSION = 0x80000141u;
constexpr uint32_t UPI_ERR_SCOUT_VERSION = 0x80000142u;
constexpr uint32_t UPI_ERR_NO_PARTITION = 0x80000143u;
constexpr uint32_t UPI_ERR_FSIMAGE = 0x800100F6u;
constexpr uint32_t UPI_ERR_DECODE = 0xFFFFFFFFu;

// ---- version constants ----
constexpr uint32_t UPI_PROTOCOL_VERSION = 0x106101;
constexpr uint32_t UPI_SCOUT_VERSION = 0x104000;
constexpr const char *UPI_VERSION_TEXT = "10.6.2.1";
constexpr const char *UPI_BUILD_TAG = "upi-host";

// ---- record header ----
constexpr uint32_t UPI_HEADER_SIZE = 100;
constexpr uint32_t UPI_PREFIX_SIZE = 48;
constexpr uint32_t UPI_SHORT_HEADER_SIZE = 28;
enum upi_header_word : uint32_t {
    H_DELTA_SIG,
    H_DELTA_SIZE,
    H_VER,
    H_SCOUT_VER,
    H_FLAGS,
    H_RUNTYPE_FLAGS,
    H_DELTA_SIZE_H,
    H_RESERVED7,
    H_RESERVED8,
    H_NUM_BUFFER_SECTORS,
    H_SECTOR_SIZE,
    H_RAM_SIZE,
    H_NUM_EXCLUDES,
    H_NUM_FRAGS,
    H_NUM_INNER_BUFFER_SECTORS,
    H_OLD_OFFSET,
    H_NEW_OFFSET,
    H_OLD_SIZE,
    H_NEW_SIZE,
    H_PAGE_SIZE,
    H_Z_DEL_SZ,
    H_TO_Z_SZ,
    H_DEL_SIG,
    H_BG_RAM_USE,
    H_VM_ONLY_RAM_USE,
};

// runtype_flags bits of a record
constexpr uint32_t RT_REVERSE = 0x1;
constexpr uint32_t RT_FS = 0x80;
constexpr uint32_t RT_NAME_TABLE = 0x100;
constexpr uint32_t RT_MULTI = 0x200;
constexpr uint32_t RT_WATCHDOG = 0x400;
constexpr uint32_t RT_FSIMAGE = 0x80000;
constexpr uint32_t RT_NO_BACKUP = 0x20000;
// flags bits
constexpr uint32_t F_VERBOSE = 0x2000;
constexpr uint32_t F_INTERMEDIATE_SIG = 0x4000;
constexpr uint32_t F_TRACE_DELTA_READS = 0x10000;
constexpr uint32_t F_TRACE_ARENA = 0x800000;
constexpr uint32_t F_LITTLE_ENDIAN = 0x80000000u;

// ---- streams ----
enum upi_stream_kind : uint8_t { UPI_STREAM_PLAIN, UPI_STREAM_LZMA, UPI_STREAM_ZBLOCKS };
struct upi_lzma_state;

struct upi_stream {
    upi_stream_kind kind;
    uint32_t start;       // offset in the record
    uint32_t length;      // bytes of the record the stream covers
    uint32_t size;        // plain: stream size; LZMA: dictionary size; blocks: decoded size
    uint32_t decoded;     // bytes the stream decodes to
    uint32_t read_pos;    // next raw read, relative to the record start
    uint32_t remaining;   // LZMA: compressed bytes not yet read
    uint64_t window_pos;  // decoded position of the window start
    uint8_t *window;
    uint32_t window_cap;
    uint32_t window_len;  // valid bytes in the window
    uint32_t cursor;      // next byte in the window
    uint8_t *input;       // LZMA input buffer
    uint32_t input_len;
    upi_lzma_state *lzma;  // LZMA decoder; NULL while closed
    uint32_t *blocks;      // block table (count + 1 start offsets)
    uint32_t block_count;
    uint8_t *block_buf;
    bool open;
    bool whole;  // LZMA opened with a whole window
};

struct upi_buffer {
    uint8_t *data;
    uint32_t size;
    uint8_t *cursor;
};

constexpr uint32_t UPI_MAX_STREAMS = 8;

// ---- device data ----
enum : uint8_t { PT_FOTA = 0, PT_FSIMAGE = 2 };
struct upi_partition_entry {
    const char *name;
    uint32_t start_address;
    const char *path;
    const char *path2;
    const char *target_path;
    uint8_t type;
};

struct upi_device_data {
    uint32_t mode;
    uint8_t *pRAM;
    uint32_t ui32RamSize;
    uint32_t backup_count;
    const uint32_t *backup_table;
    uint32_t partition_count;
    const upi_partition_entry *partitions;
    const char *temp_path;
    uint8_t separate_target;
    uint32_t fs_options[3];
    void *user;
};

// ---- run state ----
struct upi_run_state {
    uint32_t N, M;  // items to examine, items done
    uint64_t T;     // total new bytes
    uint64_t W;     // bytes written
    uint32_t H;     // half-steps of the current section
    uint32_t P, D;  // partitions, partitions done
    uint8_t scout;
    uint32_t L;      // last reported percentage
    uint32_t R, RD;  // runs to report, runs done
};

// Appliers of one record: the image run and the file-system update. The
// caller installs them; without one a record of that kind fails with
// 0x80000000. `operation` is 0, 3, 101 (source check) or 6 (target check).
struct upi_appliers {
    uint32_t (*image_run)(upi_device_data *dd, const upi_partition_entry *entry, const uint32_t *header,
                          uint32_t operation);
    uint32_t (*fs_update)(upi_device_data *dd, const upi_partition_entry *entry, const uint32_t *header,
                          uint32_t operation);
};
void upi_set_appliers(const upi_appliers *appliers);

// ---- engine context ----
struct vcmG_t {
    uint32_t flags;      // option word 1
    uint32_t run_flags;  // option word 2
    uint32_t error;      // first error of the run
    void *user;
    uint16_t operation;
    uint8_t little_endian;
    uint8_t compression_mode;
    uint32_t sector_size, page_size;
    uint32_t num_buffer_sectors;
    uint64_t delta_pos;  // current record's offset in the delta
    uint32_t (*delta_read)(void *user, uint8_t *buf, uint32_t offset, uint32_t size);
    upi_stream streams[UPI_MAX_STREAMS];
    upi_buffer *whole[UPI_MAX_STREAMS];
    // section map loaded by the image run: ordered sector count, section new size
    uint32_t section_sectors;
    uint32_t section_new_size;
    int64_t marker_handle;
};
extern vcmG_t vcmG;
extern upi_run_state upi_rs;

// Sets the error word when it is clear; returns the pending error.
uint32_t upi_fail(uint32_t code);
void upi_trace(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// ---- arena ----
void mal_create(void *address, uint32_t size);
void *mal_allocate(uint32_t size);
void *mal_allocate_from_end(uint32_t size);
uint32_t mal_set_free_start(void *mark);
void mal_free_start(void *mark);
void mal_set_free_finish(void *mark);
void mal_free_all();
void mal_free_to_start();
void mal_free_to_finish();
uint32_t mal_create_count();

// ---- header, checks, CRC ----
uint32_t upi_crc32(const void *data, uint32_t length, uint32_t previous);
void upi_set_crc_table(uint32_t selector);
uint32_t upi_keep_alive();
uint32_t upi_version_string(char *buffer);
uint32_t upi_protocol_version();
uint32_t upi_scout_version();
uint32_t *upi_parse_header(const uint8_t *raw, uint32_t *length);
uint32_t upi_read_header_prefix(void *user, uint32_t *out, uint8_t *work, uint64_t offset);
uint32_t upi_delta_read(void *user, uint8_t *buffer, uint64_t offset, uint32_t size);
uint32_t upi_delta_read32(void *user, uint8_t *buffer, uint32_t offset, uint32_t size);
uint32_t upi_delta_start_check(const uint32_t *header, uint32_t check_level, uint32_t operation);
uint32_t upi_get_delta(void *user, uint8_t *buf, uint64_t offset, uint32_t size);
uint32_t le32(const uint8_t *p);

// ---- streams ----
void upi_stream_init(upi_stream *s, uint32_t start, uint32_t size);
uint32_t upi_stream_open(uint32_t index);
upi_buffer *upi_stream_get_whole(uint32_t index);
uint32_t upi_stream_decode_whole(upi_stream *s, upi_buffer *out);
uint32_t upi_stream_open_lzma(upi_stream *s, bool whole_window, bool input_only, uint32_t *ram_out);
uint32_t upi_stream_open_stream(upi_stream *s);
void upi_stream_close(upi_stream *s);
uint32_t upi_stream_read(upi_stream *s, uint8_t *dst, uint32_t n);
uint32_t upi_stream_add(upi_stream *s, uint8_t *dst, uint32_t n);
uint32_t upi_stream_subtract(upi_stream *s, uint8_t *dst, uint32_t n);
uint64_t upi_stream_tell(const upi_stream *s);
uint32_t upi_stream_seek(upi_stream *s, uint64_t position);
uint32_t upi_stream_u8(upi_stream *s, uint32_t *v);
uint32_t upi_stream_u16(upi_stream *s, uint32_t *v);
uint32_t upi_stream_u32(upi_stream *s, uint32_t *v);
uint32_t upi_stream_u16_or_u32(upi_stream *s, uint32_t *v);
uint32_t upi_stream_var(upi_stream *s, uint32_t *v);
uint32_t upi_stream_signed_var(upi_stream *s, int64_t *v);
uint32_t upi_read_delta_chunk(upi_stream *s);
int32_t upi_deflate_decode(const uint8_t *src, uint8_t *dst, uint32_t src_len, uint32_t dst_cap);

// Memory readers over {start, size, cursor}.
uint32_t upi_mem_read(upi_buffer *b, uint8_t *dst, uint32_t n);
uint32_t upi_mem_write(upi_buffer *b, const uint8_t *src, uint32_t n);
uint32_t upi_mem_u8(upi_buffer *b, uint32_t *v);
uint32_t upi_mem_u16(upi_buffer *b, uint32_t *v);
uint32_t upi_mem_u32(upi_buffer *b, uint32_t *v);
uint32_t upi_mem_u16_or_u32(upi_buffer *b, uint32_t *v);
uint32_t upi_mem_var(upi_buffer *b, uint32_t *v);
uint32_t upi_mem_signed_var(upi_buffer *b, int64_t *v);
uint32_t upi_mem_tell(const upi_buffer *b);

// ---- entry, driver, queries ----
uint32_t upi_update(upi_device_data *dd);
uint32_t upi_run(upi_device_data *dd, uint8_t *ram, uint32_t size, uint32_t *figure);
uint32_t upi_get_required_ram(uint32_t *figure, upi_device_data *dd);
uint32_t upi_get_delta_version(void *user, uint8_t *ram, uint32_t size);
uint32_t upi_get_scout_version(void *user, uint8_t *ram, uint32_t size);
uint32_t upi_get_old_size(upi_device_data *dd, uint32_t *out);
uint32_t upi_get_new_size(upi_device_data *dd, uint32_t *out);
uint32_t upi_delta_allows_temp_files(upi_device_data *dd, uint32_t *out);
uint32_t upi_get_buffer_geometry(upi_device_data *dd, uint32_t *sectors, uint32_t *sector_size);
uint32_t upi_get_fs_partition_name(upi_device_data *dd, char *buffer, uint32_t capacity);
void upi_progress_update();
void upi_reset_counters();
void upi_reset_all_counters();
