// The core's registration store entries over "srv_cfg".

#include <string.h>

#include "lwm2m/agent/persist/persist_features.h"
#include "lwm2m/agent/persist/persist_secrets.h"
#include "lwm2m/agent/persist/persist_services.h"

int zavel_conn_persistency_store_server_info(int agent, const Lwm2mServerInfo *info) {
    if (info == nullptr || info->short_server_id == 0) return -2;
    zavel_conn_persistency_update u;
    u.reg_present = 1;
    u.srv.short_server_id = info->short_server_id;
    u.srv.state = info->status;
    u.srv.last_registration = info->last_registration;
    u.srv.second_registration = info->last_message;
    u.srv.last_activity = info->last_activity;
    u.srv.ip_mask = info->socket_index;
    size_t len = strnlen(info->location, sizeof info->location - 1);
    u.srv.token.assign(info->location, info->location + len);
    return zavel_conn_persistency_update_cfg(agent, ZAVEL_CONN_PERSIST_SRV, u, 0, nullptr);
}

int zavel_conn_persistency_load_server_info(int agent, Lwm2mServerInfo *out, int capacity, int *count) {
    if (count) *count = 0;
    if (out == nullptr || count == nullptr || capacity < 0) return -2;
    zavel_conn_persistency_state state;
    int rc = zavel_conn_persistency_load_cfg(agent, ZAVEL_CONN_PERSIST_SRV, state, nullptr);
    if (rc != 0) return rc;
    for (const auto &item : state.srv) {
        if (!item.reg_valid || *count >= capacity) continue;
        Lwm2mServerInfo &info = out[(*count)++];
        memset(&info, 0, sizeof info);
        info.short_server_id = item.short_server_id;
        info.valid = 1;
        info.status = uint8_t(item.state);
        info.last_registration = item.last_registration;
        info.last_message = item.second_registration;
        info.last_activity = item.last_activity;
        info.socket_index = item.ip_mask;
        size_t len = item.token.size() < sizeof info.location ? item.token.size() : sizeof info.location - 1;
        memcpy(info.location, item.token.data(), len);
    }
    return 0;
}

void zavel_conn_persistency_services(Lwm2mAgentServices *services) {
    if (services == nullptr) return;
    services->store_server_info = zavel_conn_persistency_store_server_info;
    services->load_server_info = zavel_conn_persistency_load_server_info;
    zavel_conn_persistency_set_sealer(zavel_conn_persistency_device_sealer());
}
