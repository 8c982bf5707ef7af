/*
 * Protocol machine of the multiplexer (basic option): what a received frame,
 * a signal change of the module or the room of a receive queue mean for the
 * channels, and which frames go back to the host. Pure: no threads, locks,
 * ports or time; it returns actions that its task (cmux.cpp) carries out in
 * order. The table tests and the fuzz target drive it directly.
 *
 * Channels 0..CMUX_CHANNEL_COUNT-1; 0 is the control channel, 1..CMUX_DLCI_MAX
 * carry AT instances when configured.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "at/cmux/cmux.h"

enum class CmuxActionKind : uint8_t {
    Send,        /* frame bytes (flags included) for the physical port */
    TakePorts,   /* the host speaks the multiplexer: the channels' AT ports leave their own ports */
    Opened,      /* dlci: the channel carries data from now on */
    Closed,      /* dlci: the channel carries nothing more */
    Deliver,     /* dlci: information bytes from the host */
    HostSignals, /* dlci: value = the host's new V.24 octet, old = the previous one */
    TxResume,    /* flow control let output go on */
    PowerSave,   /* value: level of the power-saving message */
    CloseMux,    /* leave the multiplexer */
};

struct CmuxAction {
    CmuxActionKind kind;
    uint8_t dlci;
    uint8_t value;
    uint8_t old;
    const uint8_t *data; /* Send: into the action list's frame buffer; Deliver: into the frame fed */
    size_t len;
};

/* Actions of one call, over storage the caller gives (CmuxActionBuffer). The
 * frames to send live in `frames`. */
struct CmuxActions {
    CmuxAction *list;
    size_t max;
    size_t count;
    uint8_t *frames;
    size_t frames_cap;
    size_t frames_used;
    bool overflow; /* actions or frames beyond the room were dropped */
    void clear() {
        count = frames_used = 0;
        overflow = false;
    }
};

template <size_t Actions, size_t FrameBytes>
struct CmuxActionBuffer : CmuxActions {
    CmuxAction storage[Actions];
    uint8_t bytes[FrameBytes];
    CmuxActionBuffer() : CmuxActions{storage, Actions, 0, bytes, FrameBytes, 0, false} {}
    CmuxActionBuffer(const CmuxActionBuffer &) = delete;
    CmuxActionBuffer &operator=(const CmuxActionBuffer &) = delete;
};

struct CmuxEngineChannel {
    bool configured; /* the DLCI carries an AT instance */
    bool open;
    uint8_t v24;      /* the module's signals as last set */
    uint8_t v24_sent; /* as last sent to the host */
    uint8_t host_v24; /* the host's signals from its MSC */
    bool rx_paused;   /* the host was asked to pause this DLCI */
};

enum class CmuxEngineState : uint8_t { Started, Open };

struct CmuxEngine {
    CmuxEngineState state = CmuxEngineState::Started;
    CmuxEngineChannel ch[CMUX_CHANNEL_COUNT] = {};
    bool fcoff = false;   /* the host stopped every DLCI */
    bool closing = false; /* the multiplexer ends: read nothing more */
    uint32_t bad_fcs = 0;
    uint32_t bad_frames = 0;
};

/* A receive queue pauses its DLCI below pause_room free bytes and resumes at
 * resume_room. */
constexpr size_t CMUX_RX_PAUSE_ROOM = 2 * (CMUX_N1_MAX + 7);
constexpr size_t CMUX_RX_RESUME_ROOM = 4096;

/* A fresh engine; configured[d] for the DLCIs that carry an AT instance. */
void cmux_engine_init(CmuxEngine &e, const bool configured[CMUX_CHANNEL_COUNT]);
/* One frame from the splitter (address to FCS). */
void cmux_engine_frame(CmuxEngine &e, const uint8_t *frame, size_t size, CmuxActions &out);
/* The module sets (on) or clears a V.24 bit of a DLCI; an MSC goes out when it
 * changes what the host was told and the channel is open. */
void cmux_engine_set_signal(CmuxEngine &e, uint8_t dlci, uint8_t bit, bool on, CmuxActions &out);
/* The DLCI's receive queue now has `room` free bytes: pause or resume it. */
void cmux_engine_rx_room(CmuxEngine &e, uint8_t dlci, size_t room, CmuxActions &out);
/* An MSC with the DLCI's signals as they are (channels 0..CMUX_DLCI_MAX). */
void cmux_engine_send_msc(CmuxEngine &e, uint8_t dlci, CmuxActions &out);
/* True when output of the DLCI may go to the host (open, not paused by flow control). */
bool cmux_engine_may_send(const CmuxEngine &e, uint8_t dlci);

/* Frame encoders: append a whole frame (flags, FCS) to out; false when it does
 * not fit. UIH frames are checked over address, control and length only. */
bool cmux_engine_put_frame(CmuxActions &out, uint8_t address, uint8_t control, const uint8_t *info,
                           size_t len);
/* Encodes a UIH frame of the DLCI into buf (len + 7 bytes of room); its size. */
size_t cmux_encode_uih(uint8_t *buf, uint8_t dlci, const uint8_t *info, size_t len);
