/*
 * Diagnostic channel of the simulated modem: the requests through which the
 * service session programs the modem's configuration-item files (CNV slots
 * 0..4). Request and response formats are fixed here, for the firmware that
 * builds them and the modem that answers.
 *
 * Every request starts with {u8 0x4B, u8 subsystem, u16 command} and every
 * response repeats those four bytes, then an i32 status (0, or an errno
 * value); little-endian throughout:
 *
 *   subsystem 0x13, configuration files
 *     0x0001 hello   -                              -> status
 *     0x0002 open    u32 slot                       -> status, i32 descriptor (0)
 *     0x0005 write   u32 descriptor, u32 offset, data (the 12-byte header)
 *                                                   -> status, u32 bytes written
 *     0x0003 close   u32 descriptor                 -> status
 *     0x0006 save    u32 slot                       -> status
 *     0x0008 unlink  u32 slot                       -> status (ENOENT: none)
 *   subsystem 0x32, modem control
 *     0x0001 mode    u32 mode (1 offline, 2 reset)  -> status
 *     0x0002 sku     u32 flag                       -> status
 *
 * A slot's file is written into a staging copy that `save` (after `close`)
 * puts in place whole; a close without save leaves the slot as it was. Slots
 * live in the modem's state directory as "cnv_slot0".."cnv_slot4" (and the
 * SKU flag as "cnv_sku"), or in memory without one. A request the modem does
 * not know is answered with the single byte DIAG_BAD_COMMAND.
 *
 * Callers: the ZQP service session (fota/zqp) and tests. Thread-safe.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <initializer_list>
#include <string>
#include <vector>

inline constexpr uint8_t DIAG_SUBSYS_CMD = 0x4B;
inline constexpr uint8_t DIAG_BAD_COMMAND = 0x13;
inline constexpr uint8_t DIAG_SUBSYS_CNV = 0x13;
inline constexpr uint8_t DIAG_SUBSYS_CTL = 0x32;

inline constexpr uint16_t DIAG_CNV_HELLO = 0x0001;
inline constexpr uint16_t DIAG_CNV_OPEN = 0x0002;
inline constexpr uint16_t DIAG_CNV_CLOSE = 0x0003;
inline constexpr uint16_t DIAG_CNV_WRITE = 0x0005;
inline constexpr uint16_t DIAG_CNV_SAVE = 0x0006;
inline constexpr uint16_t DIAG_CNV_UNLINK = 0x0008;
inline constexpr uint16_t DIAG_CTL_MODE = 0x0001;
inline constexpr uint16_t DIAG_CTL_SKU = 0x0002;

inline constexpr uint32_t DIAG_MODE_OFFLINE = 1;
inline constexpr uint32_t DIAG_MODE_RESET = 2;

inline constexpr uint32_t DIAG_CNV_SLOTS = 5;
inline constexpr size_t DIAG_WRITE_HEADER = 12;
inline constexpr size_t DIAG_RESPONSE_MAX = 16;
inline constexpr size_t DIAG_CNV_FILE_MAX = 1u << 20;

/* Little-endian words of the layouts. */
void diag_put32(std::vector<uint8_t> &out, uint32_t v);
uint32_t diag_get32(const uint8_t *p);

/* A request of the formats above: header, then the u32 arguments. */
std::vector<uint8_t> diag_request(uint8_t subsystem, uint16_t command, std::initializer_list<uint32_t> args);
/* A write request: the 12-byte header {0x4B, 0x13, 0x05, 0x00, u32 descriptor,
 * u32 offset} followed by the data. */
std::vector<uint8_t> diag_write_request(uint32_t descriptor, uint32_t offset, const uint8_t *data,
                                        size_t len);

/* The parts of a response to `request`. */
struct diag_reply {
    enum class kind : uint8_t { ok, bad_command, other_command, short_reply } what;
    int32_t status;
    uint32_t value;  // descriptor (open) or bytes written (write)
};
diag_reply diag_parse_reply(const std::vector<uint8_t> &request, const uint8_t *rsp, size_t len);

/* Sends one request to the modem: the response length in rsp (room
 * DIAG_RESPONSE_MAX), or -1 when the modem does not run. */
int modem_diag_request(const uint8_t *req, size_t len, uint8_t *rsp, size_t cap);

/* ---- tests ---- */
/* The saved content of a slot ("" when none; false when there is none). */
bool modem_ctl_cnv_slot(uint32_t slot, std::string &content);
/* The last SKU flag the channel set (-1: never). */
int modem_ctl_cnv_sku();
/* The next write request (count 1) or save request fails with EIO. */
void modem_ctl_cnv_fail(uint16_t command);
