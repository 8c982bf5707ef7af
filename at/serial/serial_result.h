// Results inside the AT serial module (the serial-port layer, the virtual
// serial devices, the pipes of the AT ports); each API converts them at its
// edge to the codes that its callers rely on.
#pragma once

#include <stdint.h>

enum class SerialResult : uint8_t {
    Ok,
    BadPort,     // outside the port range
    NotOpen,     // the port exists but is closed
    Unattached,  // an AT port without a port id
    NoPipe,      // a port id that names no pipe
    BadArgument,
};

// The plain 0 / -1 of most calls.
constexpr int serial_result_code(SerialResult r) {
    return r == SerialResult::Ok ? 0 : -1;
}
