// Transfers: the five API operations and the two engines behind them, one
// between a data connection and a local file, one between a data connection
// and the caller's buffer. Both run in the caller's task, raise progress
// events, stop on ABOR and resume a download that ends early with REST.
//
// A transfer succeeds only when the server's final reply is of class 2: a
// 426 or a close before the end is a failure, not a short success.
#include <cstdio>
#include <cstring>

#include "clients/ftp/ovra_ftpc_utility.h"
#include "ovra/ovra_fs.h"
#include "ovra/ovra_ftpc.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"
#include "platform/efs/efs.h"

#define FTPC_LOG(...) OVRA_TRACE(TC_FTPC, TL_ERROR, __VA_ARGS__)

namespace {

constexpr const char *_null = "NULL pointer";
constexpr int _file_restarts = 5;    // the fifth resumption fails
constexpr int _buffer_restarts = 6;  // the sixth resumption fails

bool _download(uint8_t kind) {
    return kind == FTPC_KIND_NLST || kind == FTPC_KIND_LIST || kind == FTPC_KIND_RETR;
}

void _event(FTPC_XFER_CTX *ctx, uint32_t ev, uint16_t size, void *data) {
    if (ctx->callback) ctx->callback(ctx->handle, ev, size, data, ctx->user_data);
}

int ovra_ftpc_idle_cb(FTPC_CONN *, uint32_t, void *) {
    return 1;
}

enum class _resume_result { resumed, aborted, failed };

// Reopens a download at the total received so far; the early close's reply
// does not count. An ABOR whose exchange was under way when the data ended
// is seen once the close has read its reply, and ends the download instead.
_resume_result _resume(FTPC_XFER_CTX *ctx, const char *path, FTPC_CONN **data, uint32_t total) {
    FTPC_CONN *control = ctx->control;
    ftpc_close(data);
    control->data = nullptr;
    if (control->abort) return _resume_result::aborted;
    ctx->restart = total;
    if (ftpc_access(path, ctx->kind, ctx->type, control, data, total, 0) != 1) {
        FTPC_LOG("[%s] data connection failed", "ftpc_xfer");
        return _resume_result::failed;
    }
    return _resume_result::resumed;
}

}  // namespace

int32_t ftpc_xfer_buffer(OVRA_FTPC_XFER_T *xfer, const char *path, FTPC_XFER_CTX *ctx) {
    if (!xfer || !path || !ctx || !ctx->control) {
        FTPC_LOG("[%s] %s", __func__, _null);
        return 0;
    }
    if (ctx->kind < FTPC_KIND_NLST || ctx->kind > FTPC_KIND_APPE) {
        FTPC_LOG("[%s] wrong type", __func__);
        return 0;
    }
    if (ctx->type != 'I' && ctx->type != 'A') {
        FTPC_LOG("[%s] wrong mode", __func__);
        return 0;
    }
    FTPC_CONN *control = ctx->control;
    FTPC_CONN *data = nullptr;
    if (ftpc_access(path, ctx->kind, ctx->type, control, &data, ctx->restart, 0) != 1) {
        FTPC_LOG("[%s] data connection failed", __func__);
        return 0;
    }
    auto &b = xfer->u.buf;
    bool failed = false;
    uint32_t total = 0;
    if (_download(ctx->kind)) {
        _event(ctx, OVRA_FTPC_EV_DOWNLOAD_START, 0, nullptr);
        int restarts = 0;
        for (;;) {
            int failures = 0;
            for (;;) {
                int32_t r = ftpc_read(b.buffer, int32_t(b.size), data);
                bool nothing = false;
                if (r > 0) {
                    failures = 0;
                    total += uint32_t(r);
                    _event(ctx, OVRA_FTPC_EV_DATA_RECEIVED, uint16_t(r), b.buffer);
                } else if (r == 0) {
                    break;
                } else {
                    if (b.expected && total >= b.expected) break;
                    nothing = true;
                    if (++failures >= FTPC_RETRY_LIMIT) {
                        FTPC_LOG("[%s] read error - exit", __func__);
                        break;
                    }
                }
                if (control->abort) {
                    b.expected = 0;
                    break;
                }
                // After a read that found nothing the pause ends as soon as
                // data is there.
                if (nothing)
                    ftpc_wait_readable(data, FTPC_RETRY_PAUSE_MS);
                else
                    ftpc_pause_ms(FTPC_RETRY_PAUSE_MS);
            }
            if (!b.expected || total >= b.expected || control->abort) break;
            if (++restarts >= _buffer_restarts) {
                FTPC_LOG("[%s] download needed too many retries: %d", __func__, restarts);
                failed = true;
                break;
            }
            auto r = _resume(ctx, path, &data, total);
            if (r == _resume_result::aborted) {
                b.expected = 0;
                break;
            }
            if (r == _resume_result::failed) {
                failed = true;
                break;
            }
        }
        if (!failed) _event(ctx, OVRA_FTPC_EV_DOWNLOAD_END, 0, nullptr);
    } else {
        _event(ctx, OVRA_FTPC_EV_UPLOAD_START, 0, xfer);
        int failures = 0;
        do {
            int32_t r = ftpc_write(b.buffer, int32_t(b.size), data);
            if (r > 0) {
                failures = 0;
                total += uint32_t(r);
                _event(ctx, OVRA_FTPC_EV_DATA_SENT, uint16_t(r), xfer);
            } else if (r == 0) {
                break;
            } else if (++failures >= FTPC_RETRY_LIMIT) {
                FTPC_LOG("[%s] write error - exit!", __func__);
                failed = true;
                break;
            } else {
                ftpc_pause_ms(FTPC_RETRY_PAUSE_MS);
            }
        } while (!control->abort && total < b.expected && b.size != 0);
        if (!failed) _event(ctx, OVRA_FTPC_EV_UPLOAD_END, 0, nullptr);
    }
    if (data && ftpc_close(&data) != 1) failed = true;
    control->data = nullptr;
    return failed ? 0 : 1;
}

