// The object-module table and its passes behind the agent's objects table.
#include "system/lwm2m_object_modules.h"

#include "lwm2m/agent/agent_objects.h"
#include "lwm2m/objects/apn/apn_object.h"
#include "lwm2m/objects/coap_carrier/coap_carrier_objects.h"
#include "lwm2m/objects/common/object_module.h"
#include "lwm2m/objects/connmon/connmon_object.h"
#include "lwm2m/objects/atcmd_appdata/app_data_object.h"
#include "lwm2m/objects/atcmd_appdata/at_command_object.h"
#include "lwm2m/objects/connstats/connstats_object.h"
#include "lwm2m/objects/device/device_object.h"
#include "lwm2m/objects/location/location_object.h"
#include "lwm2m/objects/identity/identity_objects.h"
#include "lwm2m/objects/services/conn_mgmt_object.h"
#include "lwm2m/objects/services/service_mgmt_object.h"
#include "lwm2m/objects/firmware/firmware_object.h"
#include "lwm2m/objects/software/software_object.h"
#include "net/pdp/atpdp_utils.h"
#include "lwm2m/agent/access/custom_objects.h"
#include "lwm2m/objects/dynamic/dynamic_object.h"
#include "lwm2m/agent/store/static_store.h"
#include "lwm2m/objects/common/security_records.h"

namespace {

// Registration order of the client start-up.
const Lwm2mObjectModule *const kModules[] = {
    &zavel_device_object,                      // 3
    &zavel_device_object_mode0,                // 3 in mode 0
    &zavel_conn_mon_object_mode0,              // 4 in mode 0
    &zavel_conn_mon_object_mode3,              // 4 in mode 3
    &zavel_conn_mon_object,                    // 4 in modes 1, 2, 4
    &zavel_location_object,                    // 6
    &zavel_cell_net_conn_object,               // 10
    &zavel_conn_stats_object,                  // 7
    &zavel_apn_conn_profile_object_mode1,      // 11 in mode 1
    &zavel_apn_conn_profile_object,            // 11 in modes 2, 3
    &zavel_application_data_object,            // 33205
    &zavel_at_command_object,                  // 33206
    &zavel_conn_mgmt_object,                   // 33212
    &zavel_service_mgmt_object,                // 33211
    &zavel_cell_based_location_object,         // 33209
    &zavel_firmware_object,                    // 5 in modes 3, 4
    &zavel_firmware_object_mode0,              // 5 in mode 0
    &zavel_portfolio_object,                   // 16
    &zavel_host_device_info_object,            // 10255
    &zavel_coap_config_object,                 // 500
    &zavel_ids_object,                         // 33207
    &zavel_att_connectivity_extension_object,  // 10308
    &zavel_sw_mgmt_object,                     // 9 in mode 3
    &zavel_host_device_info_object_other,      // 10241 outside mode 0
};

Lwm2mAgentObjects g_table;

}  // namespace

void lwm2m_object_modules_install(void) {
    zavel_lwm2m_objects_register(kModules, sizeof kModules / sizeof kModules[0]);
    // The +CGACT guard asks the APN object's marker.
    atpdp_set_apn_disabled_query(zavel_apn_conn_profile_is_apn_disabled);
    // Keeps the entries another layer installed already.
    g_table = *zavel_lwm2m_agent_objects();
    g_table.define_objects = [](void *client, int mode) {
        zavel_lwm2m_objects_define_all(static_cast<StaticClient *>(client), mode);
    };
    g_table.create_instances = [](void *client, int mode) {
        zavel_lwm2m_objects_create_all(static_cast<StaticClient *>(client), mode);
    };
    g_table.set_available_bearers = [](void *client, const int32_t *bearers, uint32_t count) {
        return zavel_conn_mon_set_available_bearers(static_cast<StaticClient *>(client), bearers, count);
    };
    // The update objects' refresh: each says how often it wants its step.
    g_table.fota_refresh_period = [](void *client, uint32_t *seconds) {
        *seconds = uint32_t(Zavel_FirmwareObject_Refresh(static_cast<StaticClient *>(client)));
        return 0;
    };
    g_table.fota_refresh = [](void *client) {
        return Zavel_FirmwareObject_Tick(static_cast<StaticClient *>(client));
    };
    g_table.swmgm_refresh_period = [](void *client, uint32_t *seconds) {
        // A client without the object (other modes) has nothing to refresh.
        int rc = Zavel_SwMgmObject_GetRefreshPeriod(static_cast<StaticClient *>(client), seconds);
        if (rc == -1) *seconds = 0;
        return rc == -1 ? 0 : rc;
    };
    g_table.swmgm_refresh = [](void *client) {
        return Zavel_SwMgmObject_refreshState(static_cast<StaticClient *>(client));
    };
    g_table.swmgm_reset = [](void *client) {
        // Only a client with the object has anything to recover.
        auto *c = static_cast<StaticClient *>(client);
        return Zavel_SwMgmObject_GetState(c, nullptr, nullptr) != 0 ? 0 : Zavel_SwMgmObject_Reset(c);
    };
    g_table.firmware_event = Zavel_FirmwareObject_FotaEvent;
    // The agent's GNSS session feeds the Location object.
    g_table.set_position = zavel_lwm2m_location_set_from_gnss;
    // The agent's polling marks the Services Management object's critical
    // observations.
    g_table.critical_resources = [](void *client, zavel_lwm2m_critical_resource *out, int capacity) {
        int count = 0;
        const zavel_service_mgmt_path *list =
            Zavel_ServiceMgmtObject_GetService(static_cast<StaticClient *>(client), &count);
        if (list == nullptr || out == nullptr) return -1;
        for (int k = 0; k < count && k < capacity; ++k)
            out[k] =
                zavel_lwm2m_critical_resource{list[k].object_id, list[k].instance_id, list[k].resource_id};
        return count;
    };
    g_table.apn_select = [](void *client, uint8_t cid, uint8_t *chosen, uint8_t *try_now) {
        return Zavel_AttConnExtObject_UpdateState(static_cast<StaticClient *>(client), 0, cid, chosen,
                                                  try_now);
    };
    zavel_lwm2m_agent_objects_install(&g_table);
    // Objects of the XML definition files are dynamic objects.
    zavel_lwm2m_custom_objects_install(zavel_dynamic_object_definer());
    // A deleted client's Security records go with its store.
    zavel_lwm2m_static_set_client_release(Zavel_SecurityObject_ReleaseClient);
}
