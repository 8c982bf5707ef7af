#pragma once

// The connection persistency of an agent: what lets its LwM2M session survive
// a restart, in five files under "lwm2m/<carrier>/config/": "srv_cfg" (each
// server's registration status and DTLS session), "obs_cfg" (observations),
// "attr_cfg" (notification attributes), "obsQueue_cfg" (queued
// notifications) and "coap_cfg" (CoAP parameters). Every update loads the
// file, merges one change and replaces the whole file (efs_replace): a failed
// write leaves the previous file. The four DTLS session secrets are sealed
// under the device-bound key of their own label before they are written;
// one that does not open is left empty, so that session is not resumed.
//
// Owner: lwm2m/agent/persist. Callers: the LwM2M agent (the core's services
// table, the observation queue), tests.

#include <stdint.h>

#include <string>
#include <vector>

enum zavel_conn_persistency_feature {
    ZAVEL_CONN_PERSIST_SRV = 0,
    ZAVEL_CONN_PERSIST_OBS = 1,
    ZAVEL_CONN_PERSIST_ATTR = 2,
    ZAVEL_CONN_PERSIST_OBSQUEUE = 3,
    ZAVEL_CONN_PERSIST_COAP = 4,
};

#define ZAVEL_CONN_PERSIST_ABSENT 65535
#define ZAVEL_CONN_PERSIST_DTLS_LABEL "conp_dtls"

using zavel_conn_persistency_bytes = std::vector<uint8_t>;

struct zavel_conn_persistency_srv_item {
    uint16_t short_server_id = 0;
    uint8_t reg_valid = 0;
    uint64_t last_registration = 0, second_registration = 0, last_activity = 0;
    int32_t state = 0;
    zavel_conn_persistency_bytes token;
    int16_t ip_mask = -1;
    uint8_t dtls_valid = 0;
    zavel_conn_persistency_bytes session_id, client_random, server_random, master_secret;
    uint32_t cipher_second = 0, session_option = 0, cipher_first = 0, creation_time = 0, timeout = 0;
};

struct zavel_conn_persistency_resinst {
    uint16_t id = 0;
    zavel_conn_persistency_bytes value;
};

struct zavel_conn_persistency_obs_item {
    uint16_t short_server_id = 0;
    uint16_t path[4] = {ZAVEL_CONN_PERSIST_ABSENT, ZAVEL_CONN_PERSIST_ABSENT, ZAVEL_CONN_PERSIST_ABSENT,
                        ZAVEL_CONN_PERSIST_ABSENT};
    zavel_conn_persistency_bytes token, hashed;
    uint64_t time = 0;
    uint32_t sequence = 0, last_mid = 0, recorded = 0;
    std::vector<zavel_conn_persistency_resinst> instances;
};

struct zavel_conn_persistency_attr_item {
    uint16_t short_server_id = 0;
    uint16_t path[4] = {ZAVEL_CONN_PERSIST_ABSENT, ZAVEL_CONN_PERSIST_ABSENT, ZAVEL_CONN_PERSIST_ABSENT,
                        ZAVEL_CONN_PERSIST_ABSENT};
    uint32_t pmin = 0, pmax = 0;
    double gt = 0, lt = 0, st = 0;
    uint8_t set[5] = {0, 0, 0, 0, 0};  // pmin, pmax, gt, lt, st
};

struct zavel_conn_persistency_capture {
    uint32_t sequence = 0;
    zavel_conn_persistency_bytes payload;
    int32_t content_type = 0;
    uint64_t time = 0;
    uint32_t mid = 0;
};

struct zavel_conn_persistency_capture_item {
    uint16_t short_server_id = 0;
    uint16_t path[4] = {ZAVEL_CONN_PERSIST_ABSENT, ZAVEL_CONN_PERSIST_ABSENT, ZAVEL_CONN_PERSIST_ABSENT,
                        ZAVEL_CONN_PERSIST_ABSENT};
    std::vector<zavel_conn_persistency_capture> entries;
};

struct zavel_conn_persistency_coap_item {
    int32_t bearer = 0;
    uint8_t ack_timeout = 0, retransmissions = 0;
};

// The items of the five features, as a load fills them.
struct zavel_conn_persistency_state {
    std::vector<zavel_conn_persistency_srv_item> srv;
    std::vector<zavel_conn_persistency_obs_item> obs;
    std::vector<zavel_conn_persistency_attr_item> attr;
    std::vector<zavel_conn_persistency_capture_item> capture;
    std::vector<zavel_conn_persistency_coap_item> coap;
};

// One change of a feature. SRV: the registration part and the DTLS part are
// merged when their present flags say so. OBS with a path of no levels and
// remove: every observation of the server. OBSQUEUE: the key's entry of the
// capture's sequence number added or (remove) dropped; without a capture and
// remove, the whole key.
struct zavel_conn_persistency_update {
    zavel_conn_persistency_srv_item srv;
    uint8_t reg_present = 0, dtls_present = 0;
    zavel_conn_persistency_obs_item obs;
    zavel_conn_persistency_attr_item attr;
    zavel_conn_persistency_capture_item capture;
    zavel_conn_persistency_coap_item coap;
};

// Results: 0, -1 failure, -2 invalid argument, -3 the feature is not kept for
// this agent (callers take it as success), -102 out of memory.

// The maker's agent always; a carrier agent only while it is the current
// carrier's.
bool zavel_conn_persistency_is_feature_enabled(int agent, int feature);
// "lwm2m/<carrier>/config/<file>" of a feature: 0, -2.
int zavel_conn_persistency_get_cfg_path(int agent, int feature, std::string &out);
// Fills the feature's list of state (emptied first) from its file; *failed:
// lines that did not decode. A missing file loads nothing.
int zavel_conn_persistency_load_cfg(int agent, int feature, zavel_conn_persistency_state &state, int *failed);
// Load, merge one change, replace the whole file; *lost: lines not written.
int zavel_conn_persistency_update_cfg(int agent, int feature, const zavel_conn_persistency_update &update,
                                      int remove, int *lost);
// Removes the feature file: 0 (also when none was there).
int zavel_conn_persistency_reset_cfg(int agent, int feature);

// The pure part, for the tests and the fuzz target: a feature's file text
// into its list (returns the failed line count) and back (0, -1).
int zavel_conn_persistency_decode_text(int feature, const std::string &text,
                                       zavel_conn_persistency_state &state);
int zavel_conn_persistency_encode_text(int feature, const zavel_conn_persistency_state &state,
                                       std::string &out, int *lost);
// The merge step of an update (0, -1, -2).
int zavel_conn_persistency_merge(int feature, zavel_conn_persistency_state &state,
                                 const zavel_conn_persistency_update &update, int remove);
