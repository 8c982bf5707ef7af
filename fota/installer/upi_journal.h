#pragma once
// Relocation-journal update of one file: the file's delta lists extents of
// the new file (new data, copies, patch blocks) in a processing order. A
// separate target is written straight from the source; an update in place
// first moves old units that are still needed into the work file and keeps a
// journal record there, so that a run cut by a power loss resumes at the
// right extent. Owns the journal context; layout in fota/installer/README.md.

#include <cstdint>

constexpr uint32_t UPI_JOURNAL_RECORD = 50;
constexpr const char *UPI_JOURNAL_MARKER = "deltainstaller1234";

// Parameters of one file update (from the file's 16-byte delta record).
struct upi_journal_params {
    uint64_t input_length;  // bytes of the file delta after the record
    uint32_t extents;       // U
    uint32_t buffers;       // buffer units the update needs
    uint32_t unit;          // unit and journal sector size
    uint32_t run_flags;
};

// File callbacks: source, target and work file (the buffer area).
struct upi_journal_io {
    int64_t source, target, work;  // target == source in place
};

// op 3 starts fresh, 0 proves first where the file stands (resume), 6 checks
// the target, 1 and 101 the source, 300 reads the delta and writes nothing.
// `input` is the delta position (from the record start) after the 16-byte
// record. 0 or a result code.
uint32_t upi_journal_file_update(const upi_journal_params &p, const upi_journal_io &io, uint64_t input,
                                 uint32_t op, uint32_t source_sig, uint64_t source_size, uint32_t target_sig,
                                 uint64_t target_size);

// Patch block application over caller-supplied old data and output.
struct upi_patch_io {
    void *ctx;
    uint32_t (*input)(void *ctx, uint8_t *buf, uint32_t n);                   // new bytes
    uint32_t (*read_old)(void *ctx, uint64_t pos, uint8_t *buf, uint32_t n);  // old data
    uint32_t (*write)(void *ctx, uint64_t pos, const uint8_t *buf, uint32_t n);
    uint64_t old_length, new_length;
    uint8_t *buffer;
    uint32_t buffer_size;
};
// block: u32 L1, u32 L2, L1 bytes of entries, L2 bytes of differences.
uint32_t upi_stream_patch(const uint8_t *block, uint32_t block_size, const upi_patch_io &io);
