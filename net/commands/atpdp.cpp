// +CGACT guard: every context a +CGACT line names must be enabled (and have an
// APN while the carrier's APN-disable marker is present) before the line
// reaches the modem.
#include <stdlib.h>
#include <string.h>

#include "at/engine/at_kit.h"
#include "net/pdp/atpdp_utils.h"
#include "ovra/ovra_trace.h"

#define GUARD_TRACE(lvl, ...) ovra_trace_emit(__FILE__, __LINE__, TC_GENERIC, (lvl), __VA_ARGS__)

namespace {

void _cgact(at_cmd &cmd);

constexpr at_kit_row _commands[] = {
    {"+CGACT", 0, _cgact},
};

constexpr size_t _apn_buf = 32;
// APNs refused while the APN-disable marker is present: the empty one.
constexpr char _denied_apns[1][_apn_buf] = {""};

OVRA_PDP_HANDLE _pdp = nullptr;
atpdp_apn_disabled_query _apn_disabled = nullptr;

void _refuse(at_cmd &cmd) {
    if (cmd.release(OVRA_ATP_CME_ERROR, cme_value(cme_code::not_allowed)) != 1)
        GUARD_TRACE(TL_ERROR, "ovra_atp_release error");
}

bool _decimal(const char *s, long &v) {
    if (!s || !*s) return false;
    char *end = nullptr;
    v = strtol(s, &end, 10);
    return end && *end == '\0';
}

// True when the context may be named: enabled in the enabling table.
bool _enabled(uint8_t cid) {
    uint8_t en = 0;
    if (!_pdp || ovra_pdp_getEnabling(_pdp, cid, &en) != 1) {
        GUARD_TRACE(TL_ERROR, "error calling ovra_pdp_getEnabling with appPdpTaskHandle %p", (void *)_pdp);
        return false;
    }
    return en == 1;
}

// True when the denial applies to the cid.
bool _denied(uint8_t cid) {
    uint8_t allowed = 1;
    return atpdp_utils_cgact_apn_check_apn_for_att_denial(_pdp, cid, &allowed) == 1 && allowed == 0;
}

void _cgact(at_cmd &cmd) {
    OVRA_ATP_HANDLE handle = cmd.handle();
    const uint16_t instance = cmd.instance();
    AtpInputParams *p = cmd.params();
    if (!p) {
        GUARD_TRACE(TL_ERROR, "atpParam not valid");
        _refuse(cmd);
        return;
    }
    bool denied = false;
    if (p->type == OVRA_ATP_SET) {
        uint16_t n = p->item_count;
        if (n < 1 || n > 7) {
            GUARD_TRACE(TL_ERROR, "invalid set params numbers %hu", n);
            _refuse(cmd);
            return;
        }
        long state = -1;
        if (!_decimal(p->items[0], state) || (state != 0 && state != 1)) {
            GUARD_TRACE(TL_ERROR, "out of range state %d", int(state));
            _refuse(cmd);
            return;
        }
        uint8_t cids[6];
        size_t count = 0;
        if (n == 1) {
            for (uint8_t c = 1; c <= ATPDP_CID_MAX; ++c) cids[count++] = c;
        } else {
            for (uint16_t i = 1; i < n; ++i) {
                long c = -1;
                if (!_decimal(p->items[i], c) || c < 1 || c > ATPDP_CID_MAX) {
                    GUARD_TRACE(TL_ERROR, "out of range cid %d at param index %hu", int(c), i);
                    _refuse(cmd);
                    return;
                }
                cids[count++] = uint8_t(c);
            }
        }
        for (size_t i = 0; i < count; ++i)
            if (!_enabled(cids[i])) {
                _refuse(cmd);
                return;
            }
        // Every cid given passes the denial check, not only the last one.
        if (n > 1)
            for (size_t i = 0; i < count && !denied; ++i) denied = _denied(cids[i]);
    } else {
        denied = _denied(1);
    }
    if (denied) {
        _refuse(cmd);
        return;
    }
    ovra_atp_forward_parser_command(handle, instance);
}

}  // namespace

extern "C" {

void atpdp_set_apn_disabled_query(atpdp_apn_disabled_query query) {
    _apn_disabled = query;
}

int atpdp_utils_cgact_apn_check_apn_for_att_denial(OVRA_PDP_HANDLE pdp, uint8_t cid, uint8_t *allowed) {
    int rc;
    if (!pdp || !allowed || cid < 1 || cid > ATPDP_CID_MAX) {
        rc = -1;
    } else {
        *allowed = 1;
        uint8_t present = 0;
        if (!_apn_disabled || _apn_disabled(&present) != 1 || !present) {
            rc = 0;
        } else {
            char apn[_apn_buf] = {};
            ovra_pdp_APN_get(pdp, cid, apn, sizeof apn);
            for (auto &d : _denied_apns)
                if (memcmp(apn, d, _apn_buf) == 0) *allowed = 0;
            rc = 1;
        }
    }
    if (rc != 1) GUARD_TRACE(TL_ERROR, "[%s]Failed. RES %d", __func__, rc);
    return rc;
}

int app_init_atpdp(OVRA_ATP_HANDLE handle) {
    atpdp_utils_reset();
    int rc = at_kit_register_each(handle, _commands);
    if (!_pdp && ovra_pdp_init(&_pdp, nullptr, nullptr) != 1) {
        GUARD_TRACE(TL_ERROR, "ovra_pdp_init error");
        rc = 0;
    }
    // The table just cleared follows the contexts from here on.
    if (atpdp_utils_sgact_follow() != 1) rc = 0;
    return rc;
}

}  // extern "C"
