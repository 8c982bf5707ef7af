// The core's store entries: registrations over "srv_cfg", observations
// over "obs_cfg", attributes over "attr_cfg", CoAP parameters over
// "coap_cfg".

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

int zavel_conn_persistency_store_observation(int agent, const Lwm2mObservationInfo *info, int remove) {
    if (info == nullptr || info->short_server_id == 0) return -2;
    zavel_conn_persistency_update u;
    u.obs.short_server_id = info->short_server_id;
    std::copy(info->path, info->path + 4, u.obs.path);
    size_t token = std::min<size_t>(info->token_len, sizeof info->token);
    size_t value = std::min<size_t>(info->value_len, sizeof info->value);
    u.obs.token.assign(info->token, info->token + token);
    u.obs.hashed.assign(info->value, info->value + value);
    u.obs.time = info->last_notify;
    u.obs.sequence = info->sequence;
    u.obs.last_mid = info->last_mid;
    u.obs.recorded = info->content_format;
    return zavel_conn_persistency_update_cfg(agent, ZAVEL_CONN_PERSIST_OBS, u, remove ? 1 : 0, nullptr);
}

int zavel_conn_persistency_load_observations(int agent, Lwm2mObservationSink sink, void *context,
                                             int *failed) {
    if (failed) *failed = 0;
    if (sink == nullptr) return -2;
    zavel_conn_persistency_state state;
    int rc = zavel_conn_persistency_load_cfg(agent, ZAVEL_CONN_PERSIST_OBS, state, failed);
    if (rc != 0) return rc;
    for (const auto &item : state.obs) {
        Lwm2mObservationInfo info{};
        info.short_server_id = item.short_server_id;
        std::copy(item.path, item.path + 4, info.path);
        info.token_len = uint8_t(std::min(item.token.size(), sizeof info.token));
        std::copy_n(item.token.begin(), info.token_len, info.token);
        info.value_len = uint8_t(std::min(item.hashed.size(), sizeof info.value));
        std::copy_n(item.hashed.begin(), info.value_len, info.value);
        info.last_notify = item.time;
        info.sequence = item.sequence;
        info.last_mid = item.last_mid;
        info.content_format = uint16_t(item.recorded);
        sink(context, &info);
    }
    return 0;
}

int zavel_conn_persistency_store_attributes(int agent, const Lwm2mAttributeInfo *info) {
    if (info == nullptr || info->short_server_id == 0) return -2;
    zavel_conn_persistency_update u;
    auto &a = u.attr;
    a.short_server_id = info->short_server_id;
    std::copy(info->path, info->path + 4, a.path);
    a.pmin = info->pmin, a.pmax = info->pmax;
    a.gt = info->gt, a.lt = info->lt, a.st = info->st;
    std::copy(info->set, info->set + 5, a.set);
    return zavel_conn_persistency_update_cfg(agent, ZAVEL_CONN_PERSIST_ATTR, u, 0, nullptr);
}

int zavel_conn_persistency_load_attributes(int agent, Lwm2mAttributeSink sink, void *context, int *failed) {
    if (failed) *failed = 0;
    if (sink == nullptr) return -2;
    zavel_conn_persistency_state state;
    int rc = zavel_conn_persistency_load_cfg(agent, ZAVEL_CONN_PERSIST_ATTR, state, failed);
    if (rc != 0) return rc;
    for (const auto &a : state.attr) {
        Lwm2mAttributeInfo info{};
        info.short_server_id = a.short_server_id;
        std::copy(a.path, a.path + 4, info.path);
        info.pmin = a.pmin, info.pmax = a.pmax;
        info.gt = a.gt, info.lt = a.lt, info.st = a.st;
        std::copy(a.set, a.set + 5, info.set);
        sink(context, &info);
    }
    return 0;
}

int zavel_conn_persistency_store_coap_details(int agent, const Lwm2mCoapDetails *details) {
    if (details == nullptr || details->bearer < 0 || details->bearer > 7) return -2;
    zavel_conn_persistency_update u;
    u.coap.bearer = details->bearer;
    u.coap.ack_timeout = details->ack_timeout;
    u.coap.retransmissions = details->max_retransmit;
    return zavel_conn_persistency_update_cfg(agent, ZAVEL_CONN_PERSIST_COAP, u, 0, nullptr);
}

int zavel_conn_persistency_load_coap_details(int agent, Lwm2mCoapDetailsSink sink, void *context,
                                             int *failed) {
    if (failed) *failed = 0;
    if (sink == nullptr) return -2;
    zavel_conn_persistency_state state;
    int rc = zavel_conn_persistency_load_cfg(agent, ZAVEL_CONN_PERSIST_COAP, state, failed);
    if (rc != 0) return rc;
    for (const auto &c : state.coap) {
        Lwm2mCoapDetails details{c.bearer, c.ack_timeout, c.retransmissions};
        sink(context, &details);
    }
    return 0;
}

void zavel_conn_persistency_services(Lwm2mAgentServices *services) {
    if (services == nullptr) return;
    services->store_server_info = zavel_conn_persistency_store_server_info;
    services->load_server_info = zavel_conn_persistency_load_server_info;
    services->store_observation = zavel_conn_persistency_store_observation;
    services->load_observations = zavel_conn_persistency_load_observations;
    services->store_attributes = zavel_conn_persistency_store_attributes;
    services->load_attributes = zavel_conn_persistency_load_attributes;
    services->store_coap_details = zavel_conn_persistency_store_coap_details;
    services->load_coap_details = zavel_conn_persistency_load_coap_details;
    services->reset_connection_data = zavel_conn_persistency_reset_cfg;
    zavel_conn_persistency_set_sealer(zavel_conn_persistency_device_sealer());
}
