// The result and escape settings of the AT instances as the ovra_atp_ API and
// the settings commands read and set them.
#include "at/engine/atp_core.h"
#include "at/serial/vsd.h"
#include "ovra/ovra_atp_config.h"
#include "ovra/ovra_trace.h"

extern "C" {

int ovra_atp_get_echo_cfg(OVRA_ATP_HANDLE, uint16_t instance, uint8_t *echo) {
    AtpSettings *s = atp_settings(instance);
    if (!s || !echo) return -1;
    *echo = s->echo;
    return 1;
}

int ovra_atp_set_echo_cfg(OVRA_ATP_HANDLE, uint16_t instance, uint8_t echo) {
    AtpSettings *s = atp_settings(instance);
    if (!s || echo > 1) return -1;
    s->echo = echo;
    return 1;
}

int ovra_atp_set_base_s_cfg(OVRA_ATP_HANDLE, uint16_t instance, uint8_t item, uint8_t value) {
    AtpSettings *s = atp_settings(instance);
    if (!s || (item != 1 && item != 2)) return -1;
    if (item == 1)
        s->s2 = value;
    else
        s->s12 = value;
    return 1;
}

int ovra_atp_set_DCDSOR(OVRA_ATP_HANDLE handle, uint16_t instance, uint8_t value) {
    if (!handle || instance >= OVRA_ATP_INSTANCES || value > 2) {
        OVRA_TRACE(TC_GENERIC, TL_ERROR, "%s wrong input", __func__);
        return -1;
    }
    atp_settings(instance)->dcdsor = value;
    return 1;
}

int ovra_atp_sync_vsd_settings(OVRA_ATP_HANDLE, uint16_t instance, uint8_t) {
    AtpSettings *s = atp_settings(instance);
    uint8_t skipesc = 0, e2esc = 0;
    if (!s || ovra_atp_get_escape_cfg(instance, &skipesc, &e2esc) != 1) return 0;
    return m2m_vsd_set_escape(static_cast<uint8_t>(instance), s->s2, e2esc, s->s12, skipesc) == 1 ? 1 : 0;
}

int ovra_atp_get_result_cfg(uint16_t instance, uint8_t *verbose, uint8_t *cmee, uint8_t *s3, uint8_t *s4,
                            uint8_t *s5) {
    AtpSettings *s = atp_settings(instance);
    if (!s) return -1;
    if (verbose) *verbose = s->verbose;
    if (cmee) *cmee = s->cmee;
    if (s3) *s3 = s->s3;
    if (s4) *s4 = s->s4;
    if (s5) *s5 = s->s5;
    return 1;
}

}  // extern "C"
