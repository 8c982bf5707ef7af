// libFuzzer target: indications of the vendor AT service as the QMI callback
// hands them over (any message id, any length) through the firmware's decoder.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "at/modem/extatp_ind.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const unsigned int msg_id = data[0] & 0x0F;
    // The payload in a buffer of its own size, so that reading past it shows.
    std::vector<uint8_t> payload(data + 1, data + size);
    const ExtAtpInd ind = extatp_ind_decode(msg_id, payload.empty() ? nullptr : payload.data(),
                                            static_cast<unsigned int>(payload.size()));
    if (ind.kind == ExtAtpIndKind::None && (ind.all_ports || ind.modem_port || ind.code)) __builtin_trap();
    if (ind.kind == ExtAtpIndKind::LowPower && ind.low_power > 1) __builtin_trap();
    return 0;
}
