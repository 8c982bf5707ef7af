// Request family 36: the ovra_ftpc_ operations for customer applications.
//
//  sub  operation                       parameters after the handle id (params[0])
//   0   ovra_ftpc_init                  (user data) -> out[0] id
//   1   ovra_ftpc_deinit                ()
//   2   ovra_ftpc_conf                  (option, value[, value])
//   3   ovra_ftpc_connect               (host)
//   4   ovra_ftpc_auth_tls              ()
//   5   ovra_ftpc_send_pbsz_prot_pair   ()
//   6   ovra_ftpc_login                 (user, password)
//   7   ovra_ftpc_abort                 ()
//   8   ovra_ftpc_quit                  (skip)
//   9   ovra_ftpc_size                  (path, uint32_t *, type)
//  10   ovra_ftpc_mod_date              (path, buffer, size)
//  11   ovra_ftpc_get                   (descriptor, path, type)
//  12   ovra_ftpc_put                   (descriptor, path, type)
//  13   ovra_ftpc_append                (descriptor, path, type)
//  14   ovra_ftpc_cdup                  ()
//  15   ovra_ftpc_chdir                 (path)
//  16   ovra_ftpc_last_response         () -> out[0] text, out[1] length with terminator
//  17   ovra_ftpc_mkdir                 (path)
//  18   ovra_ftpc_nlst                  (descriptor, path)
//  19   ovra_ftpc_list                  (descriptor, path, type)
//  20   ovra_ftpc_pwd                   (buffer, size)
//  21   ovra_ftpc_pwd_verbose           (buffer)
//  22   ovra_ftpc_rename                (old path, new path)
//  23   ovra_ftpc_rmdir                 (path)
//  24   ovra_ftpc_dele                  (path)
#include "clients/ftp/ftpc_rm.h"

#include <cstring>

#include "clients/ftp/ovra_ftpc_utility.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"
#include "runtime/rm/rm_family.h"

namespace {

// On the application's support task. data is the relay's copy.
void _post(const rm_relay_event &e) {
    auto *client = e.app.client;
    if (!ovra_rm_send_to_client(client, OVRA_RM_FAM_FTPC, OVRA_RM_REPLY_RESPONSE, e.handle, 0)) return;
    ovra_ftpc_rm_msg m{};
    m.size = e.size;
    m.event = e.event;
    m.app_id = e.app_id;
    m.data = e.data;
    m.user_data = e.app.user_context;
    ovra_rm_post_msg(OVRA_RM_FAM_FTPC, e.event, &m, sizeof m, 0, 0, client);
}

rm_relay _apps{OVRA_RM_FAM_FTPC, _post};

void _forget(OVRA_FTPC_HANDLE h) {
    _apps.forget(h);
}

uint32_t _init(ovra_rm_request *r, ovra_rm_response *resp) {
    OVRA_FTPC_HANDLE h = nullptr;
    resp->result = ovra_ftpc_init(&h, ovra_ftpc_client_cb, r->client);
    if (resp->result != 1) return OVRA_RM_OK;
    _apps.remember(h, rm_app{r->client, nullptr, rm_arg<void *>(r, 0)});
    uintptr_t id = 0;
    if (!ovra_rm_client_add_handle(r->client, OVRA_RM_FAM_FTPC, h, &id)) {
        OVRA_TRACE(TC_FTPC, TL_ERROR, "[%s] handle not recorded for the client", __func__);
        _forget(h);
        ovra_ftpc_deinit(h);
        resp->result = 0;
        return OVRA_RM_OK;
    }
    resp->out[0] = id;
    return OVRA_RM_OK;
}

int32_t _conf(ovra_rm_request *r, OVRA_FTPC_HANDLE h) {
    auto option = rm_arg<uint32_t>(r, 1);
    switch (option) {
        case OVRA_FTPC_OPT_GET_CID:
        case OVRA_FTPC_OPT_PDP_HANDLE:
            return ovra_ftpc_conf(h, 1, option, rm_arg<void *>(r, 2));
        case OVRA_FTPC_OPT_SSL: {
            // The application's family-6 ids become the firmware's handles.
            auto *api = ftpc_ssl_api_get();
            void *config =
                api && api->app_config ? api->app_config(r->client, rm_arg<uintptr_t>(r, 2)) : nullptr;
            void *ctxt = api && api->app_ctxt ? api->app_ctxt(r->client, rm_arg<uintptr_t>(r, 3)) : nullptr;
            if (!config || !ctxt) return 0;
            return ovra_ftpc_conf(h, 2, option, config, ctxt);
        }
        default:
            return ovra_ftpc_conf(h, 1, option, int(rm_arg<intptr_t>(r, 2)));
    }
}

}  // namespace

void ovra_ftpc_client_cb(OVRA_FTPC_HANDLE handle, uint32_t event, uint16_t size, void *data, void *) {
    // The bytes behind the pointer change or go before the application runs:
    // received data and running totals travel as a copy.
    bool by_value = event == OVRA_FTPC_EV_DATA_RECEIVED || (event == OVRA_FTPC_EV_DATA_SENT && size == 4);
    _apps.queue(handle, event, size, by_value ? data : nullptr, by_value ? size : 0);
}

