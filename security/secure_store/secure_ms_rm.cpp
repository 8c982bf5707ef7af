// Request family 27: the secure store for customer applications.
//
//  sub  operation                        parameters (params[0..])
//   0   ovra_secure_ms_open              (folder, number, open flags) -> out[0] id
//   1   ovra_secure_ms_read              (id, buffer size, buffer, uint32_t *length)
//   2   ovra_secure_ms_write             (id, data, length)
//   3   ovra_secure_ms_compare           (id, data, length)
//   4   ovra_secure_ms_delete            (id)
//   5   ovra_secure_ms_close             (id)
//   6   ovra_secure_ms_get_last_error    (id or 0)
//   7   ovra_secure_ms_layer_op          (operation, uint8_t *state)
//   8   ovra_secure_ms_erase             (folder)
//   9   ovra_secure_ms_module_init       ()
//  10   as 0
//  11   as 8
//
// An application is never an internal caller and never privileged: the
// privileged flag is dropped on both opens, so records 1 and 2 and the
// protected records stay the firmware's.
#include "ovra/ovra_rm.h"
#include "ovra/ovra_secure_ms.h"
#include "runtime/rm/rm_internal.h"
#include "security/secure_store/secure_ms.h"

namespace {

uint32_t _open(ovra_rm_request *r, ovra_rm_response *resp) {
    OVRA_SECURE_MS_HANDLE h = nullptr;
    auto flags = uint16_t(rm_arg<uintptr_t>(r, 2) & ~uintptr_t(OVRA_SECURE_MS_O_PRIVILEGED));
    int rc = ovra_secure_ms_open(&h, int8_t(rm_arg<intptr_t>(r, 0)), rm_arg<uint16_t>(r, 1), flags, 0);
    resp->result = rc;
    if (rc != 1) return OVRA_RM_OK;
    return rm_answer_handle(r, resp, OVRA_RM_FAM_SECSTORE, h, TC_SSL, [h] {
        ovra_secure_ms_close(h);
        secure_ms_set_last_error(OVRA_SECURE_MS_NO_OBJECT_MEM);
    });
}

}  // namespace

uint32_t ovra_secure_ms_dispatcher_req_priv(ovra_rm_request *r, ovra_rm_response *resp) {
    if (!r || !resp) return OVRA_RM_INVALID;
    switch (r->sub_id) {
        case OVRA_SECURE_MS_SUB_OPEN:
        case OVRA_SECURE_MS_SUB_OPEN_PLAIN:
            return _open(r, resp);
        case OVRA_SECURE_MS_SUB_LAST_ERROR: {
            uintptr_t id = rm_arg<uintptr_t>(r, 0);
            OVRA_SECURE_MS_HANDLE h = nullptr;
            if (id) {
                h = static_cast<OVRA_SECURE_MS_HANDLE>(
                    ovra_rm_client_find_handle(r->client, OVRA_RM_FAM_SECSTORE, id));
                if (!h) return OVRA_RM_INVALID;
            }
            resp->result = ovra_secure_ms_get_last_error(h);
            return OVRA_RM_OK;
        }
        case OVRA_SECURE_MS_SUB_LAYER_OP:
            resp->result = ovra_secure_ms_layer_op(rm_arg<uint8_t>(r, 0), rm_arg<uint8_t *>(r, 1));
            return OVRA_RM_OK;
        case OVRA_SECURE_MS_SUB_ERASE:
        case OVRA_SECURE_MS_SUB_ERASE2:
            resp->result = ovra_secure_ms_erase(int8_t(rm_arg<intptr_t>(r, 0)));
            return OVRA_RM_OK;
        case OVRA_SECURE_MS_SUB_INIT:
            resp->result = ovra_secure_ms_module_init();
            return OVRA_RM_OK;
        default:
            break;
    }
    if (r->sub_id >= OVRA_SECURE_MS_SUB_COUNT) return OVRA_RM_UNKNOWN;
    auto h = static_cast<OVRA_SECURE_MS_HANDLE>(
        ovra_rm_client_find_handle(r->client, OVRA_RM_FAM_SECSTORE, rm_arg<uintptr_t>(r, 0)));
    if (!h) return OVRA_RM_INVALID;
    int rc = 0;
    switch (r->sub_id) {
        case OVRA_SECURE_MS_SUB_READ:
            rc = ovra_secure_ms_read(h, rm_arg<uint32_t>(r, 1), rm_arg<void *>(r, 2),
                                     rm_arg<uint32_t *>(r, 3));
            break;
        case OVRA_SECURE_MS_SUB_WRITE:
            rc = ovra_secure_ms_write(h, rm_arg<const void *>(r, 1), rm_arg<uint32_t>(r, 2));
            break;
        case OVRA_SECURE_MS_SUB_COMPARE:
            rc = ovra_secure_ms_compare(h, rm_arg<const void *>(r, 1), rm_arg<uint32_t>(r, 2));
            break;
        case OVRA_SECURE_MS_SUB_DELETE:
            rc = ovra_secure_ms_delete(h);
            break;
        case OVRA_SECURE_MS_SUB_CLOSE:
            rc = rm_deinit_answer(r, OVRA_RM_FAM_SECSTORE, h, ovra_secure_ms_close(h));
            break;
        default:
            return OVRA_RM_UNKNOWN;
    }
    resp->result = rc;
    return OVRA_RM_OK;
}

uint32_t ovra_secure_ms_rm_release(void *handle, void *) {
    return rm_release_handle(
        handle, [](void *h) { return ovra_secure_ms_close(static_cast<OVRA_SECURE_MS_HANDLE>(h)); });
}
