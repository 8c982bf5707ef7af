// The subsystem records, in AT module order, and the projections that the
// runners take: the AT module list, the request-family table, the start-up
// sequence, the settings-reset rows, the hooks and the merged +CME table.
#include "system/subsystem.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "at/commands/atcmux.h"
#include "at/commands/atcflo.h"
#include "at/commands/atsethexstr.h"
#include "at/commands/atsyshalt.h"
#include "at/engine/atp_cme_rows.h"
#include "at/hwapi/serial_rm.h"
#include "clients/commands/atftp.h"
#include "clients/commands/athttp.h"
#include "clients/commands/atmqtt.h"
#include "clients/commands/atmqtt_tls.h"
#include "clients/commands/atmqttsn.h"
#include "clients/commands/atntp.h"
#include "clients/ftp/ftpc_rm.h"
#include "clients/http/iphttp_tls.h"
#include "clients/mqtt/ovra_mqtt.h"
#include "clients/mqtt/ovra_mqttsn.h"
#include "clients/ntp/ovra_ntp.h"
#include "fota/agent/fota_agent.h"
#include "fota/agent/fota_http_download.h"
#include "fota/boot/fota_main.h"
#include "fota/commands/atotaup.h"
#include "fota/zqp/zqp_listener.h"
#include "lwm2m/api/lwm2m_rm.h"
#include "lwm2m/commands/atlwm2m.h"
#include "net/commands/atbcchlock.h"
#include "net/commands/atfirstnet.h"
#include "net/commands/atfplmn.h"
#include "net/commands/atfwautosim.h"
#include "net/commands/atnipd.h"
#include "net/pdp/atpdp_utils.h"
#include "net/commands/atpsmurc.h"
#include "net/commands/atgnss.h"
#include "net/commands/atgtp.h"
#include "net/gnss/gnss_rm.h"
#include "net/gnss/gnss_settings.h"
#include "net/modem/ovra_net_internal.h"
#include "net/rm/net_rm_dispatchers.h"
#include "net/rm/sms_rm.h"
#include "net/sim/ovra_fwautosim.h"
#include "net/sim/sim_rm.h"
#include "net/sim/vsim.h"
#include "ovra/ovra_appmng.h"
#include "ovra/ovra_atp.h"
#include "ovra/ovra_info.h"
#include "ovra/ovra_rm.h"
#include "ovra/ovra_sys.h"
#include "runtime/rm/rm_dispatchers.h"
#include "security/commands/atsec.h"
#include "security/commands/atssl_cmds.h"
#include "security/ssl/ssl_profile_store.h"
#include "security/crypto/crypto_rm.h"
#include "security/secure_store/secure_ms.h"
#include "security/ssl/ssl_library.h"
#include "system/subsystem_parts.h"
#include "system/system.h"
#include "lwm2m/agent/startup/agent_start.h"
#include "lwm2m/commands/atlwm2m_fota.h"
#include "lwm2m/commands/atlwm2m_res.h"

