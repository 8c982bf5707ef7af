/*
 * GSM 07.10 basic-option frame codec of the multiplexer: the frame check
 * sequence, the header encoder and a byte-stream splitter that cuts received
 * bytes into frames. No state beyond the splitter record, no allocation, no
 * logging. Used by the multiplexer core (cmux.cpp) and its tests.
 *
 * A frame on the line: F9, address, control, length (1 or 2 bytes), information,
 * FCS, F9. The splitter hands out the bytes from the address to the FCS; it does
 * not check the FCS (the dispatcher does, as it knows the frame type).
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CMUX_FLAG 0xF9u
#define CMUX_EA 0x01u
#define CMUX_CR 0x02u
#define CMUX_PF 0x10u

/* Control field values (P/F included where the name says so). */
#define CMUX_CTRL_SABM 0x2Fu
#define CMUX_CTRL_UA 0x63u
#define CMUX_CTRL_DM 0x0Fu
#define CMUX_CTRL_DISC 0x43u
#define CMUX_CTRL_UIH 0xEFu
#define CMUX_CTRL_UI 0x03u

/* Control-channel message types (type octet with EA, C/R cleared). */
#define CMUX_MSG_PN 0x81u
#define CMUX_MSG_PSC 0x41u
#define CMUX_MSG_CLD 0xC1u
#define CMUX_MSG_TEST 0x21u
#define CMUX_MSG_FCON 0xA1u
#define CMUX_MSG_FCOFF 0x61u
#define CMUX_MSG_MSC 0xE1u
#define CMUX_MSG_NSC 0x11u
#define CMUX_MSG_RPN 0x91u
#define CMUX_MSG_RLS 0x51u
#define CMUX_MSG_SNC 0xD1u

/* V.24 signal octet of MSC. */
#define CMUX_V24_FC 0x02u
#define CMUX_V24_RTC 0x04u
#define CMUX_V24_RTR 0x08u
#define CMUX_V24_IC 0x40u
#define CMUX_V24_DV 0x80u

/* Largest information field the basic option can carry (15-bit length). */
#define CMUX_LEN_MAX 32767u

/* 0xFF minus the reflected CRC-8 (x^8 + x^2 + x + 1) of data, started at 0xFF. */
uint8_t cmux_fcs(const uint8_t *data, size_t len);
/* 1 when fcs is the right check value for data. */
int cmux_fcs_ok(const uint8_t *data, size_t len, uint8_t fcs);

/* Writes address, control and length field into out (4 bytes of room); the
 * header length (3 or 4), 0 for a length above CMUX_LEN_MAX. */
size_t cmux_header_encode(uint8_t *out, uint8_t address, uint8_t control, size_t length);
/* Reads the length field at p (avail bytes): the header's length-field size (1
 * or 2) and *length, 0 when incomplete. */
size_t cmux_length_decode(const uint8_t *p, size_t avail, size_t *length);

/* The byte-stream splitter. The buffer holds one frame from its address byte. */
typedef struct {
    uint8_t *buf;
    size_t cap;      /* bytes of buf */
    size_t max_info; /* longer information fields are dropped (N1) */
    size_t used;
    size_t info_len;
    uint8_t phase;
    uint32_t dropped; /* frames given up: too long, no closing flag */
} CmuxSplitter;

void cmux_splitter_init(CmuxSplitter *s, uint8_t *buf, size_t cap, size_t max_info);
/* Sets the information limit (clamped to what the buffer can hold). */
void cmux_splitter_set_max(CmuxSplitter *s, size_t max_info);
void cmux_splitter_reset(CmuxSplitter *s);
/* Feeds bytes; calls frame(user, bytes, size) for every frame closed by a flag
 * (bytes from the address to the FCS). Stops early and returns the number of
 * bytes used when frame returns nonzero; else returns len. */
typedef int (*cmux_frame_fn)(void *user, const uint8_t *frame, size_t size);
size_t cmux_splitter_feed(CmuxSplitter *s, const uint8_t *data, size_t len, cmux_frame_fn frame, void *user);

#ifdef __cplusplus
}
#endif
