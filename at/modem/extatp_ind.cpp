// Vendor AT indication decoder; see the header.
#include "at/modem/extatp_ind.h"

#include <cstring>

#include "platform/qmi/qmi_vendor_at.h"

ExtAtpInd extatp_ind_decode(unsigned int msg_id, const void *buf, unsigned int len) {
    ExtAtpInd out;
    if (!buf) return out;
    if (msg_id == QMI_VAT_IND_STATE && len >= sizeof(qmi_vat_state_ind)) {
        qmi_vat_state_ind ind;
        memcpy(&ind, buf, sizeof ind);
        if (ind.modem_port >> 16) return out;
        out.kind = ExtAtpIndKind::State;
        out.modem_port = static_cast<uint16_t>(ind.modem_port);
        out.changed = ind.state == QMI_VAT_STATE_CHANGED;
        out.state = static_cast<uint8_t>(ind.state);
        out.code = (ind.result & 0xFF) | (ind.cme_error << 8);
    } else if (msg_id == QMI_VAT_IND_LOW_POWER && len >= sizeof(qmi_vat_low_power_ind)) {
        qmi_vat_low_power_ind ind;
        memcpy(&ind, buf, sizeof ind);
        out.all_ports = ind.modem_port == 0xFFFFFFFFu;
        if (!out.all_ports && (ind.modem_port >> 16)) return out;
        out.kind = ExtAtpIndKind::LowPower;
        out.modem_port = out.all_ports ? 0 : static_cast<uint16_t>(ind.modem_port);
        out.low_power = ind.low_power ? 1 : 0;
    }
    return out;
}
