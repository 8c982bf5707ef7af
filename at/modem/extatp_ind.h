/*
 * Decoder of the vendor AT service's indications (parser state of a modem
 * port, low-power state) into what the channel layer acts on. Pure: the QMI
 * callback of extatp.cpp, the table test and the fuzz target call it.
 */
#pragma once

#include <cstdint>

enum class ExtAtpIndKind : uint8_t { None, State, LowPower };

struct ExtAtpInd {
    ExtAtpIndKind kind = ExtAtpIndKind::None;
    uint16_t modem_port = 0;
    bool all_ports = false; /* low power: every port */
    bool changed = false;   /* state: the command state changed (no parser state) */
    uint8_t state = 0;
    uint32_t code = 0; /* state: result byte | +CME error << 8 */
    uint8_t low_power = 0;
};

/* Kind None for another message, a short one or a port number outside 16 bits. */
ExtAtpInd extatp_ind_decode(unsigned int msg_id, const void *buf, unsigned int len);