namespace {

// ---- AT basics, parser and ports ----

constexpr at_module_row _at_basics_at[] = {
    {"atbase", app_init_atbase},    {"atamp", app_init_atamp},  {"atplus", app_init_atplus},
    {"athash", parts_athash_part0}, {"#TRACE", app_init_TRACE},
};
constexpr rm_family_row _at_parser_families[] = {
    {12, "at parser", nullptr, nullptr},
    {15, "usb", ovra_usb_dispatcher_req_priv, ovra_usb_rm_release},
    {16, "uart", ovra_uart_dispatcher_req_priv, ovra_uart_rm_release},
    {21, "application at", nullptr, nullptr},
};
constexpr startup_step _at_parser_steps[] = {
    {"virtual serial devices", parts_virtual_serial_devices},
    {"AT parser handle", ovra_atp_startup_create_handle},
    {"AT parser instances", ovra_atp_startup_configure_instances},
    {"AT module registration", parts_at_module_registration},
    {"AT parser", ovra_atp_startup_start},
};

// ---- modules with an AT face ----

constexpr at_module_row _m2m_at[] = {{"#M2M", parts_atm2m}};
constexpr at_module_row _lwm2m_at[] = {{"#LWM2M", app_init_atlwm2m},
                                       {"#LWM2M resources", app_init_atlwm2m_res},
                                       {"#LWM2M updates", app_init_LWM2MFOTA}};
constexpr at_module_row _cmux_at[] = {{"+CMUX", atcmux_init}};

constexpr at_module_row _ntp_at[] = {{"#NTP", app_init_NTP_AT}};
constexpr rm_family_row _ntp_families[] = {{32, "ntp", ovra_ntp_dispatcher_req_priv, ovra_ntp_rm_release}};
constexpr nvfiles_reset_row _ntp_settings[] = {{"NTP", parts_ntp_settings_remove}};

constexpr at_module_row _fwautosim_at[] = {{"#FWAUTOSIM", app_init_FWAUTOSIM}};
constexpr rm_family_row _fwautosim_families[] = {
    {34, "automatic sim", ovra_fwautosim_dispatcher_req_priv, ovra_fwautosim_rm_release}};
constexpr at_module_row _firstnet_at[] = {{"#FIRSTNET", app_init_FIRSTNET}};
constexpr at_module_row _syshalt_at[] = {{"#SYSHALT", app_init_atsyshalt}};
constexpr at_module_row _cflo_at[] = {{"#CFLO", app_init_atcflo}};

constexpr at_module_row _gnss_at[] = {{"$GPS/$GNSS", app_init_atgnss}};
constexpr rm_family_row _gnss_families[] = {{3, "gnss", ovra_gnss_dispatcher_req_priv, ovra_gnss_rm_release}};
constexpr startup_step _gnss_steps[] = {{"GNSS settings files", ovra_gnss_files_init}};

constexpr at_module_row _nipd_at[] = {{"#NIPD", app_init_NIPD}};
constexpr at_module_row _pdp_at[] = {{"+CGACT/PDP", app_init_atpdp}};
constexpr rm_family_row _pdp_families[] = {{4, "pdp", ovra_pdp_dispatcher_req_priv, ovra_pdp_rm_release}};

constexpr at_module_row _ssl_at[] = {{"#SSL", app_init_SSL}};
constexpr rm_family_row _ssl_families[] = {
    {6, "ssl", ovra_ssl_dispatcher_req_priv, ovra_ssl_rm_release},
    {18, "ssl socket io", nullptr, nullptr},
};
constexpr startup_step _ssl_steps[] = {{"TLS library", ovra_ssl_library_startup}};
constexpr nvfiles_reset_row _ssl_settings[] = {{"SSL", atssl_nvfiles_remove}};
constexpr cme_text_row _ssl_cme[] = {
    {1000, "SSL not activated"},          {1001, "SSL certs and keys wrong or not stored"},
    {1002, "SSL generic error"},          {1003, "SSL already activated"},
    {1004, "SSL error during handshake"}, {1005, "SSL socket error"},
    {1006, "SSL invalid state"},          {1007, "SSL cannot activate"},
    {1008, "SSL not connected"},          {1009, "SSL already connected"},
    {1010, "SSL error enc/dec data"},     {1011, "SSL disconnected"},
    {1012, "SSL version mismatch"},
};

constexpr at_module_row _ftp_at[] = {{"#FTP", app_init_FTP}};
constexpr rm_family_row _ftp_families[] = {
    {36, "ftp client", ovra_ftpc_dispatcher_req_priv, ovra_ftpc_rm_release}};
constexpr cme_text_row _ftp_cme[] = {
    {608, "FTP already connected"},
    {615, "FTP not connected"},
    {616, "FTP disconnected"},
    {617, "FTP read command closed"},
    {618, "FTP read command error"},
    {619, "FTP write command closed"},
    {620, "FTP write command error"},
    {621, "FTP read data closed"},
    {622, "FTP read data error"},
    {623, "FTP write data closed"},
    {624, "FTP write data error"},
    {625, "FTP host not found"},
    {626, "FTP accept failure"},
    {627, "FTP listen failure"},
    {628, "FTP bind failure"},
    {629, "FTP file create failure"},
    {630, "FTP file get failure"},
    {631, "FTP file put failure"},
    {632, "FTP file not found"},
    {633, "FTP timed out"},
    {634, "FTP login incorrect"},
    {635, "FTP close error"},
    {636, "FTP server not ready"},
    {637, "FTP server shutdown"},
    {638, "FTP unexpected reply"},
    {639, "FTP user ID and password don't match"},
    {640, "FTP user ID and password don't match"},
    {641, "FTP user already logged in"},
    {642, "FTP open channel timeout"},
    {643, "FTP communication timeout"},
    {644, "FTP unknown error"},
};

constexpr at_module_row _http_at[] = {{"#HTTP", app_init_HTTP}};
constexpr nvfiles_reset_row _http_settings[] = {{"HTTP", parts_http_settings_remove}};

constexpr at_module_row _mqtt_at[] = {{"#MQ", app_init_atmqtt}};
constexpr rm_family_row _mqtt_families[] = {
    {30, "mqtt", ovra_mqtt_dispatcher_req_priv, ovra_mqtt_rm_release}};
constexpr cme_text_row _mqtt_cme[] = {
    {1100, "MQTT initialization fail"},
    {1101, "MQTT initialization fail"},
    {1102, "MQTT configuration fail"},
    {1103, "MQTT connect fail"},
    {1104, "MQTT disconnect fail"},
    {1105, "MQTT publish fail"},
    {1106, "MQTT subscribe fail"},
    {1107, "MQTT unsubscribe fail"},
    {1108, "MQTT SSL Configuration failed"},
    {1109, "MQTT Command timeout failed"},
    {1110, "MQTT PUBSEXT failed"},
    {1111, "MQTT unacceptable protocol version"},
    {1112, "MQTT identifier rejected"},
    {1113, "MQTT Server unavailable"},
    {1114, "MQTT bad user name or password"},
    {1115, "MQTT not authorized"},
};

constexpr at_module_row _mqttsn_at[] = {{"#MQSN", app_init_atmqttsn}};
constexpr rm_family_row _mqttsn_families[] = {
    {33, "mqtt-sn", ovra_mqttsn_dispatcher_req_priv, ovra_mqttsn_rm_release}};
constexpr cme_text_row _mqttsn_cme[] = {
    {1200, "MQTT-SN initialization fail"}, {1201, "MQTT-SN de-initialization fail"},
    {1202, "MQTT-SN configuration fail"},  {1204, "MQTT-SN socket fail"},
    {1205, "MQTT-SN connect fail"},        {1206, "MQTT-SN disconnect fail"},
    {1207, "MQTT-SN Register fail"},       {1208, "MQTT-SN publish fail"},
    {1209, "MQTT-SN subscribe fail"},      {1210, "MQTT-SN unsubscribe fail"},
    {1211, "MQTT-SN publish fail"},        {1212, "MQTT-SN subscribe fail"},
    {1213, "MQTT-SN unsubscribe fail"},    {1214, "MQTT-SN invalid client status"},
};

constexpr at_module_row _fplmn_at[] = {{"#FPLMN", app_init_FPLMN}};
constexpr at_module_row _bcchlock_at[] = {{"#BCCHLOCK", app_init_atbcchlock}};

constexpr at_module_row _sec_at[] = {{"#SEC", atsec_init}};
constexpr rm_family_row _sec_families[] = {
    {26, "crypto", ovra_crypto_dispatcher_req_priv, ovra_crypto_rm_release},
    {27, "secure storage", ovra_secure_ms_dispatcher_req_priv, ovra_secure_ms_rm_release},
    {28, "secure storage crypto", ovra_secure_ms_crypto_dispatcher_req_priv,
     ovra_secure_ms_crypto_rm_release},
};
constexpr startup_step _sec_steps[] = {{"secure store", secure_ms_startup}};

constexpr at_module_row _sethexstr_at[] = {{"#SETHEXSTR", app_init_sethexstr}};

constexpr at_module_row _socket_at[] = {{"#TCPMAXWIN", parts_atsocket_tcpmaxwin}};
constexpr rm_family_row _socket_families[] = {
    {5, "socket", ovra_socket_dispatcher_req_priv, ovra_socket_rm_release},
    {13, "raw ip", ovra_ipraw_dispatcher_req_priv, ovra_ipraw_rm_release},
};
constexpr nvfiles_reset_row _socket_settings[] = {
    {"socket", apps_nvfiles_remove_socket},
    {"custom DNS", apps_nvfiles_remove_custom_dns},
};
constexpr cme_text_row _socket_cme[] = {
    {550, "generic undocumented error"},
    {551, "wrong state"},
    {552, "wrong mode"},
    {553, "context already activated"},
    {554, "stack already active"},
    {555, "activation failed"},
    {556, "context not opened"},
    {557, "can not setup socket"},
    {558, "can not resolve DN"},
    {559, "time-out in opening socket"},
    {560, "can not open socket"},
    {561, "remote disconnected or time-out"},
    {562, "connection failed"},
    {563, "tx error"},
    {564, "already listening"},
    {565, "socket disconnection"},
    {566, "can not resume socket"},
    {567, "ip version type incompatible"},
    {568, "ipv6 not enabled"},
    {569, "connection attempt aborted"},
};

constexpr at_module_row _psmurc_at[] = {{"#PSMURC", app_init_atpsmurc}};

constexpr at_module_row _vsim_at[] = {{"#VSIM", parts_atvsim}};
constexpr startup_step _vsim_steps[] = {{"virtual SIM task", vsim_startup}};
constexpr startup_loop_step _vsim_loop[] = {{"#VSIMSETPROF interception", parts_vsimsetprof_window}};

constexpr at_module_row _gtp_at[] = {{"cell positioning", atgtp_service_start}};
constexpr cme_text_row _gtp_cme[] = {
    {1150, "GTP error timeout"},
    {1151, "PDP is not active"},
    {1152, "GTP is Disabled"},
    {1153, "operation not supported"},
    {1154, "Reboot failed. Reboot manually"},
};

constexpr at_module_row _clac_at[] = {{"+CLAC", atclac_init}};
constexpr startup_step _clac_steps[] = {{"command list file removal", parts_clac_file_remove}};

// ---- services without an AT module ----

constexpr rm_family_row _runtime_families[] = {
    {0, "rm", ovra_rm_own_dispatcher_req_priv, nullptr},
    {1, "files", ovra_fs_dispatcher_req_priv, ovra_fs_rm_release},
    {7, "os", ovra_os_dispatcher_req_priv, ovra_os_rm_release},
    {11, "hardware timer", ovra_hwTmr_dispatcher_req_priv, ovra_hwTmr_rm_release},
    {19, "rtc", nullptr, nullptr},
    {20, "power", nullptr, nullptr},
    {22, "trace", ovra_trace_dispatcher_req_priv, nullptr},
    {24, "backup", nullptr, nullptr},
    {29, "application manager", ovra_appMng_dispatcher_req_priv, nullptr},
    {31, "system", ovra_sys_dispatcher_req_priv, ovra_sys_rm_release},
};
constexpr startup_step _runtime_steps[] = {
    {"NV item service", parts_nv_service},
    {"OS utility services", ovra_utility_task_init},
    {"trace service", parts_trace_service},
    {"application settings reset", parts_settings_reset},
    {"service task", ovra_srv_task_create},
    {"request manager support task", ovra_rm_supp_start},
    {"customer-application manager", ovra_appMng_start_at_boot},
};
constexpr startup_loop_step _runtime_loop[] = {{"heap use report", parts_heap_report}};

constexpr rm_family_row _modem_families[] = {
    {2, "sms", ovra_sms_dispatcher_req_priv, ovra_sms_rm_release},
    {8, "sim", ovra_sim_dispatcher_req_priv, ovra_sim_rm_release},
    {9, "network", ovra_net_dispatcher_req_priv, ovra_net_rm_release},
    {10, "information", ovra_info_dispatcher_req_priv, ovra_info_rm_release},
};
constexpr startup_step _modem_steps[] = {
    {"information service and software package version", ovra_info_startup}};

constexpr rm_family_row _hardware_families[] = {
    {14, "gpio device", ovra_gpio_dev_dispatcher_req_priv, ovra_gpio_dev_rm_release},
    {17, "i2c", ovra_i2c_dispatcher_req_priv, ovra_i2c_rm_release},
    {35, "gpio", ovra_gpio_dispatcher_req_priv, ovra_gpio_rm_release},
};

constexpr at_module_row _fota_at[] = {{"#OTAUP", app_init_OTAUP}};
constexpr rm_family_row _fota_families[] = {{23, "firmware update", nullptr, ovra_fota_rm_release}};
constexpr startup_step _fota_steps[] = {
    {"update agent HTTP download", fota_http_download_startup},
    {"update agent", fota_boot_agent_step},
    {"update agent boot check", fota_boot_check_step},
    {"update procedure after the AT parser", fota_boot_after_parser_step}};
constexpr startup_step _zqp_steps[] = {{"ZQP listener", zqp_listener}};
constexpr rm_family_row _lwm2m_families[] = {
    {25, "lwm2m", ovra_lwm2m_dispatcher_req_priv, ovra_lwm2m_rm_release}};
constexpr startup_loop_step _lwm2m_loop[] = {{"LwM2M update marker check", parts_lwm2m_update_markers}};
constexpr startup_step _lwm2m_steps[] = {{"LwM2M file areas", zavel_lwm2m_init_start}};

constexpr subsystem_record _records[] = {
    {.name = "AT basics", .at_modules = _at_basics_at},
    {.name = "M2M", .at_modules = _m2m_at},
    {.name = "firmware update",
     .at_modules = _fota_at,
     .families = _fota_families,
     .startup_steps = _fota_steps,
     .install_hooks = parts_fota_hooks},
    {.name = "ZQP service session", .startup_steps = _zqp_steps},
    {.name = "LwM2M AT commands", .at_modules = _lwm2m_at},
    {.name = "multiplexer", .at_modules = _cmux_at},
    {.name = "NTP", .at_modules = _ntp_at, .families = _ntp_families, .settings_reset = _ntp_settings},
    {.name = "automatic SIM selection", .at_modules = _fwautosim_at, .families = _fwautosim_families},
    {.name = "FirstNet", .at_modules = _firstnet_at},
    {.name = "system halt", .at_modules = _syshalt_at},
    {.name = "flow control", .at_modules = _cflo_at},
    {.name = "GNSS",
     .at_modules = _gnss_at,
     .families = _gnss_families,
     .startup_steps = _gnss_steps,
     .install_hooks = parts_gnss_hooks},
    {.name = "non-IP data", .at_modules = _nipd_at},
    {.name = "PDP", .at_modules = _pdp_at, .families = _pdp_families},
    {.name = "SSL",
     .at_modules = _ssl_at,
     .families = _ssl_families,
     .startup_steps = _ssl_steps,
     .settings_reset = _ssl_settings,
     .install_hooks = parts_ssl_hooks,
     .cme_texts = _ssl_cme,
     .tls_owner = ATSSL_OWNER_SSL},
    {.name = "FTP",
     .at_modules = _ftp_at,
     .families = _ftp_families,
     .install_hooks = parts_ftp_hooks,
     .cme_texts = _ftp_cme,
     .tls_owner = ATFTP_SSL_OWNER},
    {.name = "HTTP",
     .at_modules = _http_at,
     .settings_reset = _http_settings,
     .install_hooks = parts_http_hooks,
     .tls_owner = IPHTTP_SSL_OWNER},
    {.name = "MQTT",
     .at_modules = _mqtt_at,
     .families = _mqtt_families,
     .cme_texts = _mqtt_cme,
     .tls_owner = ATMQTT_SSL_OWNER},
    {.name = "MQTT-SN", .at_modules = _mqttsn_at, .families = _mqttsn_families, .cme_texts = _mqttsn_cme},
    {.name = "forbidden networks", .at_modules = _fplmn_at},
    {.name = "cell lock", .at_modules = _bcchlock_at},
    {.name = "security", .at_modules = _sec_at, .families = _sec_families, .startup_steps = _sec_steps},
    {.name = "hex strings", .at_modules = _sethexstr_at},
    {.name = "sockets",
     .at_modules = _socket_at,
     .families = _socket_families,
     .settings_reset = _socket_settings,
     .cme_texts = _socket_cme},
    {.name = "power-saving URC", .at_modules = _psmurc_at},
    {.name = "virtual SIM",
     .at_modules = _vsim_at,
     .startup_steps = _vsim_steps,
     .loop_steps = _vsim_loop,
     .install_hooks = parts_vsim_hooks},
    {.name = "cell positioning", .at_modules = _gtp_at, .cme_texts = _gtp_cme},
    {.name = "command list", .at_modules = _clac_at, .startup_steps = _clac_steps},
    {.name = "AT parser and ports",
     .families = _at_parser_families,
     .startup_steps = _at_parser_steps,
     .install_hooks = parts_serial_hooks},
    {.name = "runtime",
     .families = _runtime_families,
     .startup_steps = _runtime_steps,
     .loop_steps = _runtime_loop,
     .install_hooks = parts_low_power_hooks},
    {.name = "modem services", .families = _modem_families, .startup_steps = _modem_steps},
    {.name = "hardware", .families = _hardware_families},
    {.name = "LwM2M",
     .families = _lwm2m_families,
     .startup_steps = _lwm2m_steps,
     .loop_steps = _lwm2m_loop,
     .install_hooks = parts_lwm2m_hooks},
};

// ---- projections ----

// Every record's part, in record order.
template <class T, std::span<const T> subsystem_record::*Part>
constexpr size_t _part_count() {
    size_t n = 0;
    for (const subsystem_record &r : _records) n += (r.*Part).size();
    return n;
}
template <class T, std::span<const T> subsystem_record::*Part>
constexpr auto _flatten() {
    std::array<T, _part_count<T, Part>()> out{};
    size_t i = 0;
    for (const subsystem_record &r : _records)
        for (const T &row : r.*Part) out[i++] = row;
    return out;
}

constexpr auto _at_modules = _flatten<at_module_row, &subsystem_record::at_modules>();
constexpr auto _settings_reset = _flatten<nvfiles_reset_row, &subsystem_record::settings_reset>();

// The request-family table, index = family; every family has exactly one row.
constexpr auto _families = [] {
    std::array<rm_family_row, OVRA_RM_FAMILY_COUNT> out{};
    for (size_t id = 0; id < out.size(); id++)
        for (const subsystem_record &r : _records)
            for (const rm_family_row &row : r.families)
                if (row.family == id) out[id] = row;
    return out;
}();
constexpr bool _families_complete() {
    size_t rows = 0;
    for (const subsystem_record &r : _records) rows += r.families.size();
    for (size_t id = 0; id < _families.size(); id++)
        if (_families[id].family != id || _families[id].name == nullptr) return false;
    return rows == _families.size();
}
static_assert(_families_complete(), "each request family has exactly one row in one record");

// The start-up sequence of "m2m_app" and its main loop, in their fixed order.
// A name that no record fills is a service this build does not have yet
// (logged as absent); the subsystem that brings it fills it in its record.
constexpr std::string_view _step_order[] = {
    "NV item service",
    "TLS library",
    "update agent HTTP download",
    "ZQP listener",
    "virtual serial devices",
    "update agent",
    "OS utility services",
    "trace service",
    "update agent boot check",
    "application settings reset",
    "GNSS settings files",
    "service task",
    "SIM service task",
    "request manager support task",
    "secure store",
    "power-saving and real-time-clock state",
    "AT parser handle",
    "low power",
    "AT parser instances",
    "AT module registration",
    "command list file removal",
    "AT parser",
    "update procedure after the AT parser",
    "virtual SIM task",
    "customer-application manager",
    "LwM2M file areas",
    "information service and software package version",
};
constexpr std::string_view _loop_before_sleep_order[] = {"low-power handling suspend"};
constexpr std::string_view _loop_after_sleep_order[] = {
    "heap use report",
    "LwM2M update marker check",
    "#VSIMSETPROF interception",
};

template <class Step, std::span<const Step> subsystem_record::*Part, size_t N>
constexpr auto _placed(const std::string_view (&order)[N]) {
    std::array<Step, N> out{};
    for (size_t i = 0; i < N; i++) {
        out[i].name = order[i].data();
        for (const subsystem_record &r : _records)
            for (const Step &s : r.*Part)
                if (order[i] == s.name) out[i].run = s.run;
    }
    return out;
}
constexpr auto _steps = _placed<startup_step, &subsystem_record::startup_steps>(_step_order);
constexpr auto _loop_before_sleep =
    _placed<startup_loop_step, &subsystem_record::loop_steps>(_loop_before_sleep_order);
constexpr auto _loop_after_sleep =
    _placed<startup_loop_step, &subsystem_record::loop_steps>(_loop_after_sleep_order);
constexpr startup_table _table{_steps, _loop_before_sleep, _loop_after_sleep};

// Every step a record brings has exactly one place, and no two records bring
// the same step.
template <class Step, std::span<const Step> subsystem_record::*Part>
constexpr bool _steps_placed(std::initializer_list<std::span<const std::string_view>> orders) {
    for (const subsystem_record &r : _records)
        for (const Step &s : r.*Part) {
            int places = 0, owners = 0;
            for (std::span<const std::string_view> order : orders)
                for (std::string_view name : order) places += name == s.name;
            for (const subsystem_record &o : _records)
                for (const Step &t : o.*Part) owners += std::string_view(t.name) == s.name;
            if (places != 1 || owners != 1) return false;
        }
    return true;
}
static_assert(_steps_placed<startup_step, &subsystem_record::startup_steps>({_step_order}),
              "a start-up step without its one place in the sequence");
static_assert(_steps_placed<startup_loop_step, &subsystem_record::loop_steps>({_loop_before_sleep_order,
                                                                               _loop_after_sleep_order}),
              "a main-loop step without its one place in the loop");

// The +CME texts beyond 27.007: the engine's and every record's, by code.
constexpr size_t _cme_count =
    std::size(atp_cme_engine_rows) + _part_count<cme_text_row, &subsystem_record::cme_texts>();
constexpr auto _cme_texts = [] {
    std::array<cme_text_row, _cme_count> out{};
    size_t i = 0;
    for (const cme_text_row &row : atp_cme_engine_rows) out[i++] = row;
    for (const subsystem_record &r : _records)
        for (const cme_text_row &row : r.cme_texts) out[i++] = row;
    std::sort(out.begin(), out.end(),
              [](const cme_text_row &a, const cme_text_row &b) { return a.code < b.code; });
    return out;
}();
constexpr bool _cme_unique() {
    for (size_t i = 1; i < _cme_texts.size(); i++)
        if (_cme_texts[i - 1].code == _cme_texts[i].code) return false;
    for (const cme_text_row &row : _cme_texts)
        for (const cme_text_row &shared : cme_3gpp_rows)
            if (row.code == shared.code) return false;
    return true;
}
static_assert(_cme_unique(), "two +CME texts for one code");

// Each SSL ID holder has its own owner id.
constexpr bool _tls_owners_unique() {
    for (size_t i = 0; i < std::size(_records); i++)
        for (size_t j = i + 1; j < std::size(_records); j++)
            if (_records[i].tls_owner != 0 && _records[i].tls_owner == _records[j].tls_owner) return false;
    return true;
}
static_assert(_tls_owners_unique(), "two subsystems with one TLS owner id");

}  // namespace

std::span<const subsystem_record> system_subsystems(void) {
    return _records;
}

std::span<const cme_text_row> system_cme_texts(void) {
    return _cme_texts;
}

void system_install_cme_texts(void) {
    atp_install_cme_texts(_cme_texts);
}

std::span<const nvfiles_reset_row> system_settings_reset_rows(void) {
    return _settings_reset;
}

const startup_table *system_startup_table(void) {
    return &_table;
}

void system_install_families(void) {
    rm_install_family_table(_families);
}

void system_install_hooks(void) {
    for (const subsystem_record &r : _records)
        if (r.install_hooks != nullptr) r.install_hooks();
    system_install_cme_texts();
}

int system_register_at_modules(OVRA_ATP_HANDLE handle) {
    system_install_cme_texts();
    return at_modules_run(_at_modules, handle);
}
