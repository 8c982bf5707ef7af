// The core's registration store entries over "srv_cfg".

#include <string.h>

#include <algorithm>

#include "lwm2m/agent/persist/persist_features.h"
#include "lwm2m/agent/persist/persist_secrets.h"
#include "lwm2m/agent/persist/persist_services.h"

namespace {

// A session whose secret did not open (left empty) or does not fit is not
// handed back: the next handshake is a full one.
void load_session(const zavel_conn_persistency_srv_item &item, Lwm2mServerInfo &info) {
    size_t id = item.session_id.size(), ms = item.master_secret.size();
    if (!item.dtls_valid || id < 1 || id > sizeof info.session_id || ms < 1 ||
        ms > sizeof info.master_secret || item.client_random.size() != sizeof info.client_random ||
        item.server_random.size() != sizeof info.server_random)
        return;
    info.dtls_valid = 1;
    info.session_id_len = uint8_t(id);
    memcpy(info.session_id, item.session_id.data(), id);
    memcpy(info.client_random, item.client_random.data(), sizeof info.client_random);
    memcpy(info.server_random, item.server_random.data(), sizeof info.server_random);
    info.master_secret_len = uint8_t(ms);
    memcpy(info.master_secret, item.master_secret.data(), ms);
    info.cipher_suite0 = item.cipher_first;
    info.option_flag = item.session_option;
    info.cipher_suite = item.cipher_second;
    info.born_on = item.creation_time;
    info.timeout = item.timeout;
}

}  // namespace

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
    if (info->dtls_valid == 1 && info->session_id_len <= sizeof info->session_id &&
        info->master_secret_len <= sizeof info->master_secret) {
        u.dtls_present = 1;
        u.srv.dtls_valid = 1;
        u.srv.session_id.assign(info->session_id, info->session_id + info->session_id_len);
        u.srv.client_random.assign(info->client_random, info->client_random + sizeof info->client_random);
        u.srv.server_random.assign(info->server_random, info->server_random + sizeof info->server_random);
        u.srv.master_secret.assign(info->master_secret, info->master_secret + info->master_secret_len);
        u.srv.cipher_first = info->cipher_suite0;
        u.srv.session_option = info->option_flag;
        u.srv.cipher_second = info->cipher_suite;
        u.srv.creation_time = info->born_on;
        u.srv.timeout = info->timeout;
    }
    int rc = zavel_conn_persistency_update_cfg(agent, ZAVEL_CONN_PERSIST_SRV, u, 0, nullptr);
    std::fill(u.srv.master_secret.begin(), u.srv.master_secret.end(), uint8_t(0));
    return rc;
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
        load_session(item, info);
    }
    return 0;
}

void zavel_conn_persistency_services(Lwm2mAgentServices *services) {
    if (services == nullptr) return;
    services->store_server_info = zavel_conn_persistency_store_server_info;
    services->load_server_info = zavel_conn_persistency_load_server_info;
    zavel_conn_persistency_set_sealer(zavel_conn_persistency_device_sealer());
}
