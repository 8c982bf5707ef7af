#pragma once

// A customer application's side of the request manager, for tests that call
// the firmware's families the way an application's calls arrive: register a
// client whose replies go to a reply context, then send requests as it.

#include <cstdint>
#include <vector>

#include "ovra/ovra_rm.h"

// A new client for the application behind ctx; NULL when it was refused.
inline ovra_rm_client *rm_test_register(ovra_rm_reply_ctx *ctx) {
    ovra_rm_response resp{};
    ovra_rm_request reg{};
    reg.client = OVRA_RM_NO_CLIENT;
    reg.reply_ctx = ctx;
    reg.family = OVRA_RM_FAM_RM;
    reg.sub_id = OVRA_RM_SUB_REGISTER;
    reg.param_count = 1;
    reg.params[0] = 3;
    reg.response = &resp;
    if (ovra_rm_dispatcher_req_priv(&reg) != OVRA_RM_OK) return nullptr;
    auto *client = reinterpret_cast<ovra_rm_client *>(resp.out[0]);
    return ovra_rm_client_valid(client) == 1 ? client : nullptr;
}

// One request of the family as that client; the dispatcher's status, the
// answer in resp.
inline uint32_t rm_test_call(ovra_rm_client *client, ovra_rm_reply_ctx *ctx, uint32_t family, uint16_t sub,
                             const std::vector<uintptr_t> &params, ovra_rm_response &resp) {
    ovra_rm_request r{};
    r.client = client;
    r.reply_ctx = ctx;
    r.family = family;
    r.sub_id = sub;
    r.param_count = uint32_t(params.size());
    for (size_t i = 0; i < params.size() && i < OVRA_RM_MAX_PARAMS; i++) r.params[i] = params[i];
    r.response = &resp;
    resp = {};
    return ovra_rm_dispatcher_req_priv(&r);
}
