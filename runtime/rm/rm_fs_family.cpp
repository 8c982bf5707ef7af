// Family 1, files: an application's descriptors are handles of its client;
// every path it names passes the file API's access check.
#include "ovra/ovra_fs.h"
#include "ovra/ovra_rm.h"
#include "runtime/rm/rm_dispatchers.h"
#include "ovra/ovra_trace.h"
#include "runtime/rm/rm_internal.h"

namespace {

// Shifts the descriptor by one so that it can be kept as a non-NULL pointer: fd 0 becomes 1 and fd
// 3 becomes 4. A NULL from the client's lookup can then mean only that no such id is held.
void *_fd_handle(int fd) {
    return reinterpret_cast<void *>(static_cast<uintptr_t>(fd) + 1);  // fd 0 is a valid descriptor
}
// Exact inverse of _fd_handle: handle 4 gives fd 3. Callers test for NULL first, since NULL would
// come out as -1.
int _handle_fd(void *h) {
    return static_cast<int>(reinterpret_cast<uintptr_t>(h) - 1);
}

// A NULL path is refused before the access check sees it, and either refusal leaves a trace line.
bool _path_ok(const char *path) {
    if (path && ovra_fs_path_access_allowed(path)) return true;
    OVRA_TRACE(TC_FS, TL_ERROR, "%s: path refused", __func__);
    return false;
}

// The descriptor the client holds under the id in params[0], -1 when none.
int _fd_of(ovra_rm_request *r) {
    void *h = ovra_rm_client_find_handle(r->client, OVRA_RM_FAM_FS, rm_arg<uintptr_t>(r, 0));
    return h ? _handle_fd(h) : -1;
}

}  // namespace

// Two answers travel back: the return value tells whether the request itself was acceptable,
// resp->result what the file call gave. A failed open or read is therefore still OVRA_RM_OK.
uint32_t ovra_fs_dispatcher_req_priv(ovra_rm_request *r, ovra_rm_response *resp) {
    switch (r->sub_id) {
        case OVRA_FS_SUB_OPEN: {
            auto path = rm_arg<const char *>(r, 0);
            if (!_path_ok(path)) return OVRA_RM_INVALID;
            int fd = ovra_fs_open(path, rm_arg<int>(r, 1), rm_arg<int>(r, 2));
            resp->result = fd;
            if (fd < 0) return OVRA_RM_OK;
            uintptr_t id = 0;
            // When the client's list refuses the descriptor, no id exists through which it could
            // be closed later, so it is closed here and the application sees -1, as for a failed
            // open.
            if (!ovra_rm_client_add_handle(r->client, OVRA_RM_FAM_FS, _fd_handle(fd), &id)) {
                ovra_fs_close(fd);
                resp->result = -1;
                return OVRA_RM_OK;
            }
            resp->out[0] = id;
            return OVRA_RM_OK;
        }
        case OVRA_FS_SUB_CLOSE: {
            int fd = _fd_of(r);
            if (fd < 0) return OVRA_RM_INVALID;
            resp->result = ovra_fs_close(fd);
            // The id is given up whatever ovra_fs_close answered.
            ovra_rm_client_remove_handle(r->client, OVRA_RM_FAM_FS, _fd_handle(fd));
            return OVRA_RM_OK;
        }
        case OVRA_FS_SUB_READ:
        case OVRA_FS_SUB_WRITE: {
            int fd = _fd_of(r);
            auto buf = rm_arg<void *>(r, 1);
            auto n = rm_arg<size_t>(r, 2);
            // A NULL buffer passes only with a length of 0.
            if (fd < 0 || (!buf && n)) return OVRA_RM_INVALID;
            resp->result =
                r->sub_id == OVRA_FS_SUB_READ ? ovra_fs_read(fd, buf, n) : ovra_fs_write(fd, buf, n);
            return OVRA_RM_OK;
        }
        case OVRA_FS_SUB_LSEEK: {
            int fd = _fd_of(r);
            if (fd < 0) return OVRA_RM_INVALID;
            resp->result = static_cast<intptr_t>(ovra_fs_lseek(fd, rm_arg<int64_t>(r, 1), rm_arg<int>(r, 2)));
            return OVRA_RM_OK;
        }
        case OVRA_FS_SUB_STAT: {
            auto path = rm_arg<const char *>(r, 0);
            auto st = rm_arg<OVRA_FS_STAT *>(r, 1);
            // st is tested first, so a missing result buffer is refused without a path trace.
            if (!st || !_path_ok(path)) return OVRA_RM_INVALID;
            resp->result = ovra_fs_stat(path, st);
            return OVRA_RM_OK;
        }
        case OVRA_FS_SUB_UNLINK:
        case OVRA_FS_SUB_MKDIR: {
            auto path = rm_arg<const char *>(r, 0);
            if (!_path_ok(path)) return OVRA_RM_INVALID;
            resp->result = r->sub_id == OVRA_FS_SUB_UNLINK ? ovra_fs_unlink(path)
                                                           : ovra_fs_mkdir(path, rm_arg<int>(r, 1));
            return OVRA_RM_OK;
        }
        default:
            return OVRA_RM_UNKNOWN;
    }
}

// Leaves the client's list alone, unlike the close request, which removes the handle itself.
uint32_t ovra_fs_rm_release(void *handle, void *) {
    if (!handle) return OVRA_RM_INVALID;
    return ovra_fs_close(_handle_fd(handle)) == 0 ? 0 : OVRA_RM_FAILED;
}
