#pragma once

// The AT engine's one result inside at/engine. Each entry of the engine that
// answers with a code of its own (m2m_send_message_to_ATP, the ovra_atp_
// API, atp_forward_command) converts it there; inside, helpers answer this.

#include <cstdint>

enum class AtpStatus : uint8_t {
    ok,
    refused,  // bad argument, unknown instance or port
    dropped,  // the queue or a list had no room, or no memory
    failed,   // the OS, the port or the profile store said no
};

// The API's usual 1 done / 0 not done.
constexpr int atp_status_one_zero(AtpStatus s) {
    return s == AtpStatus::ok ? 1 : 0;
}