namespace {

constexpr const char *_xfer_file = "ftpc_xfer_file";

// Sends the file in chunks; true when the upload failed. total counts the
// bytes sent.
bool _upload_file(FTPC_XFER_CTX *ctx, FTPC_CONN *data, EFS_FILE *f, int64_t file_size, uint8_t *chunk,
                  uint32_t &total) {
    FTPC_CONN *control = ctx->control;
    bool failed = false;
    _event(ctx, OVRA_FTPC_EV_UPLOAD_START, 0, nullptr);
    bool end = false;
    while (!end) {
        size_t n = efs_fread(chunk, 1, FTPC_CHUNK, f);
        if (n == 0) break;
        size_t sent = 0;
        int failures = 0;
        while (sent < n) {
            int32_t r = ftpc_write(chunk + sent, int32_t(n - sent), data);
            if (r > 0) {
                sent += size_t(r);
                failures = 0;
            } else if (r == 0) {
                end = true;
                break;
            } else {
                ++failures;
                FTPC_LOG("[%s] ftpc write failed, count: %d", _xfer_file, failures);
                if (failures >= FTPC_RETRY_LIMIT) {
                    FTPC_LOG("[%s] max retry reached - abort", _xfer_file);
                    failed = end = true;
                    break;
                }
                ftpc_pause_ms(FTPC_RETRY_PAUSE_MS);
            }
            if (control->abort) {
                FTPC_LOG("[%s] transfer aborted", _xfer_file);
                end = true;
                break;
            }
        }
        if (sent) {
            total += uint32_t(sent);
            _event(ctx, OVRA_FTPC_EV_DATA_SENT, 4, &total);
        }
        if (file_size >= 0 && int64_t(total) >= file_size) break;
    }
    return failed;
}

// Receives into the file, resuming with REST while the expected size is not
// reached; true when the download failed. total counts the bytes received.
bool _download_file(OVRA_FTPC_XFER_T *xfer, const char *path, FTPC_XFER_CTX *ctx, FTPC_CONN **slot,
                    EFS_FILE *f, uint8_t *chunk, uint32_t &total) {
    FTPC_CONN *control = ctx->control;
    FTPC_CONN *&data = *slot;
    bool failed = false;
    _event(ctx, OVRA_FTPC_EV_DOWNLOAD_START, 0, nullptr);
    int restarts = 0;
    uint32_t reported = 0;
    for (;;) {
        int failures = 0;
        bool aborted = false;
        for (;;) {
            int32_t r = ftpc_read(chunk, int32_t(FTPC_CHUNK), data);
            if (r == 0) break;
            if (r < 0) {
                if (++failures >= FTPC_RETRY_LIMIT) {
                    FTPC_LOG("[%s] ftpc read failed, count: %d", _xfer_file, failures);
                    failed = true;
                    break;
                }
                // The pause ends as soon as data is there.
                ftpc_wait_readable(data, FTPC_RETRY_PAUSE_MS);
                continue;
            }
            failures = 0;
            size_t put = 0;
            while (put < size_t(r)) {
                size_t w = efs_fwrite(chunk + put, 1, size_t(r) - put, f);
                if (w == 0) {
                    FTPC_LOG("[%s] [download] file write failed", _xfer_file);
                    failed = true;
                    break;
                }
                put += w;
            }
            if (failed) break;
            total += uint32_t(r);
            if (control->abort) {
                xfer->u.file.expected = 0;
                aborted = true;
                break;
            }
            if (total != reported) {
                reported = total;
                _event(ctx, OVRA_FTPC_EV_DATA_RECEIVED, 4, &total);
            }
        }
        if (failed || aborted || !xfer->u.file.expected || total >= xfer->u.file.expected) break;
        if (control->abort) {
            xfer->u.file.expected = 0;
            break;
        }
        if (++restarts >= _file_restarts) {
            FTPC_LOG("[%s] max restart attempts reached - abort", _xfer_file);
            failed = true;
            break;
        }
        auto r = _resume(ctx, path, &data, total);
        if (r == _resume_result::aborted) {
            xfer->u.file.expected = 0;
            break;
        }
        if (r == _resume_result::failed) {
            failed = true;
            break;
        }
        ftpc_pause_ms(100);
    }
    return failed;
}

}  // namespace

