#pragma once

// The one result inside at/modem for an exchange with the modem's vendor AT
// service. The entries (ovra_at_cmd_send, qmi_at_set_cfun_level, the port
// requests of ovra_extatp_ioctl, the set-up's last error) answer its code.

#include <cstdint>

enum class VatResult : uint8_t {
    ok,           // answered with success
    failed,       // answered with a failure, or not for this port or service
    unavailable,  // client not ready, or nothing to send it to
    no_answer,    // the send failed or timed out
};

// 0, -1, -2, -3: the codes the entries of the service answer with.
constexpr int vat_code(VatResult r) {
    return -static_cast<int>(r);
}
