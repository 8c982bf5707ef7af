// libFuzzer target: any bytes as a received PDU through the SMS manager's
// decoder; a decoded record must keep its texts terminated and its lengths
// inside the record. Links only lwm2m/core/sms/lwm2m_sms_pdu.cpp.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lwm2m/core/sms/lwm2m_sms_pdu.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    lwm2m_sms_record rec;
    memset(&rec, 0xA5, sizeof rec);
    rec.index = -1;
    uint8_t eight_bit = 0;
    SmsPduResult r = lwm2m_sms_pdu_decode(&rec, uint32_t(size), data, &eight_bit);
    if (rec.index != -1) __builtin_trap();
    if (memchr(rec.address, 0, sizeof rec.address) == nullptr) __builtin_trap();
    if (rec.data[LWM2M_SMS_DATA_MAX] != 0) __builtin_trap();
    if (rec.payload_length > LWM2M_SMS_DATA_MAX) __builtin_trap();
    if (r != SmsPduResult::ok && (rec.address[0] || rec.payload_length || eight_bit)) __builtin_trap();
    return 0;
}
