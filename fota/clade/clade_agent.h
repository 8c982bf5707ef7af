#pragma once
// The block-codec install agents of the "qdsp" partitions (types 8..14): a
// configure entry decodes the current image into RAM, applies its delta there
// with the installer engine, encodes the result and stages it in partition 35;
// an update entry copies the staged image into its target, power-safe through
// one backup block and the record's block-codec progress. Owner: fota/clade.
// Callers: the boot procedure's dispatch table (through
// clade_agents_register), the tests.

#include <cstdint>

#include "fota/boot/fota_agents.h"

// Variant indexes 0..3 name variants 1..4.
int fota_agent_cp2_configure(uint8_t **entry, int variant);
int fota_agent_cp2_update(uint8_t **entry, int variant);
// Registers types 8..14 with the boot procedure.
void clade_agents_register();

// The progress values of the staged copy.
constexpr uint16_t CLADE_COPY_IDLE = 0xFFFF, CLADE_COPY_FIRST = 0xFFFE, CLADE_COPY_LAST = 0xFFFD;
constexpr uint16_t CLADE_STAGE_INDEX = 35, CLADE_BACKUP_INDEX = 4;

// Writes length bytes into partition 35 from offset 0, the last partial
// block through the block buffer padded with zeros: 0; -1 NULL source, -2 no
// geometry, -3 the last block not written, -4 a block not written.
int clade_stage_write(uint32_t length, const uint8_t *source, uint8_t *block_buffer);
// Copies length bytes of partition 35 from source into the variant's target
// partition at target (see the progress values): 0; -1 NULL buffer, -2 no
// geometry of partition 35 (or the region outside it or the target), -3 of
// partition 4 (or its backup block over the package), -4 progress unreadable,
// -5..-7 the recovery's backup read, block write, progress write, -8 target
// read, -9 backup write, -10 staged read, -11 progress write, -12 staged read
// of a whole block, -13 target write.
int clade_staged_copy(uint32_t source, uint32_t target, uint32_t length, uint8_t *block_buffer, int variant);
uint16_t clade_target_partition(int variant);
// Where the package lies in "scrub" (partitions 4 and 35 from offset 0 are
// "scrub" too): its base and the end of its body. false when unreadable.
bool clade_package_span(uint64_t &base, uint64_t &end);

// The current image of variants 1 and 4 decoded from partition 16 or 30 into
// out, its layout header at payload position 0x4C: 0 or -1..-15 (see
// clade_decode). The codec's memory comes from "MyPoolClade".
int clade_decode_image(const fota_payload &payload, uint8_t *out, uint64_t out_cap, uint16_t partition,
                       bool short_header);
// The current variant-2 image from partition 16: 0; -1 header, -2 piece
// buffer, -3 index buffer, -4 a seed of 0, -5 piece read, -6 index read, -8
// a refused block (the engine's error 9), -15 a layout outside the partition.
int clade_v2_decode_image(const fota_payload &payload, uint8_t *out, uint64_t out_cap);