uint32_t ftpc_xfer_file(OVRA_FTPC_XFER_T *xfer, const char *path, FTPC_XFER_CTX *ctx) {
    if (!ctx) {
        FTPC_LOG("[%s] %s", __func__, _null);
        return 0;
    }
    if (!ctx->control) {
        FTPC_LOG("[%s] %s Control", __func__, _null);
        return 0;
    }
    if (!xfer) {
        FTPC_LOG("[%s] %s Info", __func__, _null);
        return 0;
    }
    FTPC_CONN *control = ctx->control;
    bool up = !_download(ctx->kind);
    const char *local = xfer->u.file.path;
    EFS_FILE *f = nullptr;
    int64_t file_size = -1;
    if (local) {
        if (up) {
            OVRA_FS_STAT st{};
            if (ovra_fs_stat(local, &st) == 0) file_size = st.st_size;
            f = efs_fopen(local, ctx->type == 'I' ? "rb" : "r");
        } else {
            f = efs_fopen(local, ctx->type == 'I' ? "wb" : "w");
        }
        if (!f) {
            FTPC_LOG("[%s] file open failed", __func__);
            snprintf(control->reply, sizeof control->reply, "%s\n", efs_strerror(efs_errno()));
            return 0;
        }
    } else {
        FTPC_LOG("[%s] NULL file path", __func__);
        if (up) {
            FTPC_LOG("[%s] stdin unsupported", __func__);
            return 0;
        }
        f = efs_stdout();
    }
    auto finish_local = [&](bool remove) {
        if (local) {
            efs_fclose(f);
            if (remove) efs_unlink(local);
        } else {
            efs_fflush(f);
        }
    };
    FTPC_CONN *data = nullptr;
    if (ftpc_access(path, ctx->kind, ctx->type, control, &data, 0, 0) != 1) {
        FTPC_LOG("[%s] data connection failed", __func__);
        finish_local(!up);
        return 0;
    }
    auto *chunk = static_cast<uint8_t *>(ovra_os_malloc(FTPC_CHUNK));
    uint32_t total = 0;
    bool failed = chunk == nullptr;
    if (chunk && up) {
        failed = _upload_file(ctx, data, f, file_size, chunk, total);
        if (!failed) _event(ctx, OVRA_FTPC_EV_UPLOAD_END, 0, nullptr);
    } else if (chunk) {
        failed = _download_file(xfer, path, ctx, &data, f, chunk, total);
        if (!failed) _event(ctx, OVRA_FTPC_EV_DOWNLOAD_END, 0, nullptr);
    }
    ovra_os_free(chunk);
    efs_fflush(f);
    if (local) efs_fclose(f);
    if (data && ftpc_close(&data) != 1) failed = true;
    control->data = nullptr;
    return failed ? 0 : total;
}

// ---- API operations ----

