#pragma once

// Shared by the parser task's files: the snoop lists (atp_parser.cpp), the
// data input of a registered command (atp_data_input.cpp) and the forwarding
// to the modem's parser (atp_forward.cpp). All run on the parser task.

#include <stddef.h>
#include <stdint.h>

#include <mutex>

#include "at/engine/atp_command_scan.h"
#include "at/engine/atp_core.h"

namespace atp_parser_internal {

inline constexpr size_t _max_snoops = 4;

// The instance locks are its own (recursive, as a handler may write while it
// holds the output).
using Lock = std::lock_guard<std::recursive_mutex>;

/* Result settings that a forwarded command changes in the modem; applied when
 * the modem accepted it so that our own results follow the same format. */
extern AtpSnoop _snoops[OVRA_ATP_INSTANCES][_max_snoops];
extern uint8_t _snoop_count[OVRA_ATP_INSTANCES];

// atp_data_input.cpp
void _send_data_event(AtpInstance *in, uint8_t kind, void *value = nullptr, uint16_t size = 0);
void _data_pump(AtpInstance *in);

// atp_forward.cpp
void _snoop_command(AtpInstance *in, const char *cmd, size_t n);
void _apply_snoops(AtpInstance *in);
// Writes "AT" + text + S3 into the instance's device. False when refused.
bool _forward(AtpInstance *in, const char *text, size_t n);
void _drain_ext(AtpInstance *in);

}  // namespace atp_parser_internal
