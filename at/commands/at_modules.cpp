// The AT module start-up list. The order is fixed; an entry without a
// function is a module that this build does not have yet, and the issue that
// brings the module fills its entry in.
#include "at/commands/at_modules.h"

#include <atomic>

#include "at/cmux/atcmux.h"
#include "at/commands/atbcchlock.h"
#include "net/at/atpdp_utils.h"
#include "net/at/atsocket.h"
#include "ovra/ovra_trace.h"
#include "runtime/m2m_at/atm2m.h"
#include "security/commands/atssl_utils.h"

namespace {

int _athash_part0(OVRA_ATP_HANDLE handle) { return app_init_athash(handle, 0); }
// Bit 0: #TCPMAXWIN takes the window-scale parameter.
int _atsocket_tcpmaxwin(OVRA_ATP_HANDLE handle) { return app_init_atsocket(handle, 1); }

struct AtModule {
    const char *name;
    int (*init)(OVRA_ATP_HANDLE handle); /* nullptr: absent from this build */
};

constexpr AtModule _MODULES[] = {
    {"atbase", app_init_atbase},
    {"atamp", app_init_atamp},
    {"atplus", app_init_atplus},
    {"athash", _athash_part0},
    {"#TRACE", app_init_TRACE},
    {"#M2M", app_init_atm2m},
    {"#LWM2M", nullptr},
    {"+CMUX", atcmux_init},
    {"#NTP", nullptr},
    {"#FWAUTOSIM", nullptr},
    {"#FIRSTNET", nullptr},
    {"#SYSHALT", nullptr},
    {"#CFLO", nullptr},
    {"$GPS/$GNSS", nullptr},
    {"#NIPD", nullptr},
    {"+CGACT/PDP", app_init_atpdp},
    {"#SSL", app_init_atssl},
    {"#FTP", nullptr},
    {"#HTTP", nullptr},
    {"#MQ", nullptr},
    {"#MQSN", nullptr},
    {"#FPLMN", nullptr},
    {"#BCCHLOCK", app_init_atbcchlock},
    {"#SEC", nullptr},
    {"#SETHEXSTR", nullptr},
    {"#TCPMAXWIN", _atsocket_tcpmaxwin},
    {"#PSMURC", nullptr},
    {"cell positioning", nullptr},
    {"+CLAC", atclac_init},
};

std::atomic<bool> _done{false};

#define _LOG(level, ...) ovra_trace_emit("at_modules", __LINE__, TC_GENERIC, (level), __VA_ARGS__)

} // namespace

extern "C" int at_basic_modules_init(OVRA_ATP_HANDLE handle)
{
    if (!handle) return -1;
    if (_done.exchange(true)) return 1;
    for (const AtModule &m : _MODULES) {
        if (!m.init) {
            _LOG(TL_WARNING, "at_basic_modules_init: %s absent", m.name);
            continue;
        }
        // Every module runs, whatever the ones before it did.
        if (m.init(handle) == 1) _LOG(TL_LOG, "at_basic_modules_init: %s up", m.name);
        else _LOG(TL_ERROR, "at_basic_modules_init: %s failed", m.name);
    }
    return 1;
}

extern "C" int at_basic_modules_startup(void)
{
    OVRA_ATP_HANDLE handle = nullptr;
    if (ovra_atp_get_atp_handle(&handle) != 1) return 0;
    return at_basic_modules_init(handle);
}
