// The call gate and the request router: every application call enters here and
// leaves through one family dispatcher of the family table.
#include <atomic>
#include "ovra/ovra_rm.h"
#include "runtime/rm/rm_dispatchers.h"
#include "ovra/ovra_trace.h"
#include "runtime/rm/rm_internal.h"

uint32_t ovra_kernel_call_gate(uint32_t operation, void *reply_ctx, ovra_rm_request *request) {
    if (operation != OVRA_GATE_OP_REQUEST) {
        OVRA_TRACE(TC_M2M_USER, TL_ERROR, "%s: unknown operation %u", __func__, operation);
        return OVRA_RM_UNKNOWN;
    }
    if (!request) {
        OVRA_TRACE(TC_M2M_USER, TL_ERROR, "%s: NULL request", __func__);
        return OVRA_RM_INVALID;
    }
    if (reply_ctx) request->reply_ctx = reply_ctx;
    return ovra_rm_dispatcher_req_priv(request);
}

namespace {
constinit std::atomic<const rm_family_row *> _table_rows{nullptr};
constinit std::atomic<size_t> _table_size{0};
}  // namespace

void rm_install_family_table(std::span<const rm_family_row> table) {
    _table_size.store(0);
    _table_rows.store(table.data());
    _table_size.store(table.size());
}

std::span<const rm_family_row> rm_family_table(void) {
    const rm_family_row *rows = _table_rows.load();
    return rows ? std::span<const rm_family_row>(rows, _table_size.load()) : std::span<const rm_family_row>();
}

uint32_t ovra_rm_dispatcher_req_priv(ovra_rm_request *request) {
    if (!request || !request->response) {
        OVRA_TRACE(TC_M2M_USER, TL_ERROR, "%s: invalid parameter(s): request %p", __func__, (void *)request);
        return OVRA_RM_INVALID;
    }
    ovra_rm_response *resp = request->response;
    auto table = rm_family_table();
    uint32_t family = request->family;
    if (family >= table.size() || !table[family].dispatch) {
        OVRA_TRACE(TC_M2M_USER, TL_ERROR, "%s: family=%u not served", __func__, family);
        resp->status = OVRA_RM_UNKNOWN;
        return OVRA_RM_UNKNOWN;
    }
    ovra_rm_client *client = request->client;
    if (family != OVRA_RM_FAM_RM) {
        // Everything but the registration acts for a live client.
        if (!ovra_rm_client_valid(client)) {
            OVRA_TRACE(TC_M2M_USER, TL_ERROR, "%s: family=%u without a client", __func__, family);
            resp->status = OVRA_RM_INVALID;
            return OVRA_RM_INVALID;
        }
        if (request->reply_ctx) {
            ovra_rm_lock();
            client->slot[family].reply_ctx = request->reply_ctx;
            if (!client->slot[0].reply_ctx) client->slot[0].reply_ctx = request->reply_ctx;
            ovra_rm_unlock();
        }
    }
    uint32_t rc = table[family].dispatch(request, resp);
    if (rc == OVRA_RM_UNKNOWN)
        OVRA_TRACE(TC_M2M_USER, TL_ERROR, "%s: family=%u subfamily=%u", __func__, family, request->sub_id);
    resp->status = rc;
    ovra_rm_record_set_reply(request, resp->result, request->client);
    return rc;
}

uint32_t ovra_rm_dispatcher_deinitHandle_priv(uint32_t family, void *handle, void *argument) {
    auto table = rm_family_table();
    if (family == OVRA_RM_FAM_RM || family == OVRA_RM_FAM_OS || family >= table.size()) return 1;
    if (!table[family].release) return 1;
    return table[family].release(handle, argument);
}

// Family 0: the request manager's own requests.
uint32_t ovra_rm_own_dispatcher_req_priv(ovra_rm_request *request, ovra_rm_response *response) {
    switch (request->sub_id) {
        case OVRA_RM_SUB_REGISTER: {
            ovra_rm_client *c = ovra_rm_register_client(request->client, rm_arg<uintptr_t>(request, 0));
            if (c != OVRA_RM_NO_CLIENT && request->reply_ctx) c->slot[0].reply_ctx = request->reply_ctx;
            request->client = c;
            response->out[0] = reinterpret_cast<uintptr_t>(c);
            response->result = c != OVRA_RM_NO_CLIENT ? 1 : 0;
            return OVRA_RM_OK;
        }
        case OVRA_RM_SUB_ADD_ID: {
            if (!ovra_rm_client_valid(request->client)) return OVRA_RM_INVALID;
            uint8_t ok = static_cast<uint8_t>(ovra_rm_id_add(rm_arg<uint16_t>(request, 0), request->client));
            response->out[0] = ok;
            response->result = ok;
            return OVRA_RM_OK;
        }
        default:
            return OVRA_RM_UNKNOWN;
    }
}
