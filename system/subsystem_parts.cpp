// The pieces that the subsystem records name (see subsystem_parts.h).
#include "system/subsystem_parts.h"

#include "at/commands/at_modules.h"
#include "at/engine/atp_psm_ring.h"
#include "at/modem/extatp.h"
#include "at/serial/hw_asc.h"
#include "at/serial/rdm.h"
#include "at/serial/vsd.h"
#include "clients/commands/atftp.h"
#include "clients/commands/atgnss_xtra.h"
#include "clients/commands/athttp.h"
#include "clients/ftp/ftpc_ssl_backend.h"
#include "clients/http/iphttp.h"
#include "fota/agent/fota_ftp_download.h"
#include "fota/agent/fota_http_tls.h"
#include "fota/agent/fota_records.h"
#include "fota/clade/clade_agent.h"
#include "fota/installer/upi_image.h"
#include "lwm2m/agent/access/obj_if.h"
#include "lwm2m/core/model/lwm2m_access_hooks.h"
#include "lwm2m/agent/agent_objects.h"
#include "lwm2m/agent/config/carrier_config.h"
#include "lwm2m/agent/conn/agent_radio.h"
#include "lwm2m/agent/config/housekeeping.h"
#include "lwm2m/agent/context/shared_details.h"
#include "lwm2m/agent/crypto/value_cipher.h"
#include "lwm2m/agent/info/device_info.h"
#include "lwm2m/agent/context/task_context.h"
#include "lwm2m/agent/os/agent_os.h"
#include "lwm2m/agent/spine/agent_primitives.h"
#include "lwm2m/agent/spine/state_machine.h"
#include "lwm2m/agent/util/lwm2m_log.h"
#include "lwm2m/agent/sms/secured_sms.h"
#include "lwm2m/agent/sms/sms_push.h"
#include "lwm2m/agent/startup/agent_start.h"
#include "lwm2m/core/sms/lwm2m_sms_manager.h"
#include "lwm2m/agent/obsq/obs_queue.h"
#include "lwm2m/agent/persist/persist_services.h"
#include "lwm2m/core/agent_services.h"
#include "lwm2m/core/client/lwm2m_client.h"
#include "net/commands/atm2m_mbn.h"
#include "ovra/ovra_lwm2m.h"
#include "net/commands/atsocket.h"
#include "net/commands/atgnss.h"
#include "clients/ntp/ntp_at_common.h"
#include "net/commands/atvsim.h"
#include "net/sim/vsim.h"
#include "at/commands/atm2m.h"
#include "ovra/ovra_crypto.h"
#include "ovra/ovra_fota.h"
#include "ovra/ovra_fs.h"
#include "ovra/ovra_nv.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_psm.h"
#include "lwm2m/core/startup/lwm2m_startup.h"
#include "system/lwm2m_agent_hooks.h"
#include "system/lwm2m_object_modules.h"
#include "ovra/ovra_trace.h"
#include "platform/serial/serial.h"
#include "runtime/hw/low_power_hooks.h"
#include "runtime/os/os_task_end.h"
#include "runtime/startup/nvfiles_reset.h"
#include "security/secure_store/secure_ms_backup.h"
#include "security/ssl/ssl_profile_store.h"
#include "system/subsystem.h"
#include "system/system.h"

// ---- AT modules ----

int parts_athash_part0(OVRA_ATP_HANDLE handle) {
    return app_init_athash(handle, 0);
}
// #M2M with the #MBNMCFG commands in its command group.
int parts_atm2m(OVRA_ATP_HANDLE handle) {
    int ok = app_init_atm2m(handle);
    if (atm2m_mbn_register(handle, atm2m_task_group()) != 1) ok = 0;
    return ok;
}
// #VSIMSTAT, #VSIMVER, #VSIMDORMANT and #VSIMSETPROF in one step.
int parts_atvsim(OVRA_ATP_HANDLE handle) {
    static int _record;
    int ok = atvsim_init(handle, &_record, 3) == 1;
    return atvsim_register_setprof(handle, &_record, 3) == 1 && ok;
}
// Bit 0: #TCPMAXWIN takes the window-scale parameter.
int parts_atsocket_tcpmaxwin(OVRA_ATP_HANDLE handle) {
    return app_init_atsocket(handle, 1);
}

