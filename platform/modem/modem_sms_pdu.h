/*
 * 3GPP SMS-DELIVER TPDUs (23.040) as the simulated modem delivers them: an
 * originating address, the 7-bit default alphabet packed into septets, a time
 * stamp. Used by the modem's messaging service and by tests that read what
 * the firmware received.
 */
#pragma once

#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

/* A TPDU without the service-centre address. originator: "+" and digits, or
 * digits (at most 20); text: at most 160 characters, characters outside the
 * default alphabet become '?'. false for an originator or text that does not
 * fit. */
bool modem_sms_deliver_tpdu(std::string_view originator, std::string_view text, std::vector<uint8_t> &out);

/* The message class of a TPDU's data coding scheme, 0..3, or 4 when it has
 * none (also for a TPDU too short to tell). */
uint32_t modem_sms_tpdu_class(const uint8_t *tpdu, size_t len);

/* Reads an SMS-DELIVER with a 7-bit text back; false when it is none. */
bool modem_sms_read_deliver(const uint8_t *tpdu, size_t len, std::string &originator, std::string &text);
