/*
 * Wake-up ring for URCs while the module is in power saving: every URC queued
 * for AT instance 0..2 pulses the RI line of the instance's port once the
 * modem has reported power saving and the functionality line (selector 5)
 * says the host side is asleep. A pulse holds RI high for
 * ATP_PSM_RING_PULSE_MS; a URC during a pulse starts it over.
 *
 * The power-saving state belongs to the PSM family (net/), which the
 * composition root installs here at start-up. Callers: the URC queue
 * (ovra_atp_unsolicited_add).
 */
#pragma once

#include <stdint.h>

#define ATP_PSM_RING_PULSE_MS 1000u

/* Returns 1 once the modem reported power saving. NULL: never rings. */
typedef uint8_t (*atp_psm_status_fn)(void);
void atp_install_psm_status(atp_psm_status_fn fn);

extern "C" void ovra_atp_send_PSM_URC_ring(uint16_t instance);