// ---- start-up steps ----

int parts_nv_service(void) {
    ovra_nv_service_init();
    return 1;
}

// The devices to the modem, the port map that hands them to their services
// (the modem's dial-up service opens them), then the serial-port task.
int parts_virtual_serial_devices(void) {
    if (m2m_vsd_driver_init(sio_register_driver) != 1) return 0;
    rdm_init();
    rdm_load_config();
    rdm_issue_opens(0);
    return HW_ASC_Init();
}

int parts_trace_service(void) {
    ovra_trace_init();
    return ovra_trace_is_initialised();
}

int parts_settings_reset(void) {
    return apps_nvfiles_reset(system_settings_reset_rows());
}

int parts_at_module_registration(void) {
    OVRA_ATP_HANDLE handle = nullptr;
    if (ovra_atp_get_atp_handle(&handle) != 1) return 0;
    return system_register_at_modules(handle);
}

// The command list is written again by the first +CLAC after the parser starts.
int parts_clac_file_remove(void) {
    OVRA_FS_STAT st;
    if (ovra_fs_stat(ATCLAC_FILE, &st) != 0) return 1;
    return ovra_fs_unlink(ATCLAC_FILE) == 0 ? 1 : 0;
}

// ---- main-loop steps ----

// The loop passes once a second: its counter is the seconds since start.
void parts_lwm2m_update_markers(uint64_t pass) {
    static uint8_t once = 0;
    zavel_lwm2m_init_check_fota_markers(&once, pass);
}

void parts_heap_report(uint64_t) {
    uint32_t total = 0, used = 0, peak = 0;
    if (ovra_os_mem_default_pool_info(0, &total) != OVRA_OS_SUCCESS ||
        ovra_os_mem_default_pool_info(2, &used) != OVRA_OS_SUCCESS ||
        ovra_os_mem_default_pool_info(3, &peak) != OVRA_OS_SUCCESS) {
        OVRA_TRACE(TC_GENERIC, TL_ERROR, "m2m_app: heap information not available");
        return;
    }
    OVRA_TRACE(TC_GENERIC, TL_LOG, "m2m_app: heap used %u of %u bytes, peak %u", used, total, peak);
}

// #VSIMSETPROF is intercepted from pass 15 and left to the modem after pass 140.
void parts_vsimsetprof_window(uint64_t pass) {
    static bool _started = false, _ended = false;
    OVRA_ATP_HANDLE handle = nullptr;
    if (_ended || pass <= 14 || ovra_atp_get_atp_handle(&handle) != 1) return;
    if (!_started) {
        _started = true;
        reattach_cmd_vsimsetprof(handle, 0);
    }
    if (pass > 140) {
        _ended = true;
        reattach_cmd_vsimsetprof(handle, 1);
    }
}

// ---- settings-reset rows ----

int parts_ntp_settings_remove(const char *who) {
    return apps_nvfiles_remove_file(who, NTP_AT_SETTINGS_FILE);
}
int parts_http_settings_remove(const char *) {
    return athttp_remove_config();
}

// ---- hooks ----

namespace {

void _pool_free(void *block) {
    ovra_os_free(block);
}

int _set_cfun(uint32_t level) {
    return qmi_at_set_cfun_level(level);
}

// #HTTPRCVOTA writes through the update agent's block writer.
constexpr IphttpPartitionWriter _partition_writer = {
    ovra_fota_ftp_partition_info_get, ovra_fota_ftp_write_partition, ovra_fota_ftp_write_last_block};
// #FTPGETOTA too, with the FTP download's restart record.
constexpr AtftpPartitionWriter _ftp_partition_writer = {
    ovra_fota_ftp_partition_info_get, ovra_fota_ftp_write_partition, ovra_fota_ftp_write_last_block,
    ovra_fota_ftp_restart_get, ovra_fota_ftp_restart_set};

// The virtual SIM's personalisation deciphers through the crypto API.
int _vsim_aes_cbc(void *context, int decipher, const uint8_t *in, uint8_t *out, uint32_t length,
                  uint8_t *iv) {
    return ovra_crypto_aes_cbc_encdec(static_cast<OVRA_CRYPTO_HANDLE>(context),
                                      decipher ? OVRA_CRYPTO_DECRYPT : OVRA_CRYPTO_ENCRYPT, in, out, length,
                                      iv);
}

}  // namespace

