/*
 * Byte layouts of the ZQP service protocol on UART1, written once for both
 * ends of the line: the firmware's engine (fota/zqp/zqp_engine.*) and the
 * host tool (tools/zqp). Numbers are little-endian, words 16-bit; the running
 * sum is the 32-bit sum of the data's words (an odd last byte counts as a
 * low byte).
 *
 * Callers: fota/zqp/zqp_engine.cpp, tools/zqp, the tests.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

namespace zqp {

// Commands (the frame's first word).
inline constexpr uint16_t CMD_PROG = 1;
inline constexpr uint16_t CMD_RESET = 4;
inline constexpr uint16_t CMD_CUSTOM = 0x4154;  // bytes 0x54 0x41

// Values of the custom command.
inline constexpr uint16_t CST_NO_SKU = 0x4130;
inline constexpr uint16_t CST_SKU = 0x4131;
inline constexpr uint16_t CST_TEST = 0x4132;
inline constexpr uint16_t CST_DEL = 0x4133;
inline constexpr uint16_t CST_AFS_ON = 0x4330;
// Sub-commands in AFS mode, on the current path.
inline constexpr uint16_t AFS_DELETE = 0x4331;
inline constexpr uint16_t AFS_MKDIR = 0x4332;
inline constexpr uint16_t AFS_OPEN = 0x4333;
inline constexpr uint16_t AFS_END = 0x4334;
inline constexpr uint16_t AFS_SYNC = 0x4335;

// Answer bytes.
inline constexpr uint8_t ANS_OK = 0xA0;
inline constexpr uint8_t ANS_END = 0xA1;
inline constexpr uint8_t ANS_FAILED = 0xB0;
inline constexpr uint8_t ANS_BAD_EVENT = 0xB2;
inline constexpr uint8_t ANS_BAD_COMMAND = 0xB3;
inline constexpr uint8_t ANS_BAD_CUSTOM = 0xB4;
inline constexpr uint8_t ANS_BAD_CUSTOM_LENGTH = 0xB5;
inline constexpr uint8_t ANS_CNV_NOT_SAVED = 0xB6;
inline constexpr uint8_t ANS_BAD_TYPE = 0xB7;
inline constexpr uint8_t ANS_BAD_FRAGMENT = 0xB8;
inline constexpr uint8_t ANS_LENGTH_MISMATCH = 0xB9;
inline constexpr uint8_t ANS_PATH_TOO_LONG = 0xBA;
inline constexpr uint8_t ANS_MDM_NOT_READY = 0xD1;
inline constexpr uint8_t ANS_MDM_OPEN = 0xD2;
inline constexpr uint8_t ANS_MDM_MODE = 0xD3;
inline constexpr uint8_t ANS_MDM_CLOSE = 0xD4;
inline constexpr uint8_t ANS_MDM_SAVE = 0xD5;
inline constexpr uint8_t ANS_MDM_SLOT = 0xD6;
inline constexpr uint8_t ANS_MDM_UNLINK = 0xD7;

// Limits.
inline constexpr size_t FRAME_MAX = 2048;             // the frame buffer
inline constexpr size_t HEADER = 12;                  // program and AFS data headers
inline constexpr size_t PATH_MAX_FRAME = 254;         // longest path frame accepted
inline constexpr uint16_t PROG_FRAGMENT_LIMIT = 512;  // fragment words must stay below
inline constexpr uint32_t PROG_TYPE_FIRST = 16;       // CNV slot 0
inline constexpr uint32_t PROG_TYPE_LAST = 20;        // CNV slot 4
inline constexpr uint8_t AFS_DATA = 0x20;             // third byte of an AFS data header
inline constexpr uint8_t AFS_PADDED = 0x01;           // ... its bit: the last data byte is padding

// Session markers the boot chain leaves ("ZQPM" then this byte).
inline constexpr uint8_t MODE_HOLD = 0x10;
inline constexpr uint8_t MODE_SYNC = 0x20;
inline constexpr uint8_t MODE_230400 = 0x31;
inline constexpr uint8_t MODE_460800 = 0x41;
inline constexpr uint8_t MODE_921600 = 0x51;
inline constexpr uint8_t SYNC_BYTE = 0x55;
inline constexpr size_t SYNC_COUNT = 3;

inline uint16_t get16(const uint8_t *p) {
    return uint16_t(p[0] | p[1] << 8);
}
inline uint32_t get32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void put16(std::vector<uint8_t> &out, uint16_t v);
void put32(std::vector<uint8_t> &out, uint32_t v);

// Adds the data's words to sum.
uint32_t word_sum(uint32_t sum, const uint8_t *data, size_t len);

// Header of a program or AFS data frame: {u16 1, u32 type (AFS: 0x20 | pad,
// 0, u16 0), u32 total words, u16 fragment words}.
struct data_header {
    uint32_t type;
    uint32_t total_words;
    uint16_t fragment_words;
};
data_header read_header(const uint8_t *frame);  // frame holds HEADER bytes

// Host side: the frames that send `data` in fragments of `fragment_words`
// (the first one includes the header), and the 4-byte sum frame that follows.
// An AFS file of odd length gets one padding byte and the padding bit.
std::vector<std::vector<uint8_t>> program_frames(uint32_t type, std::string_view data,
                                                 uint16_t fragment_words);
std::vector<std::vector<uint8_t>> afs_file_frames(std::string_view data, uint16_t fragment_words);
std::vector<uint8_t> sum_frame(std::string_view data);
std::vector<uint8_t> custom_frame(uint16_t value);

}  // namespace zqp
