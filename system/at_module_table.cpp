// The AT module start-up list. The order is fixed; an entry without a
// function is a module that this build does not have yet, and the module that
// comes later fills its entry in.
#include "at/commands/at_modules.h"
#include "system/system.h"

#include "at/cmux/atcmux.h"
#include "clients/commands/atmqtt.h"
#include "clients/commands/atmqttsn.h"
#include "at/commands/atcflo.h"
#include "at/commands/atsethexstr.h"
#include "at/commands/atsyshalt.h"
#include "net/at/atfwautosim.h"
#include "net/at/atpsmurc.h"
#include "net/at/atbcchlock.h"
#include "net/at/atfirstnet.h"
#include "net/at/atfplmn.h"
#include "net/at/atnipd.h"
#include "net/at/atpdp_utils.h"
#include "net/at/atsmssec.h"
#include "net/at/atm2m_mbn.h"
#include "net/at/atsocket.h"
#include "at/commands/atm2m.h"
#include "fota/commands/atotaup.h"
#include "clients/commands/athttp.h"
#include "clients/commands/atftp.h"
#include "clients/commands/atntp.h"
#include "net/gnss/atgnss.h"
#include "net/gnss/atgtp.h"
#include "net/sim/atvsim.h"
#include "ovra/ovra_trace.h"
#include "security/commands/atssl_utils.h"
#include "security/commands/atssl_cmds.h"
#include "security/commands/atsec.h"

namespace {

int _athash_part0(OVRA_ATP_HANDLE handle) {
    return app_init_athash(handle, 0);
}
// #M2M with the #MBNMCFG commands in its command group.
int _atm2m(OVRA_ATP_HANDLE handle) {
    int ok = app_init_atm2m(handle);
    if (atm2m_mbn_register(handle, atm2m_task_group()) != 1) ok = 0;
    return ok;
}
// #VSIMSTAT, #VSIMVER, #VSIMDORMANT and #VSIMSETPROF in one step.
int _atvsim(OVRA_ATP_HANDLE handle) {
    static int _record;
    int ok = atvsim_init(handle, &_record, 3) == 1;
    return atvsim_register_setprof(handle, &_record, 3) == 1 && ok;
}
// Bit 0: #TCPMAXWIN takes the window-scale parameter.
int _atsocket_tcpmaxwin(OVRA_ATP_HANDLE handle) {
    return app_init_atsocket(handle, 1);
}

constexpr at_module_row _modules[] = {
    {"atbase", app_init_atbase},
    {"atamp", app_init_atamp},
    {"atplus", app_init_atplus},
    {"athash", _athash_part0},
    {"#TRACE", app_init_TRACE},
    {"#M2M", _atm2m},
    {"#OTAUP", app_init_OTAUP},
    {"#LWM2M", atsmssec_init},
    {"+CMUX", atcmux_init},
    {"#NTP", app_init_NTP_AT},
    {"#FWAUTOSIM", app_init_FWAUTOSIM},
    {"#FIRSTNET", app_init_FIRSTNET},
    {"#SYSHALT", app_init_atsyshalt},
    {"#CFLO", app_init_atcflo},
    {"$GPS/$GNSS", app_init_atgnss},
    {"#NIPD", app_init_NIPD},
    {"+CGACT/PDP", app_init_atpdp},
    {"#SSL", app_init_SSL},
    {"#FTP", app_init_FTP},
    {"#HTTP", app_init_HTTP},
    {"#MQ", app_init_atmqtt},
    {"#MQSN", app_init_atmqttsn},
    {"#FPLMN", app_init_FPLMN},
    {"#BCCHLOCK", app_init_atbcchlock},
    {"#SEC", atsec_init},
    {"#SETHEXSTR", app_init_sethexstr},
    {"#TCPMAXWIN", _atsocket_tcpmaxwin},
    {"#PSMURC", app_init_atpsmurc},
    {"#VSIM", _atvsim},
    {"cell positioning", atgtp_service_start},
    {"+CLAC", atclac_init},
};

}  // namespace

int system_register_at_modules(OVRA_ATP_HANDLE handle) {
    return at_modules_run(_modules, handle);
}