// Serial data items count against the firmware's pool, as on the module; the
// parser asks the power-saving state for its ring.
void parts_serial_hooks(void) {
    sio_set_allocator(ovra_os_malloc, _pool_free);
    atp_install_psm_status(ovra_psm_status_reported);
}
void parts_low_power_hooks(void) {
    ovra_low_power_install_cfun(_set_cfun);
}
void parts_gnss_hooks(void) {
    atgnss_set_xtra_download(atgnss_xtra_download);
}
void parts_ftp_hooks(void) {
    atftp_set_partition_writer(&_ftp_partition_writer);
    ftpc_ssl_api_install(ftpc_ssl_backend());
}
void parts_http_hooks(void) {
    iphttp_set_partition_writer(&_partition_writer);
}
void parts_vsim_hooks(void) {
    vsim_install_aes_cbc(_vsim_aes_cbc);
}
// The SSL store asks the #MBNMCFG state whether #SSLCFG defaults may be customised.
void parts_ssl_hooks(void) {
    atssl_set_mbn_check(atm2m_is_mbn_active);
}
// The update agent: a pending update keeps the external parser channel shut;
// the operator items' backup is its items partition; download type 2 is FTP.
namespace {
// Image records of a delta package are applied in place by the image run.
const upi_appliers _upi_appliers = {upi_image_run, nullptr};
}  // namespace

void parts_fota_hooks(void) {
    upi_set_appliers(&_upi_appliers);
    extatp_install_update_check(ovra_fota_is_updating);
    secure_ms_set_backup_reader(fota_oe_items_record_read);
    ovra_fota_download_register(2, fota_ftp_download_start);
    http_tls_install(fota_http_tls_backend());
    clade_agents_register();
}

// The LwM2M core logs through the agent's tagged log, which asks the per-task
// contexts about the calling task, and enciphers its stored secrets with the
// agent's cipher (key id 0); an ended task gives its context back. The
// carrier settings keep their per-agent copies in the contexts.
namespace {
const Lwm2mLogTaskView _lwm2m_log_view = {
    .agent = zavel_lwm2m_init_log_agent,
    .atp_handle = [] { return reinterpret_cast<OVRA_ATP_HANDLE>(zavel_lwm2m_init_log_atp_handle()); },
    .customization_mode = zavel_lwm2m_init_log_customization_mode,
    .urc_switch = [] { return static_cast<int>(zavel_lwm2m_init_get_urc_mode()); },
};
const Lwm2mCarrierContextView _lwm2m_carrier_view = {
    .get_dtls_timeout =
        [](int agent, int32_t *out) {
            *out = zavel_lwm2m_init_get_agent_dtls_timeout(agent);
            return 0;
        },
    .set_dtls_timeout = zavel_lwm2m_init_set_agent_dtls_timeout,
    .get_polling_time = zavel_lwm2m_init_get_agent_polling_time,
    .set_polling_time = zavel_lwm2m_init_set_agent_polling_time,
    .get_ipv4_only = zavel_lwm2m_init_get_agent_ipv4_only,
    .set_ipv4_only = zavel_lwm2m_init_set_agent_ipv4_only,
    .get_pdp_activity_timeout = nullptr,
    .set_pdp_activity_timeout = zavel_lwm2m_init_set_agent_pdp_activity_timeout,
    .get_apn_cid =
        [](int agent, uint8_t *out) {
            *out = zavel_lwm2m_init_get_agent_apn_cid(agent);
            return *out == 0xFF ? -1 : 0;
        },
    .set_apn_cid = [](int agent, uint8_t cid) { return zavel_lwm2m_init_set_agent_apn_cid(agent, cid); },
    .apn_type =
        [](int, int cid) {
            uint8_t type = 0;
            return zavel_lwm2m_utils_get_apn_type(nullptr, static_cast<uint8_t>(cid), &type);
        },
};

}  // namespace

