#pragma once

// The CoAP acknowledgement setting of the transaction layer: a number kept
// in RAM (0 at start), set by a hidden AT command.
//
// Owner: lwm2m/core/coap. Callers: #LWM2MCOAPACK, tests.

#include <stdint.h>

// 1 with the setting in *out; 0 without out pointer.
int coap_get_ack_mode(uint32_t *out);
// 1.
int coap_set_ack_mode(uint32_t value);
