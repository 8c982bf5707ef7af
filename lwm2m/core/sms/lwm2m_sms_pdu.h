#pragma once

// The received-message record of the SMS manager and its decoder: an
// SMS-DELIVER PDU (service-centre address first, TS 23.040) into the sender's
// number, the alphabet of its coding scheme (TS 23.038) and the user data
// behind the skipped headers. Every length in the PDU is checked against
// the PDU and the record; a PDU that does not fit is refused whole. The
// decoder is pure, so it runs alone in its fuzz target.
//
// Owner: lwm2m/core/sms. Callers: lwm2m/core/sms/lwm2m_sms_manager.cpp.

#include <stdint.h>

#include "ovra/ovra_os.h"

#define LWM2M_SMS_ADDRESS_MAX 40
#define LWM2M_SMS_DATA_MAX 177

// Alphabets of the record.
enum {
    LWM2M_SMS_ALPHABET_OTHER = 0,
    LWM2M_SMS_ALPHABET_GSM7 = 1,
    LWM2M_SMS_ALPHABET_8BIT = 2,
    LWM2M_SMS_ALPHABET_UCS2 = 3
};

struct lwm2m_sms_record {
    uint8_t alphabet;
    char address[LWM2M_SMS_ADDRESS_MAX + 2];  // a leading "+" and the NUL
    uint8_t data[LWM2M_SMS_DATA_MAX + 1];     // text or payload, NUL behind it
    uint8_t data_length;                      // TP-UDL (0xFF as 0), UCS2 in characters
    uint16_t payload_length;                  // 8-bit data behind the headers
    int32_t index;                            // storage index, -1 when none
    ovra_os_ev event;                         // the first record: the task's event object
};

enum class SmsPduResult { ok, bad_arguments, truncated, not_deliver, too_long };

// Decodes length bytes of pdu into rec (cleared first) and *eight_bit (set
// for 8-bit data behind a user data header). Anything but ok leaves the
// record empty.
SmsPduResult lwm2m_sms_pdu_decode(lwm2m_sms_record *rec, uint32_t length, const uint8_t *pdu,
                                  uint8_t *eight_bit);