// The core and the CoAP layer reach the client layer's servers and keys
// through its links; the core posts to the agents' queues and times on the
// kernel clock.
void parts_lwm2m_hooks(void) {
    Lwm2mAgentServices services = lwm2m_agent_services_defaults();
    services.log = zavel_lwm2m_utils_log_service;
    services.value_encipher = zavel_lwm2m_utils_value_encipher;
    services.value_decipher = zavel_lwm2m_utils_value_decipher;
    services.task_agent_index = zavel_lwm2m_init_log_agent;
    lwm2m_agent_config_services(&services);
    services.primitive_send = [](int agent, int id, void *payload) {
        return zavel_lwm2m_primitive_send(agent, uint32_t(id), payload);
    };
    services.send_srv_info = zavel_lwm2m_state_machine_send_srv_info;
    // The core times intervals: the kernel's clock, which AT+CCLK does not move.
    services.timestamp_ms = zavel_lwm2m_utils_os_get_time_ms;
    zavel_conn_persistency_services(&services);
    zavel_lwm2m_utils_obs_queue_services(&services);
    services.network_bearer = [](int) {
        int32_t bearer = 8;
        return zavel_lwm2m_utils_get_network_bearer(&bearer) == 0 ? int(bearer) : 8;
    };
    services.remove_custom_dir = [](int agent) {
        return zavel_lwm2m_utils_custom_dir(zavel_lwm2m_carrier_config_get_current_server() == 1 ? 1 : 0,
                                            agent);
    };
    lwm2m_agent_services_install(&services);
    zavel_lwm2m_utils_log_set_task_view(&_lwm2m_log_view);
    os_task_end_hook_add(zavel_lwm2m_init_task_ended);
    zavel_lwm2m_carrier_config_set_context_view(&_lwm2m_carrier_view);
    Lwm2mClient_InstallLinks();
    lwm2m_access_hooks_install(zavel_lwm2m_obj_if_core_hooks());
    lwm2m_agent_startup_hooks();
    // The agents' answers and indications reach the API's open handles.
    static const Lwm2mAgentObjects objects = [] {
        Lwm2mAgentObjects o{};
        o.notify_event = ovra_lwm2m_notify_event;
        return o;
    }();
    zavel_lwm2m_agent_objects_install(&objects);
    // After it: the object modules' passes join that table.
    lwm2m_object_modules_install();
    // The SMS manager reaches the agent: the maker's customization, its
    // enable after a verified F01 (or an update start), secured commands
    // checked against the servers' numbers, pushes, its own API handle.
    static const Lwm2mSmsHooks sms_hooks = {
        .appconfig_load = zavel_lwm2m_init_sms_appconfig_load,
        .check_key_string = zavel_lwm2m_secured_sms_check_from,
        .f01_result = zavel_lwm2m_secured_sms_f01_result,
        .post_enable_request = zavel_lwm2m_init_post_enable_request,
        .push_process = zavel_lwm2m_sms_push_process,
        .push_add = zavel_lwm2m_sms_push_add,
        .lwm2m_init =
            [] {
                OVRA_LWM2M_HANDLE h = nullptr;
                return ovra_lwm2m_init(
                           &h, [](void *, uint32_t, uint16_t, void *, void *) {}, nullptr) == 1 &&
                               h
                           ? 1
                           : 0;
            },
    };
    lwm2m_sms_manager_set_hooks(&sms_hooks);
    lwm2m_sms_manager_set_agent_enable(1);
}