namespace {

int32_t _run(OVRA_FTPC_HANDLE h, OVRA_FTPC_XFER_T *xfer, const char *path, uint8_t kind, char type,
             const char *fn) {
    if (!h->connected) {
        FTPC_LOG("[%s] %s", fn, "Socket not connected");
        return 0;
    }
    if (!h->control) {
        FTPC_LOG("[%s] %s", fn, "NULL ftpc Handle");
        return -1;
    }
    if (xfer->type != OVRA_FTPC_XFER_FILE && xfer->type != OVRA_FTPC_XFER_BUFFER) {
        FTPC_LOG("[%s] bad XFER type", fn);
        return -1;
    }
    FTPC_XFER_CTX ctx{h, h->control, h->callback, h->user_data, kind, type, 0};
    bool ok = xfer->type == OVRA_FTPC_XFER_FILE ? ftpc_xfer_file(xfer, path, &ctx) != 0
                                                : ftpc_xfer_buffer(xfer, path, &ctx) == 1;
    if (!ok) {
        FTPC_LOG("[%s] %s", fn, "Bad answer");
        return 0;
    }
    return 1;
}

// The descriptor's path or buffer: listings need one.
const void *_first_pointer(const OVRA_FTPC_XFER_T *x) {
    return x->type == OVRA_FTPC_XFER_FILE ? static_cast<const void *>(x->u.file.path) : x->u.buf.buffer;
}

bool _check(OVRA_FTPC_HANDLE h, const char *fn) {
    if (ftpc_handle_valid(h)) return true;
    FTPC_LOG("[%s] %s", fn, "Wrong handle");
    return false;
}

}  // namespace

int32_t ovra_ftpc_get(OVRA_FTPC_HANDLE handle, OVRA_FTPC_XFER_T *xfer, const char *path, char type) {
    if (!_check(handle, __func__)) return -1;
    if (!xfer || !path) {
        FTPC_LOG("[%s] %s", __func__, _null);
        return -1;
    }
    if (handle->connected && handle->control) {
        handle->control->idle_cb = ovra_ftpc_idle_cb;
        handle->control->idle_time = {1, 0};
        handle->control->cb_interval = 4096;
    }
    return _run(handle, xfer, path, FTPC_KIND_RETR, type, __func__);
}

int32_t ovra_ftpc_put(OVRA_FTPC_HANDLE handle, OVRA_FTPC_XFER_T *xfer, const char *path, char type) {
    if (!_check(handle, __func__)) return -1;
    if (!xfer) {
        FTPC_LOG("[%s] %s - input", __func__, _null);
        return -1;
    }
    if (!path) {
        FTPC_LOG("[%s] %s - path", __func__, _null);
        return -1;
    }
    return _run(handle, xfer, path, FTPC_KIND_STOR, type, __func__);
}

int32_t ovra_ftpc_append(OVRA_FTPC_HANDLE handle, OVRA_FTPC_XFER_T *xfer, const char *path, char type) {
    if (!_check(handle, __func__)) return -1;
    if (!xfer) {
        FTPC_LOG("[%s] %s - input", __func__, _null);
        return -1;
    }
    if (!path) {
        FTPC_LOG("[%s] %s - path", __func__, _null);
        return -1;
    }
    return _run(handle, xfer, path, FTPC_KIND_APPE, type, __func__);
}

int32_t ovra_ftpc_list(OVRA_FTPC_HANDLE handle, OVRA_FTPC_XFER_T *xfer, const char *path, char type) {
    if (!_check(handle, __func__)) return -1;
    if (!xfer) {
        FTPC_LOG("[%s] %s - output", __func__, _null);
        return -1;
    }
    if (!path) {
        FTPC_LOG("[%s] %s - path", __func__, _null);
        return -1;
    }
    if (!_first_pointer(xfer)) {
        FTPC_LOG("[%s] %s - buffer", __func__, _null);
        return -1;
    }
    return _run(handle, xfer, path, FTPC_KIND_LIST, type, __func__);
}

int32_t ovra_ftpc_nlst(OVRA_FTPC_HANDLE handle, OVRA_FTPC_XFER_T *xfer, const char *path) {
    if (!_check(handle, __func__)) return -1;
    if (!xfer) {
        FTPC_LOG("[%s] %s output", __func__, _null);
        return -1;
    }
    if (!path || !_first_pointer(xfer)) {
        FTPC_LOG("[%s] %s path", __func__, _null);
        return -1;
    }
    return _run(handle, xfer, path, FTPC_KIND_NLST, 'A', __func__);
}