uint32_t ovra_ftpc_dispatcher_req_priv(ovra_rm_request *r, ovra_rm_response *resp) {
    if (!r || !resp) return OVRA_RM_INVALID;
    if (r->sub_id >= OVRA_FTPC_SUB_COUNT) return OVRA_RM_UNKNOWN;
    if (r->sub_id == OVRA_FTPC_SUB_INIT) return _init(r, resp);
    auto h = static_cast<OVRA_FTPC_HANDLE>(rm_handle(r, OVRA_RM_FAM_FTPC));
    if (!h) return OVRA_RM_INVALID;
    auto text = [r](unsigned i) { return rm_arg<const char *>(r, i); };
    auto xfer = [r](unsigned i) { return rm_arg<OVRA_FTPC_XFER_T *>(r, i); };
    auto type = [r](unsigned i) { return rm_arg<char>(r, i); };
    int32_t rc = 0;
    switch (r->sub_id) {
        case OVRA_FTPC_SUB_DEINIT:
            rc = ovra_ftpc_deinit(h);
            if (rc == 1) {
                _forget(h);
                ovra_rm_client_remove_handle(r->client, OVRA_RM_FAM_FTPC, h);
            }
            break;
        case OVRA_FTPC_SUB_CONF:
            rc = _conf(r, h);
            break;
        case OVRA_FTPC_SUB_CONNECT:
            rc = ovra_ftpc_connect(h, text(1));
            break;
        case OVRA_FTPC_SUB_AUTH_TLS:
            rc = ovra_ftpc_auth_tls(h);
            break;
        case OVRA_FTPC_SUB_PBSZ_PROT:
            rc = ovra_ftpc_send_pbsz_prot_pair(h);
            break;
        case OVRA_FTPC_SUB_LOGIN:
            rc = ovra_ftpc_login(h, text(1), text(2));
            break;
        case OVRA_FTPC_SUB_ABORT:
            rc = ovra_ftpc_abort(h);
            break;
        case OVRA_FTPC_SUB_QUIT:
            rc = ovra_ftpc_quit(h, rm_arg<uint8_t>(r, 1));
            break;
        case OVRA_FTPC_SUB_SIZE:
            rc = ovra_ftpc_size(h, text(1), rm_arg<uint32_t *>(r, 2), type(3));
            break;
        case OVRA_FTPC_SUB_MOD_DATE:
            rc = ovra_ftpc_mod_date(h, text(1), rm_arg<char *>(r, 2), rm_arg<uint32_t>(r, 3));
            break;
        case OVRA_FTPC_SUB_GET:
            rc = ovra_ftpc_get(h, xfer(1), text(2), type(3));
            break;
        case OVRA_FTPC_SUB_PUT:
            rc = ovra_ftpc_put(h, xfer(1), text(2), type(3));
            break;
        case OVRA_FTPC_SUB_APPEND:
            rc = ovra_ftpc_append(h, xfer(1), text(2), type(3));
            break;
        case OVRA_FTPC_SUB_CDUP:
            rc = ovra_ftpc_cdup(h);
            break;
        case OVRA_FTPC_SUB_CHDIR:
            rc = ovra_ftpc_chdir(h, text(1));
            break;
        case OVRA_FTPC_SUB_LAST_RESPONSE: {
            const char *t = ovra_ftpc_last_response(h);
            resp->out[0] = reinterpret_cast<uintptr_t>(t);
            resp->out[1] = t ? strlen(t) + 1 : 0;
            rc = t ? 1 : 0;
            break;
        }
        case OVRA_FTPC_SUB_MKDIR:
            rc = ovra_ftpc_mkdir(h, text(1));
            break;
        case OVRA_FTPC_SUB_NLST:
            rc = ovra_ftpc_nlst(h, xfer(1), text(2));
            break;
        case OVRA_FTPC_SUB_LIST:
            rc = ovra_ftpc_list(h, xfer(1), text(2), type(3));
            break;
        case OVRA_FTPC_SUB_PWD:
            rc = ovra_ftpc_pwd(h, rm_arg<char *>(r, 1), rm_arg<uint32_t>(r, 2));
            break;
        case OVRA_FTPC_SUB_PWD_VERBOSE:
            rc = ovra_ftpc_pwd_verbose(h, rm_arg<char *>(r, 1));
            break;
        case OVRA_FTPC_SUB_RENAME:
            rc = ovra_ftpc_rename(h, text(1), text(2));
            break;
        case OVRA_FTPC_SUB_RMDIR:
            rc = ovra_ftpc_rmdir(h, text(1));
            break;
        case OVRA_FTPC_SUB_DELE:
            rc = ovra_ftpc_dele(h, text(1));
            break;
        default:
            return OVRA_RM_UNKNOWN;
    }
    // The result travels as one byte.
    resp->result = intptr_t(int8_t(rc));
    return OVRA_RM_OK;
}

uint32_t ovra_ftpc_rm_release(void *handle, void *) {
    if (!handle) return OVRA_RM_INVALID;
    auto h = static_cast<OVRA_FTPC_HANDLE>(handle);
    if (!_apps.find(h) || !ftpc_handle_valid(h)) return OVRA_RM_FAILED;
    if (h->connected) ovra_ftpc_quit(h, 1);
    if (ovra_ftpc_deinit(h) != 1) return OVRA_RM_FAILED;
    _forget(h);
    return OVRA_RM_OK;
}
