// The object-module table and its passes behind the agent's objects table.
#include "system/lwm2m_object_modules.h"

#include "lwm2m/agent/agent_objects.h"
#include "lwm2m/objects/common/object_module.h"
#include "lwm2m/objects/connmon/connmon_object.h"
#include "lwm2m/objects/atcmd_appdata/app_data_object.h"
#include "lwm2m/objects/atcmd_appdata/at_command_object.h"
#include "lwm2m/objects/device/device_object.h"
#include "lwm2m/objects/services/conn_mgmt_object.h"
#include "lwm2m/objects/services/service_mgmt_object.h"
#include "lwm2m/objects/firmware/firmware_object.h"

namespace {

// Registration order of the client start-up.
const Lwm2mObjectModule *const kModules[] = {
    &zavel_device_object,            //
    &zavel_conn_mon_object_mode0,    //
    &zavel_conn_mon_object_mode3,    //
    &zavel_conn_mon_object,          //
    &zavel_cell_net_conn_object,     //
    &zavel_application_data_object,  //
    &zavel_at_command_object,        //
    &zavel_conn_mgmt_object,         //
    &zavel_service_mgmt_object,      //
    &zavel_firmware_object,          //
    &zavel_firmware_object_mode0,    //
};

Lwm2mAgentObjects g_table;

}  // namespace

void lwm2m_object_modules_install(void) {
    zavel_lwm2m_objects_register(kModules, sizeof kModules / sizeof kModules[0]);
    // Keeps the entries another layer installed already.
    g_table = *zavel_lwm2m_agent_objects();
    g_table.define_objects = [](void *client, int mode) {
        zavel_lwm2m_objects_define_all(static_cast<StaticClient *>(client), mode);
    };
    g_table.create_instances = [](void *client, int mode) {
        zavel_lwm2m_objects_create_all(static_cast<StaticClient *>(client), mode);
    };
    g_table.tick_objects = [](void *client) {
        Zavel_FirmwareObject_Tick(static_cast<StaticClient *>(client));
    };
    g_table.refresh_ticks = [](void *client) {
        return Zavel_FirmwareObject_Refresh(static_cast<StaticClient *>(client));
    };
    g_table.firmware_event = Zavel_FirmwareObject_FotaEvent;
    zavel_lwm2m_agent_objects_install(&g_table);
}
