// The API families that customer applications reach through the gate, one row
// per family in family order. A family that lands later adds its dispatcher
// and release function to its row; a row without a dispatcher is refused.
#include <array>

#include "at/hwapi/serial_rm.h"
#include "clients/ftp/ftpc_rm.h"
#include "clients/mqtt/ovra_mqtt.h"
#include "clients/mqtt/ovra_mqttsn.h"
#include "clients/ntp/ovra_ntp.h"
#include "fota/agent/fota_agent.h"
#include "net/gnss/gnss_rm.h"
#include "net/modem/ovra_net_internal.h"
#include "net/rm/net_rm_dispatchers.h"
#include "net/rm/sms_rm.h"
#include "net/sim/ovra_fwautosim.h"
#include "net/sim/sim_rm.h"
#include "runtime/rm/rm_dispatchers.h"
#include "runtime/rm/rm_internal.h"
#include "security/crypto/crypto_rm.h"
#include "security/secure_store/secure_ms.h"
#include "security/ssl/ssl_library.h"
#include "system/system.h"

namespace {

constexpr std::array<rm_family_row, OVRA_RM_FAMILY_COUNT> _families = {{
    {0, "rm", ovra_rm_own_dispatcher_req_priv, nullptr},
    {1, "files", ovra_fs_dispatcher_req_priv, ovra_fs_rm_release},
    {2, "sms", ovra_sms_dispatcher_req_priv, ovra_sms_rm_release},
    {3, "gnss", ovra_gnss_dispatcher_req_priv, ovra_gnss_rm_release},
    {4, "pdp", ovra_pdp_dispatcher_req_priv, ovra_pdp_rm_release},
    {5, "socket", ovra_socket_dispatcher_req_priv, ovra_socket_rm_release},
    {6, "ssl", ovra_ssl_dispatcher_req_priv, ovra_ssl_rm_release},
    {7, "os", ovra_os_dispatcher_req_priv, ovra_os_rm_release},
    {8, "sim", ovra_sim_dispatcher_req_priv, ovra_sim_rm_release},
    {9, "network", ovra_net_dispatcher_req_priv, ovra_net_rm_release},
    {10, "information", ovra_info_dispatcher_req_priv, ovra_info_rm_release},
    {11, "hardware timer", ovra_hwTmr_dispatcher_req_priv, ovra_hwTmr_rm_release},
    {12, "at parser", nullptr, nullptr},
    {13, "raw ip", ovra_ipraw_dispatcher_req_priv, ovra_ipraw_rm_release},
    {14, "gpio device", ovra_gpio_dev_dispatcher_req_priv, ovra_gpio_dev_rm_release},
    {15, "usb", ovra_usb_dispatcher_req_priv, ovra_usb_rm_release},
    {16, "uart", ovra_uart_dispatcher_req_priv, ovra_uart_rm_release},
    {17, "i2c", ovra_i2c_dispatcher_req_priv, ovra_i2c_rm_release},
    {18, "ssl socket io", nullptr, nullptr},
    {19, "rtc", nullptr, nullptr},
    {20, "power", nullptr, nullptr},
    {21, "application at", nullptr, nullptr},
    {22, "trace", ovra_trace_dispatcher_req_priv, nullptr},
    {23, "firmware update", nullptr, ovra_fota_rm_release},
    {24, "backup", nullptr, nullptr},
    {25, "lwm2m", nullptr, nullptr},
    {26, "crypto", ovra_crypto_dispatcher_req_priv, ovra_crypto_rm_release},
    {27, "secure storage", ovra_secure_ms_dispatcher_req_priv, ovra_secure_ms_rm_release},
    {28, "secure storage crypto", ovra_secure_ms_crypto_dispatcher_req_priv,
     ovra_secure_ms_crypto_rm_release},
    {29, "application manager", ovra_appMng_dispatcher_req_priv, nullptr},
    {30, "mqtt", ovra_mqtt_dispatcher_req_priv, ovra_mqtt_rm_release},
    {31, "system", ovra_sys_dispatcher_req_priv, ovra_sys_rm_release},
    {32, "ntp", ovra_ntp_dispatcher_req_priv, ovra_ntp_rm_release},
    {33, "mqtt-sn", ovra_mqttsn_dispatcher_req_priv, ovra_mqttsn_rm_release},
    {34, "automatic sim", ovra_fwautosim_dispatcher_req_priv, ovra_fwautosim_rm_release},
    {35, "gpio", ovra_gpio_dispatcher_req_priv, ovra_gpio_rm_release},
    {36, "ftp client", ovra_ftpc_dispatcher_req_priv, ovra_ftpc_rm_release},
}};

constexpr bool _in_order() {
    for (size_t i = 0; i < _families.size(); i++)
        if (_families[i].family != i) return false;
    return true;
}
static_assert(_in_order(), "family table rows must be in family order");

}  // namespace

void system_install_families(void) {
    rm_install_family_table(_families);
}
